// The [network] section of Graffito.net, the network wall's settings: what
// each key holds and the checks across its keys; the file itself is read
// by files/settings_file.h, beside the readers of its other sections.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/settings_file.h"
#include "net/address.h"
#include "system/status.h"

namespace graffito::files {
class DataDir;
}

namespace graffito {
class EventLog;
}

namespace graffito::net {

inline constexpr std::string_view kNetSettingsFileName = files::kSettingsFileName;
inline constexpr size_t kMaxAreaTag = 60;
inline constexpr size_t kMaxBbsName = 40;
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
};

struct LoadedSettings {
  bool found = false;          // the file exists
  std::filesystem::path file;  // the file read (or looked for)
  NetSettings settings;
  // Each mistake of the whole file, its reason one line: "FILE line N: key
  // \"K\": what is wrong" (an invalid argument; a file that cannot be read
  // is its one failure, of the system's kind).
  std::vector<Status> errors;
};

// The network settings of the file read once, its other sections read by
// `others` (after [network], in their order); relative directories are
// taken from `data_dir`. A section no reader owns is a mistake. No file:
// found is false and everything off, without errors. A file that cannot be
// read is one error.
LoadedSettings NetSettingsOf(const files::SettingsFile& file, const std::filesystem::path& data_dir,
                             std::span<files::SettingsSection* const> others = {});
// The same from the file's bytes; `file` only names the file in the errors.
LoadedSettings ParseNetSettings(std::string_view bytes, const std::filesystem::path& file,
                                const std::filesystem::path& data_dir,
                                std::span<files::SettingsSection* const> others = {});
// Graffito.net of the data directory, whatever its letter case, read for
// its [network] section alone.
LoadedSettings LoadNetSettings(const std::filesystem::path& data_dir);
// The same, looked up through `dir` (its listing kept for the next look).
LoadedSettings LoadNetSettings(const files::DataDir& dir);
// Writes each mistake to the log as a start-up error.
void ReportSettingsErrors(const LoadedSettings& loaded, EventLog& log);

}  // namespace graffito::net
