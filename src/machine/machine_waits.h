// Parts of the one wait (machine/wait.h) counted on a machine's tick clock:
// a moment some number of ticks from a reading, and a descriptor of the
// caller's line guarded against a line that keeps waking the wait without
// giving input.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "machine/wait.h"

namespace graffito {

// A moment as a part of the wait: due once the tick count has moved `ticks`
// times since the reading `from` (at once when it already has). Counting
// from a reading rather than from the wait keeps a moment worked out from
// the clock from being late when a tick passes in between.
class TickDeadline final : public WaitSource {
 public:
  explicit TickDeadline(Machine& machine) : machine_(machine) {}
  TickDeadline(Machine& machine, uint32_t from, uint32_t ticks) : machine_(machine) {
    Set(from, ticks);
  }
  void Set(uint32_t from, uint32_t ticks) { due_us_ = machine_.MicrosAtTicks(from, ticks); }
  void AddFds(WaitSet&) override {}
  int64_t NextDeadline(int64_t) override { return due_us_; }
  bool Serve(const WaitSet&, int64_t now_us) override { return now_us >= due_us_; }

 private:
  Machine& machine_;
  int64_t due_us_ = kNoDeadline;
};

// A descriptor of the caller's line (or any that ends a wait for input) as
// a part of the wait: ready once the wait saw input or a hang-up on it. A
// line that keeps waking the wait while nothing is taken from it (a hung-up
// line reports so forever) is left out until the next tick after
// kMaxWakesPerTick such wakes within one tick, so it cannot turn waits into
// a spin; a drained line (the usual case after a key) is never held back,
// so keys are echoed at once however fast they come. The count lives as
// long as the object: keep one for the line across its waits.
class LineWait final : public WaitSource {
 public:
  static constexpr int kMaxWakesPerTick = 8;

  explicit LineWait(Machine& machine) : machine_(machine) {}
  // The descriptor watched from the next wait on (negative: none).
  void SetFd(int fd);
  // Or a part with descriptors of its own, which says itself whether it
  // was drained (nullptr: back to the descriptor).
  void SetPart(ReadyPart* part);
  void AddFds(WaitSet& set) override;
  int64_t NextDeadline(int64_t now_us) override;
  bool Serve(const WaitSet& set, int64_t now_us) override;
  // What the last wait saw on it.
  short Seen() const { return seen_; }

 private:
  Machine& machine_;
  int fd_ = -1;
  ReadyPart* part_ = nullptr;
  size_t slot_ = WaitSet::kNone;
  short seen_ = 0;
  // The tick reading the wakes were counted in, and how many there were.
  uint32_t wake_tick_ = 0;
  int wakes_ = 0;
  bool left_out_ = false;
};

}  // namespace graffito
