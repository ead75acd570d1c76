// The wait for another node's data-file lock during a call. It watches the
// caller's line and the call's signals, so a caller who hangs up, or a
// SIGHUP or SIGTERM, ends the call the orderly way while the lock is busy.
#pragma once

#include <cstdint>

#include "doorkit/doorkit.h"
#include "wall/datafile.h"

namespace graffito::wall {

class DoorLockWait : public LockWait {
 public:
  explicit DoorLockWait(Door& door) : door_(door) {}

  // The steady clock, in milliseconds.
  int64_t NowMs() override;
  // Puts queued output on the line, then blocks until the lock's notice,
  // the line (input, hang-up or a signal) or the deadline.
  void Block(int notice_fd, int64_t deadline_ms) override;
  // The call monitor's look at the carrier, the signals, the sysop's keys
  // and the time limit (any may end the call); keys typed meanwhile are
  // dropped.
  void Check() override;

 protected:
  Door& door_;
};

}  // namespace graffito::wall
