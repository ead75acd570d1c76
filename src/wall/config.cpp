// Reading and writing Graffito.cfg.
#include "wall/config.h"

#include <limits>

#include "files/datafile.h"
#include "text/text.h"
#include "wall/failure.h"
#include "wall/session.h"

namespace graffito::wall {

namespace {

constexpr size_t kConfigLines = 9;

// The 16-bit number field of line `line` into `value`.
Status NumberField(std::string_view text, int line, int16_t* value) {
  return Int16Field(text, std::string(kConfigFileName) + " line " + std::to_string(line), value);
}

Status TooShort(std::string_view what) {
  return Status::WithCode(kInputPastEnd, std::string(kConfigFileName) + ": " + std::string(what));
}

// Line 9: four numbers and the prompt, separated by commas.
Status ParseColorLine(std::string_view line, WallConfig& config) {
  Color* const colors[] = {&config.line_color, &config.name_color, &config.message_color,
                           &config.question_color};
  for (Color* color : colors) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return TooShort("fewer than five items on line 9");
    int16_t value = 0;
    if (Status s = NumberField(line.substr(0, comma), 9, &value); !s.ok()) return s;
    *color = Color(value);
    line.remove_prefix(comma + 1);
  }
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (!line.empty() && line.front() == '"') {
    line.remove_prefix(1);
    config.input_prompt = std::string(line.substr(0, line.find('"')));
  } else {
    config.input_prompt = std::string(line.substr(0, line.find(',')));
  }
  return Status();
}

}  // namespace

bool IsYes(std::string_view toggle) { return UpperAscii(toggle) == "YES"; }
bool IsNo(std::string_view toggle) { return UpperAscii(toggle) == "NO"; }

Status Int16Field(std::string_view text, const std::string& where, int16_t* value) {
  const WholeNumber n = ReadWholeNumber(text);
  if (!n.found) return Status::WithCode(kNotANumber, where + ": no number");
  if (n.value < std::numeric_limits<int16_t>::min() ||
      n.value > std::numeric_limits<int16_t>::max()) {
    return Status::WithCode(kNumberOutOfRange, where + ": number out of range");
  }
  *value = static_cast<int16_t>(n.value);
  return Status();
}

Status ParseConfig(const std::vector<std::string>& lines, WallConfig* parsed) {
  if (lines.size() < kConfigLines) return TooShort("fewer than nine lines");
  WallConfig config;
  if (Status s = NumberField(lines[0], 1, &config.reserved_number); !s.ok()) return s;
  config.sysop_name = UpperAscii(lines[1]);
  config.bbs_name = UpperAscii(lines[2]);
  config.ask_toggle = UpperAscii(lines[3]);
  config.log_toggle = UpperAscii(lines[4]);
  config.old_format_toggle = UpperAscii(lines[5]);
  config.anonymous_toggle = UpperAscii(lines[6]);
  if (Status s = NumberField(lines[7], 8, &config.sysop_level); !s.ok()) return s;
  if (Status s = ParseColorLine(lines[8], config); !s.ok()) return s;
  *parsed = std::move(config);
  return Status();
}

Status ReadConfigFile(const files::DataDir& files, WallConfig* config) {
  std::vector<std::string> lines;
  if (Status s = files.ReadLines(kConfigFileName, &lines); !s.ok()) return s;
  return ParseConfig(lines, config);
}

std::vector<std::string> ConfigLines(const WallConfig& v) {
  return {NumberItem(v.reserved_number),
          v.sysop_name,
          v.bbs_name,
          v.ask_toggle,
          v.log_toggle,
          v.old_format_toggle,
          v.anonymous_toggle,
          NumberItem(v.sysop_level),
          NumberItem(v.line_color.value) + "," + NumberItem(v.name_color.value) + "," +
              NumberItem(v.message_color.value) + "," + NumberItem(v.question_color.value) + "," +
              v.input_prompt};
}

void LoadConfig(WallSession& s) {
  s.error_context = kConfigContext;
  // Read without the file's lock: Graffito.cfg is only ever replaced whole
  // (SaveConfig), so the reader finds one version or the other whole, and
  // a start takes no lock file it does not need.
  Guarded(s, [&] {
    std::vector<std::string> lines;
    if (Status read = s.files.ReadReplacedLines(kConfigFileName, &lines); !read.ok()) return read;
    return ParseConfig(lines, &s.config);
  });
}

void SaveConfig(WallSession& s, const WallConfig& values) {
  // The rewrite tells the files' observer (the web copy: the wall's
  // colours may be new).
  Guarded(s, [&] { return s.files.WriteLines(kConfigFileName, ConfigLines(values)); });
}

}  // namespace graffito::wall
