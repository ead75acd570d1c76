// Reading the door's inbound into the wall.
#include "net/toss.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <unordered_set>

#include "files/datafile.h"
#include "net/entries.h"
#include "net/oneliner.h"
#include "net/packet.h"
#include "net/spool.h"
#include "system/event_log.h"
#include "text/text.h"
#include "wall/config.h"
#include "wall/post.h"
#include "wall/wallfile.h"

namespace graffito::net {

namespace fs = std::filesystem;

namespace {

std::string LowerName(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// The part after the last dot, lower case; empty without one.
std::string Extension(const fs::path& p) {
  const std::string name = p.filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : LowerName(name.substr(dot + 1));
}

bool IsFlowFile(const fs::path& p) {
  const std::string e = Extension(p);
  return e.size() == 3 && e.ends_with("lo");
}

bool IsPacketFile(const fs::path& p) {
  const std::string e = Extension(p);
  return e == "pkt" || (e.size() == 3 && e.ends_with("ut"));
}

// An ArcMail-style bundle: a weekday's two letters and a digit or letter.
bool IsBundle(const fs::path& p) {
  const std::string e = Extension(p);
  static constexpr std::string_view kDays[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
  return e.size() == 3 && std::isalnum(static_cast<unsigned char>(e[2])) &&
         std::find(std::begin(kDays), std::end(kDays), e.substr(0, 2)) != std::end(kDays);
}

std::string Errno(int err) { return std::strerror(err); }

// What becomes of a file once the toss is committed.
enum class After { kDelete, kTruncate, kLeave };

struct Disposal {
  fs::path file;
  After after = After::kDelete;
  bool to_bad = false;  // moved (or, when it is not the door's to delete, copied) into bad
};

struct FlowRewrite {
  fs::path flow;
  std::vector<std::string> read;       // the lines as read
  std::vector<std::string> remaining;  // those still to do
};

// A flow file's busy mark, removed when the toss ends.
class BusyMark {
 public:
  explicit BusyMark(fs::path path) : path_(std::move(path)) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    held_ = fd >= 0;
    if (held_) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());
      ::close(fd);
    }
  }
  ~BusyMark() {
    if (held_) ::unlink(path_.c_str());
  }
  BusyMark(BusyMark&& other) noexcept : path_(std::move(other.path_)), held_(other.held_) {
    other.held_ = false;
  }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  BusyMark& operator=(BusyMark&&) = delete;
  bool Held() const { return held_; }

 private:
  fs::path path_;
  bool held_ = false;
};

// The toss lock file's descriptor, closed (and so unlocked) when it goes.
struct TossLock {
  explicit TossLock(const fs::path& path)
      : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {}
  ~TossLock() {
    if (fd >= 0) ::close(fd);
  }
  TossLock(const TossLock&) = delete;
  TossLock& operator=(const TossLock&) = delete;
  const int fd;
};

// A read-only mapping of a whole file.
class Mapping {
 public:
  Mapping(int fd, size_t size) : size_(size) {
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) data_ = p;
  }
  ~Mapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool Ok() const { return data_ != nullptr || size_ == 0; }
  std::string_view Bytes() const {
    return data_ == nullptr ? std::string_view{}
                            : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// One entry waiting for the wall, in the order of its date, then arrival.
struct Candidate {
  NetworkEntry entry;
  uint64_t order = 0;
  bool operator<(const Candidate& o) const {
    return entry.date != o.entry.date ? entry.date < o.entry.date : order < o.order;
  }
};

// The newest kWallCapacity candidates: older ones would be trimmed anyway.
void KeepNewestCandidates(std::vector<Candidate>& c) {
  while (c.size() > wall::kWallCapacity) c.erase(std::min_element(c.begin(), c.end()));
}

// The message keys known: the seen record's and those of this toss, at
// most kSeenCapacity, the oldest forgotten first.
class SeenKeys {
 public:
  bool Contains(const std::string& key) const { return set_.contains(key); }
  void Add(const std::string& key) {
    if (!set_.insert(key).second) return;
    order_.push_back(key);
    while (order_.size() > kSeenCapacity) {
      set_.erase(order_.front());
      order_.pop_front();
    }
  }
  std::vector<std::string> Lines() const { return {order_.begin(), order_.end()}; }

 private:
  std::unordered_set<std::string> set_;
  std::deque<std::string> order_;
};

// Moves or copies a file into `dir` under its own name, or with a number
// after it when that is taken. Returns the new path.
fs::path IntoFolder(const fs::path& file, const fs::path& dir, bool copy) {
  std::error_code ec;
  fs::create_directory(dir, ec);
  const std::string name = file.filename().string();
  for (int n = 0; n < 1000; ++n) {
    const fs::path target = dir / (n == 0 ? name : name + "." + std::to_string(n));
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    if (!copy &&
        ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (!copy && errno == EEXIST) continue;
    // Across file systems, or a copy asked for: the bytes, then the old
    // file removed when it is the door's to remove.
    if (!fs::copy_file(file, target, fs::copy_options::none, ec)) {
      if (ec == std::errc::file_exists) continue;
      throw files::FileFailure{files::kDeviceError, file.string() + ": cannot be moved into " +
                                                        dir.string() + ": " + ec.message()};
    }
    if (!copy) ::unlink(file.c_str());
    return target;
  }
  throw files::FileFailure{files::kDeviceError, dir.string() + ": no free name for " + name};
}

std::string Describe(const FtnAddress& a) { return FormatAddress(a); }

class Tosser {
 public:
  Tosser(const NetSettings& s, const files::DataDir& files, EventLog& log, std::time_t now,
         const TossLimits& limits)
      : s_(s), files_(files), log_(log), limits_(limits) {
    rules_.address = s.address;
    rules_.area = s.area;
    rules_.now = now;
    bad_dir_ = s.receive_dir / kBadDirName;
  }

  TossReport Run() {
    fs::path state;
    try {
      state = StateDir(files_.Path());
    } catch (const files::FileFailure& f) {
      Problem(f.detail);
      return report_;
    }
    // One toss at a time per data directory; the lock goes with its
    // descriptor on every way out (a caller who leaves during the wall's
    // lock wait ends the call from inside the toss).
    const TossLock lock(state / ".toss.lock");
    if (lock.fd < 0) {
      Problem((state / ".toss.lock").string() + ": " + Errno(errno));
      return report_;
    }
    if (!TakeLock(lock.fd, state / ".toss.lock")) {
      report_.busy = true;
      return report_;
    }
    RunLocked(state);
    return report_;
  }

 private:
  // Takes the toss lock on `fd` (the lock file at `path`), waiting for
  // another toss to end when the limits say so. Every toss lets the lock go
  // by closing the lock file, which an inotify watch on it reports: the
  // wait blocks in the one wait on that notice and the deadline and tries
  // again after each wake-up. False when another toss keeps it.
  bool TakeLock(int fd, const fs::path& path) {
    if (TryLock(fd)) return true;
    if (!limits_.wait_for_other) return false;
    SteadyWaiter steady;
    Waiter& waiter = limits_.waiter != nullptr ? *limits_.waiter : steady;
    const int64_t deadline = waiter.NowMicros() + limits_.wait_ms * 1000;
    int notice = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notice >= 0 && ::inotify_add_watch(notice, path.c_str(), IN_CLOSE) < 0) {
      ::close(notice);  // without the watch the deadline alone ends the wait
      notice = -1;
    }
    bool locked = false;
    for (;;) {
      // Tried first after the watch is set, so a release in between is not missed.
      if ((locked = TryLock(fd)) || waiter.NowMicros() >= deadline) break;
      DescriptorWait closed(notice);
      WaitSource* sources[] = {&closed};
      waiter.WaitUntil(sources, deadline);
      // Read empty, so that the notice blocks again.
      char buffer[4096];
      while (notice >= 0 && ::read(notice, buffer, sizeof buffer) > 0) continue;
    }
    if (notice >= 0) ::close(notice);
    return locked;
  }

  // One try at the toss lock without waiting.
  static bool TryLock(int fd) {
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

  void Problem(const std::string& text) {
    report_.problems.push_back(text);
    log_.Write(LogEvent::kNetwork, text);
  }

  bool OutOfTime() const {
    return limits_.budget_ms >= 0 && limits_.now_ms && limits_.now_ms() >= deadline_;
  }

  void RunLocked(const fs::path& state) {
    if (limits_.budget_ms >= 0 && limits_.now_ms) deadline_ = limits_.now_ms() + limits_.budget_ms;
    DIR* d = ::opendir(s_.receive_dir.c_str());
    if (d == nullptr) {
      Problem(s_.receive_dir.string() + ": cannot read the receive directory: " + Errno(errno));
      return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && !n.starts_with(".")) names.push_back(n);
    }
    ::closedir(d);
    if (names.empty()) return;  // nothing to do: the usual case
    std::sort(names.begin(), names.end());

    LoadKnown(state);
    for (const std::string& n : names) {
      const fs::path p = s_.receive_dir / n;
      std::error_code ec;
      if (!fs::is_regular_file(p, ec)) continue;
      if (OutOfTime()) {
        report_.more_left = true;
        break;
      }
      if (IsFlowFile(p)) {
        Flow(p);
      } else if (IsPacketFile(p)) {
        Packet(p, After::kDelete);
      } else if (IsBundle(p)) {
        SetAside(p, After::kDelete);
      }
    }
    if (!Commit(state)) return;
    Dispose();
  }

  // The seen record and REPLACE.DAT, read once per toss.
  void LoadKnown(const fs::path& state) {
    try {
      for (const std::string& k : files::DataDir(state).ReadLines(kSeenFileName)) {
        if (!k.empty()) known_.Add(k);
      }
    } catch (const files::FileFailure& f) {
      if (f.code != files::kFileNotFound) Problem("the seen record: " + f.detail);
    }
    try {
      rules_.replace = wall::ParseReplaceList(files_.ReadLines(wall::kReplaceFileName));
    } catch (const files::FileFailure& f) {
      if (f.code != files::kFileNotFound)
        Problem(std::string(wall::kReplaceFileName) + ": " + f.detail);
    }
  }

  // True the first time a file is met: a packet both in the receive
  // directory and named by a flow file is read once.
  bool FirstTime(const fs::path& p) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return handled_.insert(ec ? p : canonical).second;
  }

  void SetAside(const fs::path& p, After after) {
    if (!FirstTime(p)) return;
    log_.Write(LogEvent::kNetwork, p.string() +
                                       ": not a plain packet (an archived bundle?): set aside "
                                       "into " +
                                       bad_dir_.string() +
                                       "; the door's link must get plain packets");
    ++report_.set_aside;
    disposals_.push_back({p, after, true});
  }

  void Bad(const fs::path& p, After after, const std::string& why) {
    Problem(p.string() + ": " + why + ": moved into " + bad_dir_.string());
    ++report_.bad;
    disposals_.push_back({p, after, true});
  }

  // Reads one packet; what it gives joins the toss's entries only when it
  // was read whole.
  void Packet(const fs::path& p, After after) {
    if (!FirstTime(p)) return;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      Problem(p.string() + ": cannot open: " + Errno(errno));
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      Problem(p.string() + ": not a regular file");
      return;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxPacketBytes) {
      ::close(fd);
      Bad(p, after, "larger than " + std::to_string(kMaxPacketBytes >> 20) + " MiB");
      return;
    }
    const Mapping map(fd, static_cast<size_t>(st.st_size));
    ::close(fd);
    if (!map.Ok()) {
      Problem(p.string() + ": cannot be read: " + Errno(errno));
      return;
    }
    PacketReader reader(map.Bytes());
    if (!reader.Error().empty()) {
      Bad(p, after, reader.Error());
      return;
    }
    FtnAddress dest = reader.Header().dest;
    if (dest.zone == 0) dest.zone = s_.address.zone;
    if (!(dest == s_.address)) {
      Bad(p, after,
          "addressed to " + Describe(dest) + ", not to this door (" + Describe(s_.address) + ")");
      return;
    }
    if (!s_.password.empty() && UpperAscii(reader.Header().password) != UpperAscii(s_.password)) {
      Bad(p, after, "wrong packet password");
      return;
    }
    std::vector<Candidate> found;
    std::deque<std::string> keys;  // the newest kSeenCapacity of this packet
    std::unordered_set<std::string> keys_here;
    TossReport counts;
    while (const auto m = reader.Next()) {
      ++counts.messages;
      MessageEntries got = ReadOnelinerMessage(*m, rules_);
      switch (got.verdict) {
        case Verdict::kOtherArea:
        case Verdict::kNotOneliner:
          ++counts.refused;
          continue;
        case Verdict::kOwn:
          ++counts.own;
          continue;
        case Verdict::kTaken:
          break;
      }
      if (known_.Contains(got.key) || keys_here.contains(got.key)) {
        ++counts.dupes;
        continue;
      }
      if (keys_here.size() < kSeenCapacity) keys_here.insert(got.key);
      keys.push_back(got.key);
      if (keys.size() > kSeenCapacity) keys.pop_front();
      for (NetworkEntry& e : got.entries) {
        found.push_back({std::move(e), next_order_++});
        KeepNewestCandidates(found);
      }
    }
    if (!reader.Error().empty() || !reader.Finished()) {
      Bad(p, after, reader.Error().empty() ? "damaged" : reader.Error());
      return;
    }
    ++report_.packets;
    report_.messages += counts.messages;
    report_.refused += counts.refused;
    report_.own += counts.own;
    report_.dupes += counts.dupes;
    for (const std::string& k : keys) known_.Add(k);
    new_keys_.insert(new_keys_.end(), keys.begin(), keys.end());
    if (new_keys_.size() > kSeenCapacity) {
      new_keys_.erase(new_keys_.begin(),
                      new_keys_.end() - static_cast<std::ptrdiff_t>(kSeenCapacity));
    }
    for (Candidate& c : found) {
      candidates_.push_back(std::move(c));
      KeepNewestCandidates(candidates_);
    }
    disposals_.push_back({p, after, false});
  }

  // A BinkleyTerm-style flow file: each line names a file to send, "^" (or
  // "-") in front meaning delete it afterwards, "#" truncate it, "~" or "!"
  // a line already done.
  void Flow(const fs::path& flow) {
    fs::path bsy = flow;
    bsy.replace_extension(".bsy");
    BusyMark mark(bsy);
    if (!mark.Held()) return;  // the mailer or another program is at it
    std::vector<std::string> lines;
    try {
      lines = SplitLines(ReadWholeFile(flow), EndOfFileMark::kFinal);
    } catch (const files::FileFailure& f) {
      Problem(f.detail);
      return;
    }
    FlowRewrite rewrite{flow, lines, {}};
    for (const std::string& raw : lines) {
      std::string_view line = raw;
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      if (line.empty()) continue;
      const char mark_char = line[0];
      if (mark_char == '~' || mark_char == '!') continue;
      if (OutOfTime()) {
        report_.more_left = true;
        rewrite.remaining.push_back(raw);
        continue;
      }
      After after = After::kLeave;
      if (mark_char == '^' || mark_char == '-') after = After::kDelete;
      if (mark_char == '#') after = After::kTruncate;
      if (mark_char == '^' || mark_char == '-' || mark_char == '#' || mark_char == '@') {
        line.remove_prefix(1);
      }
      fs::path file(line);
      if (file.is_relative()) file = flow.parent_path() / file;
      std::error_code ec;
      if (!fs::is_regular_file(file, ec)) {
        Problem(flow.string() + " names " + file.string() + ", which is not there");
        continue;
      }
      if (IsPacketFile(file)) {
        Packet(file, after);
      } else if (IsBundle(file)) {
        SetAside(file, after);
      } else {
        // Only mail is the door's to move or delete, whatever a flow file
        // asks for.
        Problem(flow.string() + " names " + file.string() +
                ", which is neither a packet nor a bundle: left where it is");
      }
    }
    rewrites_.push_back(std::move(rewrite));
    marks_.push_back(std::move(mark));
  }

  // The toss's entries onto the wall and its keys into the seen record.
  bool Commit(const fs::path& state) {
    std::vector<NetworkEntry> added;
    if (!candidates_.empty()) {
      std::sort(candidates_.begin(), candidates_.end());
      const files::DataDir state_dir(state);
      try {
        files_.Update(
            wall::kWallFileName, [&](const std::optional<files::DataDir::Lines>& current) {
              added.clear();
              wall::Wall w = current ? wall::ParseWall(*current) : wall::Wall{};
              for (const Candidate& c : candidates_) {
                const wall::WallEntry e{c.entry.author, c.entry.text};
                if (std::find(w.entries.begin(), w.entries.end(), e) != w.entries.end()) continue;
                w.entries.push_back(e);
                added.push_back(c.entry);
              }
              if (added.empty()) return std::optional<files::DataDir::Lines>();
              if (w.entries.size() > wall::kWallCapacity) {
                w.entries.erase(w.entries.begin(),
                                w.entries.end() - static_cast<std::ptrdiff_t>(wall::kWallCapacity));
              }
              state_dir.Update(kEntriesFileName,
                               [&](const std::optional<files::DataDir::Lines>& old) {
                                 const auto records =
                                     old ? ParseNetworkEntries(*old) : std::vector<NetworkEntry>{};
                                 return std::optional<files::DataDir::Lines>(
                                     NetworkEntryLines(KeepOnWall(records, added, w)));
                               });
              return std::optional<files::DataDir::Lines>(wall::WallLines(w));
            });
      } catch (const files::FileFailure& f) {
        Problem("the network's entries were not put on the wall: " + f.detail);
        return false;
      }
    }
    if (!new_keys_.empty()) {
      try {
        files::DataDir(state).Update(kSeenFileName,
                                     [&](const std::optional<files::DataDir::Lines>& old) {
                                       SeenKeys all;
                                       if (old) {
                                         for (const std::string& k : *old) {
                                           if (!k.empty()) all.Add(k);
                                         }
                                       }
                                       for (const std::string& k : new_keys_) all.Add(k);
                                       return std::optional<files::DataDir::Lines>(all.Lines());
                                     });
      } catch (const files::FileFailure& f) {
        Problem("the seen record was not written: " + f.detail);
        return false;
      }
    }
    report_.entries = static_cast<int>(added.size());
    LogEntries(added);
    return true;
  }

  // Graffito.Log, when the sysop keeps one, records each network entry.
  void LogEntries(const std::vector<NetworkEntry>& added) {
    if (added.empty()) return;
    try {
      const wall::WallConfig c = wall::ParseConfig(files_.ReadLines(wall::kConfigFileName));
      if (!wall::IsYes(c.log_toggle)) return;
      std::vector<std::string> lines;
      for (const NetworkEntry& e : added) {
        std::tm when{};
        localtime_r(&e.date, &when);
        std::vector<std::string> record = wall::LogRecord(e.author, false, false, e.text, when);
        record.insert(record.begin() + 2, "The Message came from " + e.bbs +
                                              " over the network (area " + s_.area + ")");
        lines.insert(lines.end(), record.begin(), record.end());
      }
      files_.AppendLines(wall::kLogFileName, lines);
    } catch (const files::FileFailure& f) {
      if (f.code != files::kFileNotFound)
        Problem(std::string(wall::kLogFileName) + ": " + f.detail);
    }
  }

  void Dispose() {
    for (const Disposal& d : disposals_) {
      try {
        if (d.to_bad) IntoFolder(d.file, bad_dir_, d.after != After::kDelete);
        if (d.after == After::kDelete && !d.to_bad && ::unlink(d.file.c_str()) != 0 &&
            errno != ENOENT) {
          Problem(d.file.string() + ": cannot be removed: " + Errno(errno));
        }
        if (d.after == After::kTruncate && ::truncate(d.file.c_str(), 0) != 0) {
          Problem(d.file.string() + ": cannot be truncated: " + Errno(errno));
        }
      } catch (const files::FileFailure& f) {
        Problem(f.detail);
      }
    }
    for (const FlowRewrite& r : rewrites_) RewriteFlow(r);
  }

  // The flow file without the lines done. Lines the tosser added meanwhile
  // are kept.
  void RewriteFlow(const FlowRewrite& r) {
    std::vector<std::string> now;
    try {
      now = SplitLines(ReadWholeFile(r.flow), EndOfFileMark::kFinal);
    } catch (const files::FileFailure&) {
      return;  // gone meanwhile
    }
    std::vector<std::string> keep = r.remaining;
    if (now.size() >= r.read.size() && std::equal(r.read.begin(), r.read.end(), now.begin())) {
      keep.insert(keep.end(), now.begin() + static_cast<std::ptrdiff_t>(r.read.size()), now.end());
    }
    if (keep.empty()) {
      if (::unlink(r.flow.c_str()) != 0 && errno != ENOENT) {
        Problem(r.flow.string() + ": cannot be removed: " + Errno(errno));
      }
      return;
    }
    std::string bytes;
    for (const std::string& l : keep) bytes += l + "\r\n";
    const fs::path temp = r.flow.parent_path() / ("." + r.flow.filename().string() + ".new");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ok = ::fsync(fd) == 0 && ok;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), r.flow.c_str()) != 0) {
      ::unlink(temp.c_str());
      Problem(r.flow.string() + ": cannot be rewritten: " + Errno(errno));
    }
  }

  const NetSettings& s_;
  const files::DataDir& files_;
  EventLog& log_;
  TossLimits limits_;
  ImportRules rules_;
  fs::path bad_dir_;
  int64_t deadline_ = 0;
  TossReport report_;
  SeenKeys known_;
  std::vector<std::string> new_keys_;
  std::vector<Candidate> candidates_;
  uint64_t next_order_ = 0;
  std::vector<Disposal> disposals_;
  std::vector<FlowRewrite> rewrites_;
  std::vector<BusyMark> marks_;
  std::set<fs::path> handled_;
};

}  // namespace

TossReport Toss(const NetSettings& settings, const files::DataDir& files, EventLog& log,
                std::time_t now, const TossLimits& limits) {
  return Tosser(settings, files, log, now, limits).Run();
}

}  // namespace graffito::net
