// Graffito.cfg, the sysop's nine-line configuration: its fields, how the
// lines are read and written, and the load at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/doorkit.h"
#include "system/status.h"

namespace graffito::files {
class DataDir;
}

namespace graffito::wall {

struct WallSession;

inline constexpr std::string_view kConfigFileName = "Graffito.cfg";

struct WallConfig {
  int16_t reserved_number = 0;    // line 1: kept and written back, no other use
  std::string sysop_name;         // line 2
  std::string bbs_name;           // line 3: shown when returning to the BBS
  std::string ask_toggle;         // line 4: YES asks before the wall (old format only)
  std::string log_toggle;         // line 5: YES records every post
  std::string old_format_toggle;  // line 6: YES asks plain questions instead of menus
  std::string anonymous_toggle;   // line 7: anything but NO asks whether to show the author
  int16_t sysop_level = 0;        // line 8: security level of the sysop functions
  // Line 9's colours, 16-bit numbers in the file (kept as they are, even
  // when no colour 0-15).
  Color line_color;          // item 1: the wall's frame lines
  Color name_color;          // item 2: author names
  Color message_color;       // item 3: message texts
  Color question_color;      // item 4: yes/no questions
  std::string input_prompt;  // item 5: the prompt before message input
  bool operator==(const WallConfig&) const = default;
};

// A toggle reads YES (letter case aside).
bool IsYes(std::string_view toggle);
// A toggle reads NO (letter case aside).
bool IsNo(std::string_view toggle);
// A 16-bit number field of a data file into `value`: its leading number
// (ReadWholeNumber), blanks before it skipped. kNotANumber when it holds
// none, kNumberOutOfRange beyond the 16-bit range, said of `where`.
Status Int16Field(std::string_view text, const std::string& where, int16_t* value);

// The configuration held by the lines of Graffito.cfg into `config`, names
// and toggles in upper case. kInputPastEnd for fewer than nine lines or
// fewer than five items on line 9; kNotANumber or kNumberOutOfRange for a
// number field that holds no number or one beyond the 16-bit range.
Status ParseConfig(const std::vector<std::string>& lines, WallConfig* config);
// Graffito.cfg read from `files` and parsed into `config`.
Status ReadConfigFile(const files::DataDir& files, WallConfig* config);
// The nine lines that write these values.
std::vector<std::string> ConfigLines(const WallConfig& values);

// Reads Graffito.cfg into the session's configuration, error_context at
// kConfigContext; a missing or bad file goes to the failure handler.
void LoadConfig(WallSession& session);
// Writes Graffito.cfg with these values, replacing the old file whole.
void SaveConfig(WallSession& session, const WallConfig& values);

}  // namespace graffito::wall
