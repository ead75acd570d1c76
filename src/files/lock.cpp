// Locks between nodes: flock on lock files, and the wait for a lock another
// node holds as one more source of the caller's one wait.
#include "files/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace graffito::files {

namespace fs = std::filesystem;

namespace {

// The lock's part of a wait for it: the inotify watch on the lock file that
// reports each close (a holder letting go) and each change of hands (see
// TellLockTaken), and the moment the patience runs out, on the waiter's
// clock. Ready once a notice came or that moment passed; the wait then tries
// the lock again.
class LockNotice final : public WaitSource {
 public:
  LockNotice(const fs::path& lock_file, int64_t now_us, int64_t patience_us)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        patience_us_(patience_us),
        deadline_us_(now_us + patience_us) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, lock_file.c_str(), IN_CLOSE | IN_ATTRIB) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LockNotice() override {
    if (fd_ >= 0) ::close(fd_);
  }
  LockNotice(const LockNotice&) = delete;
  LockNotice& operator=(const LockNotice&) = delete;

  // Without a watch (the kernel's limit on watches reached) only the
  // deadline is waited for.
  void AddFds(WaitSet& set) override { slot_ = set.Add(fd_, POLLIN); }
  int64_t NextDeadline(int64_t) override { return deadline_us_; }
  bool Serve(const WaitSet& set, int64_t now_us) override {
    return set.Seen(slot_) != 0 || Expired(now_us);
  }

  bool Expired(int64_t now_us) const { return now_us >= deadline_us_; }
  // Reads every queued notice, so that the descriptor blocks again; one
  // saying the lock changed hands moves the deadline to a whole patience
  // from `now_us`. Called after every block, whether or not the wait served
  // its sources (a wait may end on the caller's input first).
  void ReadNotices(int64_t now_us) {
    if (fd_ < 0) return;
    bool taken = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        if ((event.mask & IN_ATTRIB) != 0) taken = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      }
    }
    if (taken) deadline_us_ = now_us + patience_us_;
  }

 private:
  int fd_;
  int64_t patience_us_;
  int64_t deadline_us_;
  size_t slot_ = WaitSet::kNone;
};

// `locked` true once locked; false while another node holds a lock in the
// way.
Status TryLock(int fd, int op, const fs::path& path, bool* locked) {
  *locked = false;
  for (;;) {
    if (::flock(fd, op | LOCK_NB) == 0) {
      *locked = true;
      return Status();
    }
    if (errno == EWOULDBLOCK) return Status();
    if (errno != EINTR) return FileError(errno, path, "cannot lock");
  }
}

// What one try at a lock came to.
enum class Try {
  kBusy,    // another node holds a lock in the way
  kJoined,  // shared beside other readers: the lock did not change hands
  kFree,    // taken from nobody: the lock changed hands
};

// One try at the lock in `mode`. A reader first tries the lock alone, so
// that it knows whether it takes the lock over or only joins readers who
// hold it: only the first is a change of hands a waiting node may count
// (a writer behind a reader that never lets go must not wait on while
// other readers come and go beside it). Turning the lock into a shared one
// is no atomic step; a writer taking it in between leaves this try busy.
Status TryMode(int fd, LockMode mode, const fs::path& path, Try* got) {
  *got = Try::kBusy;
  bool locked = false;
  if (Status s = TryLock(fd, LOCK_EX, path, &locked); !s.ok()) return s;
  if (locked) {
    if (mode == LockMode::kShared) {
      if (Status s = TryLock(fd, LOCK_SH, path, &locked); !s.ok()) return s;
    }
    if (locked) *got = Try::kFree;
    return Status();
  }
  if (mode == LockMode::kShared) {
    if (Status s = TryLock(fd, LOCK_SH, path, &locked); !s.ok()) return s;
    if (locked) *got = Try::kJoined;
  }
  return Status();
}

// Waits for the lock while `wait` watches the caller, until it has not
// changed hands for `patience_ms`: a holder that keeps it that long is
// stuck, while a queue of nodes that each take it in turn is not. `got`:
// what the last try came to (kBusy: not had in time).
//
// A blocking flock (or F_OFD_SETLKW) would sleep in the kernel, but only a
// signal could end that sleep: a caller hanging up is no signal, and making
// one (SIGIO on the line, a timer) would mean handlers and process state
// far from here. Instead the wait lets the kernel tell when the lock may
// have come free: every holder releases its lock by closing the lock file
// (a killed one too, as the kernel closes its files), and an inotify watch
// on the lock file reports each close. So the wait blocks on that notice
// together with what `wait` watches (the caller's line and the signals) and
// the deadline, and tries the lock once more after each wake-up; nothing
// wakes it on a timer. Without a watch (the kernel's limit on watches
// reached) the notice is missing and the lock is tried again only when the
// line or the deadline wakes the wait. Holders on another machine (a
// network file system) send no notice either; the deadline still ends
// their wait. Every node that takes the lock says so (TellLockTaken), which
// the same watch reports: the deadline then moves to `patience_ms` from
// that moment.
Status WaitForLock(int fd, LockMode mode, const fs::path& path, LockWait& wait, int64_t patience_ms,
                   Try* got) {
  LockNotice lock(path, wait.NowMicros(), patience_ms * 1000);
  for (;;) {
    // Tried first after the watch is set, so a release between the first
    // try and the watch is not missed.
    if (Status s = TryMode(fd, mode, path, got); !s.ok() || *got != Try::kBusy) return s;
    if (lock.Expired(wait.NowMicros())) return Status();
    wait.Block(lock);
    lock.ReadNotices(wait.NowMicros());
    if (Status s = wait.Check(); !s.ok()) return s;
  }
}

}  // namespace

WaiterLockWait::WaiterLockWait() : own_(std::make_unique<SteadyWaiter>()), waiter_(*own_) {}

WaiterLockWait::WaiterLockWait(Waiter& waiter) : waiter_(waiter) {}

int64_t WaiterLockWait::NowMicros() { return waiter_.NowMicros(); }

void WaiterLockWait::Block(WaitSource& lock) {
  WaitSource* sources[] = {&lock};
  waiter_.WaitUntil(sources, kNoDeadline);
}

void TellLockTaken(int lock_fd) {
  // Setting the lock file's times to now is what the waiters' inotify
  // watch reports as IN_ATTRIB. Without the right to (a lock file of
  // another user's, opened read-only) nobody is told, and their waits
  // count from their start.
  ::futimens(lock_fd, nullptr);
}

Status FileLock::Acquire(const fs::path& path, LockMode mode, LockWait* wait, int64_t patience_ms,
                         bool* taken) {
  *taken = false;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    // A lock file made by another user, or a directory this process may
    // not write to: flock works on a read-only descriptor too.
    const int create_err = errno;
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      if (mode == LockMode::kExclusive)
        return FileError(create_err, path, "cannot create the lock file");
      *taken = true;
      return Status();
    }
  }
  Try got = Try::kBusy;
  if (Status s = TryMode(fd_, mode, path, &got); !s.ok()) return s;
  if (got == Try::kBusy) {
    WaiterLockWait plain;
    if (Status s = WaitForLock(fd_, mode, path, wait != nullptr ? *wait : plain, patience_ms, &got);
        !s.ok() || got == Try::kBusy) {
      return s;
    }
  }
  // Joining readers is no change of hands: the holders stay.
  if (got == Try::kFree) TellLockTaken(fd_);
  *taken = true;
  return Status();
}

Status FileLock::Take(const fs::path& path, LockMode mode, LockWait* wait,
                      std::unique_ptr<FileLock>* lock, int64_t patience_ms) {
  if (Status s = TryTake(path, mode, wait, lock, patience_ms); !s.ok() || *lock != nullptr) {
    return s;
  }
  return Status::WithCode(kDeviceError, path.string() + ": held by another node for " +
                                            std::to_string(patience_ms / 1000) +
                                            " s without changing hands");
}

Status FileLock::TryTake(const fs::path& path, LockMode mode, LockWait* wait,
                         std::unique_ptr<FileLock>* lock, int64_t patience_ms) {
  lock->reset();
  // Closed again by the destructor on every way out but a lock had.
  std::unique_ptr<FileLock> taking(new FileLock());
  bool taken = false;
  if (Status s = taking->Acquire(path, mode, wait, patience_ms, &taken); !s.ok()) return s;
  if (taken) *lock = std::move(taking);
  return Status();
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace graffito::files
