// The example door's program: start-up reads the drop file named on the
// command line and runs HelloDoor on the caller's line.
#include <filesystem>
#include <system_error>

#include "hello_door.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  graffito::examples::HelloDoor door;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::current_path(ec);
  graffito::SyslogEventLog log({.ident = "hello_door", .data_dir = ec ? "." : dir});
  return graffito::RunLinuxDoor(graffito::CommandTail(argc, argv), /*line_override=*/"",
                                graffito::examples::HelloIdentity(), door, log);
}
