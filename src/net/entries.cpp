// The network entries' side record.
#include "net/entries.h"

#include <algorithm>

#include "files/datafile.h"
#include "net/spool.h"
#include "text/text.h"

namespace graffito::net {

std::vector<std::string> NetworkEntryLines(const std::vector<NetworkEntry>& entries) {
  std::vector<std::string> lines;
  for (const NetworkEntry& e : entries) {
    lines.push_back(e.author);
    lines.push_back(e.text);
    lines.push_back(e.bbs);
    // The key after the date, where a reader of the date alone ignores it.
    lines.push_back(std::to_string(static_cast<long long>(e.date)) +
                    (e.key.empty() ? "" : " " + e.key));
  }
  return lines;
}

std::vector<NetworkEntry> ParseNetworkEntries(const std::vector<std::string>& lines) {
  std::vector<NetworkEntry> entries;
  for (size_t i = 0; i + 3 < lines.size(); i += 4) {
    const WholeNumber date = ReadWholeNumber(lines[i + 3]);
    if (!date.found) continue;
    const std::string_view rest = lines[i + 3];
    const size_t blank = rest.find(' ', rest.find_first_not_of(' '));
    const std::string tail =
        blank == std::string_view::npos ? "" : PrintableText(rest.substr(blank));
    const std::string key(TrimBlanks(tail));
    entries.push_back(NetworkEntry{PrintableText(lines[i]), PrintableText(lines[i + 1]),
                                   PrintableText(lines[i + 2]),
                                   static_cast<std::time_t>(date.value), key});
  }
  if (entries.size() > wall::kWallCapacity) {
    entries.erase(entries.begin(),
                  entries.end() - static_cast<std::ptrdiff_t>(wall::kWallCapacity));
  }
  return entries;
}

Status ReadNetworkEntries(const std::filesystem::path& data_dir,
                          std::vector<NetworkEntry>* entries) {
  entries->clear();
  const files::DataDir state(data_dir / kStateDirName);
  files::DataDir::Lines lines;
  const Status read = state.ReadLines(kEntriesFileName, &lines);
  if (read.IsNotFound()) return Status();
  if (read.ok()) *entries = ParseNetworkEntries(lines);
  return read;
}

std::optional<NetworkEntry> FindNetworkEntry(const std::vector<NetworkEntry>& records,
                                             const wall::WallEntry& entry) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->author == entry.author && it->text == entry.text) return *it;
  }
  return std::nullopt;
}

std::vector<NetworkEntry> KeepOnWall(const std::vector<NetworkEntry>& records,
                                     const std::vector<NetworkEntry>& added,
                                     const wall::Wall& wall) {
  std::vector<NetworkEntry> kept;
  const auto on_wall = [&](const NetworkEntry& r) {
    return std::any_of(wall.entries.begin(), wall.entries.end(), [&](const wall::WallEntry& e) {
      return e.author == r.author && e.text == r.text;
    });
  };
  for (const NetworkEntry& r : records) {
    if (on_wall(r)) kept.push_back(r);
  }
  for (const NetworkEntry& r : added) {
    if (on_wall(r)) kept.push_back(r);
  }
  if (kept.size() > wall::kWallCapacity) {
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(wall::kWallCapacity));
  }
  return kept;
}

}  // namespace graffito::net
