// Keeping the web copies of the wall current: where they go (GRAFFITO_WEB
// or the settings file's [web] section), and the publisher that
// writes wall.json, wall.html and wall.fragment.html whenever the wall or
// its colours change and when the sysop asks (graffito --export).
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "files/datafile.h"
#include "system/event_log.h"
#include "web/wall_page.h"
#include "web/web_settings.h"

namespace graffito::web {

inline constexpr std::string_view kJsonFileName = "wall.json";
inline constexpr std::string_view kHtmlFileName = "wall.html";
inline constexpr std::string_view kFragmentFileName = "wall.fragment.html";

struct WebSettings {
  // The directory the three files are kept in.
  std::filesystem::path dir;
  PageSettings page;
};

// The web settings of a door: `environment` is GRAFFITO_WEB's value
// (nullptr or empty: unset), `file_dir` and `file_refresh` the settings
// file's [web] dir and refresh (empty, nullopt: not given). The
// environment's directory wins; a relative one is taken from `data_dir`.
// nullopt when neither names a directory: nothing is written.
std::optional<WebSettings> ChooseWebSettings(const char* environment, const std::string& file_dir,
                                             std::optional<int> file_refresh,
                                             const std::filesystem::path& data_dir,
                                             const std::string& file_telnet = "");

// The web settings of the door in `data_dir`: GRAFFITO_WEB's value
// `environment` over the [web] section of its Graffito.net (whose mistakes
// the network wall reports).
std::optional<WebSettings> WebSettingsOf(const std::filesystem::path& data_dir,
                                         const char* environment);
// The same from the [web] section read already.
std::optional<WebSettings> WebSettingsOf(const std::filesystem::path& data_dir,
                                         const char* environment, const WebFileSettings& file);

class WallPublisher final : public files::ChangeObserver {
 public:
  using Clock = std::function<std::time_t()>;
  // Writes into `settings.dir`; failures of a change's publishing go to
  // `log`; `clock` gives the "updated" time.
  WallPublisher(WebSettings settings, EventLog& log, Clock clock = DefaultClock);

  // Writes the three files from the wall and the configuration of `files`,
  // each to a temporary name and renamed, all while WALL.DAT is held
  // against change, so the last writer always writes the newest wall.
  Status Publish(const files::DataDir& files) const;

  // After a change of WALL.DAT or Graffito.cfg: publishes, and puts a
  // failure in the log instead of handing it to the call.
  void Changed(const files::DataDir& files, std::string_view name) override;

  const WebSettings& Settings() const { return settings_; }

 private:
  static std::time_t DefaultClock() { return std::time(nullptr); }

  WebSettings settings_;
  EventLog& log_;
  Clock clock_;
};

// graffito --export [DIR]: publishes the wall of the data files in
// `data_dir` into `dir` (empty: the directory of `settings`) and says where
// on `out`. Returns the exit code: 0 when written, 1 when a file could not
// be read or written, 2 when no directory is named or configured; the
// reason goes to `err`. `log` is the sysop's event log.
int ExportWall(const std::filesystem::path& data_dir, const std::optional<WebSettings>& settings,
               const std::string& dir, EventLog& log, std::ostream& out, std::ostream& err);

}  // namespace graffito::web
