// The call monitor (DoorMonitor): the caller's time limit with its low-time
// warning, the idle wait with the inactivity time-out, carrier watch, the
// sysop's hot keys, the clock's pause and resume, and the one way out; and
// the facade's operations that hand over to it.
#include "doorkit/monitor.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace graffito {
namespace {

// Hot key values: minus the scan code of the extended key Alt produces.
constexpr int kAltR = -19;
constexpr int kAltX = -45;
constexpr int kAltH = -35;
constexpr int kAltJ = -36;
constexpr int kAltC = -46;
constexpr int kAltMinus = -130;
constexpr int kAltEquals = -131;

constexpr int kStatusRow = 25;
constexpr int kTimeFieldColumn = 72;

// A difference of two clock readings, a day added when midnight lies between.
int32_t SinceReading(int32_t now, int32_t then) {
  int32_t d = now - then;
  if (d < 0) d += kClockSecondsPerDay;
  return d;
}

}  // namespace

void DoorMonitor::Start(int32_t allowed, int32_t start) {
  clock_ = CallClock{.allowed = allowed, .start = start};
  in_chat_ = false;
  in_shell_ = false;
  chat_or_shell_key_used_ = false;
}

int32_t DoorMonitor::ElapsedSeconds() { return SinceReading(door_.ClockSeconds(), clock_.start); }

// Worked out in 64 bits: a drop file's minutes can put the allowed time at the
// 32-bit minimum, where taking the elapsed seconds off would wrap around to
// decades left. Below the minimum the answer stays at the minimum.
int32_t DoorMonitor::TimeLeft() {
  const int64_t left = int64_t{clock_.allowed} - int64_t{ElapsedSeconds()};
  return static_cast<int32_t>(std::max<int64_t>(left, std::numeric_limits<int32_t>::min()));
}

void DoorMonitor::Run() {
  const int32_t left = TimeLeft();
  door_.GetMachine().Node().minutes_left = clock_.running ? left / 60 + 1 : clock_.saved_minutes;
  if (door_.Settings().status_shown) {
    const int attr = door_.Settings().status_attribute;
    if (clock_.running) {
      // The minutes with a leading blank (or minus sign), then the unit text.
      const int32_t minutes = left / 60 + 1;
      // Appended rather than inserted in front: GCC 12's optimiser reports
      // a false overlap (-Wrestrict) inside std::string's insert here.
      std::string number = minutes >= 0 ? " " : "";
      number += Door::NumberText(minutes);
      door_.PutScreenText(number, kStatusRow, kTimeFieldColumn, attr);
      door_.PutScreenText(door_.Texts().minutes_unit, kStatusRow,
                          kTimeFieldColumn + static_cast<int>(number.size()), attr);
    } else {
      door_.PutScreenText(door_.Texts().paused_field, kStatusRow, kTimeFieldColumn, attr);
    }
  }
  if (left <= 0) TimeExpired();
  if (door_.Settings().low_time_seconds > 0 && left < door_.Settings().low_time_seconds &&
      !clock_.low_time_warned) {
    door_.SendBell();
    door_.DoorPrintNoMonitor("\r\n" + door_.Texts().low_time_warning + "\r\n");
    clock_.low_time_warned = true;
  }
}

void DoorMonitor::TimeExpired() {
  door_.PutScreenText(door_.Texts().time_exceeded_field, door_.WindowBottom() + 1, 70,
                      door_.Settings().status_attribute);
  door_.SendBell();
  door_.DoorPrintNoMonitor(door_.Texts().time_limit_exceeded);
  door_.HangUp();
  Exit(CallEnd::kTimeExpired);
}

uint32_t DoorMonitor::TicksUntilDue(uint32_t now) {
  const int32_t left = TimeLeft();
  if (left <= 0) return 1;
  int64_t seconds = left;  // the time limit
  if (door_.Settings().status_shown && clock_.running) {
    // The minutes shown (left / 60 + 1) drop when left falls below a
    // multiple of 60.
    seconds = std::min<int64_t>(seconds, left % 60 + 1);
  }
  if (door_.Settings().low_time_seconds > 0 && !clock_.low_time_warned) {
    seconds = std::min<int64_t>(seconds, int64_t{left} - door_.Settings().low_time_seconds + 1);
  }
  return Door::TicksUntilSeconds(now, seconds);
}

void DoorMonitor::IdleUntilKey() {
  RestartInactivityTimer();
  bool warned = false;
  for (;;) {
    if (door_.KeyWaiting() != 0) return;
    // Nothing below changes before the first of these moments, unless
    // input comes first.
    const uint32_t now = door_.ReadTicks();
    const int32_t idle_so_far = SinceReading(static_cast<int32_t>(now / 18), idle_start_);
    uint32_t ticks = TicksUntilDue(now);
    if (!warned) {
      ticks = std::min(ticks, Door::TicksUntilSeconds(
                                  now, door_.Settings().inactivity_seconds - 29 - idle_so_far));
    }
    ticks = std::min(
        ticks, Door::TicksUntilSeconds(now, door_.Settings().inactivity_seconds + 1 - idle_so_far));
    door_.IdleWait(now, ticks);
    PollSysopKeys();
    Run();
    const int32_t idle = SinceReading(door_.ClockSeconds(), idle_start_);
    if (idle > door_.Settings().inactivity_seconds - 30 && !warned) {
      door_.SendBell();
      door_.DoorPrintLine(door_.Texts().idle_warning);
      warned = true;
    }
    if (idle > door_.Settings().inactivity_seconds) {
      door_.DoorPrintLine(door_.Texts().idle_hang_up);
      door_.WaitTicks(54);
      door_.HangUp();
      Exit(CallEnd::kInactive);
    }
  }
}

void DoorMonitor::RestartInactivityTimer() {
  idle_start_ = door_.ClockSeconds();
  door_.GetMachine().Node().idle_since_ticks = door_.GetMachine().ReadTicks();
}

void DoorMonitor::PollSysopKeys() {
  const bool lost = door_.Settings().watch_carrier && door_.Line().SerialCarrierLost() != 0;
  if ((door_.GetMachine().ShiftFlags() & kShiftAlt) != 0 && !in_shell_) {
    int value = 0;
    if (const auto key = door_.GetMachine().TakeKey()) value = key->ch != 0 ? key->ch : -key->scan;
    ServeHotKey(value);
  }
  if (lost) CarrierLost();
}

void DoorMonitor::ServeHotKey(int value) {
  const bool time_keys = door_.Settings().sysop_time_keys && clock_.running;
  switch (value) {
    case kAltR:
    case kAltX:
      if (door_.Settings().sysop_exit_keys) Exit(CallEnd::kSysopReturned);
      break;
    case kAltH:
      door_.HangUp();
      Exit(CallEnd::kSysopHangUp);
      break;
    case kAltJ:
      chat_or_shell_key_used_ = true;
      door_.DosShell();
      break;
    case kAltC:
      if (!in_chat_) {
        chat_or_shell_key_used_ = true;
        door_.SysopChat();
      }
      break;
    case kAltMinus:
      if (time_keys) clock_.start -= 60;
      break;
    case kAltEquals:
      if (!time_keys) break;
      // Moving the clock's start past the present reading would make the elapsed
      // time look negative and wrap to almost a day, which ends the call;
      // early in a call the minute goes to the allowed time instead.
      if (ElapsedSeconds() >= 60) {
        clock_.start += 60;
      } else if (clock_.allowed <= std::numeric_limits<int32_t>::max() - 60) {
        clock_.allowed += 60;
      }
      // The warning comes again once the time left is back above its
      // threshold, so it is given when the time runs low again.
      if (TimeLeft() >= door_.Settings().low_time_seconds) clock_.low_time_warned = false;
      break;
    default:
      break;  // any other key typed with Alt held is dropped
  }
}

void DoorMonitor::CarrierLost() {
  door_.StatusMessage(door_.Texts().carrier_lost);
  door_.WaitTicks(door_.Settings().carrier_lost_ticks);
  Exit(CallEnd::kCarrierLost);
}

void DoorMonitor::Exit(CallEnd how) {
  if (door_.CallerEmulation() != Emulation::kAscii) door_.DoorPrintNoMonitor("\x1b[0m");
  if (door_.DesqviewWindow()) {
    door_.CallInterrupt(0x21, Registers{.ax = 0x2B05, .cx = 0x4445, .dx = 0x5351});
  }
  if (door_.IsLocal()) {
    door_.GetMachine().Video().SetCursor(0, 0);
    door_.GetMachine().Video().Clear(7);
  } else {
    door_.StatusMessage(door_.Texts().returning_to_bbs);
  }
  door_.Line().FlushOutput();
  if (!door_.IsLocal()) door_.Line().SerialClose();
  door_.GetMachine().Refresh();
  throw DoorEnded{how};
}

int16_t DoorMonitor::MinutesLeft() {
  Run();
  const int32_t minutes = TimeLeft() / 60 + 1;
  return static_cast<int16_t>(std::clamp<int32_t>(minutes, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

void DoorMonitor::PauseClock() {
  clock_.saved_minutes = MinutesLeft();
  clock_.running = false;
}

void DoorMonitor::ResumeClock() {
  SetMinutesLeft(clock_.saved_minutes);
  clock_.running = true;
}

void DoorMonitor::SetMinutesLeft(int16_t minutes) {
  clock_.start = door_.ClockSeconds();
  clock_.allowed = int32_t{minutes} * 60 - 1;
  Run();
}

// The facade's call operations.

void Door::CallMonitor() { monitor_->Run(); }

void Door::IdleUntilKey() { monitor_->IdleUntilKey(); }

void Door::RestartInactivityTimer() { monitor_->RestartInactivityTimer(); }

void Door::PollSysopKeys() { monitor_->PollSysopKeys(); }

void Door::TimeExpired() { monitor_->TimeExpired(); }

void Door::CarrierLost() { monitor_->CarrierLost(); }

void Door::DoorExit(CallEnd how) { monitor_->Exit(how); }

int16_t Door::MinutesLeft() { return monitor_->MinutesLeft(); }

void Door::SetMinutesLeft(int16_t minutes) { monitor_->SetMinutesLeft(minutes); }

void Door::PauseClock() { monitor_->PauseClock(); }

void Door::ResumeClock() { monitor_->ResumeClock(); }

CallClock& Door::Clock() { return monitor_->clock(); }

const CallClock& Door::Clock() const { return monitor_->clock(); }

bool Door::ClockRunning() const { return monitor_->clock().running; }

bool Door::InChat() const { return monitor_->in_chat(); }

bool Door::InShell() const { return monitor_->in_shell(); }

bool Door::SysopChatOrShellKeyUsed() const { return monitor_->chat_or_shell_key_used(); }

void Door::IdleWait(uint32_t from, uint32_t ticks) {
  // Without the multitasker's release call the wait still blocks.
  if (config_.settings.release_time_slices) ReleaseCall();
  BlockUntilInput(from, ticks);
}

}  // namespace graffito
