// The one wait. Every part of the door that waits for something (the
// caller's line with its character-set probe, the local console's keys, the
// watch socket, a data-file lock's release notice, the call's own moments)
// is a WaitSource: it names the descriptors it needs watched and the next
// moment it needs a look, and serves what the wait found. A wait gathers
// its sources, takes the earliest of their moments, blocks once in the
// kernel, and lets each source serve: nothing wakes on a timer of its own.
//
// Waiter is what blocks: the machine (the Linux machine on the steady clock,
// the fake machine in virtual time), or SteadyWaiter for code that runs
// without one (the sysop's watcher, a data directory used outside a call).
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace graffito {

// A deadline that never comes.
inline constexpr int64_t kNoDeadline = INT64_MAX;

// The descriptors of one wait, gathered from its sources.
class WaitSet {
 public:
  // Slot of a descriptor left out (negative).
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Adds a descriptor to watch for `events` (POLLIN, POLLOUT; a hang-up
  // and an error are always reported) and returns its slot; a negative
  // descriptor is left out and gets kNone.
  size_t Add(int fd, short events);
  // What the wait saw on a slot: poll's revents, 0 for kNone.
  short Seen(size_t slot) const;
  void Clear() { fds_.clear(); }
  bool Empty() const { return fds_.empty(); }
  std::vector<pollfd>& Fds() { return fds_; }
  const std::vector<pollfd>& Fds() const { return fds_; }

 private:
  std::vector<pollfd> fds_;
};

class WaitSource {
 public:
  virtual ~WaitSource() = default;
  // Adds the descriptors this part waits on (keeping their slots for Serve).
  virtual void AddFds(WaitSet& set) = 0;
  // The moment (microseconds of the waiter's clock) by which this part
  // needs serving although none of its descriptors is ready; kNoDeadline
  // when there is none.
  virtual int64_t NextDeadline(int64_t now_us) = 0;
  // After the wait: serves what `set` saw on this part's descriptors, and a
  // deadline of its own that has passed. True when it now holds something
  // the waiting code acts on (input, a released lock, a decision), which
  // ends that code's wait.
  virtual bool Serve(const WaitSet& set, int64_t now_us) = 0;
};

// A part of the wait with descriptors of its own that reads them itself, as
// the caller's line does: it says whether what woke the last wait is still
// there to be taken, so that a guard (LineWait) can tell a part that keeps
// waking the wait without being drained from one that was, without asking
// the kernel.
class ReadyPart {
 public:
  virtual ~ReadyPart() = default;
  virtual void AddFds(WaitSet& set) = 0;
  // What the wait saw on them; true when one was ready.
  virtual bool Serve(const WaitSet& set) = 0;
  // True while what a wait reported on them has not been taken since.
  virtual bool StillReady() const = 0;
};

// One descriptor as a source: ready once the wait saw it.
class DescriptorWait final : public WaitSource {
 public:
  explicit DescriptorWait(int fd, short events = POLLIN) : fd_(fd), events_(events) {}
  void AddFds(WaitSet& set) override { slot_ = set.Add(fd_, events_); }
  int64_t NextDeadline(int64_t) override { return kNoDeadline; }
  bool Serve(const WaitSet& set, int64_t) override {
    seen_ = set.Seen(slot_);
    return seen_ != 0;
  }
  // What the last wait saw on it.
  short Seen() const { return seen_; }

 private:
  int fd_;
  short events_;
  size_t slot_ = WaitSet::kNone;
  short seen_ = 0;
};

// What shows that a call is to end (the caller hung up, SIGHUP, SIGTERM),
// as a part of a wait that must not wake on the caller's typing: the
// descriptors that become ready only when the call may be ending (poll's
// events as given), and whether it is, once one of them was ready.
class CallEndWatch final : public WaitSource {
 public:
  CallEndWatch(std::vector<pollfd> fds, std::function<bool()> ended);
  void AddFds(WaitSet& set) override;
  int64_t NextDeadline(int64_t) override { return kNoDeadline; }
  // True once one of the descriptors was ready and the call has ended.
  bool Serve(const WaitSet& set, int64_t now_us) override;

 private:
  std::vector<DescriptorWait> fds_;
  std::function<bool()> ended_;
};

class Waiter {
 public:
  virtual ~Waiter() = default;
  // The waiter's clock, in microseconds.
  virtual int64_t NowMicros() = 0;
  // Blocks once until one of `sources` (or a part the waiter serves on its
  // own, such as the console) has something, a signal arrives, or the
  // earliest deadline, no later than `until_us`, has passed.
  virtual void WaitUntil(std::span<WaitSource* const> sources, int64_t until_us) = 0;
};

// The earliest deadline of `sources` at `now_us`, no later than `until_us`.
int64_t EarliestDeadline(std::span<WaitSource* const> sources, int64_t now_us, int64_t until_us);
// The wait's one blocking call: gathers the sources' descriptors into `set`,
// blocks in poll() until one is ready or `until_us` (on `now_us`'s clock)
// passes, and serves every source. True when a source had something.
// Interrupted by a signal, it serves and returns as well.
bool BlockOnce(std::span<WaitSource* const> sources, WaitSet& set, int64_t until_us,
               const std::function<int64_t()>& now_us);
// The state of one descriptor right now, without waiting: poll's revents.
short StateNow(int fd, short events);
// Looks at every descriptor of `set` without waiting (what each shows is
// then what Seen gives); true when one is ready.
bool LookNow(WaitSet& set);

// The wait on the steady clock, for code that runs outside a machine.
class SteadyWaiter final : public Waiter {
 public:
  int64_t NowMicros() override;
  void WaitUntil(std::span<WaitSource* const> sources, int64_t until_us) override;

 private:
  WaitSet set_;
};

}  // namespace graffito
