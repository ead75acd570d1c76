// Graffito.net on any text: the parse never fails, gives settings or
// mistakes that each name the file and a line of it, switches on only a
// section that holds what it needs, reads the same with a byte-order mark
// in front, and the settings it gives, written back as a file, read back
// as the same settings whenever every written line fits the line limit.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net/settings.h"
#include "text/text.h"

namespace {

using graffito::net::FormatAddress;
using graffito::net::LoadedSettings;
using graffito::net::NetSettings;
using graffito::net::ParseNetSettings;

constexpr std::string_view kFile = "G.net";
constexpr std::string_view kMark = "\xEF\xBB\xBF";
constexpr size_t kMaxLine = 199;

// The same sections on, and the same values in each section that is on (a
// section switched off may have kept some of its values).
bool SameSettings(const NetSettings& a, const NetSettings& b) {
  if (a.network != b.network || a.web != b.web) return false;
  const bool network =
      !a.network || (a.address == b.address && a.uplink == b.uplink && a.password == b.password &&
                     a.area == b.area && a.bbs_name == b.bbs_name && a.send_dir == b.send_dir &&
                     a.receive_dir == b.receive_dir && a.export_posts == b.export_posts &&
                     a.import_entries == b.import_entries && a.blocked_boards == b.blocked_boards &&
                     a.blocked_authors == b.blocked_authors &&
                     a.max_entries_per_board == b.max_entries_per_board);
  const bool web = !a.web || (a.web_dir == b.web_dir && a.web_refresh == b.web_refresh);
  return network && web;
}

// Every mistake is "G.net line N: ..." with N a line of the file, or the
// one form for a file that cannot be read at all.
void CheckErrors(const LoadedSettings& l, size_t lines) {
  for (const std::string& e : l.errors) {
    if (e == std::string(kFile) + ": could not be read") continue;
    const std::string lead = std::string(kFile) + " line ";
    FUZZ_CHECK(e.starts_with(lead));
    size_t n = 0, i = lead.size();
    for (; i < e.size() && e[i] >= '0' && e[i] <= '9'; ++i) n = n * 10 + (e[i] - '0');
    FUZZ_CHECK(i > lead.size() && e.compare(i, 2, ": ") == 0);
    FUZZ_CHECK(n >= 1 && n <= std::max<size_t>(lines, 1));
  }
}

// A section switched on holds every value it needs, each within its rules.
void CheckOn(const NetSettings& s) {
  if (s.network) {
    FUZZ_CHECK(!(s.address == s.uplink));
    FUZZ_CHECK(!s.area.empty() && s.area.size() <= graffito::net::kMaxAreaTag);
    FUZZ_CHECK(!s.bbs_name.empty() && s.bbs_name.size() <= graffito::net::kMaxBbsName);
    FUZZ_CHECK(s.password.size() <= 8);
    FUZZ_CHECK(!s.export_posts || !s.send_dir.empty());
    FUZZ_CHECK(!s.import_entries || !s.receive_dir.empty());
    FUZZ_CHECK(s.max_entries_per_board >= 1);
  }
  if (s.web) FUZZ_CHECK(s.web_refresh >= 0 && s.web_refresh <= graffito::net::kMaxWebRefresh);
}

std::string YesNo(bool b) { return b ? "yes" : "no"; }

// The settings as a file that says each of them.
std::vector<std::string> Written(const NetSettings& s) {
  std::vector<std::string> lines;
  if (s.network) {
    lines.push_back("[network]");
    lines.push_back("address = " + FormatAddress(s.address));
    lines.push_back("uplink = " + FormatAddress(s.uplink));
    if (!s.password.empty()) lines.push_back("password = " + s.password);
    lines.push_back("area = " + s.area);
    lines.push_back("bbs_name = " + s.bbs_name);
    if (!s.send_dir.empty()) lines.push_back("send_dir = " + s.send_dir.string());
    if (!s.receive_dir.empty()) lines.push_back("receive_dir = " + s.receive_dir.string());
    lines.push_back("export = " + YesNo(s.export_posts));
    lines.push_back("import = " + YesNo(s.import_entries));
    // One name a line: the key adds to what the lines before it gave.
    for (const std::string& n : s.blocked_boards) lines.push_back("block_boards = " + n);
    for (const std::string& n : s.blocked_authors) lines.push_back("block_authors = " + n);
    lines.push_back("max_per_board = " + std::to_string(s.max_entries_per_board));
  }
  if (s.web) {
    lines.push_back("[web]");
    if (!s.web_dir.empty()) lines.push_back("dir = " + s.web_dir.string());
    lines.push_back("refresh = " + std::to_string(s.web_refresh));
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const LoadedSettings l = ParseNetSettings(bytes, kFile, "/d");
  FUZZ_CHECK(l.found);
  const size_t lines = graffito::SplitLines(bytes, graffito::EndOfFileMark::kFinal).size();
  CheckErrors(l, lines);
  CheckOn(l.settings);

  if (!bytes.starts_with(kMark)) {
    const LoadedSettings marked =
        ParseNetSettings(std::string(kMark) + std::string(bytes), kFile, "/d");
    FUZZ_CHECK(SameSettings(marked.settings, l.settings));
    FUZZ_CHECK(marked.errors == l.errors);
  }

  if (!l.settings.network && !l.settings.web) return 0;
  const std::vector<std::string> written = Written(l.settings);
  std::string file;
  for (const std::string& w : written) {
    if (w.size() > kMaxLine) return 0;  // a directory made longer by the data directory's name
    file += w + "\n";
  }
  const LoadedSettings back = ParseNetSettings(file, kFile, "/d");
  FUZZ_CHECK(back.errors.empty());
  FUZZ_CHECK(SameSettings(back.settings, l.settings));
  return 0;
}
