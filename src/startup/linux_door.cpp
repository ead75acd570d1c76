// A door program's whole run on Linux: the call first, then the caller's
// line and the machine it allows, then the application.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "doorkit/door_internal.h"
#include "linux/linux_machine.h"
#include "serial/linux_serial.h"
#include "serial/signals.h"
#include "startup/file_exists.h"
#include "startup/startup.h"

namespace graffito {

// The shell's failures reach the application's failure handler as the
// kit's published codes.
static_assert(LinuxMachine::kErrorNotFound == static_cast<int>(DoorFailureCode::kShellNotFound));
static_assert(LinuxMachine::kErrorAccessDenied ==
              static_cast<int>(DoorFailureCode::kShellAccessDenied));
static_assert(LinuxMachine::kErrorNoConsole == static_cast<int>(DoorFailureCode::kShellNoConsole));
static_assert(LinuxMachine::kErrorNoMemory == static_cast<int>(DoorFailureCode::kShellNoMemory));
static_assert(LinuxMachine::kErrorGeneral == static_cast<int>(DoorFailureCode::kShellFailed));

namespace {

// True when standard error reaches the caller: a door on its own standard
// I/O under a BBS that gives it one pseudo-terminal for all three, or a
// DOOR32.SYS handle that is standard error itself.
bool StandardErrorIsCallersLine(const std::optional<struct stat>& error, bool standard_io_line,
                                const LineHint& hint) {
  if (!error) return false;
  const auto same = [&error](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == error->st_dev && st.st_ino == error->st_ino;
  };
  if (standard_io_line && (same(STDIN_FILENO) || same(STDOUT_FILENO))) return true;
  return hint.from_door32 && hint.handle >= 0 && hint.handle <= std::numeric_limits<int>::max() &&
         same(static_cast<int>(hint.handle));
}

// GRAFFITO_CONSOLE=on asks for the local screen on the door's terminal in
// a call on a line too; unset or any other value leaves it off.
bool ConsoleAsked(const char* value) { return value != nullptr && std::string_view(value) == "on"; }

// The call's event log, which says what broke the line before the call's
// end that followed from it: a line that could not be driven ends the call
// as a lost carrier at once.
class CallEventLog : public EventLog {
 public:
  CallEventLog(SyslogEventLog& log, const LinuxSerialPort& line, Machine& machine)
      : log_(log), line_(line), machine_(machine) {}

  void Write(LogEvent event, const std::string& text) override {
    if (event == LogEvent::kAbnormalEnd) ReportLineProblem();
    log_.Write(event, text);
  }

  // Says, once, why the line could not be driven, where the sysop or the
  // BBS's log can see it.
  void ReportLineProblem() {
    if (line_problem_reported_ || line_.OpenStatus().ok()) return;
    line_problem_reported_ = true;
    machine_.ReportLocal("ERROR: " + line_.OpenStatus().reason());
    log_.Write(LogEvent::kLineProblem, line_.OpenStatus().reason());
  }

 private:
  SyslogEventLog& log_;
  const LinuxSerialPort& line_;
  Machine& machine_;
  bool line_problem_reported_ = false;
};

}  // namespace

int RunLinuxDoor(const std::string& command_tail, const std::string& line_override,
                 const DoorIdentity& identity, DoorApplication& app, SyslogEventLog& log) {
  // A hang-up from here to the exit never kills the door: during the call
  // the line takes it, and after the line is closed it is dropped, so the
  // BBS always gets the call's exit code.
  CatchHangUpUntilExit();
  // The drop file comes first: which line it names decides whether the
  // sysop's console may be used.
  const StartupPlan plan = ReadCall(command_tail, PlainFileExists);
  LineHint hint = plan.hint;
  hint.line = line_override;
  LinuxSerialPort line(hint);
  // The local screen goes on the door's terminal in local mode; for a call
  // on a line only when the sysop asks for it, so that the doors of a BBS
  // running in a terminal leave that terminal alone. A caller on the door's
  // own standard input and output leaves no terminal for the sysop.
  const int32_t port = ParseDoorNumber(plan.record.port);
  const bool standard_io = port != 0 && line.UsesStandardIo(port);
  const bool local = plan.ok() && port == 0;
  const bool console = local || (ConsoleAsked(std::getenv("GRAFFITO_CONSOLE")) && !standard_io);
  LinuxMachine machine(LinuxMachine::Options{.allow_console = console});
  // The line's own waits (the probe's answer, a slow peer) are the
  // machine's while both live: the console and the watchers are served
  // meanwhile.
  struct LineWaitsInMachine {
    LinuxSerialPort& line;
    ~LineWaitsInMachine() { line.UseWaiter(nullptr); }
  } line_waits{line};
  line.UseWaiter(&machine);
  // The sysop's terminal shows what a console would; without one, standard
  // error is the BBS's log unless it is the caller's line. A terminal there
  // may be the caller's too before the line is known (a BBS that runs the
  // door on one pseudo-terminal) or the BBS's own: it gets the log's lines,
  // which name the data directory, only in local mode.
  // Standard error is looked at once; only a character device can be a
  // terminal.
  std::optional<struct stat> error;
  if (struct stat st{}; ::fstat(STDERR_FILENO, &st) == 0) error = st;
  const bool error_terminal = error && S_ISCHR(error->st_mode) && ::isatty(STDERR_FILENO) == 1;
  log.ForCall(plan.record.node > 0 ? std::to_string(plan.record.node) : std::string(),
              !machine.HasConsole() && !StandardErrorIsCallersLine(error, standard_io, hint) &&
                  (local || !error_terminal));
  if (plan.ok() && local && !line_override.empty()) {
    // The drop file decides that the call is local: the line named is not
    // opened, and without a console nobody sees the call.
    log.Write(LogEvent::kLineChoice,
              "--line " + line_override + " is not used: the drop file names a local call" +
                  (machine.HasConsole() ? "" : ", which runs without a screen"));
  }
  const LinuxSerialPort::Relay relay =
      plan.ok() && !local ? line.RelayedBy() : LinuxSerialPort::Relay::kNone;
  if (relay != LinuxSerialPort::Relay::kNone) {
    const char* telnet = std::getenv("GRAFFITO_TELNET");
    log.Write(LogEvent::kLineChoice,
              (relay == LinuxSerialPort::Relay::kDoor32Handle
                   ? std::string("DOOR32.SYS names Synchronet: its socket")
                   : "started by Synchronet (SBBSNODE is set): the socket --line " + line_override +
                         " names") +
                  " is Synchronet's relay, " +
                  (telnet != nullptr ? "GRAFFITO_TELNET=" + std::string(telnet) + " as set"
                                     : std::string("telnet already decoded")) +
                  ", and the door ends the call without hanging up");
  }
  // A drop file that cannot be read still shows its message on the screen
  // there is, as on the PC (the console shows it when there is one).
  if (!plan.ok() && error_terminal && !machine.HasConsole()) {
    WriteToStandardError(plan.error + "\n");
  }

  // Every call the door runs can be watched from another terminal, through
  // a socket in the data directory (the current one).
  if (plan.ok()) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) dir = ".";
    if (const Status watch = machine.StartWatchSocket(dir, plan.record.node); !watch.ok()) {
      machine.ReportLocal("Running without a watch socket: " + watch.reason());
      log.Write(LogEvent::kStartupError, "running without a watch socket: " + watch.reason());
    }
  }

  CallEventLog call_log(log, line, machine);
  const int code = RunDoor(plan, machine, line, identity, app, call_log);
  call_log.ReportLineProblem();  // when the call's end was not logged
  return code;
}

}  // namespace graffito
