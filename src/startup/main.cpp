// The graffito program: answers --help and --version, reads the drop file
// the BBS names, builds the Linux machine and the caller's line, and runs
// the call from the current directory.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "doorkit/doorkit.h"
#include "machine/linux_machine.h"
#include "serial/linux_serial.h"
#include "startup/fexist.h"
#include "startup/options.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  using namespace graffito;
  const CommandOptions options = ParseCommandOptions(argc, argv);
  if (const auto code = AnswerOptions(options, std::cout, std::cerr)) return *code;
  // The drop file comes first: which line it names decides whether the
  // sysop's console may be used.
  const StartupPlan plan = ReadCall(options.rest, PlainFileExists);
  LinuxSerialPort line(plan.hint);
  // A caller on the door's own standard input and output leaves no
  // terminal for the sysop.
  const int32_t port = Door::ParseNumber(plan.record.PortText);
  const bool console = port == 0 || !line.UsesStandardIo(port);
  LinuxMachine machine(LinuxMachine::Options{.allow_console = console});

  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) dir = ".";
  const int code = RunCall(plan, machine, line, dir);
  // A line that could not be driven ends the call at once as a lost
  // carrier; say why where the sysop or the BBS's log can see it.
  if (!line.OpenProblem().empty()) machine.ReportLocal("ERROR: " + line.OpenProblem());
  return code;
}
