// The wall listed and an entry removed from the shell.
#include "net/moderation.h"

#include <ctime>
#include <deque>
#include <optional>
#include <ostream>

#include "files/datafile.h"
#include "net/entries.h"
#include "net/spool.h"
#include "system/event_log.h"
#include "system/status.h"
#include "text/cp437.h"
#include "wall/wallfile.h"

namespace graffito::net {

namespace fs = std::filesystem;

namespace {

// The wall now on file into `w`; a missing WALL.DAT is an empty wall.
Status WallOnFile(const files::DataDir& files, wall::Wall* w) {
  const Status read = wall::ReadWallFile(files, w);
  if (!read.IsNotFound()) return read;
  *w = wall::Wall{};
  return Status();
}

// The formatted time is 16 characters, such as "2024-05-01 18:30", well inside the buffer;
// strftime's return value gives the string its length, and localtime_r fills the caller's own
// struct instead of a shared one.
std::string LocalTime(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  char buffer[32];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &t));
}

}  // namespace

// The set is emptied before the read, so whatever the outcome it holds nothing from an earlier
// call. A missing file counts as success with no keys; any other failure goes back to the caller
// with the set still empty.
Status ReadRemovedKeys(const fs::path& state_dir, std::unordered_set<std::string>* keys) {
  keys->clear();
  files::DataDir::Lines lines;
  const Status read = files::DataDir(state_dir).ReadLines(kRemovedFileName, &lines);
  if (read.IsNotFound()) return Status();
  if (!read.ok()) return read;
  for (const std::string& k : lines) {
    if (!k.empty()) keys->insert(k);
  }
  return Status();
}

int RunList(const fs::path& data_dir, std::ostream& out, std::ostream& err) {
  const files::DataDir files(data_dir);
  wall::Wall w;
  if (const Status read = WallOnFile(files, &w); !read.ok()) {
    err << "graffito: " << read.reason() << "\n";
    return 1;
  }
  // An empty wall is a success and ends here, before the network records are read, so trouble with
  // those records cannot fail the listing of an empty wall.
  if (w.entries.empty()) {
    out << "graffito: the wall of " << data_dir.string() << " is empty\n";
    return 0;
  }
  std::vector<NetworkEntry> records;
  if (const Status read = ReadNetworkEntries(data_dir, &records); !read.ok()) {
    err << "graffito: " << read.reason() << "\n";
    return 1;
  }
  for (size_t i = 0; i < w.entries.size(); ++i) {
    const wall::WallEntry& e = w.entries[i];
    out << (i + 1) << ". " << Cp437ToUtf8(e.author) << ": " << Cp437ToUtf8(e.text) << "\n";
    // An entry without a matching record is printed on its own line alone; the second line appears
    // only when the lookup finds one.
    if (const auto r = FindNetworkEntry(records, e)) {
      out << "   from " << Cp437ToUtf8(r->bbs) << ", " << LocalTime(r->date) << "\n";
    }
  }
  return 0;
}

// The work runs inside the wall file's update callback, which in turn updates the entries record
// and then the removed keys. The callback hands its results out through `removed`, `record` and
// `held`, and the messages are built from those once the update has returned.
int RunRemove(const fs::path& data_dir, long long number, EventLog& log, std::ostream& out,
              std::ostream& err, files::ChangeObserver* observer) {
  const files::DataDir files(data_dir, nullptr, observer);
  std::optional<wall::WallEntry> removed;
  std::optional<NetworkEntry> record;
  size_t held = 0;
  const Status done =
      files.Update(wall::kWallFileName, [&](const std::optional<files::DataDir::Lines>& current,
                                            std::optional<files::DataDir::Lines>* changed) {
        // Both results start afresh on each run of the callback, so what is reported belongs to
        // the run that just took place.
        removed.reset();
        record.reset();
        wall::Wall w;
        if (current) {
          if (Status s = wall::ParseWall(*current, &w); !s.ok()) return s;
        }
        held = w.entries.size();
        // With 3 entries held, number 3 passes and becomes index 2, while 0 and 4 return success
        // with `removed` and `*changed` left unset. The test below 1 comes first because 0 would
        // pass the unsigned comparison and give index -1.
        if (number < 1 || static_cast<unsigned long long>(number) > held) return Status();
        const auto at = w.entries.begin() + static_cast<std::ptrdiff_t>(number - 1);
        // The entry is copied before the erase, which invalidates the iterator; the copy is needed
        // later for the record lookup and the messages.
        removed = *at;
        w.entries.erase(at);
        // Its record goes with it; its message's key stays known, so that
        // the network cannot bring it back however long ago it came.
        fs::path state_dir;
        if (Status s = StateDir(data_dir, &state_dir); !s.ok()) return s;
        const files::DataDir state(state_dir);
        Status s =
            state.Update(kEntriesFileName, [&](const std::optional<files::DataDir::Lines>& old,
                                               std::optional<files::DataDir::Lines>* entries) {
              const auto records = old ? ParseNetworkEntries(*old) : std::vector<NetworkEntry>{};
              // The record is looked up in the old list, before the list is narrowed to what `w`
              // still holds; `w` has already lost the entry, so the narrowed list could no longer
              // be relied on to contain it.
              record = FindNetworkEntry(records, *removed);
              *entries = NetworkEntryLines(KeepOnWall(records, {}, w));
              return Status();
            });
        if (!s.ok()) return s;
        // An entry with no record, or whose record carries no key, has nothing to remember, and
        // the removed file is left alone.
        if (record && !record->key.empty()) {
          s = state.Update(kRemovedFileName, [&](const std::optional<files::DataDir::Lines>& old,
                                                 std::optional<files::DataDir::Lines>* kept) {
            std::deque<std::string> keys;
            if (old) {
              for (const std::string& k : *old) {
                // An older copy of the same key is left out here and the key is added at the back,
                // so it appears once and counts as the newest. At 1024 other keys the addition
                // makes 1025, and the front one is dropped.
                if (!k.empty() && k != record->key) keys.push_back(k);
              }
            }
            keys.push_back(record->key);
            while (keys.size() > kRemovedCapacity) keys.pop_front();
            *kept = files::DataDir::Lines(keys.begin(), keys.end());
            return Status();
          });
          if (!s.ok()) return s;
        }
        *changed = wall::WallLines(w);
        return Status();
      });
  // The status is checked before `removed`, since a failure after the erase leaves `removed`
  // filled although the update did not succeed.
  if (!done.ok()) {
    const std::string text = "entry " + std::to_string(number) +
                             " was not removed from the wall of " + data_dir.string() + ": " +
                             done.reason();
    log.Write(LogEvent::kNetwork, text);
    err << "graffito: " << text << "\n";
    return 1;
  }
  if (!removed) {
    err << "graffito: no entry " << number << " on the wall of " << data_dir.string()
        << " (it holds " << held << (held == 1 ? " entry" : " entries")
        << "; graffito --list numbers them)\n";
    return 1;
  }
  // The log and the sysop at the terminal are told the same: the entry,
  // and for a network entry its board and that it stays off the wall.
  const std::string what =
      removed->author + ": " + removed->text +
      (record ? " (from " + record->bbs + ", kept off the wall from now on)" : "");
  // The log receives the text in the wall's own code page, whereas the terminal line below
  // converts the same text to UTF-8.
  log.Write(LogEvent::kNetwork, "the sysop removed entry " + std::to_string(number) +
                                    " from the wall of " + data_dir.string() + ": " + what);
  out << "graffito: entry " << number << " removed: " << Cp437ToUtf8(what) << "\n";
  return 0;
}

}  // namespace graffito::net
