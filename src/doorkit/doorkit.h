// The door kit's public API: every service a door needs around its
// application. Output to the caller and the local screen in ASCII, ANSI or
// AVATAR; key and line input; boxes and the lightbar menu; the status area;
// text and file display; the call monitor with the one shutdown path; sysop
// chat and shell; door opening. An application implements DoorApplication
// and calls the Door it is handed; start-up fills DoorTexts and
// DoorSettings and opens the door.
//
// One Door object serves one call. It owns the kit's copy of the texts and
// settings and the kit state, and talks to the PC only through a Machine
// and to the caller only through a SerialPort, so tests build it fresh over
// a FakeMachine and a FakeSerialPort. What works behind the facade (the
// machine routines, the waits, the objects that do the work) is the kit's
// own, in doorkit/door_internal.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
  std::string chat_local_hint;      // local only (status area, else window): how to end the chat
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

// Both, as Door::Open takes them.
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
// The kit's insides behind the facade (doorkit/door_internal.h).
struct DoorKit;

// A PC text colour: 0-15 as a foreground, 0-7 as a background (the text
// page's attribute is background * 16 + foreground). Made from a number only
// when asked (settings that hold colours as numbers); `value` is the number.
struct Color {
  int value = 0;
  constexpr Color() = default;
  explicit constexpr Color(int number) : value(number) {}
  constexpr bool operator==(const Color&) const = default;
  static const Color kBlack, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGray, kDarkGray,
      kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite;
};
inline constexpr Color Color::kBlack{0};
inline constexpr Color Color::kBlue{1};
inline constexpr Color Color::kGreen{2};
inline constexpr Color Color::kCyan{3};
inline constexpr Color Color::kRed{4};
inline constexpr Color Color::kMagenta{5};
inline constexpr Color Color::kBrown{6};
inline constexpr Color Color::kLightGray{7};
inline constexpr Color Color::kDarkGray{8};
inline constexpr Color Color::kLightBlue{9};
inline constexpr Color Color::kLightGreen{10};
inline constexpr Color Color::kLightCyan{11};
inline constexpr Color Color::kLightRed{12};
inline constexpr Color Color::kLightMagenta{13};
inline constexpr Color Color::kYellow{14};
inline constexpr Color Color::kWhite{15};

// The text page's attribute of fg on bg, as PutScreenText and the status
// area's setting take it.
constexpr int TextAttribute(Color fg, Color bg) {
  return (bg.value & 0x0F) * 16 + (fg.value & 0x0F);
}

// The failure codes the kit hands the application's failure handler (DOS
// error numbers, so an application's own codes can sit beside them).
enum class DoorFailureCode : int {
  kShellNotFound = 2,        // the sysop's command interpreter was not found
  kShellAccessDenied = 5,    // it may not be run
  kShellNoConsole = 6,       // no console (nor watcher's terminal) to run it on
  kShellNoMemory = 8,        // it could not be started for want of memory
  kShellFailed = 31,         // any other reason it did not run
  kDisplayReadFailed = 57,   // a display file was opened but reading it failed part-way
  kDisplayOpenRefused = 75,  // a display file exists but could not be opened
};

// Where and how LightbarMenu draws its menu.
struct LightbarLayout {
  int count = 0;                    // the first `count` entries are shown
  Color text = Color::kWhite;       // the entries' colour
  Color hotkey = Color::kYellow;    // the colour of each entry's first letter
  Color background = Color::kBlue;  // the box's background
  int top = 5;                      // the box's top row
  int style = 2;                    // the frame, as DrawBox takes it
  bool shadow = true;               // a shadow right of and below the box
};

// The codes the caller's terminal takes (the Emulation enum) are declared
// with the node's status in machine/machine.h.

// Where the status title shows the caller's emulation (7 characters from
// column 66), and the tags it shows there.
inline constexpr size_t kEmulationTagAt = 65;
inline constexpr std::string_view kAsciiTag = "(ASCII)";
inline constexpr std::string_view kAnsiTag = " (ANSI)";
inline constexpr std::string_view kAvatarTag = "  (AVT)";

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
  // Runs one call on the open door. It may end the call itself (Door::Exit and
  // the kit's own endings throw DoorEnded) or return, and start-up then ends
  // it through Door::Exit.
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

// Thrown by Door::Exit once the call is shut down; caught where the program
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

// The line Door::Open opened.
struct OpenedLine {
  int16_t port_mode = -1;  // the route: -1 local, 0 FOSSIL, 1 UART
  uint16_t status = 0;     // the line's answer to the open (a FOSSIL driver's signature)
};

// The call's clock as the call monitor keeps it, in seconds of the kit's
// clock.
struct CallClock {
  int32_t allowed = 0;           // seconds the caller may stay, counted from `start`
  int32_t start = 0;             // the reading the call's time counts from
  bool running = true;           // false between PauseClock and ResumeClock
  bool low_time_warned = false;  // the low-time warning has been given
  int16_t saved_minutes = 0;     // the minutes left when PauseClock stopped the clock
};

// The door kit's facade: one Door serves one call. Its operations are what
// an application calls; behind it, the kit's insides do the work.
//
// Which operations may end the call: every one that runs the call monitor
// (marked "monitored" below) may find the time up, the carrier lost or a
// sysop's key that ends the call, and then shuts the call down and throws
// DoorEnded; so do the endings themselves. The others never throw it.
class Door {
 public:
  // (Inside the class, Machine names the accessor below; the type is
  // graffito::Machine.)
  Door(graffito::Machine& machine, SerialPort& line);
  ~Door();
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // The application's failure handler: receives every failure of the
  // program once installed (a command interpreter that cannot start, a
  // display file that cannot be read), with one of the DoorFailureCode
  // values (a shell the machine could not run for a reason of its own comes
  // with the machine's number for it). It may return (the kit goes on) or
  // end the call. `what` names what failed (the file and the system's
  // error, or the command interpreter) for the sysop's log.
  using FailureHandler = std::function<void(DoorFailureCode code, const std::string& what)>;
  void SetFailureHandler(FailureHandler handler);

  // --- Opening (start-up calls this) ------------------------------------------
  // Takes the texts and settings, finds the screen and the multitasker,
  // opens the line (through a FOSSIL driver when `try_fossil` and one
  // answers, else the UART; none for a local call), starts the call's clock
  // and clears the screen. Monitored.
  OpenedLine Open(const DoorConfig& config, bool try_fossil = true, int flow_control = kFlowRtsCts);

  // --- Output: the caller's line and the local screen ------------------------
  // Sends the text and shows it locally, then runs the call monitor. Monitored.
  void Print(std::string_view text);
  // Print with CR LF after the text. Monitored.
  void PrintLine(std::string_view text);
  // Print without the call monitor: never ends the call.
  void PrintNoMonitor(std::string_view text);
  // Shows the text on the local screen only; never ends the call.
  void LocalPrint(std::string_view text);
  // Sends the text to the caller only (nothing in local mode); never ends the call.
  void RemoteSend(std::string_view text);
  // Sends a bell to the caller; never ends the call.
  void SendBell();
  // Clears the caller's screen and the local one, then redraws the status
  // area. Monitored.
  void ClearScreen();
  // The codes that set fg on bg from the present colour ("" in ASCII).
  std::string ColorCode(Color fg, Color bg);
  // Sends ColorCode(fg, bg). Monitored.
  void SetColor(Color fg, Color bg);
  // Moves the cursor to row, col (1-based); plain text moves only down and
  // right. Monitored.
  void GotoXY(int row, int col);
  // Moves the cursor n columns left or right (ANSI codes). Monitored.
  void CursorLeft(int n);
  void CursorRight(int n);
  // Erases n characters before the cursor (backspace, blank, backspace). Monitored.
  void EraseBack(int n);
  // Sends n line ends. Monitored.
  void NewLines(int n);
  // The decimal text of n.
  static std::string NumberText(int32_t n);

  // --- Keys and typed answers (all monitored) ----------------------------------
  // 1 when the caller or the sysop has a key waiting (after the sysop's hot keys).
  int16_t KeyWaiting();
  // The next key, or "" when none is waiting (see the key texts above).
  std::string PollKey();
  // Waits for the next key and returns it.
  std::string WaitKey();
  // The next key with the caller's cursor sequences as the local cursor keys.
  std::string GetNavKey();
  // A typed answer of at most `maximum` characters in fg on bg after the
  // prompt (upper-cased when `upper`), ended by Enter.
  std::string EditLine(std::string_view prompt, Color fg, Color bg, int maximum,
                       bool upper = false);
  // The ";"-separated options as a bar, `initial` marked; returns the
  // option chosen with Enter (1-based).
  int ChoicePrompt(std::string_view options, int initial);
  // Throws away what the caller and the sysop have typed; never ends the call.
  void FlushInput();
  // Throws away output not yet sent to the caller; never ends the call.
  void PurgeOutput();

  // --- Boxes and the lightbar menu (monitored) ---------------------------------
  // A frame from (left, top) to (right, bottom): style 1 single, 2 double
  // top and bottom, 3 double sides, 4 double, any other single; nothing in ASCII.
  void DrawBox(int left, int top, int right, int bottom, int style, bool shadow);
  // The first `layout.count` entries centred in a box under `title`;
  // returns the chosen entry's number 1..count (entries[0] is entry 1).
  int LightbarMenu(std::string_view title, const std::vector<std::string>& entries,
                   const LightbarLayout& layout);

  // --- The status area below the caller window ---------------------------------
  // Writes text straight into the local screen at row, column (1-based) in
  // the attribute (see TextAttribute); never ends the call.
  void PutScreenText(std::string_view text, int row, int column, int attribute);
  // Draws the caller's name, the connection and the title, then the time
  // field. Monitored.
  void DrawStatusLine();
  // A message centred on the last row; never ends the call.
  void StatusMessage(std::string_view text);
  // Blanks the status area; never ends the call.
  void ClearStatusArea();

  // --- Texts, files and prompts (monitored) ------------------------------------
  // Shows the text (or the file it names) as `mode` says; returns the key of
  // `keys` that ended it, or all of `keys` upper-cased when none did.
  std::string ShowText(std::string_view text, DisplayMode mode, std::string_view keys = {});
  // Pages a file with the More prompt; S stops it unless pause_only.
  void ShowFile(const std::string& file_name, bool pause_only);
  // Shows the prompt and, when `wait`, returns the choice typed (upper case).
  std::string PromptKey(std::string_view prompt, std::string_view choices, bool wait = true);
  // Says a display file is missing and pauses.
  void FileNotFound();

  // --- The call: its time, the sysop's keys, its end (monitored) ---------------
  // Updates the time field; warns when time runs low; ends the call when it is up.
  void CallMonitor();
  // Serves a sysop hot key typed with Alt; ends the call on a lost carrier.
  void PollSysopKeys();
  // Blocks until a key is waiting, keeping the call monitored; ends an idle call.
  void IdleUntilKey();
  // Restarts the inactivity time-out of the running IdleUntilKey; never
  // ends the call.
  void RestartInactivityTimer();
  // For an application's own wait (another node's lock, say): puts queued
  // output on the line, then blocks in the door's one wait (the caller's
  // line as the door watches it, the local console, the watchers) with
  // `also` as one more part (with its own deadline, on the machine's clock
  // Machine::NowMicros, when it has one), until one of them has something
  // (a key, a hang-up, a signal, what `also` waits for); at once when the
  // caller's input is already waiting. Never ends the call: what ended the
  // wait is for the next monitored call (PollSysopKeys, CallMonitor) to act
  // on.
  void WaitWith(WaitSource& also);
  // Whole minutes left, the running one counted.
  int16_t MinutesLeft();
  // Gives the caller `minutes` from now.
  void SetMinutesLeft(int16_t minutes);
  // Stops and restarts the call's clock (the minutes left are kept).
  void PauseClock();
  void ResumeClock();
  // Sysop chat until the sysop's ESC, with the clock paused.
  void SysopChat();
  // The sysop's command shell while the caller waits.
  void SysopShell();
  // Drops DTR for the settings' hang-up ticks (not in local mode); never
  // ends the call.
  void HangUp();
  // The call's endings: the time-up texts and hang-up, the carrier-loss
  // message, and the one shutdown path all of them end in (throws DoorEnded).
  [[noreturn]] void TimeExpired();
  [[noreturn]] void CarrierLost();
  [[noreturn]] void Exit(CallEnd how = CallEnd::kReturned);

  // --- State, read by applications and tests --------------------------------------
  // The kit's copy of the texts and settings, as Door::Open adjusted them.
  DoorTexts& Texts();
  const DoorTexts& Texts() const;
  DoorSettings& Settings();
  const DoorSettings& Settings() const;
  // The call's clock.
  CallClock& Clock();
  const CallClock& Clock() const;
  // The clock runs (false between PauseClock and ResumeClock).
  bool ClockRunning() const;
  // A sysop chat is in progress (a second one is locked out).
  bool InChat() const;
  // The sysop's shell is running (the hot keys wait).
  bool InShell() const;
  // The sysop's chat or shell key has been served during this call.
  bool SysopChatOrShellKeyUsed() const;
  // The caller's emulation, and whether the call is local (no line).
  Emulation CallerEmulation() const;
  bool IsLocal() const;
  // The local screen emulator: what the caller's screen shows.
  Emulator& Screen();
  // The last row of the caller window.
  int WindowBottom() const;
  // The PC and the caller's line the door runs on, for an application's
  // own waits and the sysop's node list.
  graffito::Machine& Machine();
  SerialPort& Line();

  // The kit's insides, for start-up and the kit's own tests (their
  // declarations are in doorkit/door_internal.h).
  DoorKit& Kit() { return *kit_; }

 private:
  std::unique_ptr<DoorKit> kit_;
};

}  // namespace graffito
