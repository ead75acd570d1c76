// The graffito program: answers --help and --version, watches the nodes of
// a data directory with --watch, tosses the network's packets with --toss,
// writes the wall's web copies with --export, lists the wall with --list
// and removes an entry with --remove, else runs the wall (a network
// wall when Graffito.net asks) on the kit for the call the BBS names, from
// the current directory, keeping the web copies current when GRAFFITO_WEB
// names their directory.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>

#include "files/settings_file.h"
#include "net/moderation.h"
#include "net/network.h"
#include "startup/options.h"
#include "startup/startup.h"
#include "wall/wall.h"
#include "watch/watcher.h"
#include "web/publish.h"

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
  for (const std::string* given : {&options.toss_dir, &options.list_dir, &options.remove_dir}) {
    if (!given->empty()) dir = std::filesystem::absolute(*given, ec);
  }
  if (options.list) return net::RunList(dir, std::cout, std::cerr);
  SyslogEventLog log({.data_dir = dir});
  // Graffito.net is read once per start: its [web] section for the web
  // copies' choice, its [network] one for the network wall's call start (or
  // the toss), which reports the mistakes of the whole file. The data
  // directory's listing, made at most once per start, serves this look and
  // the call's.
  const files::DataDir data_files(dir);
  web::WebSection web_section(dir);
  files::SettingsSection* const other_sections[] = {&web_section};
  net::LoadedSettings net_settings =
      net::NetSettingsOf(files::LoadSettingsFile(data_files), dir, other_sections);
  const std::optional<web::WebSettings> web_settings =
      web::WebSettingsOf(dir, std::getenv("GRAFFITO_WEB"), web_section.Settings());
  if (options.export_web) {
    return web::ExportWall(dir, web_settings, options.export_dir, log, std::cout, std::cerr);
  }
  std::optional<web::WallPublisher> publisher;
  if (web_settings) publisher.emplace(*web_settings, log);
  files::ChangeObserver* const observer = publisher ? &*publisher : nullptr;
  if (options.toss) {
    return net::RunToss(dir, log, std::cout, std::cerr, observer, &net_settings);
  }
  if (options.remove) {
    return net::RunRemove(dir, options.remove_entry, log, std::cout, std::cerr, observer);
  }
  net::NetworkWall network(dir, log);
  network.UseSettings(std::move(net_settings));
  WallDoor wall(dir, log, &network, observer, &data_files);
  return RunLinuxDoor(options.rest, options.line, WallIdentity(), wall, log);
}
