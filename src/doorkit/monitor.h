// The call monitor, one of the objects behind the Door facade: the call's
// clock and time limit with the low-time warning, the idle wait with the
// inactivity time-out, the carrier watch, the sysop's hot keys, and the one
// shutdown path. It works through the facade's operations and keeps the
// call's state: the clock, the inactivity timer, chat and shell in progress.
#pragma once

#include <cstdint>

#include "doorkit/doorkit.h"

namespace graffito {

class DoorMonitor {
 public:
  explicit DoorMonitor(Door& door) : door_(door) {}

  // A new call: `allowed` seconds from `start`, the clock running.
  void Start(int32_t allowed, int32_t start);

  // Updates the time field; warns when time runs low; ends the call when it is up.
  void Run();
  // Ticks from the reading `now` until Run next has something to show or do.
  uint32_t TicksUntilDue(uint32_t now);
  // Blocks until a key is waiting, keeping the call monitored; ends an idle call.
  void IdleUntilKey();
  void RestartInactivityTimer();
  // Serves a sysop hot key typed with Alt; ends the call on a lost carrier.
  void PollSysopKeys();
  [[noreturn]] void TimeExpired();
  [[noreturn]] void CarrierLost();
  [[noreturn]] void Exit(CallEnd how);
  int16_t MinutesLeft();
  void SetMinutesLeft(int16_t minutes);
  void PauseClock();
  void ResumeClock();

  CallClock& clock() { return clock_; }
  const CallClock& clock() const { return clock_; }
  // Chat and shell tell the monitor they run: hot keys wait in the shell,
  // and a second chat is locked out.
  void SetInChat(bool on) { in_chat_ = on; }
  void SetInShell(bool on) { in_shell_ = on; }
  bool in_chat() const { return in_chat_; }
  bool in_shell() const { return in_shell_; }
  bool chat_or_shell_key_used() const { return chat_or_shell_key_used_; }

 private:
  // Seconds since the clock's start (a day added across midnight), and seconds left.
  int32_t ElapsedSeconds();
  int32_t TimeLeft();
  // Serves one sysop hot key (its key value: character, or minus the scan code).
  void ServeHotKey(int value);

  Door& door_;
  CallClock clock_;
  // The running IdleUntilKey's start reading (RestartInactivityTimer moves it).
  int32_t idle_start_ = 0;
  bool in_chat_ = false;
  bool in_shell_ = false;
  bool chat_or_shell_key_used_ = false;
};

}  // namespace graffito
