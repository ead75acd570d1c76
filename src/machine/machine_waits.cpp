// The line's guarded descriptor as a part of the wait.
#include "machine/machine_waits.h"

namespace graffito {

void LineWait::SetFd(int fd) {
  if (fd != fd_ || part_ != nullptr) wakes_ = 0;
  fd_ = fd;
  part_ = nullptr;
}

void LineWait::SetPart(ReadyPart* part) {
  if (part != part_) wakes_ = 0;
  part_ = part;
}

void LineWait::AddFds(WaitSet& set) {
  seen_ = 0;
  slot_ = WaitSet::kNone;
  left_out_ = false;
  if (part_ == nullptr && fd_ < 0) return;
  const uint32_t tick = machine_.ReadTicks();
  if (tick != wake_tick_) {
    wake_tick_ = tick;
    wakes_ = 0;
  }
  // Still readable here, the line was not drained since it last woke the
  // wait: that wake gave nothing and stays counted.
  const bool still_ready = part_ != nullptr ? part_->StillReady() : StateNow(fd_, POLLIN) != 0;
  if (!still_ready) wakes_ = 0;
  left_out_ = wakes_ >= kMaxWakesPerTick;
  if (left_out_) return;
  if (part_ != nullptr) {
    part_->AddFds(set);
  } else {
    slot_ = set.Add(fd_, POLLIN);
  }
}

int64_t LineWait::NextDeadline(int64_t) {
  // Left out, it gets another chance at the next tick.
  return left_out_ ? machine_.MicrosAtTicks(wake_tick_, 1) : kNoDeadline;
}

bool LineWait::Serve(const WaitSet& set, int64_t) {
  if (part_ != nullptr) {
    seen_ = !left_out_ && part_->Serve(set) ? POLLIN : 0;
  } else {
    seen_ = set.Seen(slot_);
  }
  if (seen_ != 0) ++wakes_;
  return seen_ != 0;
}

}  // namespace graffito
