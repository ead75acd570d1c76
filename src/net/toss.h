// Import: the packets the tosser left for the door (a BinkleyTerm-style
// outbound with its flow files, or a plain file box), read into new wall
// entries under the wall's lock, with the record of messages seen against
// dupes; packets handled removed, and so are ZIP bundles of packets once
// their packets are taken; unreadable packets and bundles moved into the
// "bad" folder of the receive directory. A file is taken as mail only
// when its content reads as a packet (or as an archive under a bundle's
// name); everything else a flow file names stays as it is.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/datafile.h"
#include "files/lock.h"
#include "machine/wait.h"
#include "net/settings.h"
#include "system/status.h"

namespace graffito {
class EventLog;
}

namespace graffito::wall {
class DataDir;
}

namespace graffito::net {

inline constexpr std::string_view kBadDirName = "bad";
inline constexpr std::string_view kSeenFileName = "seen";
// The most message keys the seen record keeps, and one toss holds.
inline constexpr size_t kSeenCapacity = 4096;
// The largest packet read; a bigger one is moved aside.
inline constexpr uint64_t kMaxPacketBytes = 64ull << 20;
// The most files one toss takes (each held open until it is done with);
// more are left for the next.
inline constexpr size_t kMaxFilesPerToss = 256;
// The largest flow file read; a bigger one is moved aside.
inline constexpr uint64_t kMaxFlowFileBytes = 1ull << 20;
// The longest wait for another node's toss to end.
inline constexpr int64_t kTossWaitMs = 60000;

struct TossLimits {
  // Milliseconds of a steady clock, and the time after which no further
  // packet is started (negative: none). A packet or bundle not read whole
  // when the time is up is left as it is for a later toss.
  std::function<int64_t()> now_ms;
  int64_t budget_ms = -1;
  // Wait for another node's toss to end (false: leave the work to it), for
  // at most wait_ms, blocking in `waiter` (nullptr: on the steady clock).
  // A toss still running then is left the work (TossReport::busy).
  bool wait_for_other = true;
  int64_t wait_ms = kTossWaitMs;
  Waiter* waiter = nullptr;
  // A descriptor that turns readable when the toss is asked to stop (a
  // signal): no further packet is started, what was read is committed.
  // -1: none.
  int stop_fd = -1;
};

// The toss's waits for a lock (another node's toss, the wall's lock): in the
// one wait of `waiter` (nullptr: a steady one of its own), beside `stop_fd`
// (-1: none), a descriptor that turns readable when the toss is asked to
// stop. Once it is, Check fails as a lock not had fails (kDeviceError), so
// that the toss ends with nothing written.
class TossLockWait final : public files::LockWait {
 public:
  TossLockWait(Waiter* waiter, int stop_fd);
  int64_t NowMicros() override;
  void Block(WaitSource& lock) override;
  Status Check() override;

 private:
  std::unique_ptr<SteadyWaiter> own_;
  Waiter& waiter_;
  int stop_fd_;
};

struct TossReport {
  int packets = 0;         // packets read whole
  int messages = 0;        // messages in them
  int entries = 0;         // entries added to the wall
  int dupes = 0;           // messages seen before
  int own = 0;             // the door's own posts come back
  int blocked = 0;         // messages of boards or authors kept off the wall
  int refused = 0;         // messages of another area or not in the convention
  int bad = 0;             // packets moved into bad
  int set_aside = 0;       // bundles and other files moved into bad
  int bundles = 0;         // ZIP bundles read whole (their packets count in `packets`)
  bool busy = false;       // another node was tossing
  int kept = 0;            // flow lines kept for the next toss (files that cannot be read now)
  bool more_left = false;  // the budget ended the toss early
  bool stopped = false;    // asked to stop (TossLimits::stop_fd)
  // What went wrong, each also written to the log.
  std::vector<Status> problems;
};

// Tosses receive_dir into the wall of `files` (whose lock wait serves the
// wall's lock). `now` is the arrival time.
TossReport Toss(const NetSettings& settings, const files::DataDir& files, EventLog& log,
                std::time_t now, const TossLimits& limits);

}  // namespace graffito::net
