// The wait for another node's data-file lock during a call, as one more
// part of the door's one wait on the machine's clock. The door watches the
// caller's line and the call's signals there as in every other wait, so a
// caller who hangs up, or a SIGHUP or SIGTERM, ends the call the orderly
// way while the lock is busy; the console and the watchers are served
// meanwhile.
#pragma once

#include <cstdint>

#include "doorkit/doorkit.h"
#include "files/lock.h"

namespace graffito::wall {

class DoorLockWait : public files::LockWait {
 public:
  explicit DoorLockWait(Door& door) : door_(door) {}

  // The machine's clock.
  int64_t NowMicros() override;
  // Puts queued output on the line, then blocks in the door's wait
  // (Door::WaitWith) until the lock's source (its notice or its deadline),
  // the line (input, hang-up or a signal), or a local or a watcher's key.
  void Block(WaitSource& lock) override;
  // The call monitor's look at the carrier, the signals, the sysop's keys
  // and the time limit (any may end the call, as the kit ends it); keys
  // typed meanwhile are dropped. Never fails.
  Status Check() override;

 protected:
  Door& door_;
};

}  // namespace graffito::wall
