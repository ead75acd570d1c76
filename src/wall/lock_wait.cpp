// The door's wait for a data-file lock: the lock's notice, the caller's line
// and the deadline in one poll.
#include "wall/lock_wait.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace graffito::wall {

int64_t DoorLockWait::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void DoorLockWait::Block(int notice_fd, int64_t deadline_ms) {
  door_.Line().FlushOutput();
  door_.GetMachine().Refresh();
  const int64_t left = deadline_ms - NowMs();
  if (left <= 0) return;
  // The line's descriptor also carries the call's signals (and in local
  // mode only those); a negative descriptor is left out by poll.
  pollfd fds[2] = {{notice_fd, POLLIN, 0}, {door_.Line().PollDescriptor(), POLLIN, 0}};
  ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 60000)));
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
