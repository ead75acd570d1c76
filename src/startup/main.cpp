// The graffito program: answers --help and --version, watches the nodes of
// a data directory with --watch, tosses the network's packets with --toss,
// else runs the wall (a network wall when Graffito.net asks) on the kit for
// the call the BBS names, from the current directory.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "net/network.h"
#include "startup/options.h"
#include "startup/startup.h"
#include "wall/wall.h"
#include "watch/watcher.h"

int main(int argc, char** argv) {
  using namespace graffito;
  const CommandOptions options = ParseCommandOptions(argc, argv);
  if (const auto code = AnswerOptions(options, std::cout, std::cerr)) return *code;
  if (options.watch) {
    const std::filesystem::path data_dir = options.watch_dir.empty() ? "." : options.watch_dir;
    if (options.watch_node.empty()) return watch::ListNodes(data_dir, std::cout, std::cerr);
    return watch::AttachNode(data_dir, options.watch_node, options.read_only, STDIN_FILENO,
                             STDOUT_FILENO, std::cout, std::cerr);
  }
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) dir = ".";
  if (options.toss) {
    if (!options.toss_dir.empty()) dir = std::filesystem::absolute(options.toss_dir, ec);
    SyslogEventLog log({.data_dir = dir});
    return net::RunToss(dir, log, std::cout, std::cerr);
  }
  SyslogEventLog log({.data_dir = dir});
  net::NetworkWall network(dir, log);
  WallDoor wall(dir, log, &network);
  return RunLinuxDoor(options.rest, options.line, WallIdentity(), wall, log);
}
