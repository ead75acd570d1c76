// The graffito program: answers --help and --version, then runs the wall
// on the kit for the call the BBS names, from the current directory.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "startup/options.h"
#include "startup/startup.h"
#include "wall/wall.h"

int main(int argc, char** argv) {
  using namespace graffito;
  const CommandOptions options = ParseCommandOptions(argc, argv);
  if (const auto code = AnswerOptions(options, std::cout, std::cerr)) return *code;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) dir = ".";
  WallDoor wall(dir);
  return RunLinuxDoor(options.rest, options.line, WallIdentity(), wall);
}
