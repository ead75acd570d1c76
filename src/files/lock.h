// Locks between the nodes that share the door's files.
//
// A lock is an flock on a lock file of its own: the file it guards is
// replaced by rename, and a lock on a replaced file would guard nothing.
// Readers share a lock; writers hold it alone.
//
// A lock another node holds is waited for until it has not changed hands
// for the wait's patience (kLockWaitMs unless told otherwise): a holder
// that keeps it that long is stuck, while a queue of nodes taking it in
// turn moves. A lock changes hands when a node takes it from nobody:
// readers joining a reader who never lets go leave a writer's wait as it
// was. The wait blocks in a LockWait, which watches what its owner
// needs watched meanwhile (the caller's line and the call's signals, for a
// door), so a caller who hangs up ends the call the orderly way; a lock not
// had by then fails with kDeviceError. Taking a lock returns a Status, the
// lock coming back through the last parameter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "files/datafile.h"
#include "machine/wait.h"

namespace graffito::files {

// The longest wait for a lock that does not change hands.
inline constexpr int64_t kLockWaitMs = 10000;

// What a lock wait does while another node holds the lock it needs. The
// lock hands the wait its own source: the kernel's notice of the lock file's
// closes and changes of hands, and the moment its patience runs out on the
// waiter's clock. The wait tries the lock again whenever Block returns.
class LockWait {
 public:
  virtual ~LockWait() = default;
  // The waiter's clock, in microseconds: the lock's deadline is on it.
  virtual int64_t NowMicros() = 0;
  // Blocks once until `lock` is ready (its notice, or its deadline passed)
  // or something else this wait watches needs a look.
  virtual void Block(WaitSource& lock) = 0;
  // Looks at what the wait watches after each Block: a failure ends the
  // wait with it, the lock not taken (a toss asked to stop). A door's wait
  // may end the call here instead, as the kit ends it (a caller who left).
  virtual Status Check() = 0;
};

// A lock wait in a Waiter's one wait, with nothing else watched (a
// SteadyWaiter of its own when none is given).
class WaiterLockWait final : public LockWait {
 public:
  WaiterLockWait();
  explicit WaiterLockWait(Waiter& waiter);
  int64_t NowMicros() override;
  void Block(WaitSource& lock) override;
  Status Check() override { return Status(); }

 private:
  std::unique_ptr<SteadyWaiter> own_;
  Waiter& waiter_;
};

// Tells the nodes waiting for a lock that it has just changed hands (taken
// on `lock_fd`, the lock file's descriptor, when nobody held it), so their
// waits count their patience from now. Every FileLock calls it once it has
// taken a lock nobody held; a reader who joins readers holding it does
// not, since the lock stays where it was.
void TellLockTaken(int lock_fd);

enum class LockMode { kShared, kExclusive };

// An flock held on a lock file for as long as the object lives. The lock
// file is created when missing and opened without blocking: something
// other than a plain file put there must not hold the node up.
class FileLock {
 public:
  // Takes the lock on `path` into `lock`, waiting through `wait` (nullptr:
  // a WaiterLockWait of its own) while another node holds one in the way,
  // up to `patience_ms` after the lock last changed hands: kDeviceError
  // when it is not had by then, or the failure the wait's Check gave. A
  // shared lock whose lock file can be neither made nor opened is no lock
  // at all (taken, holding nothing): nobody can replace the files either,
  // since that needs the same write permission.
  static Status Take(const std::filesystem::path& path, LockMode mode, LockWait* wait,
                     std::unique_ptr<FileLock>* lock, int64_t patience_ms = kLockWaitMs);
  // The same, with a lock still held elsewhere after the patience no
  // failure: `lock` is left empty (for work another node may be left to
  // do).
  static Status TryTake(const std::filesystem::path& path, LockMode mode, LockWait* wait,
                        std::unique_ptr<FileLock>* lock, int64_t patience_ms = kLockWaitMs);
  // Unlocks before the close: the kernel sends the close notice a waiting
  // node wakes on before it drops a lock that goes with the close, so that
  // node could try too early and then sleep to its deadline.
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  FileLock() = default;
  // Opens the lock file and takes the lock; `taken` false when it stayed
  // busy.
  Status Acquire(const std::filesystem::path& path, LockMode mode, LockWait* wait,
                 int64_t patience_ms, bool* taken);

  int fd_ = -1;
};

}  // namespace graffito::files
