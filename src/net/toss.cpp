// Reading the door's inbound into the wall.
#include "net/toss.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>

#include "files/busy_mark.h"
#include "files/datafile.h"
#include "files/mail_file.h"
#include "files/pending_file.h"
#include "net/bundle.h"
#include "net/entries.h"
#include "net/moderation.h"
#include "net/oneliner.h"
#include "net/over_budget.h"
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

// The part after the last dot, lower case; empty without one.
std::string Extension(const fs::path& p) {
  const std::string name = p.filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : LowerAscii(name.substr(dot + 1));
}

bool IsFlowFile(const fs::path& p) {
  const std::string e = Extension(p);
  return e.size() == 3 && e.ends_with("lo");
}

// The names a tosser gives packets: "*.pkt", and "*.?ut" in an outbound.
bool HasPacketName(const fs::path& p) {
  const std::string e = Extension(p);
  return e == "pkt" || (e.size() == 3 && e.ends_with("ut"));
}

// The name of an ArcMail-style bundle: a weekday's two letters and a digit
// ("*.su0" ... "*.sa9"), which no ".mov", ".mod", ".sav" or ".sum" has.
bool HasBundleName(const fs::path& p) {
  const std::string e = Extension(p);
  static constexpr std::string_view kDays[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
  return e.size() == 3 && std::isdigit(static_cast<unsigned char>(e[2])) &&
         std::find(std::begin(kDays), std::end(kDays), e.substr(0, 2)) != std::end(kDays);
}

// Whether a file's first bytes start one of the archives tossers pack
// bundles with (ZIP, ARC, ARJ, LHA, RAR, 7-Zip, gzip, ZOO, HA).
bool StartsAnArchive(std::string_view head) {
  static constexpr std::string_view kMagic[] = {
      std::string_view("PK\x03\x04", 4), std::string_view("PK\x05\x06", 4),
      std::string_view("\x60\xea", 2),   std::string_view("Rar!", 4),
      std::string_view("7z\xbc\xaf", 4), std::string_view("\x1f\x8b", 2),
      std::string_view("ZOO ", 4),       std::string_view("HA", 2)};
  for (std::string_view m : kMagic) {
    if (head.starts_with(m)) return true;
  }
  if (head.size() >= 2 && head[0] == '\x1a' && head[1] > 0 && head[1] < 0x20) return true;  // ARC
  return head.size() >= 5 && head[2] == '-' && head[3] == 'l' && head[4] != '\0';           // LHA
}

std::string Errno(int err) { return std::strerror(err); }

// What becomes of a file once the toss is committed.
enum class After { kDelete, kTruncate, kLeave };

struct Disposal {
  // Kept open until then, so that its name can be told to stand for it
  // still: a file held open cannot be removed and its number given to a
  // new one.
  files::MailFile file;
  After after = After::kDelete;
  bool to_bad = false;  // moved (or, when it is not the door's to delete, copied) into bad
};

struct FlowRewrite {
  fs::path flow;
  std::string read;                    // the bytes as read
  std::vector<std::string> remaining;  // the lines still to do
};

// The flow files of one node ("00000007.flo", "00000007.clo", ...), which
// share one busy mark.
struct Node {
  fs::path mark;
  std::vector<fs::path> flows;
};

// What a flow file's lines named that could not be taken, said in one log
// line per kind and flow file however many lines there are.
struct LineTrouble {
  size_t count = 0;
  std::string first;
  void Add(const fs::path& p) {
    if (count++ == 0) first = p.string();
  }
  std::string Say(const fs::path& flow, std::string_view what) const {
    return flow.string() + " names " +
           (count == 1 ? first : std::to_string(count) + " files (the first " + first + ")") +
           ": " + std::string(what);
  }
};

// One entry waiting for the wall, in the order of its date, then arrival.
struct Candidate {
  NetworkEntry entry;
  uint64_t order = 0;
  bool operator<(const Candidate& o) const {
    return entry.date != o.entry.date ? entry.date < o.entry.date : order < o.order;
  }
};

// After `c.back()` joined them: the newest `per_board` candidates of its
// board, and of those of every board the newest kWallCapacity (older ones
// would be trimmed anyway). A candidate dropped here is never needed again:
// the ones that beat it stay or give way only to newer ones.
void KeepNewestCandidates(std::vector<Candidate>& c, int per_board) {
  if (c.empty()) return;
  const std::string board = UpperAscii(c.back().entry.bbs);
  const auto same_board = [&](const Candidate& k) { return UpperAscii(k.entry.bbs) == board; };
  while (std::count_if(c.begin(), c.end(), same_board) > per_board) {
    auto oldest = c.end();
    for (auto it = c.begin(); it != c.end(); ++it) {
      if (same_board(*it) && (oldest == c.end() || *it < *oldest)) oldest = it;
    }
    c.erase(oldest);
  }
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

class Tosser {
 public:
  Tosser(const NetSettings& s, const files::DataDir& files, EventLog& log, std::time_t now,
         const TossLimits& limits)
      : s_(s), files_(files), log_(log), limits_(limits), now_(now) {
    rules_.address = s.address;
    rules_.area = s.area;
    rules_.now = now;
    rules_.blocked_boards = s.blocked_boards;
    rules_.blocked_authors = s.blocked_authors;
    bad_dir_ = s.receive_dir / kBadDirName;
  }

  TossReport Run() {
    // Nothing received, the usual case, is known without the toss's lock or
    // its folder: what another node's toss is busy with is in the receive
    // folder still, and what is found is listed again under the lock
    // before it is tossed.
    if (std::vector<std::string> names; !ReceivedNames(&names) || names.empty()) return report_;
    fs::path state;
    if (const Status f = StateDir(files_.Path(), &state); !f.ok()) {
      Problem(f.reason(), f);
      return report_;
    }
    // One toss at a time per data directory; the lock goes with its
    // object on every way out (a caller who leaves during the wall's lock
    // wait ends the call from inside the toss). Every toss lets the lock go
    // by closing the lock file: the wait for another's end blocks in the
    // one wait on that notice.
    TossLockWait wait(limits_.waiter, limits_.stop_fd);
    std::unique_ptr<files::FileLock> lock;
    if (const Status f =
            files::FileLock::TryTake(state / ".toss.lock", files::LockMode::kExclusive, &wait,
                                     &lock, limits_.wait_for_other ? limits_.wait_ms : 0);
        !f.ok()) {
      if (!Stopped()) Problem(f.reason(), f);
      return report_;
    }
    if (lock == nullptr) {
      report_.busy = true;
      return report_;
    }
    RunLocked(state);
    return report_;
  }

 private:
  // A problem of the toss, to the report and the log; the report keeps the
  // kind and code of the failure behind it (`cause`) where there is one.
  void Problem(const std::string& text, const Status& cause = Status()) {
    report_.problems.push_back(cause.ok() ? Status::Failed(text)
                                          : Status::WithCode(cause.code(), text, cause.error()));
    log_.Write(LogEvent::kNetwork, text);
  }

  // Whether the toss was asked to stop (limits_.stop_fd readable); sticky.
  bool Stopped() {
    if (!report_.stopped && limits_.stop_fd >= 0 && (StateNow(limits_.stop_fd, POLLIN) != 0)) {
      report_.stopped = true;
    }
    return report_.stopped;
  }

  // No further packet or flow line is started: the budget is spent, the
  // toss was asked to stop, or it holds as many files as one toss may.
  bool OutOfTime() { return Stopped() || disposals_.size() >= kMaxFilesPerToss || BudgetSpent(); }

  bool BudgetSpent() const {
    return limits_.budget_ms >= 0 && limits_.now_ms && limits_.now_ms() >= deadline_;
  }

  // A packet (or a bundle) the budget ended before it was read whole is
  // left as it is; `graffito --toss`, without a budget, takes one of any
  // size. When it was the first file this toss read, it had the budget to
  // itself and is too big for one: it is noted so that later budgeted
  // tosses pass it over. One read after others may only have been left
  // too little of the budget, and the next toss tries it again.
  void Unfinished(const files::MailFile& f) {
    handled_.erase({f.Id().dev, f.Id().ino});
    report_.more_left = true;
    const std::string head =
        f.Path().string() + ": not read within " + std::to_string(limits_.budget_ms) + " ms: ";
    if (first_read_ != std::pair{f.Id().dev, f.Id().ino}) {
      log_.Write(LogEvent::kNetwork, head + "left for the next toss");
      return;
    }
    over_budget_.Add(VersionOf(f));
    log_.Write(LogEvent::kNetwork, head +
                                       "left for graffito --toss, which takes it whatever "
                                       "its size (call starts pass it over until then)");
  }

  // Notes the file whose reading this toss started first.
  void Reading(const files::MailFile& f) {
    if (!first_read_) first_read_ = std::pair{f.Id().dev, f.Id().ino};
  }

  // A file a budgeted toss could not finish before, as it was then: passed
  // over by a budgeted toss.
  bool PassOver(const files::MailFile& f) {
    if (limits_.budget_ms < 0 || !over_budget_.Holds(VersionOf(f))) return false;
    report_.more_left = true;
    return true;
  }

  static FileVersion VersionOf(const files::MailFile& f) {
    return {f.Path().string(), f.Size(), f.ModifiedNs()};
  }

  // The names in receive_dir, hidden ones left out, into `names`; false
  // (with the problem reported) when nothing may be tossed from it: it is
  // send_dir too, or it cannot be read. A missing folder holds nothing (the
  // tosser makes it when it first leaves mail for the door). The folder is
  // opened once and read straight from the kernel's listing.
  bool ReceivedNames(std::vector<std::string>* names) {
    names->clear();
    const int folder = ::open(s_.receive_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int open_err = folder < 0 ? errno : 0;
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } closer{folder};
    if (!s_.send_dir.empty()) {
      struct stat received {};
      struct stat sent {};
      const bool same =
          folder >= 0 && ::fstat(folder, &received) == 0 && ::stat(s_.send_dir.c_str(), &sent) == 0
              ? received.st_dev == sent.st_dev && received.st_ino == sent.st_ino
              : files::SameDirectory(s_.send_dir, s_.receive_dir);
      if (same) {
        Problem(s_.receive_dir.string() + " is the same folder as send_dir " +
                s_.send_dir.string() + ": nothing is tossed from it");
        return false;
      }
    }
    if (folder < 0) {
      if (open_err == ENOENT) return true;
      Problem(s_.receive_dir.string() + ": cannot read the receive directory: " + Errno(open_err));
      return false;
    }
    const int err = files::ListFolder(folder, [&](std::string_view name, unsigned char) {
      if (!name.starts_with(".")) names->emplace_back(name);
    });
    if (err != 0) {
      Problem(s_.receive_dir.string() + ": cannot read the receive directory: " + Errno(err));
      return false;
    }
    return true;
  }

  void RunLocked(const fs::path& state) {
    if (limits_.budget_ms >= 0 && limits_.now_ms) deadline_ = limits_.now_ms() + limits_.budget_ms;
    std::vector<std::string> names;
    if (!ReceivedNames(&names) || names.empty()) return;
    std::sort(names.begin(), names.end());

    // The flow files of a node, whatever their flavour and letter case,
    // share the node's busy mark.
    std::map<std::string, Node> nodes;
    for (const std::string& n : names) {
      const fs::path p = s_.receive_dir / n;
      if (!IsFlowFile(p)) continue;
      const std::string key = LowerAscii(p.stem().string());
      Node& node = nodes[key];
      if (node.flows.empty()) node.mark = files::BusyMark::For(p);
      node.flows.push_back(p);
    }

    LoadKnown(state);
    std::set<std::string> nodes_done;
    for (const std::string& n : names) {
      const fs::path p = s_.receive_dir / n;
      const bool flow = IsFlowFile(p);
      if (!flow && !HasPacketName(p) && !HasBundleName(p)) continue;
      if (OutOfTime()) {
        report_.more_left = true;
        break;
      }
      if (flow) {
        const std::string key = LowerAscii(p.stem().string());
        if (nodes_done.insert(key).second) TossNode(nodes[key]);
        continue;
      }
      files::MailFile file(p);
      if (file.kind() != files::MailFile::Kind::kOpen) {
        if (file.kind() == files::MailFile::Kind::kLink) {
          Problem(p.string() + ": a symbolic link: left where it is");
        } else if (file.kind() == files::MailFile::Kind::kUnreadable) {
          Problem(file.Why().reason() + ": left for the next toss", file.Why());
        }
        continue;
      }
      if (file.OtherNames() > 0) {
        Problem(p.string() + ": has other names (hard links): left where it is");
        continue;
      }
      if (PassOver(file)) continue;
      // In the door's own inbound a "*.pkt" is the tosser's packet for the
      // door even when it does not read; other names must read as mail.
      const Mail kind = Classify(file);
      if (kind == Mail::kPacket || (kind == Mail::kNone && Extension(p) == "pkt")) {
        (void)Packet(file, After::kDelete);
      } else if (kind == Mail::kBundle) {
        (void)Bundle(file, After::kDelete);
      } else {
        Problem(p.string() + ": neither a packet nor a bundle: left where it is");
      }
    }
    if (Commit(state)) Dispose();
    if (const Status noted = over_budget_.Save(); !noted.ok()) {
      Problem("the note of packets too big for a call's start: " + noted.reason(), noted);
    }
  }

  // The seen and removed records and REPLACE.DAT (its filter built once),
  // read once per toss.
  void LoadKnown(const fs::path& state) {
    over_budget_ = OverBudgetNote(state);
    if (const Status noted = over_budget_.Load(); !noted.ok()) {
      Problem("the note of packets too big for a call's start: " + noted.reason(), noted);
    }
    if (const Status f = ReadRemovedKeys(state, &removed_); !f.ok()) {
      Problem("the removed record: " + f.reason(), f);
    }
    files::DataDir::Lines seen;
    if (const Status f = files::DataDir(state).ReadLines(kSeenFileName, &seen); !f.ok()) {
      if (f.code() != kFileNotFound) Problem("the seen record: " + f.reason(), f);
    }
    for (const std::string& k : seen) {
      if (!k.empty()) known_.Add(k);
    }
    files::DataDir::Lines replace;
    if (const Status f = files_.ReadLines(wall::kReplaceFileName, &replace); !f.ok()) {
      if (f.code() != kFileNotFound)
        Problem(std::string(wall::kReplaceFileName) + ": " + f.reason(), f);
    } else {
      filter_ = wall::WordFilter(wall::ParseReplaceList(replace));
    }
  }

  enum class Mail { kNone, kPacket, kBundle };

  // What a file's content makes it: a packet when its header reads as one,
  // a bundle when it has a bundle's name and starts as an archive.
  static Mail Classify(const files::MailFile& file) {
    std::string head;
    if (!file.ReadHead(kPacketHeaderSize, head).ok()) return Mail::kNone;
    // A ZIP archive's first bytes can read as a packet header too; under a
    // bundle's name they are the archive's.
    if (HasBundleName(file.Path()) && LooksLikeZip(head)) return Mail::kBundle;
    if (PacketReader(head).Error().empty()) return Mail::kPacket;
    if (HasBundleName(file.Path()) && StartsAnArchive(head)) return Mail::kBundle;
    return Mail::kNone;
  }

  // True the first time a file is met: a packet both in the receive
  // directory and named by a flow file is read once.
  bool FirstTime(const files::MailFile& f) {
    return handled_.insert({f.Id().dev, f.Id().ino}).second;
  }

  // A bundle: a ZIP archive of packets is read whole, each of its packets
  // as a plain one, and taken only when all of them are good; it is
  // removed, as its flow line says, once their entries are on the wall.
  // Any other bundle (another archiver's, damaged, a packet in it that
  // cannot be taken, a bound passed) is set aside with the reason. False
  // when it could not be read now (its flow line is kept for the next toss).
  bool Bundle(files::MailFile& f, After after) {
    if (!FirstTime(f)) return true;
    if (f.Size() > kMaxBundleBytes) {
      SetAside(f, after, "larger than " + std::to_string(kMaxBundleBytes >> 20) + " MiB");
      return true;
    }
    std::string_view bytes;
    if (const Status mapped = f.MapWhole(kMaxBundleBytes, bytes); !mapped.ok()) {
      Problem(mapped.reason() + ": left for the next toss", mapped);
      handled_.erase({f.Id().dev, f.Id().ino});
      return false;
    }
    std::vector<BundledPacket> packets;
    if (const Status read = ReadBundle(bytes, packets); read.IsCorruption()) {
      SetAside(f, after, read.reason());
      return true;
    } else if (!read.ok()) {
      Problem(f.Path().string() + ": " + read.reason() + ": left for the next toss", read);
      handled_.erase({f.Id().dev, f.Id().ino});
      return false;
    }
    std::vector<Harvest> harvests(packets.size());
    std::unordered_set<std::string> keys_here;
    Reading(f);
    for (size_t i = 0; i < packets.size(); ++i) {
      const Status read_packet = ReadPacket(packets[i].bytes, keys_here, harvests[i]);
      if (harvests[i].unfinished) {
        Unfinished(f);
        return false;
      }
      if (!read_packet.ok()) {
        SetAside(f, after, "its packet " + packets[i].name + ": " + read_packet.reason());
        return true;
      }
    }
    for (Harvest& h : harvests) Take(h);
    ++report_.bundles;
    Hold(f, after, false);
    return true;
  }

  void SetAside(files::MailFile& f, After after, const std::string& why) {
    log_.Write(LogEvent::kNetwork, f.Path().string() + ": a bundle that cannot be read (" + why +
                                       "): set aside into " + bad_dir_.string() +
                                       "; the door's link must get plain packets or ZIP bundles");
    ++report_.set_aside;
    Hold(f, after, true);
  }

  // Keeps the file (open) for Dispose once the toss is committed.
  void Hold(files::MailFile& f, After after, bool to_bad) {
    over_budget_.Forget(f.Path().string());
    f.Unmap();
    disposals_.push_back({std::move(f), after, to_bad});
  }

  // Moves a packet the toss cannot take into bad/; `why` says what is wrong
  // with it (its kind and code kept in the report).
  void Bad(files::MailFile& f, After after, const Status& why) {
    Problem(f.Path().string() + ": " + why.reason() + ": moved into " + bad_dir_.string(), why);
    ++report_.bad;
    Hold(f, after, true);
  }

  // Reads one packet file; what it gives joins the toss's entries only
  // when it was read whole. False when it could not be read now (its flow
  // line is kept for the next toss).
  bool Packet(files::MailFile& f, After after) {
    if (!FirstTime(f)) return true;
    if (f.Size() > kMaxPacketBytes) {
      Bad(f, after,
          Status::WithCode(kFileTooLarge,
                           "larger than " + std::to_string(kMaxPacketBytes >> 20) + " MiB"));
      return true;
    }
    std::string_view bytes;
    if (const Status mapped = f.MapWhole(kMaxPacketBytes, bytes); !mapped.ok()) {
      Problem(mapped.reason() + ": left for the next toss", mapped);
      handled_.erase({f.Id().dev, f.Id().ino});
      return false;
    }
    Harvest h;
    std::unordered_set<std::string> keys_here;
    Reading(f);
    const Status read = ReadPacket(bytes, keys_here, h);
    if (h.unfinished) {
      Unfinished(f);
      return false;
    }
    if (!read.ok()) {
      Bad(f, after, read);
      return true;
    }
    Take(h);
    Hold(f, after, false);
    return true;
  }

  // What one packet gives before it joins the toss.
  struct Harvest {
    std::vector<Candidate> found;
    std::deque<std::string> keys;  // the newest kSeenCapacity of the packet
    TossReport counts;
    bool unfinished = false;  // the budget ended before the packet did
  };

  // A packet the toss cannot take, for `why`.
  static Status Refused(std::string why) { return Status::WithCode(kInputPastEnd, std::move(why)); }

  // Reads a packet's bytes into `h`: ok when it was read whole (or the
  // budget ended first), else a corruption saying why it cannot be taken.
  // `keys_here` holds the keys met in this packet (and the packets read
  // with it, when they come in one bundle).
  Status ReadPacket(std::string_view bytes, std::unordered_set<std::string>& keys_here,
                    Harvest& h) {
    PacketReader reader(bytes);
    if (!reader.Error().empty()) return Refused(reader.Error());
    FtnAddress dest = reader.Header().dest;
    if (dest.zone == 0) dest.zone = s_.address.zone;
    if (!(dest == s_.address)) {
      return Refused("addressed to " + FormatAddress(dest) + ", not to this door (" +
                     FormatAddress(s_.address) + ")");
    }
    if (!s_.password.empty() && UpperAscii(reader.Header().password) != UpperAscii(s_.password)) {
      return Refused("wrong packet password");
    }
    ImportRules rules = rules_;
    rules.seen = [&](const std::string& key) {
      return known_.Contains(key) || keys_here.contains(key) || removed_.contains(key);
    };
    while (const auto m = reader.Next()) {
      // Looked at every 64 messages, so that a packet of any size costs a
      // budgeted toss at most 64 messages more than its budget.
      if (++h.counts.messages % 64 == 0 && BudgetSpent()) {
        h.unfinished = true;
        return Status();
      }
      MessageEntries got = ReadOnelinerMessage(*m, rules);
      switch (got.verdict) {
        case Verdict::kOtherArea:
        case Verdict::kNotOneliner:
          ++h.counts.refused;
          continue;
        case Verdict::kOwn:
          ++h.counts.own;
          continue;
        case Verdict::kBlocked:
          ++h.counts.blocked;
          continue;
        case Verdict::kSeen:
          ++h.counts.dupes;
          continue;
        case Verdict::kTaken:
          break;
      }
      if (known_.Contains(got.key) || keys_here.contains(got.key) || removed_.contains(got.key)) {
        ++h.counts.dupes;
        continue;
      }
      if (keys_here.size() < kSeenCapacity) keys_here.insert(got.key);
      h.keys.push_back(got.key);
      if (h.keys.size() > kSeenCapacity) h.keys.pop_front();
      for (NetworkEntry& e : got.entries) {
        e.key = got.key;
        h.found.push_back({std::move(e), next_order_++});
        KeepNewestCandidates(h.found, s_.max_entries_per_board);
      }
    }
    if (!reader.Error().empty() || !reader.Finished()) {
      return Refused(reader.Error().empty() ? "damaged" : reader.Error());
    }
    return Status();
  }

  // A packet read whole joins the toss.
  void Take(Harvest& h) {
    ++report_.packets;
    report_.messages += h.counts.messages;
    report_.refused += h.counts.refused;
    report_.own += h.counts.own;
    report_.blocked += h.counts.blocked;
    report_.dupes += h.counts.dupes;
    for (const std::string& k : h.keys) known_.Add(k);
    new_keys_.insert(new_keys_.end(), h.keys.begin(), h.keys.end());
    if (new_keys_.size() > kSeenCapacity) {
      new_keys_.erase(new_keys_.begin(),
                      new_keys_.end() - static_cast<std::ptrdiff_t>(kSeenCapacity));
    }
    for (Candidate& c : h.found) {
      candidates_.push_back(std::move(c));
      KeepNewestCandidates(candidates_, s_.max_entries_per_board);
    }
  }

  // The flow files of one node under the node's busy mark.
  void TossNode(const Node& node) {
    files::BusyMark mark(node.mark, now_);
    if (!mark.TakenBack().empty()) {
      log_.Write(LogEvent::kNetwork,
                 node.mark.string() + ": a busy mark " + mark.TakenBack() + ": taken back");
    }
    if (mark.state() == files::BusyMark::State::kFailed) {
      Problem(mark.Why().reason() + ": its flow files are left for the next toss", mark.Why());
      return;
    }
    if (!mark.Held()) return;  // the mailer or another program is at it
    for (const fs::path& flow : node.flows) {
      if (OutOfTime()) {
        report_.more_left = true;
        break;
      }
      Flow(flow);
    }
    marks_.push_back(std::move(mark));
  }

  // A BinkleyTerm-style flow file: each line names a file to send, "^" (or
  // "-") in front meaning delete it afterwards, "#" truncate it, "~" or "!"
  // a line already done. Only mail is the door's to read, move, delete or
  // truncate, whatever a line asks for: a file is mail when its content
  // reads as a packet or, under a bundle's name, as an archive; a link, a
  // file with other names (for "^" and "#") or anything else stays as it is.
  void Flow(const fs::path& flow) {
    files::MailFile file(flow);
    if (!file.IsOpen()) {
      if (file.kind() != files::MailFile::Kind::kMissing) {
        Problem(file.Why().reason() + ": not read as a flow file", file.Why());
      }
      return;
    }
    std::string_view bytes;
    if (file.Size() > kMaxFlowFileBytes) {
      Problem(flow.string() + ": larger than " + std::to_string(kMaxFlowFileBytes >> 10) +
              " KiB, no flow file: moved into " + bad_dir_.string());
      ++report_.bad;
      Hold(file, After::kDelete, true);
      return;
    }
    if (const Status read = file.MapWhole(kMaxFlowFileBytes, bytes); !read.ok()) {
      Problem(read.reason() + ": left for the next toss", read);
      return;
    }
    FlowRewrite rewrite{flow, std::string(bytes), {}};
    LineTrouble missing, not_mail, links, unreadable;
    for (const std::string& raw : SplitLines(rewrite.read, EndOfFileMark::kFinal)) {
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
      fs::path path(line);
      if (path.is_relative()) path = flow.parent_path() / path;
      files::MailFile named(path);
      switch (named.kind()) {
        case files::MailFile::Kind::kOpen:
          break;
        case files::MailFile::Kind::kMissing:
          missing.Add(path);
          continue;
        case files::MailFile::Kind::kLink:
          links.Add(path);
          continue;
        case files::MailFile::Kind::kNotRegular:
          not_mail.Add(path);
          continue;
        case files::MailFile::Kind::kUnreadable:
          unreadable.Add(path);
          rewrite.remaining.push_back(raw);
          continue;
      }
      if (after != After::kLeave && named.OtherNames() > 0) {
        links.Add(path);
        continue;
      }
      if (PassOver(named)) {
        rewrite.remaining.push_back(raw);
        continue;
      }
      const Mail kind = Classify(named);
      if (kind == Mail::kPacket) {
        if (!Packet(named, after)) {
          unreadable.Add(path);
          rewrite.remaining.push_back(raw);
        }
      } else if (kind == Mail::kBundle) {
        if (!Bundle(named, after)) {
          unreadable.Add(path);
          rewrite.remaining.push_back(raw);
        }
      } else {
        not_mail.Add(path);
      }
    }
    if (missing.count > 0) Problem(missing.Say(flow, "not there"));
    if (not_mail.count > 0) {
      Problem(not_mail.Say(flow, "neither a packet nor a bundle: left where it is"));
    }
    if (links.count > 0) {
      Problem(links.Say(flow, "a symbolic link, or a file with other names: left where it is"));
    }
    if (unreadable.count > 0) {
      Problem(unreadable.Say(flow, "cannot be read now: kept for the next toss"));
      report_.kept += static_cast<int>(unreadable.count);
    }
    rewrites_.push_back(std::move(rewrite));
  }

  // The toss's entries onto the wall and its keys into the seen record.
  bool Commit(const fs::path& state) {
    std::vector<NetworkEntry> added;
    if (!candidates_.empty()) {
      std::sort(candidates_.begin(), candidates_.end());
      // Only the few entries that may reach the wall meet REPLACE.DAT.
      for (Candidate& c : candidates_) c.entry.text = filter_.Apply(c.entry.text).text;
      const files::DataDir state_dir(state);
      const Status f = files_.Update(wall::kWallFileName, [&](const auto& current, auto* changed) {
        added.clear();
        wall::Wall w;
        if (current) {
          if (Status s = wall::ParseWall(*current, &w); !s.ok()) return s;
        }
        for (const Candidate& c : candidates_) {
          const wall::WallEntry e{c.entry.author, c.entry.text};
          if (std::find(w.entries.begin(), w.entries.end(), e) != w.entries.end()) continue;
          w.entries.push_back(e);
          added.push_back(c.entry);
        }
        if (added.empty()) return Status();
        if (w.entries.size() > wall::kWallCapacity) {
          w.entries.erase(w.entries.begin(),
                          w.entries.end() - static_cast<std::ptrdiff_t>(wall::kWallCapacity));
        }
        const Status s = state_dir.Update(kEntriesFileName, [&](const auto& old, auto* records) {
          const auto kept = old ? ParseNetworkEntries(*old) : std::vector<NetworkEntry>{};
          *records = NetworkEntryLines(KeepOnWall(kept, added, w));
          return Status();
        });
        if (!s.ok()) return s;
        *changed = wall::WallLines(w);
        return Status();
      });
      if (!f.ok()) {
        Problem("the network's entries were not put on the wall: " + f.reason(), f);
        return false;
      }
    }
    if (!new_keys_.empty()) {
      const Status f =
          files::DataDir(state).Update(kSeenFileName, [&](const auto& old, auto* changed) {
            SeenKeys all;
            if (old) {
              for (const std::string& k : *old) {
                if (!k.empty()) all.Add(k);
              }
            }
            for (const std::string& k : new_keys_) all.Add(k);
            *changed = all.Lines();
            return Status();
          });
      if (!f.ok()) {
        Problem("the seen record was not written: " + f.reason(), f);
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
    wall::WallConfig c;
    Status f = wall::ReadConfigFile(files_, &c);
    if (f.ok()) {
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
      f = files_.AppendLines(wall::kLogFileName, lines);
    }
    if (!f.ok() && f.code() != kFileNotFound) {
      Problem(std::string(wall::kLogFileName) + ": " + f.reason(), f);
    }
  }

  void Dispose() {
    for (const Disposal& d : disposals_) {
      const fs::path& path = d.file.Path();
      Status done;
      if (d.to_bad) {
        fs::path moved;
        done = files::MoveIntoFolder(path, d.file.Id(), bad_dir_, d.after != After::kDelete, moved);
      } else if (d.after == After::kDelete) {
        done = files::RemoveIfSame(path, d.file.Id());
      }
      if (done.ok() && d.after == After::kTruncate) done = files::TruncateIfSame(path, d.file.Id());
      if (!done.ok()) Problem(done.reason(), done);
    }
    for (const FlowRewrite& r : rewrites_) RewriteFlow(r);
  }

  // The flow file without the lines done. Lines the tosser added meanwhile
  // are kept.
  void RewriteFlow(const FlowRewrite& r) {
    files::MailFile now(r.flow);
    std::string_view bytes;
    if (!now.IsOpen() || !now.MapWhole(kMaxFlowFileBytes, bytes).ok()) return;  // gone meanwhile
    std::vector<std::string> keep = r.remaining;
    if (bytes.starts_with(r.read)) {
      for (std::string& l : SplitLines(bytes.substr(r.read.size()), EndOfFileMark::kFinal)) {
        keep.push_back(std::move(l));
      }
    }
    while (!keep.empty() && keep.back().empty()) keep.pop_back();
    if (keep.empty()) {
      if (const Status removed = files::RemoveIfSame(r.flow, now.Id()); !removed.ok()) {
        Problem(removed.reason(), removed);
      }
      return;
    }
    std::string out;
    for (const std::string& l : keep) out += l + "\r\n";
    if (const Status f =
            files::ReplaceInFolder(r.flow.parent_path(), r.flow.filename().string(), out);
        !f.ok()) {
      Problem(f.reason(), f);
    }
  }

  const NetSettings& s_;
  const files::DataDir& files_;
  EventLog& log_;
  TossLimits limits_;
  std::time_t now_;
  ImportRules rules_;
  wall::WordFilter filter_{{}};
  fs::path bad_dir_;
  int64_t deadline_ = 0;
  TossReport report_;
  SeenKeys known_;
  std::unordered_set<std::string> removed_;  // the keys of entries the sysop removed
  std::vector<std::string> new_keys_;
  std::vector<Candidate> candidates_;
  uint64_t next_order_ = 0;
  std::vector<Disposal> disposals_;
  std::vector<FlowRewrite> rewrites_;
  std::vector<files::BusyMark> marks_;
  std::set<std::pair<dev_t, ino_t>> handled_;
  OverBudgetNote over_budget_{fs::path()};
  std::optional<std::pair<dev_t, ino_t>> first_read_;  // see Reading
};

}  // namespace

TossLockWait::TossLockWait(Waiter* waiter, int stop_fd)
    : own_(waiter == nullptr ? std::make_unique<SteadyWaiter>() : nullptr),
      waiter_(waiter == nullptr ? *own_ : *waiter),
      stop_fd_(stop_fd) {}

int64_t TossLockWait::NowMicros() { return waiter_.NowMicros(); }

void TossLockWait::Block(WaitSource& lock) {
  DescriptorWait stop(stop_fd_);
  WaitSource* sources[] = {&lock, &stop};
  waiter_.WaitUntil(sources, kNoDeadline);
}

Status TossLockWait::Check() {
  if (stop_fd_ >= 0 && StateNow(stop_fd_, POLLIN) != 0) {
    return Status::WithCode(kDeviceError, "the toss was asked to stop");
  }
  return Status();
}

TossReport Toss(const NetSettings& settings, const files::DataDir& files, EventLog& log,
                std::time_t now, const TossLimits& limits) {
  return Tosser(settings, files, log, now, limits).Run();
}

}  // namespace graffito::net
