// The door's wait for a data-file lock: the lock's source as one more part
// of the door's one wait, on the machine's clock.
#include "wall/lock_wait.h"

#include "machine/wait.h"

namespace graffito::wall {

int64_t DoorLockWait::NowMicros() { return door_.Machine().NowMicros(); }

void DoorLockWait::Block(WaitSource& lock) { door_.WaitWith(lock); }

Status DoorLockWait::Check() {
  door_.PollSysopKeys();
  door_.CallMonitor();
  // The caller has no prompt during the wait. Keys kept would answer the
  // next question unseen (the failure screen's "Press any Key" among
  // them), and input left on the line would end every Block at once.
  if (door_.KeyWaiting() != 0) door_.FlushInput();
  return Status();
}

}  // namespace graffito::wall
