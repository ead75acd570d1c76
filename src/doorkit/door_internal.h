// The door kit's insides, behind the Door facade of doorkit.h: the objects
// that do the work and what each of them is handed. None of them knows the
// facade: each takes the parts it really uses (the machine, the line, the
// texts and settings, what the opening found, and the sibling objects it
// calls), and DoorKit owns them all for one call. Applications include
// doorkit.h only; the kit's own sources, start-up and the tests of the
// insides include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/doorkit.h"
#include "doorkit/emulator.h"
#include "doorkit/output.h"
#include "machine/machine.h"
#include "machine/machine_waits.h"
#include "machine/video.h"
#include "serial/serial.h"

namespace graffito {

// What Door::Open found and chose for the call.
struct DoorLineState {
  int16_t port_number = 0;  // the drop file's port; 0 is local mode
  int16_t port_mode = -1;   // the route: -1 local, 0 FOSSIL, 1 UART
  int16_t multitasker = 0;  // 0 DOS, 1 Windows, 2 DESQview, 5 OS/2
  uint16_t video_segment = 0xB800;
  bool mono_screen = false;
  bool desqview_window = false;
};

// The application's failure handler, as the insides hand failures to it.
class DoorFailures {
 public:
  void Set(Door::FailureHandler handler) { handler_ = std::move(handler); }
  // Hands a failure to the handler (nothing happens without one).
  void Report(DoorFailureCode code, const std::string& what) const {
    if (handler_) handler_(code, what);
  }

 private:
  Door::FailureHandler handler_;
};

// The kit's machine routines: multitasker and display adapter detection,
// the multitasker's release call, software interrupts, the tick clock and
// the door's blocking waits on the line.
class DoorMachine {
 public:
  DoorMachine(Machine& machine, SerialPort& line, const DoorSettings& settings)
      : machine_(machine), line_(line), settings_(settings), line_wait_(*this) {}

  Machine& machine() { return machine_; }
  SerialPort& line() { return line_; }

  // The multitasker the door runs under: 0 DOS, 1 Windows, 2 DESQview, 5 OS/2;
  // its release call is the one ReleaseCall makes from then on.
  int16_t DetectMultitasker();
  // The multitasker's release call, then a wait for input until the next tick.
  void ReleaseTimeSlice();
  // One blocking wait until input may have arrived (caller, local key,
  // the watch socket, signal, carrier change) or `moment` (the call
  // monitor's next moment, a pause's end) is due, with the release call
  // when the settings ask for it.
  void IdleWait(WaitSource& moment);
  // The machine's one wait on `moment` and the line (see LineSource).
  void WaitOnMachine(WaitSource& moment);
  // Puts queued output on the line, then blocks as IdleWait does (without
  // the release call) until `also` has something: the wait of
  // Door::WaitWith.
  void WaitWith(WaitSource& also);
  // Ticks from the reading `now` until the kit's clock (ticks / 18) has
  // moved on `seconds` (at least 1; at most an hour's worth).
  static uint32_t TicksUntilSeconds(uint32_t now, int64_t seconds);
  // How many ticks the start of a typed UTF-8 character the line holds
  // back is given for its rest (at least one whole tick, 55 ms, and up to
  // two); after that its bytes are code page 437 keys. The door's waits end
  // for this moment, so local and watcher keys are read meanwhile.
  static constexpr uint32_t kHeldInputTicks = 2;
  // The display adapter's class (remembered after the first answer).
  int VideoAdapterType();
  // BIOS ticks since midnight, and n ticks' wait after the output has gone.
  uint32_t ReadTicks() { return machine_.ReadTicks(); }
  void WaitTicks(int n);
  // A software interrupt of the machine.
  Registers CallInterrupt(uint8_t number, const Registers& in) {
    return machine_.CallInterrupt(number, in);
  }
  // The kit's clock: ReadTicks() / 18.
  int32_t ClockSeconds() { return static_cast<int32_t>(ReadTicks() / 18); }

 private:
  // The multitasker's release call of the environment DetectMultitasker found.
  void ReleaseCall();
  // Puts queued output on the line, then blocks in WaitOnMachine on
  // `moment` (at once when the line already has input or has lost a
  // watched carrier).
  void BlockUntilInput(WaitSource& moment);
  // The caller's line as a part of the wait: its descriptor (input, hang-up
  // and the signals, guarded as LineWait is), the moment the first bytes of
  // a typed character it holds back count as code page 437 characters of
  // their own (serving it then lets them through, which ends the wait),
  // and for a line whose carrier no descriptor tells of, the next tick, at
  // which the carrier watch looks again.
  class LineSource final : public WaitSource {
   public:
    explicit LineSource(DoorMachine& pc) : pc_(pc), fd_(pc.machine_) {}
    // Takes the line's state before a wait: false when a held character has
    // just been let through, so there is input and no wait.
    bool Arm();
    void AddFds(WaitSet& set) override { fd_.AddFds(set); }
    int64_t NextDeadline(int64_t now_us) override;
    bool Serve(const WaitSet& set, int64_t now_us) override;

   private:
    DoorMachine& pc_;
    LineWait fd_;
    int64_t held_due_us_ = kNoDeadline;
    int64_t carrier_due_us_ = kNoDeadline;
  };
  // Ticks left for the character the line holds back, nothing when it
  // holds none; lets it through (and answers 0) once its time is up.
  std::optional<uint32_t> HeldInputTicksLeft();

  Machine& machine_;
  SerialPort& line_;
  const DoorSettings& settings_;
  // Remembered answer of VideoAdapterType, once adapter_known_ (a class may be -1).
  int adapter_class_ = -1;
  bool adapter_known_ = false;
  // The release call of the environment DetectMultitasker found.
  int16_t release_code_ = 0;
  // The line's number for the character it holds back, and the reading
  // at which the door first saw it held.
  uint32_t held_input_ = 0;
  uint32_t held_since_ = 0;
  LineSource line_wait_;
};

// The status area below the caller window, written straight into the text
// page and never sent.
class StatusArea {
 public:
  StatusArea(VideoMemory& video, const DoorConfig& config) : video_(video), config_(config) {}

  // The last row of the caller window; the status area is the rows below.
  void SetWindowBottom(int row) { window_bottom_ = row; }
  int window_bottom() const { return window_bottom_; }

  // Writes text with an attribute from row, column on (1-based), unclipped.
  void Put(std::string_view text, int row, int column, int attribute);
  // Blanks the status area (when it is shown).
  void Clear();
  // The caller's name, the connection (or the local-mode label) and the
  // title row (when the window leaves room for it).
  void Draw(bool local);
  // A message centred on the last row.
  void Message(std::string_view text);

 private:
  VideoMemory& video_;
  const DoorConfig& config_;
  int window_bottom_ = 23;
};

// What the running IdleUntilKey adds to the call's moments: the inactivity
// warning (until given) and the hang-up.
struct IdleMoments {
  bool warned = false;
};

// What a sysop hot key asks of the sysop's services (DoorSysop), which the
// monitor leaves to them: it runs below them and knows nothing of them.
enum class SysopRequest { kNone, kChat, kShell };

// The call monitor: the call's clock and time limit with the low-time
// warning, the inactivity time-out, the carrier watch, the sysop's hot keys
// that are no services (exit, hang-up, time), the hang-up and the one
// shutdown path. It keeps the call's state: the clock, the inactivity
// timer, chat and shell in progress. It writes through DoorOutput alone and
// is called by the prints, the input and the sysop's services, never
// calling them.
class DoorMonitor {
 public:
  DoorMonitor(DoorMachine& pc, const DoorConfig& config, const DoorLineState& state,
              DoorOutput& output, StatusArea& status)
      : pc_(pc), config_(config), state_(state), output_(output), status_(status) {}

  // A new call: `allowed` seconds from `start`, the clock running.
  void Start(int32_t allowed, int32_t start);

  // Updates the time field; warns when time runs low; ends the call when it is up.
  void Run();
  // The call's next moment as a part of the door's wait: the first moment,
  // from a fresh reading, at which Run (or, with `idle`, the running
  // IdleUntilKey) has something to show or do although no input came.
  WaitSource& NextMoment(const IdleMoments* idle = nullptr);
  // For the running IdleUntilKey after each of its waits: the inactivity
  // warning once, 30 seconds before the time-out, and the time-out's
  // notice, hang-up and end of the call.
  void WatchInactivity(IdleMoments& idle);
  void RestartInactivityTimer();
  // Whether the carrier is watched and lost (the call's end once the
  // sysop's keys are served).
  bool CarrierGone();
  // Takes a hot key typed with Alt (none while the shell runs) and serves
  // it, which may end the call; what it asks of the sysop's services is
  // theirs to do.
  SysopRequest ServeSysopKey();
  // Drops DTR for the hang-up ticks (not in local mode); never ends the call.
  void HangUp();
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
  SysopRequest ServeHotKey(int value);
  // Ticks from the reading `now` until NextMoment's moment.
  uint32_t TicksUntilNextMoment(uint32_t now, const IdleMoments* idle);
  // A line to the caller, then the time checks, as a monitored print does.
  void SayLine(std::string_view text);

  DoorMachine& pc_;
  const DoorConfig& config_;
  const DoorLineState& state_;
  DoorOutput& output_;
  StatusArea& status_;
  CallClock clock_;
  // The running IdleUntilKey's start reading (RestartInactivityTimer moves it).
  int32_t idle_start_ = 0;
  TickDeadline next_moment_{pc_.machine()};
  bool in_chat_ = false;
  bool in_shell_ = false;
  bool chat_or_shell_key_used_ = false;
};

// The prints that run the call monitor after each (and so may end the call,
// throwing DoorEnded), and the cursor, colour and clear operations built on
// them.
class DoorPrinter {
 public:
  DoorPrinter(const DoorConfig& config, DoorOutput& output, StatusArea& status,
              DoorMonitor& monitor)
      : config_(config), output_(output), status_(status), monitor_(monitor) {}

  void Print(std::string_view text);
  void PrintLine(std::string_view text);
  void SetColor(Color fg, Color bg);
  void GotoXY(int row, int col);
  void CursorLeft(int n);
  void CursorRight(int n);
  void EraseBack(int n);
  void NewLines(int n);
  void ClearScreen();
  // Draws the status area (when it is shown), then runs the monitor.
  void DrawStatusLine();

 private:
  const DoorConfig& config_;
  DoorOutput& output_;
  StatusArea& status_;
  DoorMonitor& monitor_;
};

// The input that runs neither the call monitor nor the sysop's keys, which
// the sysop's chat uses below the kit's keys: the purges, and the caller's
// cursor and editing sequences taken whole after an ESC.
class DoorRawInput {
 public:
  DoorRawInput(DoorMachine& pc, const DoorLineState& state, DoorOutput& output)
      : pc_(pc), machine_(pc.machine()), line_(pc.line()), state_(state), output_(output) {}

  void FlushInput();
  void PurgeOutput();
  // After an ESC from the caller: waits until the next tick, or until the
  // caller's bytes after the ESC (up to 16) satisfy `settled`, or a local
  // key arrives, whichever is first.
  void WaitForSequence(bool (*settled)(std::string_view rest));
  // After an ESC from the caller: waits as WaitForSequence does, then takes
  // a complete cursor or editing key sequence that follows on the line;
  // true when one was there (nothing is taken otherwise).
  bool TakeCursorSequence();

 private:
  DoorMachine& pc_;
  Machine& machine_;
  SerialPort& line_;
  const DoorLineState& state_;
  DoorOutput& output_;
};

// The sysop's services on the caller's time: chat and the shell, and the
// sysop's hot keys, which may start them.
class DoorSysop {
 public:
  DoorSysop(DoorMachine& pc, const DoorConfig& config, const DoorFailures& failures,
            DoorOutput& output, StatusArea& status, DoorMonitor& monitor, DoorPrinter& print,
            DoorRawInput& raw)
      : pc_(pc),
        machine_(pc.machine()),
        line_(pc.line()),
        config_(config),
        failures_(failures),
        output_(output),
        status_(status),
        monitor_(monitor),
        print_(print),
        raw_(raw) {}

  // Serves a sysop hot key typed with Alt (chat and the shell here, the
  // others in the monitor); ends the call on a carrier lost before it.
  void PollSysopKeys();
  void Chat();
  void Shell();

 private:
  DoorMachine& pc_;
  Machine& machine_;
  SerialPort& line_;
  const DoorConfig& config_;
  const DoorFailures& failures_;
  DoorOutput& output_;
  StatusArea& status_;
  DoorMonitor& monitor_;
  DoorPrinter& print_;
  DoorRawInput& raw_;
};

// The kit's input: keys from the caller's line and the local keyboard
// merged (the sysop's hot keys served on the way), the idle wait for a key,
// the caller's cursor keys, the line editor and the option bar.
class DoorInput {
 public:
  DoorInput(DoorMachine& pc, DoorOutput& output, DoorMonitor& monitor, DoorPrinter& print,
            DoorRawInput& raw, DoorSysop& sysop)
      : pc_(pc),
        machine_(pc.machine()),
        line_(pc.line()),
        output_(output),
        monitor_(monitor),
        print_(print),
        raw_(raw),
        sysop_(sysop) {}

  int16_t KeyWaiting();
  std::string PollKey();
  std::string WaitKey();
  // Blocks until a key is waiting, keeping the call monitored; ends an idle call.
  void IdleUntilKey();
  std::string GetNavKey();
  std::string EditLine(std::string_view prompt, Color fg, Color bg, int maximum, bool upper);
  int ChoicePrompt(std::string_view options, int initial);

 private:
  DoorMachine& pc_;
  Machine& machine_;
  SerialPort& line_;
  DoorOutput& output_;
  DoorMonitor& monitor_;
  DoorPrinter& print_;
  DoorRawInput& raw_;
  DoorSysop& sysop_;
  // Whether the key PollKey returned last came from the caller's line.
  bool last_key_remote_ = false;
};

// Framed boxes and the centred lightbar menu, drawn through the prints.
class DoorMenus {
 public:
  DoorMenus(DoorOutput& output, DoorPrinter& print, DoorInput& input)
      : output_(output), print_(print), input_(input) {}

  void DrawBox(int left, int top, int right, int bottom, int style, bool shadow);
  int LightbarMenu(std::string_view title, const std::vector<std::string>& entries,
                   const LightbarLayout& layout);

 private:
  DoorOutput& output_;
  DoorPrinter& print_;
  DoorInput& input_;
};

// Text and file display (one run per ShowText), the key prompt and the
// missing-file notice.
class DoorDisplay {
 public:
  DoorDisplay(DoorMachine& pc, const DoorConfig& config, const DoorFailures& failures,
              StatusArea& status, DoorMonitor& monitor, DoorPrinter& print, DoorRawInput& raw,
              DoorInput& input)
      : pc_(pc),
        config_(config),
        failures_(failures),
        status_(status),
        monitor_(monitor),
        print_(print),
        raw_(raw),
        input_(input) {}

  std::string ShowText(std::string_view text, DisplayMode mode, std::string_view keys);
  std::string PromptKey(std::string_view prompt, std::string_view choices, bool wait);
  void FileNotFound();

 private:
  DoorMachine& pc_;
  const DoorConfig& config_;
  const DoorFailures& failures_;
  StatusArea& status_;
  DoorMonitor& monitor_;
  DoorPrinter& print_;
  DoorRawInput& raw_;
  DoorInput& input_;
};

// Everything behind one Door: the texts and settings, what the opening
// found, and the objects, each handed the parts it uses. The members are
// built in the order they are declared, and each object is handed only
// members declared above it: none holds a reference to one not yet built.
// The classes above are declared in the same order, without forward
// declarations, so that a call against it does not compile: the monitor
// knows only the machine, the output and the status area; the prints the
// monitor; the sysop's services the prints and the raw input; the kit's
// input the sysop's services; menus and display the input.
struct DoorKit {
  DoorKit(Machine& machine_in, SerialPort& line_in)
      : machine(machine_in),
        line(line_in),
        pc(machine_in, line_in, config.settings),
        output(line_in, machine_in.Video()),
        status(machine_in.Video(), config),
        monitor(pc, config, state, output, status),
        print(config, output, status, monitor),
        raw(pc, state, output),
        sysop(pc, config, failures, output, status, monitor, print, raw),
        input(pc, output, monitor, print, raw, sysop),
        menus(output, print, input),
        display(pc, config, failures, status, monitor, print, raw, input) {}

  // Takes the texts and settings, finds the screen and the multitasker,
  // opens the line and starts the call's clock (see Door::Open).
  OpenedLine Open(const DoorConfig& config_in, bool try_fossil, int flow_control);

  Machine& machine;
  SerialPort& line;
  DoorConfig config;
  DoorLineState state;
  DoorFailures failures;
  DoorMachine pc;
  DoorOutput output;
  StatusArea status;
  DoorMonitor monitor;
  DoorPrinter print;
  DoorRawInput raw;
  DoorSysop sysop;
  DoorInput input;
  DoorMenus menus;
  DoorDisplay display;
};

// The number at the start of text: decimal with a sign, or "&H" hexadecimal.
int32_t ParseDoorNumber(std::string_view text);
// The codes a caller gets for the graphics text: its number 2 and above
// AVATAR, 1 ANSI, anything else (0, negative, none) plain text.
Emulation EmulationForGraphics(std::string_view graphics_text);

}  // namespace graffito
