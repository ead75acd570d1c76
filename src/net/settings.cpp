// Reading the [network] section of Graffito.net, one check per key.
#include "net/settings.h"

#include <algorithm>
#include <optional>

#include "files/datafile.h"
#include "files/mail_file.h"
#include "system/event_log.h"
#include "text/text.h"

namespace graffito::net {

namespace {

namespace fs = std::filesystem;

// The wall holds ten entries: a larger cap would be no cap.
constexpr int kMaxPerBoard = 10;

bool PrintableAscii(std::string_view s, bool blanks_allowed) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126 || (!blanks_allowed && b == ' ')) return false;
  }
  return true;
}

std::optional<bool> YesNo(std::string_view v) {
  const std::string l = LowerAscii(v);
  if (l == "yes") return true;
  if (l == "no") return false;
  return std::nullopt;
}

// Checks and stores one [network] key: success, or the mistake.
Status NetworkKey(NetSettings& s, const fs::path& data_dir, const std::string& key,
                  std::string_view v) {
  if (key == "address" || key == "uplink") {
    const auto a = ParseAddress(v);
    if (!a)
      return Status::InvalidArgument("\"" + std::string(v) +
                                     "\" is not an FTN address (ZONE:NET/NODE[.POINT])");
    (key == "address" ? s.address : s.uplink) = *a;
  } else if (key == "password") {
    if (v.empty() || v.size() > 8 || !PrintableAscii(v, false)) {
      return Status::InvalidArgument(
          "a packet password is 1 to 8 printable ASCII characters without blanks");
    }
    s.password = std::string(v);
  } else if (key == "area") {
    if (v.empty() || v.size() > kMaxAreaTag || !PrintableAscii(v, false)) {
      return Status::InvalidArgument("an area tag is 1 to " + std::to_string(kMaxAreaTag) +
                                     " printable ASCII characters without blanks");
    }
    s.area = std::string(v);
  } else if (key == "bbs_name") {
    if (v.empty() || v.size() > kMaxBbsName || !PrintableAscii(v, true)) {
      return Status::InvalidArgument("a BBS name is 1 to " + std::to_string(kMaxBbsName) +
                                     " printable ASCII characters");
    }
    s.bbs_name = std::string(v);
  } else if (key == "send_dir" || key == "receive_dir") {
    if (v.empty()) return Status::InvalidArgument("a directory is needed");
    (key == "send_dir" ? s.send_dir : s.receive_dir) = files::SettingsDirectory(data_dir, v);
  } else if (key == "export" || key == "import") {
    const auto b = YesNo(v);
    if (!b) return Status::InvalidArgument("\"" + std::string(v) + "\" is neither yes nor no");
    (key == "export" ? s.export_posts : s.import_entries) = *b;
  } else if (key == "block_boards" || key == "block_authors") {
    if (!PrintableAscii(v, true))
      return Status::InvalidArgument("names are printable ASCII characters");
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
    if (!files::SettingsNumber(v, &n) || n < 1 || n > kMaxPerBoard) {
      return Status::InvalidArgument("\"" + std::string(v) + "\" is not a whole number from 1 to " +
                                     std::to_string(kMaxPerBoard));
    }
    s.max_entries_per_board = n;
  } else {
    return Status::InvalidArgument("not a key of [network]");
  }
  return {};
}

class NetworkSection final : public files::SettingsSection {
 public:
  explicit NetworkSection(fs::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::string_view Name() const override { return "network"; }
  // The moderation lists may be given on several lines.
  bool Repeatable(std::string_view key) const override {
    return key == "block_boards" || key == "block_authors";
  }
  Status Key(const std::string& key, std::string_view value) override {
    return NetworkKey(settings, data_dir_, key, value);
  }

  void End(files::SectionEnd& end) override {
    const NetSettings& s = settings;
    const auto line_of = [&](const std::string& key) {
      const auto it = end.Given().find(key);
      return it == end.Given().end() ? size_t{0} : it->second;
    };
    const auto required = [&](std::string_view key, bool needed) {
      if (needed && !end.Given().contains(std::string(key))) {
        end.Mistake(end.HeaderLine(), key, "missing from [network]");
      }
    };
    required("address", true);
    required("uplink", true);
    required("area", true);
    required("bbs_name", true);
    required("send_dir", s.export_posts);
    required("receive_dir", s.import_entries);
    if (!end.Bad() && s.address == s.uplink) {
      end.Mistake(line_of("uplink"), "uplink", "the same address as the door's own");
    }
    // The door would take its own packets for the network's
    // (also through a link: compared as the kernel resolves the names).
    if (!end.Bad() && !s.send_dir.empty() && files::SameDirectory(s.send_dir, s.receive_dir)) {
      end.Mistake(line_of("receive_dir"), "receive_dir", "the same directory as send_dir");
    }
  }

  NetSettings settings;

 private:
  fs::path data_dir_;
};

}  // namespace

LoadedSettings NetSettingsOf(const files::SettingsFile& file, const fs::path& data_dir,
                             std::span<files::SettingsSection* const> others) {
  NetworkSection network(data_dir);
  std::vector<files::SettingsSection*> sections{&network};
  sections.insert(sections.end(), others.begin(), others.end());
  LoadedSettings loaded;
  loaded.found = file.found;
  loaded.file = file.file;
  loaded.errors = files::ReadSettings(file, sections);
  loaded.settings = std::move(network.settings);
  loaded.settings.network = network.on;
  return loaded;
}

LoadedSettings ParseNetSettings(std::string_view bytes, const fs::path& file,
                                const fs::path& data_dir,
                                std::span<files::SettingsSection* const> others) {
  return NetSettingsOf(files::SettingsFileOf(bytes, file), data_dir, others);
}

LoadedSettings LoadNetSettings(const fs::path& data_dir) {
  return LoadNetSettings(files::DataDir(data_dir));
}

LoadedSettings LoadNetSettings(const files::DataDir& dir) {
  return NetSettingsOf(files::LoadSettingsFile(dir), dir.Path());
}

void ReportSettingsErrors(const LoadedSettings& loaded, EventLog& log) {
  for (const Status& e : loaded.errors) log.Write(LogEvent::kStartupError, e.reason());
}

}  // namespace graffito::net
