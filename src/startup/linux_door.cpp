// A door program's whole run on Linux: the call first, then the caller's
// line and the machine it allows, then the application.
#include <filesystem>
#include <system_error>

#include "machine/linux_machine.h"
#include "serial/linux_serial.h"
#include "startup/fexist.h"
#include "startup/startup.h"

namespace graffito {

int RunLinuxDoor(const std::string& command_tail, const std::string& line_spec,
                 const DoorIdentity& identity, DoorApplication& app) {
  // The drop file comes first: which line it names decides whether the
  // sysop's console may be used.
  const StartupPlan plan = ReadCall(command_tail, PlainFileExists);
  LineHint hint = plan.hint;
  hint.line = line_spec;
  LinuxSerialPort line(hint);
  // A caller on the door's own standard input and output leaves no
  // terminal for the sysop.
  const int32_t port = Door::ParseNumber(plan.record.PortText);
  const bool console = port == 0 || !line.UsesStandardIo(port);
  LinuxMachine machine(LinuxMachine::Options{.allow_console = console});

  // Every call the door runs can be watched from another terminal, through
  // a socket in the data directory (the current one).
  if (plan.ok) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) dir = ".";
    std::string why;
    if (!machine.StartWatchSocket(dir, plan.record.Node, why))
      machine.ReportLocal("Running without a watch socket: " + why);
  }

  const int code = RunDoor(plan, machine, line, identity, app);
  // A line that could not be driven ends the call at once as a lost
  // carrier; say why where the sysop or the BBS's log can see it.
  if (!line.OpenProblem().empty()) machine.ReportLocal("ERROR: " + line.OpenProblem());
  return code;
}

}  // namespace graffito
