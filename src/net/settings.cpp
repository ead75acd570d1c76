// Reading Graffito.net with inih, one check per key.
#include "net/settings.h"

#include <ini.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>

#include "files/datafile.h"
#include "files/mail_file.h"
#include "system/event_log.h"
#include "text/text.h"

namespace graffito::net {

namespace {

namespace fs = std::filesystem;

// inih reads at most this many bytes of a line (its INI_MAX_LINE less the NUL).
constexpr size_t kMaxLine = 199;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The wall holds ten entries: a larger cap would be no cap.
constexpr int kMaxPerBoard = 10;

// The keys that may be given on several lines, each adding to the last.
bool RepeatableKey(std::string_view section, std::string_view key) {
  return section == "network" && (key == "block_boards" || key == "block_authors");
}

bool PrintableAscii(std::string_view s, bool blanks_allowed) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126 || (!blanks_allowed && b == ' ')) return false;
  }
  return true;
}

// The state of one parse: the lines fed to inih, the line being read, what
// each section has given so far and the mistakes found.
struct Parse {
  std::vector<std::string> lines;
  size_t next = 0;
  std::string file;
  fs::path data_dir;
  NetSettings s;
  std::vector<std::string> errors;
  bool network_seen = false, web_seen = false;
  bool network_bad = false, web_bad = false;
  size_t network_line = 0, web_line = 0;
  std::map<std::string, size_t> given;  // "section.key" -> line
  std::vector<std::string> section_of;  // the section each line lies in

  // A mistake on a line switches its section off.
  void SectionBad(size_t line) {
    const std::string& section = section_of[line - 1];
    if (section == "network") network_bad = true;
    if (section == "web") web_bad = true;
  }

  void Error(size_t line, std::string_view key, std::string_view what) {
    std::string e = file + " line " + std::to_string(line) + ": ";
    if (!key.empty()) e += "key \"" + std::string(key) + "\": ";
    errors.push_back(e + std::string(what));
  }
};

// inih's line source: one line of the file per call, without its line end
// (the lines are already cut, and inih needs none). A line longer than inih
// reads is reported here and handed on as a comment.
char* NextLine(char* buffer, int size, void* stream) {
  auto& p = *static_cast<Parse*>(stream);
  if (p.next >= p.lines.size()) return nullptr;
  const std::string& line = p.lines[p.next++];
  std::string_view text = line;
  if (line.size() > kMaxLine || static_cast<int>(line.size()) + 1 > size) {
    p.Error(p.next, "", "longer than " + std::to_string(kMaxLine) + " characters");
    p.SectionBad(p.next);
    text = ";";
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return buffer;
}

std::optional<bool> YesNo(std::string_view v) {
  const std::string l = LowerAscii(v);
  if (l == "yes") return true;
  if (l == "no") return false;
  return std::nullopt;
}

fs::path Directory(const Parse& p, std::string_view v) {
  const fs::path path(v);
  return path.is_absolute() ? path : p.data_dir / path;
}

// Checks and stores one [network] key; the mistake's text, or empty.
std::string NetworkKey(Parse& p, const std::string& key, std::string_view v) {
  NetSettings& s = p.s;
  if (key == "address" || key == "uplink") {
    const auto a = ParseAddress(v);
    if (!a) return "\"" + std::string(v) + "\" is not an FTN address (ZONE:NET/NODE[.POINT])";
    (key == "address" ? s.address : s.uplink) = *a;
  } else if (key == "password") {
    if (v.empty() || v.size() > 8 || !PrintableAscii(v, false)) {
      return "a packet password is 1 to 8 printable ASCII characters without blanks";
    }
    s.password = std::string(v);
  } else if (key == "area") {
    if (v.empty() || v.size() > kMaxAreaTag || !PrintableAscii(v, false)) {
      return "an area tag is 1 to " + std::to_string(kMaxAreaTag) +
             " printable ASCII characters without blanks";
    }
    s.area = std::string(v);
  } else if (key == "bbs_name") {
    if (v.empty() || v.size() > kMaxBbsName || !PrintableAscii(v, true)) {
      return "a BBS name is 1 to " + std::to_string(kMaxBbsName) + " printable ASCII characters";
    }
    s.bbs_name = std::string(v);
  } else if (key == "send_dir" || key == "receive_dir") {
    if (v.empty()) return "a directory is needed";
    (key == "send_dir" ? s.send_dir : s.receive_dir) = Directory(p, v);
  } else if (key == "export" || key == "import") {
    const auto b = YesNo(v);
    if (!b) return "\"" + std::string(v) + "\" is neither yes nor no";
    (key == "export" ? s.export_posts : s.import_entries) = *b;
  } else if (key == "block_boards" || key == "block_authors") {
    if (!PrintableAscii(v, true)) return "names are printable ASCII characters";
    std::vector<std::string>& names = key == "block_boards" ? s.blocked_boards : s.blocked_authors;
    for (size_t from = 0; from <= v.size();) {
      const size_t comma = std::min(v.find(',', from), v.size());
      const std::string_view name = v.substr(from, comma - from);
      const size_t first = name.find_first_not_of(' ');
      if (first != std::string_view::npos) {
        names.emplace_back(name.substr(first, name.find_last_not_of(' ') - first + 1));
      }
      from = comma + 1;
    }
  } else if (key == "max_per_board") {
    int n = 0;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || n < 1 || n > kMaxPerBoard) {
      return "\"" + std::string(v) + "\" is not a whole number from 1 to " +
             std::to_string(kMaxPerBoard);
    }
    s.max_entries_per_board = n;
  } else {
    return "not a key of [network]";
  }
  return {};
}

// HOST or HOST:PORT as a telnet:// link takes them: a host name or IPv4
// address (letters, digits, "-" and "."), or an IPv6 address in brackets,
// and a port from 1 to 65535.
bool IsTelnetAddress(std::string_view v) {
  std::string_view host = v;
  std::string_view port;
  if (v.starts_with("[")) {
    const size_t close = v.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = v.substr(1, close - 1);
    if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
    if (close + 1 < v.size()) {
      if (v[close + 1] != ':') return false;
      port = v.substr(close + 2);
      if (port.empty()) return false;
    }
  } else {
    const size_t colon = v.find(':');
    if (colon != std::string_view::npos) {
      host = v.substr(0, colon);
      port = v.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() ||
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-.") != std::string_view::npos) {
      return false;
    }
  }
  if (port.empty()) return true;
  int n = 0;
  const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  return ec == std::errc() && ptr == port.data() + port.size() && n >= 1 && n <= 65535;
}

std::string WebKey(Parse& p, const std::string& key, std::string_view v) {
  if (key == "dir") {
    if (v.empty()) return "a directory is needed";
    p.s.web_dir = Directory(p, v);
  } else if (key == "refresh") {
    int n = -1;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || n < 0 ||
        n > kMaxWebRefresh) {
      return "\"" + std::string(v) + "\" is not a whole number of seconds from 0 to " +
             std::to_string(kMaxWebRefresh);
    }
    p.s.web_refresh = n;
  } else if (key == "telnet") {
    if (!IsTelnetAddress(v)) {
      return "\"" + std::string(v) +
             "\" is not a host name or address with an optional :port (bbs.example.org:2323)";
    }
    p.s.web_telnet = std::string(v);
  } else {
    return "not a key of [web]";
  }
  return {};
}

int OnValue(void* user, const char* section_raw, const char* name_raw, const char* value) {
  auto& p = *static_cast<Parse*>(user);
  const size_t line = p.next;
  const std::string section = LowerAscii(section_raw);
  const std::string key = LowerAscii(name_raw);
  if (section != "network" && section != "web") {
    if (section.empty()) {
      p.Error(line, key, "outside any section ([network] or [web])");
    } else if (p.given.emplace("[" + section + "]", line).second) {
      p.Error(line, "", "[" + std::string(section_raw) + "] is not a section of this file");
    }
    return 1;
  }
  const bool network = section == "network";
  auto [it, fresh] = p.given.emplace(section + "." + key, line);
  std::string wrong;
  if (!fresh && !RepeatableKey(section, key)) {
    wrong = "given twice (first on line " + std::to_string(it->second) +
            "; an indented line continues the one before it)";
  } else {
    wrong = network ? NetworkKey(p, key, value) : WebKey(p, key, value);
  }
  if (!wrong.empty()) {
    p.Error(line, name_raw, wrong);
    (network ? p.network_bad : p.web_bad) = true;
  }
  return 1;
}

// Notes the line of each section header and the section of every line,
// which inih does not report.
void FindSections(Parse& p) {
  std::string current;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    std::string_view l = p.lines[i];
    const size_t first = l.find_first_not_of(" \t");
    const size_t close = l.find(']');
    if (first == std::string_view::npos || l[first] != '[' || close == std::string_view::npos) {
      p.section_of.push_back(current);
      continue;
    }
    const std::string name = LowerAscii(l.substr(first + 1, close - first - 1));
    current = name;
    p.section_of.push_back(current);
    if (name == "network" && !p.network_seen) {
      p.network_seen = true;
      p.network_line = i + 1;
    } else if (name == "web" && !p.web_seen) {
      p.web_seen = true;
      p.web_line = i + 1;
    }
  }
}

// The settings of the file's lines, however they were read.
LoadedSettings ParseLines(std::vector<std::string> lines, const fs::path& file,
                          const fs::path& data_dir) {
  Parse p;
  p.lines = std::move(lines);
  // A UTF-8 byte-order mark before the first line, as some editors save
  // one, is not part of it (inih skips it too).
  if (!p.lines.empty() && p.lines[0].starts_with(kByteOrderMark)) {
    p.lines[0].erase(0, kByteOrderMark.size());
  }
  p.file = file.string();
  p.data_dir = data_dir;
  FindSections(p);
  const int bad_line = ini_parse_stream(NextLine, &p, OnValue, &p);
  if (bad_line > 0) {
    p.Error(static_cast<size_t>(bad_line), "", "not a [section] line nor a key = value line");
    if (static_cast<size_t>(bad_line) <= p.lines.size())
      p.SectionBad(static_cast<size_t>(bad_line));
  } else if (bad_line < 0) {
    p.errors.push_back(p.file + ": could not be read");
    p.network_bad = p.web_bad = true;
  }
  NetSettings& s = p.s;
  if (p.network_seen) {
    const auto required = [&](std::string_view key, bool needed) {
      if (needed && !p.given.contains("network." + std::string(key))) {
        p.Error(p.network_line, key, "missing from [network]");
        p.network_bad = true;
      }
    };
    required("address", true);
    required("uplink", true);
    required("area", true);
    required("bbs_name", true);
    required("send_dir", s.export_posts);
    required("receive_dir", s.import_entries);
    if (!p.network_bad && s.address == s.uplink) {
      p.Error(p.given["network.uplink"], "uplink", "the same address as the door's own");
      p.network_bad = true;
    }
    // The door would take its own packets for the network's.
    // (also through a link: compared as the kernel resolves the names).
    if (!p.network_bad && !s.send_dir.empty() && files::SameDirectory(s.send_dir, s.receive_dir)) {
      p.Error(p.given["network.receive_dir"], "receive_dir", "the same directory as send_dir");
      p.network_bad = true;
    }
    s.network = !p.network_bad;
  }
  s.web = p.web_seen && !p.web_bad;
  LoadedSettings loaded;
  loaded.found = true;
  loaded.file = file;
  loaded.settings = std::move(s);
  loaded.errors = std::move(p.errors);
  return loaded;
}

}  // namespace

LoadedSettings ParseNetSettings(std::string_view bytes, const fs::path& file,
                                const fs::path& data_dir) {
  return ParseLines(SplitLines(bytes, EndOfFileMark::kFinal), file, data_dir);
}

LoadedSettings LoadNetSettings(const fs::path& data_dir) {
  return LoadNetSettings(files::DataDir(data_dir));
}

LoadedSettings LoadNetSettings(const files::DataDir& dir) {
  const fs::path& data_dir = dir.Path();
  const fs::path file = dir.Locate(kNetSettingsFileName);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) {
    LoadedSettings none;
    none.file = file;
    return none;
  }
  try {
    return ParseLines(dir.ReadLines(file.filename().string()), file, data_dir);
  } catch (const Status& f) {
    LoadedSettings bad;
    bad.found = true;
    bad.file = file;
    bad.errors.push_back(file.string() + ": cannot be read (" + f.reason() + ")");
    return bad;
  }
}

void ReportSettingsErrors(const LoadedSettings& loaded, EventLog& log) {
  for (const std::string& e : loaded.errors) log.Write(LogEvent::kStartupError, e);
}

}  // namespace graffito::net
