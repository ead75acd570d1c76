// Writing the web copies of the wall from the data files.
#include "web/publish.h"

#include <exception>
#include <ostream>

#include "files/pending_file.h"
#include "net/entries.h"
#include "text/text.h"
#include "wall/config.h"
#include "wall/wallfile.h"

namespace graffito::web {

namespace fs = std::filesystem;

namespace {

// The wall for the web: each entry that came from the network with the
// board and the date its side record gives.
WebWall WebWallOf(const wall::Wall& w, const wall::WallConfig& config,
                  const std::vector<net::NetworkEntry>& network) {
  WebWall web;
  web.board = config.bbs_name;
  for (const wall::WallEntry& e : w.entries) {
    WebEntry entry{e.author, e.text, {}, {}};
    if (const auto record = net::FindNetworkEntry(network, e)) {
      entry.bbs = record->bbs;
      entry.date = Rfc3339(record->date);
    }
    web.entries.push_back(std::move(entry));
  }
  web.line_color = config.line_color;
  web.name_color = config.name_color;
  web.message_color = config.message_color;
  return web;
}

}  // namespace

std::optional<WebSettings> ChooseWebSettings(const char* environment, const std::string& file_dir,
                                             std::optional<int> file_refresh,
                                             const fs::path& data_dir,
                                             const std::string& file_telnet) {
  WebSettings settings;
  if (environment != nullptr && *environment != '\0') {
    settings.dir = environment;
  } else if (!file_dir.empty()) {
    settings.dir = file_dir;
  } else {
    return std::nullopt;
  }
  if (settings.dir.is_relative()) settings.dir = data_dir / settings.dir;
  if (file_refresh) settings.page.refresh_seconds = *file_refresh;
  settings.page.telnet = file_telnet;
  return settings;
}

std::optional<WebSettings> WebSettingsOf(const fs::path& data_dir, const char* environment) {
  return WebSettingsOf(data_dir, environment, LoadWebFileSettings(data_dir));
}

std::optional<WebSettings> WebSettingsOf(const fs::path& data_dir, const char* environment,
                                         const WebFileSettings& file) {
  return ChooseWebSettings(environment, file.web ? file.dir.string() : "",
                           file.web ? std::optional<int>(file.refresh) : std::nullopt, data_dir,
                           file.web ? file.telnet : "");
}

WallPublisher::WallPublisher(WebSettings settings, EventLog& log, Clock clock)
    : settings_(std::move(settings)), log_(log), clock_(std::move(clock)) {}

Status WallPublisher::Publish(const files::DataDir& files) const {
  // The web folder is not the door's own: a web server's side may put
  // anything there. Each copy replaces its name (a link there included,
  // never the file it leads to), and no lock file or temporary of the
  // door's stays in the folder the server serves.
  //
  // The wall is read and written out under WALL.DAT's shared lock: no node
  // can change it meanwhile, so whichever publisher renames last writes the
  // wall as it now is. A missing WALL.DAT is an empty wall.
  return files.ReadHeld(
      wall::kWallFileName, [&](const std::optional<files::DataDir::Lines>& lines) {
        wall::Wall w;
        if (lines) {
          if (Status s = wall::ParseWall(*lines, &w); !s.ok()) return s;
        }
        wall::WallConfig config;
        if (Status s = wall::ReadConfigFile(files, &config); !s.ok()) return s;
        std::vector<net::NetworkEntry> network;
        if (Status s = net::ReadNetworkEntries(files.Path(), &network); !s.ok()) return s;
        const WebWall page = WebWallOf(w, config, network);
        const std::time_t now = clock_();
        const std::string json = WallJson(page, now);
        const std::string fragment = WallFragment(page);
        const std::string html = WallHtml(page, settings_.page, now);
        const files::FolderCopy copies[] = {
            {kJsonFileName, json}, {kFragmentFileName, fragment}, {kHtmlFileName, html}};
        return files::ReplaceInFolder(settings_.dir, copies, files.Calls());
      });
}

void WallPublisher::Changed(const files::DataDir& files, std::string_view name) {
  // Data-file names compare whatever their letter case, as DataDir finds them.
  if (!SameLettersAnyCase(name, wall::kWallFileName) &&
      !SameLettersAnyCase(name, wall::kConfigFileName)) {
    return;
  }
  try {
    if (const Status failure = Publish(files); !failure.ok()) {
      log_.Write(LogEvent::kWebCopy, "the wall's web copy in " + settings_.dir.string() +
                                         " was not written: " + failure.reason());
    }
  } catch (const std::exception& e) {
    log_.Write(LogEvent::kWebCopy, "the wall's web copy in " + settings_.dir.string() +
                                       " was not written: " + e.what());
  }
}

int ExportWall(const fs::path& data_dir, const std::optional<WebSettings>& settings,
               const std::string& dir, EventLog& log, std::ostream& out, std::ostream& err) {
  WebSettings chosen = settings.value_or(WebSettings{});
  if (!dir.empty()) chosen.dir = dir;
  if (chosen.dir.empty()) {
    err << "graffito: --export needs a directory: name one, set GRAFFITO_WEB or give dir in the "
           "[web] section of Graffito.net\n";
    return 2;
  }
  std::error_code ec;
  if (!fs::is_directory(chosen.dir, ec)) {
    err << "graffito: --export: " << chosen.dir.string() << " is not a directory\n";
    return 1;
  }
  // The sysop runs it: a failure goes straight to them on `err`.
  const WallPublisher publisher(chosen, log);
  if (const Status failure = publisher.Publish(files::DataDir(data_dir)); !failure.ok()) {
    err << "graffito: --export: " << failure.reason() << "\n";
    return 1;
  }
  out << "graffito: the wall is in " << (chosen.dir / kJsonFileName).string() << ", "
      << (chosen.dir / kHtmlFileName).string() << " and "
      << (chosen.dir / kFragmentFileName).string() << "\n";
  return 0;
}

}  // namespace graffito::web
