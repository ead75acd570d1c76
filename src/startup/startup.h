// A door program's start-up: from the command tail to the call record, the
// door kit's texts and settings, the door's opening and the hand-over to
// the application (any DoorApplication: the wall, the example door).
//
// It runs in two phases so that the program can read the drop file before
// it builds the machine and the line (whether the console may be used
// depends on the line the drop file names): ReadCall, then RunDoor. The
// second RunDoor does both for a machine and a line that already exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "doorkit/call_record.h"
#include "doorkit/doorkit.h"
#include "machine/machine.h"
#include "serial/serial.h"
#include "startup/dropfiles.h"
#include "system/event_log.h"

namespace graffito {

// The caller's name with every word capitalised: all lower case, then the
// first character and every character after an apostrophe, a blank, a
// hyphen or a full stop upper case. Only a-z and A-Z change.
std::string ProperCaseName(std::string_view text);

// The status title's emulation tag (7 characters) for the graphics text,
// compared as text: "0" and "1" name their codes; any other text before "2"
// ("", "10", " 1", "01", "-1") gives "" and the title keeps its blanks; from
// "2" on, the codes a caller with this text is sent ("2" AVATAR, "A" plain).
std::string EmulationTag(std::string_view graphics_text);
// The status title's multitasker tag (6 characters) for a multitasker code.
std::string MultitaskerTag(int16_t multitasker);
// The 80-character status title: the door's title from column 2, then
// both tags.
std::string StatusTitle(const DoorIdentity& identity, std::string_view graphics_text,
                        int16_t multitasker);

// The built-in call of a door started without a drop file.
CallRecord LocalCallRecord();

// The door's texts and settings as start-up fills them for a call.
DoorConfig BuildDoorConfig(const CallRecord& record, int16_t multitasker,
                           const DoorIdentity& identity);
// The same, asking the door kit which multitasker the door runs under.
DoorConfig StartupConfig(Door& door, const CallRecord& record, const DoorIdentity& identity);

// The command tail a BBS gave the program: the arguments joined with single
// blanks (the whole tail is the drop file's path).
std::string CommandTail(int argc, const char* const* argv);

// What the first phase found out.
struct StartupPlan {
  // The drop file's path as given (leading blanks removed), or
  // "No file Name" without one.
  std::string drop_file_path;
  int16_t drop_file_type = kDropFileNotChosen;
  // The message start-up stops with instead of opening the door; empty when
  // the door may open.
  std::string error;
  bool ok() const { return error.empty(); }
  // The call, its name already proper-cased. After an error only the node
  // is filled, when the drop file reached the line that gives it.
  CallRecord record;
  // DOOR32.SYS's line description (from_door32 false for other formats).
  LineHint hint;
};

// The longest caller name a call keeps; a longer one is cut to this (real
// names of 40 characters and more occur; a 10 KB one is cut).
inline constexpr size_t kMaxCallerName = 80;

// Phase one: reads the drop file the command tail names (the caller's name
// cut to kMaxCallerName characters and proper-cased). `file_exists` is
// the file-exists test (FileExists).
StartupPlan ReadCall(const std::string& command_tail,
                     const std::function<bool(const std::string&)>& file_exists);

// Shows a start-up stop message on the local screen (cleared, an empty
// line, then the text) and reports it through the machine, which copies it
// to standard error when it has no console.
void ShowStartupMessage(Machine& machine, const std::string& text);

// Phase two: stops with the plan's message, or opens the door on `line`
// and runs `app` until the call ends. The start-up error and an abnormal
// end of the call are written to `log`. Returns the program's exit code, 0
// on every path.
int RunDoor(const StartupPlan& plan, Machine& machine, SerialPort& line,
            const DoorIdentity& identity, DoorApplication& app, EventLog& log);

// Both phases, with FileExists on `machine`.
int RunDoor(const std::string& command_tail, Machine& machine, SerialPort& line,
            const DoorIdentity& identity, DoorApplication& app, EventLog& log);

// The event log's text for a call that ended this way, or "" for an
// ordinary ending (returned to the BBS by the door or the sysop).
std::string AbnormalEndText(CallEnd how, const CallRecord& caller);

// A door program on Linux: reads the call the command tail names, builds
// the caller's line (`line_override`, when not empty, names it whatever the
// drop file says) and the Linux machine (with the console in local mode,
// or with GRAFFITO_CONSOLE=on unless the caller is on standard I/O), tells
// `log` the node and whether standard error may carry it, runs `app` and
// reports a line that could not be driven. Returns the program's exit
// code.
int RunLinuxDoor(const std::string& command_tail, const std::string& line_override,
                 const DoorIdentity& identity, DoorApplication& app, SyslogEventLog& log);

}  // namespace graffito
