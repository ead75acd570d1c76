// The door's wait for a data-file lock: the lock's notice and the caller's
// line as parts of the machine's one wait, on the machine's clock.
#include "wall/lock_wait.h"

#include <algorithm>

#include "machine/wait.h"

namespace graffito::wall {

int64_t DoorLockWait::NowMs() { return door_.GetMachine().NowMicros() / 1000; }

void DoorLockWait::Block(int notice_fd, int64_t deadline_ms) {
  door_.Line().FlushOutput();
  Machine& machine = door_.GetMachine();
  int64_t until = deadline_ms * 1000;
  if (door_.Line().CarrierNeedsTicks()) {
    // No descriptor tells of this line's carrier: look again after a tick.
    until = std::min(until, machine.NowMicros() + static_cast<int64_t>(1e6 / kTicksPerSecond) + 1);
  }
  // The line's descriptor also carries the call's signals (and in local
  // mode only those); a negative descriptor is left out. The machine serves
  // the console and the watchers meanwhile.
  DescriptorWait notice(notice_fd);
  DescriptorWait line(door_.Line().PollDescriptor());
  WaitSource* sources[] = {&notice, &line};
  machine.WaitUntil(sources, until);
}

void DoorLockWait::Check() {
  door_.PollSysopKeys();
  door_.CallMonitor();
  // The caller has no prompt during the wait. Keys kept would answer the
  // next question unseen (the failure screen's "Press any Key" among
  // them), and input left on the line would end every Block at once.
  if (door_.KeyWaiting() != 0) door_.FlushInput();
}

}  // namespace graffito::wall
