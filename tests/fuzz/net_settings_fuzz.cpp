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
#include "web/web_settings.h"

namespace {

using graffito::net::FormatAddress;
using graffito::net::LoadedSettings;
using graffito::net::NetSettings;
using graffito::web::WebFileSettings;

constexpr std::string_view kFile = "G.net";
constexpr std::string_view kMark = "\xEF\xBB\xBF";
constexpr size_t kMaxLine = 199;

// What the door takes from one file, as it reads it: the network's
// settings with the mistakes of the whole file, and the web copies'.
struct Door {
  LoadedSettings net;
  WebFileSettings web;
};

Door Read(std::string_view bytes) {
  graffito::web::WebSection web("/d");
  graffito::files::SettingsSection* const others[] = {&web};
  Door d;
  d.net = graffito::net::ParseNetSettings(bytes, kFile, "/d", others);
  d.web = web.Settings();
  return d;
}

// The same sections on, and the same values in each section that is on (a
// section switched off may have kept some of its values).
bool SameSettings(const Door& door_a, const Door& door_b) {
  const NetSettings& a = door_a.net.settings;
  const NetSettings& b = door_b.net.settings;
  const WebFileSettings& wa = door_a.web;
  const WebFileSettings& wb = door_b.web;
  if (a.network != b.network || wa.web != wb.web) return false;
  const bool network =
      !a.network || (a.address == b.address && a.uplink == b.uplink && a.password == b.password &&
                     a.area == b.area && a.bbs_name == b.bbs_name && a.send_dir == b.send_dir &&
                     a.receive_dir == b.receive_dir && a.export_posts == b.export_posts &&
                     a.import_entries == b.import_entries && a.blocked_boards == b.blocked_boards &&
                     a.blocked_authors == b.blocked_authors &&
                     a.max_entries_per_board == b.max_entries_per_board);
  const bool web = !wa.web || (wa.dir == wb.dir && wa.refresh == wb.refresh);
  return network && web;
}

// Every mistake is an invalid argument "G.net line N: ..." with N a line
// of the file, or the one form for a file that cannot be read at all.
void CheckErrors(const LoadedSettings& l, size_t lines) {
  for (const graffito::Status& failure : l.errors) {
    const std::string& e = failure.reason();
    if (e == std::string(kFile) + ": could not be read") continue;
    FUZZ_CHECK(failure.IsInvalidArgument());
    const std::string lead = std::string(kFile) + " line ";
    FUZZ_CHECK(e.starts_with(lead));
    size_t n = 0, i = lead.size();
    for (; i < e.size() && e[i] >= '0' && e[i] <= '9'; ++i) n = n * 10 + (e[i] - '0');
    FUZZ_CHECK(i > lead.size() && e.compare(i, 2, ": ") == 0);
    FUZZ_CHECK(n >= 1 && n <= std::max<size_t>(lines, 1));
  }
}

std::vector<std::string> Reasons(const LoadedSettings& l) {
  std::vector<std::string> reasons;
  for (const graffito::Status& e : l.errors) reasons.push_back(e.reason());
  return reasons;
}

// A section switched on holds every value it needs, each within its rules.
void CheckOn(const NetSettings& s, const WebFileSettings& w) {
  if (s.network) {
    FUZZ_CHECK(!(s.address == s.uplink));
    FUZZ_CHECK(!s.area.empty() && s.area.size() <= graffito::net::kMaxAreaTag);
    FUZZ_CHECK(!s.bbs_name.empty() && s.bbs_name.size() <= graffito::net::kMaxBbsName);
    FUZZ_CHECK(s.password.size() <= 8);
    FUZZ_CHECK(!s.export_posts || !s.send_dir.empty());
    FUZZ_CHECK(!s.import_entries || !s.receive_dir.empty());
    FUZZ_CHECK(s.max_entries_per_board >= 1);
  }
  if (w.web) FUZZ_CHECK(w.refresh >= 0 && w.refresh <= graffito::web::kMaxWebRefresh);
}

std::string YesNo(bool b) { return b ? "yes" : "no"; }

// The settings as a file that says each of them.
std::vector<std::string> Written(const NetSettings& s, const WebFileSettings& w) {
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
  if (w.web) {
    lines.push_back("[web]");
    if (!w.dir.empty()) lines.push_back("dir = " + w.dir.string());
    lines.push_back("refresh = " + std::to_string(w.refresh));
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Door d = Read(bytes);
  const LoadedSettings& l = d.net;
  FUZZ_CHECK(l.found);
  const size_t lines = graffito::SplitLines(bytes, graffito::EndOfFileMark::kFinal).size();
  CheckErrors(l, lines);
  CheckOn(l.settings, d.web);

  if (!bytes.starts_with(kMark)) {
    const Door marked = Read(std::string(kMark) + std::string(bytes));
    FUZZ_CHECK(SameSettings(marked, d));
    FUZZ_CHECK(Reasons(marked.net) == Reasons(l));
  }

  if (!l.settings.network && !d.web.web) return 0;
  const std::vector<std::string> written = Written(l.settings, d.web);
  std::string file;
  for (const std::string& w : written) {
    if (w.size() > kMaxLine) return 0;  // a directory made longer by the data directory's name
    file += w + "\n";
  }
  const Door back = Read(file);
  FUZZ_CHECK(back.net.errors.empty());
  FUZZ_CHECK(SameSettings(back, d));
  return 0;
}
