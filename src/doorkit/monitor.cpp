// The call monitor (DoorMonitor): the caller's time limit with its low-time
// warning, the inactivity time-out, carrier watch, the sysop's hot keys, the
// clock's pause and resume, the hang-up and the one way out. It calls none
// of the objects that call it: what a hot key asks of the sysop's services
// it answers for them to do, and the few lines it prints go through the
// output, with the time checks after them as a monitored print has.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "doorkit/door_internal.h"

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

int32_t DoorMonitor::ElapsedSeconds() { return SinceReading(pc_.ClockSeconds(), clock_.start); }

// Worked out in 64 bits: a drop file's minutes can put the allowed time at the
// 32-bit minimum, where taking the elapsed seconds off would wrap around to
// decades left. Below the minimum the answer stays at the minimum.
int32_t DoorMonitor::TimeLeft() {
  const int64_t left = int64_t{clock_.allowed} - int64_t{ElapsedSeconds()};
  return static_cast<int32_t>(std::max<int64_t>(left, std::numeric_limits<int32_t>::min()));
}

void DoorMonitor::Run() {
  const int32_t left = TimeLeft();
  pc_.machine().Node().minutes_left = clock_.running ? left / 60 + 1 : clock_.saved_minutes;
  if (config_.settings.status_shown) {
    const int attr = config_.settings.status_attribute;
    if (clock_.running) {
      // The minutes with a leading blank (or minus sign), then the unit text.
      const int32_t minutes = left / 60 + 1;
      // Appended rather than inserted in front: GCC 12's optimiser reports
      // a false overlap (-Wrestrict) inside std::string's insert here.
      std::string number = minutes >= 0 ? " " : "";
      number += std::to_string(minutes);
      status_.Put(number, kStatusRow, kTimeFieldColumn, attr);
      status_.Put(config_.texts.minutes_unit, kStatusRow,
                  kTimeFieldColumn + static_cast<int>(number.size()), attr);
    } else {
      status_.Put(config_.texts.paused_field, kStatusRow, kTimeFieldColumn, attr);
    }
  }
  if (left <= 0) TimeExpired();
  if (config_.settings.low_time_seconds > 0 && left < config_.settings.low_time_seconds &&
      !clock_.low_time_warned) {
    output_.Send("\a");
    output_.Print("\r\n" + config_.texts.low_time_warning + "\r\n");
    clock_.low_time_warned = true;
  }
}

void DoorMonitor::TimeExpired() {
  status_.Put(config_.texts.time_exceeded_field, status_.window_bottom() + 1, 70,
              config_.settings.status_attribute);
  output_.Send("\a");
  output_.Print(config_.texts.time_limit_exceeded);
  HangUp();
  Exit(CallEnd::kTimeExpired);
}

// Every moment the call acts on without input, in one place: the door's
// wait ends for the first of them, and for nothing else but input (the
// line's own moments are its LineSource's).
uint32_t DoorMonitor::TicksUntilNextMoment(uint32_t now, const IdleMoments* idle) {
  const int32_t left = TimeLeft();
  if (left <= 0) return 1;
  int64_t seconds = left;  // the time limit
  if (config_.settings.status_shown && clock_.running) {
    // The minutes shown (left / 60 + 1) drop when left falls below a
    // multiple of 60.
    seconds = std::min<int64_t>(seconds, left % 60 + 1);
  }
  if (config_.settings.low_time_seconds > 0 && !clock_.low_time_warned) {
    seconds = std::min<int64_t>(seconds, int64_t{left} - config_.settings.low_time_seconds + 1);
  }
  uint32_t ticks = DoorMachine::TicksUntilSeconds(now, seconds);
  if (idle != nullptr) {
    const int32_t idle_so_far = SinceReading(static_cast<int32_t>(now / 18), idle_start_);
    const int64_t inactivity = config_.settings.inactivity_seconds;
    if (!idle->warned) {  // the inactivity warning, 30 seconds before the hang-up
      ticks = std::min(ticks, DoorMachine::TicksUntilSeconds(now, inactivity - 29 - idle_so_far));
    }
    // The inactivity hang-up.
    ticks = std::min(ticks, DoorMachine::TicksUntilSeconds(now, inactivity + 1 - idle_so_far));
  }
  return ticks;
}

WaitSource& DoorMonitor::NextMoment(const IdleMoments* idle) {
  const uint32_t now = pc_.ReadTicks();
  next_moment_.Set(now, TicksUntilNextMoment(now, idle));
  return next_moment_;
}

void DoorMonitor::SayLine(std::string_view text) {
  output_.Print(std::string(text) + "\r\n");
  Run();
}

void DoorMonitor::WatchInactivity(IdleMoments& idle) {
  const int32_t idle_time = SinceReading(pc_.ClockSeconds(), idle_start_);
  if (idle_time > config_.settings.inactivity_seconds - 30 && !idle.warned) {
    output_.Send("\a");
    SayLine(config_.texts.idle_warning);
    idle.warned = true;
  }
  if (idle_time > config_.settings.inactivity_seconds) {
    SayLine(config_.texts.idle_hang_up);
    pc_.WaitTicks(54);
    HangUp();
    Exit(CallEnd::kInactive);
  }
}

void DoorMonitor::RestartInactivityTimer() {
  idle_start_ = pc_.ClockSeconds();
  pc_.machine().Node().idle_since_ticks = pc_.machine().ReadTicks();
}

bool DoorMonitor::CarrierGone() {
  return config_.settings.watch_carrier && pc_.line().CarrierLost() != 0;
}

SysopRequest DoorMonitor::ServeSysopKey() {
  if ((pc_.machine().ShiftFlags() & kShiftAlt) == 0 || in_shell_) return SysopRequest::kNone;
  int value = 0;
  if (const auto key = pc_.machine().TakeKey()) value = key->ch != 0 ? key->ch : -key->scan;
  return ServeHotKey(value);
}

SysopRequest DoorMonitor::ServeHotKey(int value) {
  const bool time_keys = config_.settings.sysop_time_keys && clock_.running;
  switch (value) {
    case kAltR:
    case kAltX:
      if (config_.settings.sysop_exit_keys) Exit(CallEnd::kSysopReturned);
      break;
    case kAltH:
      HangUp();
      Exit(CallEnd::kSysopHangUp);
    case kAltJ:
      chat_or_shell_key_used_ = true;
      return SysopRequest::kShell;
    case kAltC:
      if (in_chat_) break;
      chat_or_shell_key_used_ = true;
      return SysopRequest::kChat;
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
      if (TimeLeft() >= config_.settings.low_time_seconds) clock_.low_time_warned = false;
      break;
    default:
      break;  // any other key typed with Alt held is dropped
  }
  return SysopRequest::kNone;
}

void DoorMonitor::HangUp() {
  status_.Message(config_.texts.hanging_up);
  if (!output_.local()) {
    pc_.line().SetDtr(0);
    pc_.WaitTicks(config_.settings.hang_up_ticks);
    pc_.line().SetDtr(1);
  }
}

void DoorMonitor::CarrierLost() {
  status_.Message(config_.texts.carrier_lost);
  pc_.WaitTicks(config_.settings.carrier_lost_ticks);
  Exit(CallEnd::kCarrierLost);
}

void DoorMonitor::Exit(CallEnd how) {
  if (output_.emulation() != Emulation::kAscii) output_.Print("\x1b[0m");
  if (state_.desqview_window) {
    pc_.CallInterrupt(0x21, Registers{.ax = 0x2B05, .cx = 0x4445, .dx = 0x5351});
  }
  if (output_.local()) {
    pc_.machine().Video().SetCursor(0, 0);
    pc_.machine().Video().Clear(7);
  } else {
    status_.Message(config_.texts.returning_to_bbs);
  }
  pc_.line().FlushOutput();
  if (!output_.local()) pc_.line().Close();
  pc_.machine().Refresh();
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
  clock_.start = pc_.ClockSeconds();
  clock_.allowed = int32_t{minutes} * 60 - 1;
  Run();
}

}  // namespace graffito
