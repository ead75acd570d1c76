// Door opening and the small machine routines around it: the kit's copy of
// the tables, screen and multitasker detection, the choice between local
// mode, the FOSSIL route and the bare UART, the call's clock, time-slice
// release, the tick clock and number parsing.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "doorkit/door_internal.h"
#include "text/text.h"

namespace graffito {
namespace {

constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint8_t kMonoCrtPort = 0xB4;
constexpr uint16_t kMonoSegment = 0xB000;
constexpr uint16_t kColorSegment = 0xB800;
constexpr uint8_t kBlankAttribute = 7;

// The DESQview requests all carry these two words ("DE", "SQ").
constexpr uint16_t kDesqviewCx = 0x4445;
constexpr uint16_t kDesqviewDx = 0x5351;

// Multitasker codes (also the status title's tag numbers).
constexpr int16_t kPlainDos = 0;
constexpr int16_t kWindows = 1;
constexpr int16_t kDesqview = 2;
constexpr int16_t kPcm = 4;
constexpr int16_t kOs2 = 5;

int16_t ToInt16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

OpenedLine DoorKit::Open(const DoorConfig& config_in, bool try_fossil, int flow_control) {
  int16_t port_mode = try_fossil ? 0 : 1;
  uint16_t line_status = 0;
  VideoMemory& video = machine.Video();
  video.Clear(kBlankAttribute);
  video.SetCursor(0, 0);

  config = config_in;
  int window_bottom = config.settings.window_bottom;
  if (window_bottom > 24) {
    window_bottom = 25;
    config.settings.status_shown = false;
  }
  status.SetWindowBottom(window_bottom);

  const int16_t code = pc.DetectMultitasker();
  state.multitasker = code;

  state.mono_screen = false;
  state.desqview_window = false;
  const Registers version =
      pc.CallInterrupt(0x21, Registers{.ax = 0x2B01, .cx = kDesqviewCx, .dx = kDesqviewDx});
  if (code == kDesqview && (version.bx >= 0x0200 || version.bx == 2)) {
    const Registers window =
        pc.CallInterrupt(0x21, Registers{.ax = 0x2B02, .cx = kDesqviewCx, .dx = kDesqviewDx});
    state.video_segment = window.dx;
    machine.SetVideoSegment(window.dx);
    state.desqview_window = true;
  } else if (pc.VideoAdapterType() <= 2) {
    state.video_segment = kMonoSegment;
    machine.SetVideoSegment(kMonoSegment);
    state.mono_screen = true;
  } else {
    state.video_segment = kColorSegment;
    machine.SetVideoSegment(kColorSegment);
  }

  state.port_number = ToInt16(ParseDoorNumber(config.texts.port));
  const Emulation emulation = EmulationForGraphics(config.texts.graphics);

  NodeStatus& node = machine.Node();
  node.caller = config.texts.caller_name;
  node.emulation = emulation;
  node.idle_since_ticks = machine.ReadTicks();

  Emulator& screen = output.screen();
  screen.SetWindowBottom(static_cast<int16_t>(window_bottom));
  screen.SetMonoScreen(state.mono_screen);
  screen.SetAvatarEnabled(config.settings.local_avatar);
  screen.ResetEmulator();

  const bool local = state.port_number == 0;
  output.Configure(emulation, local);
  if (local) port_mode = -1;

  if (port_mode == 0 && !local) {
    const uint16_t answer = line.FossilProbe(state.port_number - 1);
    video.Clear(kBlankAttribute);  // a driver may have written to the screen
    if (answer != kFossilSignature) port_mode = 1;
  }

  if (port_mode == 1) {
    line.Open({.port = state.port_number, .flow_control = flow_control}, line_status);
  } else if (port_mode == 0) {
    line.Open({.port = state.port_number, .flow_control = flow_control, .use_fossil = true},
              line_status);
    config.texts.connection += " (Fossil)";
  } else {
    uint16_t no_status = 0;
    line.Open({.port = 0}, no_status);
  }
  line.SetCarrierWatch(1);
  state.port_mode = port_mode;
  // A UTF-8 terminal is no AVATAR terminal: its caller gets ANSI, and the
  // sysop's status title and the watchers are told so.
  if (emulation == Emulation::kAvatar && !local && line.ShowsUtf8()) {
    output.Configure(Emulation::kAnsi, local);
    node.emulation = Emulation::kAnsi;
    std::string& title = config.texts.status_title;
    if (std::string_view(title).substr(std::min(kEmulationTagAt, title.size()),
                                       kAvatarTag.size()) == kAvatarTag) {
      title.replace(kEmulationTagAt, kAvatarTag.size(), kAnsiTag);
    }
  }

  const int64_t allowed = static_cast<int64_t>(ParseDoorNumber(config.texts.minutes_allowed)) * 60;
  const auto allowed_seconds = static_cast<int32_t>(std::clamp<int64_t>(
      allowed, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  monitor.Start(allowed_seconds, pc.ClockSeconds() - 1);

  print.DrawStatusLine();
  sysop.PollSysopKeys();
  print.ClearScreen();
  return OpenedLine{.port_mode = port_mode, .status = line_status};
}

int16_t DoorMachine::DetectMultitasker() {
  int16_t code = kPlainDos;
  if (CallInterrupt(0x2F, Registers{.ax = 0x1600}).al() != 0) {
    code = kWindows;
  } else if (CallInterrupt(0x15, Registers{.ax = 0x1022, .bx = 0}).bx != 0) {
    code = kDesqview;
  } else {
    // The environment behind code 4 has no test of its own that could
    // answer differently from the DESQview one above, so it is never found.
    const uint8_t major = CallInterrupt(0x21, Registers{.ax = 0x3001}).al();
    if (major == 10 || major == 20) code = kOs2;
  }
  release_code_ = code;
  return code;
}

void DoorMachine::ReleaseCall() {
  switch (release_code_) {
    case kWindows:
      CallInterrupt(0x2F, Registers{.ax = 0x1680});
      break;
    case kDesqview:
      CallInterrupt(0x15, Registers{.ax = 0x1000});
      break;
    case kPcm:
      CallInterrupt(0x38, Registers{.ax = 0x0703, .bx = 3, .cx = 0, .dx = 0});
      break;
    default:  // plain DOS and OS/2: the DOS idle interrupt
      CallInterrupt(0x28, Registers{});
      break;
  }
}

void DoorMachine::ReleaseTimeSlice() {
  ReleaseCall();
  TickDeadline next_tick(machine_, ReadTicks(), 1);
  BlockUntilInput(next_tick);
}

void DoorMachine::IdleWait(WaitSource& moment) {
  // Without the multitasker's release call the wait still blocks.
  if (settings_.release_time_slices) ReleaseCall();
  BlockUntilInput(moment);
}

void DoorMachine::WaitWith(WaitSource& also) { BlockUntilInput(also); }

void DoorMachine::BlockUntilInput(WaitSource& moment) {
  // Input already taken in ends the wait before it starts. Asked before the
  // output goes out, the line answers from what its last wait reported; a
  // key the caller sends while the output goes out wakes the wait at once.
  const bool input = line_.CharsWaiting() != 0;
  line_.FlushOutput();
  if (input) return;
  // Reading or sending may just have met the hang-up, which then no longer
  // wakes the wait: the carrier watch must see it now.
  if (settings_.watch_carrier && line_.CarrierLost() != 0) return;
  WaitOnMachine(moment);
}

// The door's one wait: besides the local keys and the watch socket, which
// the machine serves itself, it wakes for `moment` (the call's next moment,
// a pause's end, an application's own source) and the line, nothing else.
void DoorMachine::WaitOnMachine(WaitSource& moment) {
  if (!line_wait_.Arm()) return;
  WaitSource* sources[] = {&moment, &line_wait_};
  machine_.WaitForInput(sources);
  HeldInputTicksLeft();
}

bool DoorMachine::LineSource::Arm() {
  if (ReadyPart* part = pc_.line_.WaitPart()) {
    fd_.SetPart(part);
  } else {
    fd_.SetFd(pc_.line_.PollDescriptor());
  }
  held_due_us_ = kNoDeadline;
  if (const auto held = pc_.HeldInputTicksLeft()) {
    if (*held == 0) return false;
    held_due_us_ = pc_.machine_.MicrosAtTicks(pc_.ReadTicks(), *held);
  }
  carrier_due_us_ =
      pc_.line_.CarrierNeedsTicks() ? pc_.machine_.MicrosAtTicks(pc_.ReadTicks(), 1) : kNoDeadline;
  return true;
}

int64_t DoorMachine::LineSource::NextDeadline(int64_t now_us) {
  return std::min({fd_.NextDeadline(now_us), held_due_us_, carrier_due_us_});
}

bool DoorMachine::LineSource::Serve(const WaitSet& set, int64_t now_us) {
  bool ready = fd_.Serve(set, now_us);
  if (now_us >= held_due_us_) {
    const std::optional<uint32_t> held = pc_.HeldInputTicksLeft();
    ready = ready || (held && *held == 0);
  }
  return ready || now_us >= carrier_due_us_;
}

std::optional<uint32_t> DoorMachine::HeldInputTicksLeft() {
  const uint32_t held = line_.HeldInput();
  if (held == 0) {
    held_input_ = 0;
    return std::nullopt;
  }
  const uint32_t now = ReadTicks();
  if (held != held_input_) {
    held_input_ = held;
    held_since_ = now;
  }
  const uint32_t age = (now + kTicksPerDay - held_since_) % kTicksPerDay;
  if (age < kHeldInputTicks) return kHeldInputTicks - age;
  line_.ReleaseHeldInput();
  held_input_ = 0;
  return 0;
}

uint32_t DoorMachine::TicksUntilSeconds(uint32_t now, int64_t seconds) {
  // The kit's clock reads ticks / 18: it has moved on `seconds` at the
  // first tick of that second. Across midnight it stalls (the last second
  // of the day is short and the reading wraps without a day passing), so
  // the true moment is never earlier than this one.
  // Waits are cut at an hour; the deadline is then worked out again.
  if (seconds <= 0) return 1;
  const int64_t at = (int64_t{now} / 18 + std::min<int64_t>(seconds, 3600)) * 18;
  return static_cast<uint32_t>(std::max<int64_t>(at - now, 1));
}

int DoorMachine::VideoAdapterType() {
  if (adapter_known_) return adapter_class_;
  const bool mono_port = machine_.CrtControllerPortLow() == kMonoCrtPort;
  int cls = -2;  // not decided yet

  if (mono_port) {
    // A Hercules card toggles bit 7 of its status port with the retrace.
    const uint8_t first = machine_.ReadStatusPort3BA() & 0x80;
    for (int i = 0; i < 32768; ++i) {
      if ((machine_.ReadStatusPort3BA() & 0x80) != first) {
        cls = 2;
        break;
      }
    }
  }
  if (cls == -2) {
    const DisplayCombination dc = machine_.QueryDisplayCombination();
    if (dc.al == 0x1A) {
      cls = dc.bl - 1;
      if (dc.bl == 7) cls = mono_port ? 6 : 11;
      if (dc.bl == 8 && mono_port) cls = 6;
    }
  }
  if (cls == -2) {
    const EgaInformation ega = machine_.QueryEgaInformation();
    if (ega.bl != 0x10) {
      if ((ega.cl & 6) != 6) {
        cls = ega.bh == 0 ? 5 : 4;
      } else if (ega.bh == 0) {
        cls = 10;
      }
    }
  }
  if (cls == -2) {
    if (mono_port) {
      cls = 1;
    } else {
      const DisplayCombination dc = machine_.QueryDisplayCombination();
      if (dc.al == 0) {
        cls = 3;
      } else {
        cls = dc.bl == 0x0B ? 8 : 9;
      }
    }
  }
  adapter_class_ = cls;
  adapter_known_ = true;
  return cls;
}

void DoorMachine::WaitTicks(int n) {
  line_.FlushOutput();
  machine_.WaitTicks(n);
}

int32_t ParseDoorNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '&') {
    // "&H1F": the letter after "&" names the base and is skipped; the value
    // keeps its low 32 bits, as a fixed-width register would.
    uint32_t value = 0;
    for (i += 2; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) break;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
  }
  // Only "-" signs a decimal number here; a "+" is no digit.
  if (i < text.size() && text[i] == '+') return 0;
  // Decimal values beyond 32 bits stop at the nearest limit.
  const int64_t value = ReadWholeNumber(text.substr(i)).value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

Emulation EmulationForGraphics(std::string_view graphics_text) {
  // A negative graphics number means no codes at all, like 0.
  const int32_t graphics = ParseDoorNumber(graphics_text);
  return graphics >= 2 ? Emulation::kAvatar : graphics == 1 ? Emulation::kAnsi : Emulation::kAscii;
}

}  // namespace graffito
