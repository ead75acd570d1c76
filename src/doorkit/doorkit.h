// The door kit: every service a door needs around its application. Output
// to the caller and the local screen in ASCII, ANSI or AVATAR; the local
// screen emulator; the call monitor with the one shutdown path; key and
// line input; lightbar menu and boxes; the status line; sysop chat and
// shell; door opening; paged display of texts and files.
//
// One Door object serves one call. It owns the kit's copy of the texts and
// settings and the kit state, and talks to the PC only
// through a Machine and to the caller only through a SerialPort, so tests
// build it fresh over a FakeMachine and a FakeSerialPort.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/call_record.h"
#include "doorkit/emulator.h"
#include "machine/machine.h"
#include "serial/serial.h"

namespace graffito {

// What the door says: every text the kit shows or sends, and the call's
// fields it shows in the status area. Start-up fills them for each call.
struct DoorTexts {
  std::string chat_entered;         // sent when sysop chat starts
  std::string chat_local_hint;      // shown locally only: how to end the chat
  std::string chat_greeting;        // sent after chat_entered
  std::string chat_sysop_turn;      // sent when the sysop starts typing in chat
  std::string chat_caller_turn;     // sent when the caller starts typing in chat
  std::string chat_ended;           // sent when the chat ends
  std::string idle_warning;         // sent 30 seconds before the inactivity time-out
  std::string idle_hang_up;         // sent when the inactivity time-out ends the call
  std::string error_prefix;         // put before error messages
  std::string stop_pause_hint;      // heads a display the caller may stop or pause
  std::string pause_hint;           // heads a display the caller may only pause
  std::string pause_key;            // the key that pauses a display
  std::string stop_key;             // the key that stops a display
  std::string hanging_up;           // status message while the line hangs up
  std::string carrier_lost;         // status message when the carrier drops
  std::string file_not_found;       // sent when a display file is missing
  std::string returning_to_bbs;     // status message as the door ends
  std::string time_exceeded_field;  // the time field once the time is up
  std::string time_limit_exceeded;  // sent when the time is up
  std::string more_prompt;          // the More prompt of paged display
  std::string yes_key;              // the More prompt's yes key
  std::string no_key;               // the More prompt's no key
  std::string more_erase;           // sent to erase the More prompt
  std::string status_title;         // the status area's title row (80 characters)
  std::string paused_field;         // the time field while the clock is paused
  std::string shell_notice;         // sent when the sysop shells to DOS
  std::string shell_banner;         // shown locally on the shell's screen
  std::string shell_returned;       // sent when the sysop is back from the shell
  std::string low_time_warning;     // sent once when the time runs low
  std::string caller_name;          // the caller's name, in the status area
  std::string caller_location;      // the caller's location
  std::string connection;           // the connection (speed) text, in the status area
  std::string port;                 // the port number as text; 0 is local mode
  std::string graphics;             // the emulation number as text: 0 ASCII, 1 ANSI, 2+ AVATAR
  std::string minutes_allowed;      // the call's minutes left as text
  std::string local_mode_label;     // the connection field in local mode
  std::string minutes_unit;         // follows the minutes in the time field
};

// How the door behaves; start-up fills them for each call.
struct DoorSettings {
  int16_t hang_up_ticks = 0;          // ticks DTR is held low to hang up
  int16_t display_pause_seconds = 0;  // seconds a paused display waits for a key
  int16_t inactivity_seconds = 0;     // the inactivity time-out
  int16_t carrier_lost_ticks = 0;     // pause after the carrier-loss message
  int16_t file_not_found_ticks = 0;   // pause after the missing-file notice
  int16_t window_bottom = 0;          // last row of the caller window (25 or more: no status)
  bool watch_carrier = false;         // a dropped carrier ends the call
  int16_t status_attribute = 0;       // colour attribute of the status area
  int16_t shell_cursor_row = 0;       // cursor row when the sysop shells out
  bool sysop_exit_keys = false;       // Alt-R and Alt-X end the call
  int16_t low_time_seconds = 0;       // seconds left that bring the low-time warning (0: none)
  bool sysop_time_keys = false;       // Alt-minus and Alt-equals move the caller's time
  bool status_shown = false;          // the status area is drawn
  int16_t connection_column = 0;      // column of the connection field
  bool local_avatar = false;          // the local screen interprets AVATAR codes
  bool release_time_slices = false;   // give the multitasker its time back while waiting
};

// Both, as DoorOpen takes them.
struct DoorConfig {
  DoorTexts texts;
  DoorSettings settings;
};

// Who the door is: what start-up shows of it before the application runs.
struct DoorIdentity {
  // The door's name on the status area's title row, from column 2; the
  // emulation and multitasker tags go over its right end (columns 66-79).
  std::string title;
};

class Door;
class DoorMenus;
class DoorOutput;
class StatusArea;

// The codes the caller's terminal takes, from the drop file's graphics
// number: 0 (or none, or negative) plain ASCII, 1 ANSI, 2 and up AVATAR.
enum class Emulation { kAscii, kAnsi, kAvatar };

// How ShowText shows its text, or the file it names, and which keys it
// watches meanwhile. P and S are the texts' pause and stop keys.
enum class DisplayMode {
  kText = 0,              // the text as it is; no key is read
  kTextThenKey = 1,       // the text, then a wait for one of the keys (none: no wait)
  kFileThenKey = 4,       // a file; one of the keys ends it, or is waited for after it
  kFileUntilKey = 5,      // a file; one of the keys ends it
  kFileStopOrPause = 6,   // a file under the stop-or-pause hint; S stops it, P pauses it
  kFilePauseOnly = 7,     // a file under the pause hint; P pauses it
  kPagedStopOrPause = 8,  // as kFileStopOrPause, line by line with the More prompt
  kPagedPauseOnly = 9,    // as kFilePauseOnly, line by line with the More prompt
};

// An application on the kit: what a door runs once start-up has opened it.
class DoorApplication {
 public:
  virtual ~DoorApplication() = default;
  // Runs one call on the open door. It may end the call itself (DoorExit and
  // the kit's own endings throw DoorEnded) or return, and start-up then ends
  // it through DoorExit.
  virtual void RunCall(Door& door, const CallRecord& caller) = 0;
};

// How a call ended.
enum class CallEnd {
  kReturned,       // the application returned the caller to the BBS
  kSysopReturned,  // the sysop sent the caller back (Alt-R, Alt-X)
  kSysopHangUp,    // the sysop hung up on the caller (Alt-H)
  kCarrierLost,    // the caller's line went away
  kTimeExpired,    // the caller's time limit ran out
  kInactive,       // the caller typed nothing for too long
};

// Thrown by DoorExit once the call is shut down; caught where the program
// (or a test) started the door. It unwinds every frame, closing files on the
// way, so the program ends with exit code 0 from main.
struct DoorEnded {
  CallEnd how = CallEnd::kReturned;
};

// Key texts: "" no key; one byte a key from the line or an ordinary local
// key; NUL + scan code an extended local key.
inline const std::string KeyUp{'\0', 'H'};
inline const std::string KeyDown{'\0', 'P'};
inline const std::string KeyRight{'\0', 'M'};
inline const std::string KeyLeft{'\0', 'K'};
inline const std::string KeyHome{'\0', 'G'};
inline const std::string KeyEnd{'\0', 'O'};
inline const std::string KeyDelete{'\0', 'S'};

// Seconds of the kit's clock: BIOS ticks since midnight divided by 18.
inline constexpr int32_t kClockSecondsPerDay = 87391;

class Door {
 public:
  Door(Machine& machine, SerialPort& line);
  ~Door();
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // The application's failure handler: receives every failure of the
  // program once installed (a command interpreter that cannot start, a
  // display file that cannot be read). It may return (the kit goes on) or
  // end the call. `what` names what failed (the file and the system's
  // error, or the command interpreter) for the sysop's log.
  using FailureHandler = std::function<void(int code, const std::string& what)>;
  void SetFailureHandler(FailureHandler handler) { failure_ = std::move(handler); }
  void ReportFailure(int code, const std::string& what = {});

  // --- Door initialisation ---------------------------------------------
  void DoorOpen(const DoorConfig& config, int16_t& port_mode, int16_t& flow_control,
                uint16_t& status);
  int16_t DetectMultitasker();
  // The multitasker's release call, then a wait for input until the next tick.
  void ReleaseTimeSlice();
  // One blocking wait until input may have arrived (caller, local key,
  // watched descriptor, signal, carrier change) or the tick count has moved
  // `ticks` times since the reading `from`, with the release call when the
  // settings ask for it.
  void IdleWait(uint32_t from, uint32_t ticks);
  // Ticks from the reading `now` until the kit's clock (ticks / 18) has
  // moved on `seconds` (at least 1; at most an hour's worth).
  static uint32_t TicksUntilSeconds(uint32_t now, int64_t seconds);
  // A descriptor whose input or hang-up also ends every wait (a watcher's
  // socket); the kit reads nothing from it. Unwatch before closing it.
  void WatchDescriptor(int fd);
  void UnwatchDescriptor(int fd);
  int VideoAdapterType();
  uint32_t ReadTicks();
  void WaitTicks(int n);
  Registers CallInterrupt(uint8_t number, const Registers& in);
  static int32_t ParseNumber(std::string_view text);
  int32_t ClockSeconds();

  // --- Output ------------------------------------------------------------
  void DoorPrint(std::string_view text);
  void DoorPrintLine(std::string_view text);
  void DoorPrintNoMonitor(std::string_view text);
  void LocalPrint(std::string_view text);
  void RemoteSend(std::string_view text);
  void SendBell();
  void ClearScreen();
  std::string ColorCode(int fg, int bg);
  void SetColor(int fg, int bg);
  void GotoXY(int row, int col);
  void CursorLeft(int n);
  void CursorRight(int n);
  void EraseBack(int n);
  void NewLines(int n);
  static std::string NumberText(int32_t n);

  // --- Call monitor ------------------------------------------------------
  void CallMonitor();
  void PollSysopKeys();
  void IdleUntilKey();
  [[noreturn]] void TimeExpired();
  [[noreturn]] void CarrierLost();
  [[noreturn]] void DoorExit(CallEnd how = CallEnd::kReturned);
  int16_t MinutesLeft();
  void PauseClock();
  void ResumeClock();
  void SetMinutesLeft(int16_t minutes);
  void RestartInactivityTimer();

  // --- Key and line input --------------------------------------------------
  int16_t KeyWaiting();
  std::string PollKey();
  std::string WaitKey();
  std::string GetNavKey();
  void EditLine(std::string_view prompt, std::string& result, int fg, int bg, int16_t& maximum);
  void ChoicePrompt(std::string_view options, int16_t initial, int16_t& chosen);
  void FlushInput();
  void PurgeOutput();

  // --- Lightbar menu and boxes ---------------------------------------------
  // A frame from (left, top) to (right, bottom): style 1 single, 2 double
  // top and bottom, 3 double sides, 4 double, any other single; nothing in ASCII.
  void DrawBox(int left, int top, int right, int bottom, int style, bool shadow);
  // The first `count` entries centred in a box under `title`; returns the
  // chosen entry's number 1..count (entries[0] is entry 1).
  int LightbarMenu(std::string_view title, const std::vector<std::string>& entries, int count,
                   int text_color, int hotkey_color, int background, int top, int style,
                   bool shadow);

  // --- Status line -----------------------------------------------------------
  void PutScreenText(std::string_view text, int row, int column, int attribute);
  void DrawStatusLine();
  void StatusMessage(std::string_view text);
  void ClearStatusArea();

  // --- Sysop chat, shell, hang-up ------------------------------------------
  void SysopChat();
  void DosShell();
  void HangUp();

  // --- Display files and paging --------------------------------------------
  // Shows the text (or the file it names) as `mode` says; returns the key of
  // `keys` that ended it, or all of `keys` upper-cased when none did.
  std::string ShowText(std::string_view text, DisplayMode mode, std::string_view keys = {});
  // Pages a file with the More prompt; S stops it unless pause_only.
  void ShowFile(const std::string& file_name, bool pause_only);
  // Shows the prompt and, when `wait`, returns the choice typed (upper case).
  std::string PromptKey(std::string_view prompt, std::string_view choices, bool wait = true);
  void FileNotFound();

  // --- Kit state, read by the application and by tests --------------------
  DoorTexts& Texts() { return config_.texts; }
  const DoorTexts& Texts() const { return config_.texts; }
  DoorSettings& Settings() { return config_.settings; }
  const DoorSettings& Settings() const { return config_.settings; }
  // The clock runs (false between PauseClock and ResumeClock).
  bool ClockRunning() const { return clock_running_; }
  // A sysop chat is in progress (a second one is locked out).
  bool InChat() const { return in_chat_; }
  // The sysop's chat or shell key has been served during this call.
  bool SysopChatOrShellKeyUsed() const { return chat_or_shell_key_used_; }
  // The caller's emulation, and whether the call is local (no line).
  Emulation CallerEmulation() const;
  bool IsLocal() const;
  // The local screen emulator: what the caller's screen shows.
  Emulator& Screen();
  // The last row of the caller window.
  int WindowBottom() const;
  Machine& GetMachine() { return machine_; }
  SerialPort& Line() { return line_; }

  int16_t PortNumber = 0;
  int16_t PortMode = -1;
  int16_t InactivityLimit = 120;
  uint16_t VideoSegment = 0xB800;
  int16_t MonoScreen = 0;
  int16_t DesqviewWindow = 0;
  int32_t TimeAllowed = 0;
  int32_t CallStart = 0;
  int16_t LowTimeWarned = 0;
  int16_t SavedMinutes = 0;
  int16_t InShell = 0;
  int16_t KeyWatch = 1;
  int16_t Multitasker = 0;

 private:
  Machine& machine_;
  SerialPort& line_;
  DoorConfig config_;
  std::unique_ptr<DoorOutput> output_;
  std::unique_ptr<StatusArea> status_;
  std::unique_ptr<DoorMenus> menus_;
  bool clock_running_ = true;
  bool in_chat_ = false;
  bool chat_or_shell_key_used_ = false;
  FailureHandler failure_;

  // The running IdleUntilKey's start reading (RestartInactivityTimer moves it).
  int32_t idle_start_ = 0;
  // Remembered answer of VideoAdapterType, once adapter_known_ (a class may be -1).
  int adapter_class_ = -1;
  bool adapter_known_ = false;
  // The release call of the environment DetectMultitasker found.
  int16_t release_code_ = 0;

  // Descriptors every wait watches besides the line, and the list handed to
  // the machine (kept to spare an allocation per wait).
  std::vector<int> watched_fds_;
  std::vector<int> wait_fds_;
  // Whether the key PollKey returned last came from the caller's line.
  bool last_key_remote_ = false;

  // Seconds since CallStart (a day added across midnight), and seconds left.
  int32_t ElapsedSeconds();
  int32_t TimeLeft();
  // Ticks from the reading `now` until the call monitor next has something
  // to show or do: the time field's minutes change, the low-time warning,
  // the time limit.
  uint32_t TicksUntilMonitorDue(uint32_t now);
  // The multitasker's release call of the environment DetectMultitasker found.
  void ReleaseCall();
  // Puts queued output on the line, then blocks as IdleWait does (at once
  // when the line already has input).
  void BlockUntilInput(uint32_t from, uint32_t ticks);
  // The machine's wait on the line and the watched descriptors.
  void WaitOnMachine(uint32_t from, uint32_t ticks);
  // After an ESC from the caller: waits until the next tick, or until the
  // caller's bytes after the ESC (up to 16) satisfy `settled`, or a local
  // key arrives, whichever is first.
  void WaitForSequence(bool (*settled)(std::string_view rest));
  // After an ESC from the caller: the same pause, then takes a complete
  // cursor or editing key sequence that follows on the line; true when one
  // was there (nothing is taken otherwise).
  bool TakeCursorSequence();

  // Serves one sysop hot key (its key value: character, or minus the scan code).
  void ServeHotKey(int value);
};

}  // namespace graffito
