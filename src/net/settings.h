// Graffito.net, the network wall's settings beside the data files: what
// each key holds, how the file is read (INI through inih), and the
// mistakes found in it, each naming the file, the line and the key.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.h"

namespace graffito::files {
class DataDir;
}

namespace graffito {
class EventLog;
}

namespace graffito::net {

inline constexpr std::string_view kNetSettingsFileName = "Graffito.net";
inline constexpr size_t kMaxAreaTag = 60;
inline constexpr size_t kMaxBbsName = 40;
inline constexpr int kMaxWebRefresh = 86400;
// The most new entries one board puts on the wall in one toss, unless the
// sysop says otherwise: a chatty board cannot fill the wall at once.
inline constexpr int kDefaultEntriesPerBoard = 3;

// One member per key. A section with a mistake in it is off as a whole.
struct NetSettings {
  // [network] is there and without mistakes: the network wall is on.
  bool network = false;
  FtnAddress address;  // the door's own address
  FtnAddress uplink;   // where its packets go: the BBS's own address
  std::string password;
  std::string area;
  std::string bbs_name;
  std::filesystem::path send_dir;     // the door's packets go here
  std::filesystem::path receive_dir;  // the tosser leaves the door's packets here
  bool export_posts = true;
  bool import_entries = true;
  // Boards and authors whose entries never reach the wall, compared with
  // an entry's BBS and author names whatever the letter case. Each key may
  // be given on several lines, each with names separated by commas.
  std::vector<std::string> blocked_boards;
  std::vector<std::string> blocked_authors;
  // The most new entries of one board a toss puts on the wall (its newest).
  int max_entries_per_board = kDefaultEntriesPerBoard;

  // [web] is there and without mistakes.
  bool web = false;
  std::filesystem::path web_dir;  // empty when not given
  int web_refresh = 60;
  std::string web_telnet;  // HOST or HOST:PORT; empty when not given
};

struct LoadedSettings {
  bool found = false;          // the file exists
  std::filesystem::path file;  // the file read (or looked for)
  NetSettings settings;
  // Each mistake as one line: "FILE line N: key \"K\": what is wrong".
  std::vector<std::string> errors;
};

// The settings the file's bytes hold; relative directories are taken from
// `data_dir`. `file` only names the file in the errors.
LoadedSettings ParseNetSettings(std::string_view bytes, const std::filesystem::path& file,
                                const std::filesystem::path& data_dir);
// Graffito.net of the data directory, whatever its letter case. No file:
// found is false and everything off, without errors. A file that cannot
// be read is one error.
LoadedSettings LoadNetSettings(const std::filesystem::path& data_dir);
// The same, looked up through `dir` (its listing kept for the next look).
LoadedSettings LoadNetSettings(const files::DataDir& dir);
// Writes each mistake to the log as a start-up error.
void ReportSettingsErrors(const LoadedSettings& loaded, EventLog& log);

}  // namespace graffito::net
