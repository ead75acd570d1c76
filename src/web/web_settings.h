// The [web] section of Graffito.net, where the web copies of the wall go
// and how their page reads: what each key holds. The file itself is read
// by files/settings_file.h, beside the readers of its other sections.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "files/settings_file.h"

namespace graffito::web {

inline constexpr int kMaxWebRefresh = 86400;

struct WebFileSettings {
  // [web] is there and without mistakes.
  bool web = false;
  std::filesystem::path dir;  // empty when not given
  int refresh = 60;
  std::string telnet;  // HOST or HOST:PORT; empty when not given
};

// The reader of [web]: hand it to the read of the file with the other
// sections' readers; `Settings()` gives what it found.
class WebSection final : public files::SettingsSection {
 public:
  // Relative directories are taken from `data_dir`.
  explicit WebSection(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::string_view Name() const override { return "web"; }
  Status Key(const std::string& key, std::string_view value) override;

  // The settings read, `web` telling whether the section is on.
  WebFileSettings Settings() const;

 private:
  std::filesystem::path data_dir_;
  WebFileSettings settings_;
};

// Graffito.net of the data directory read for its [web] section alone
// (the other sections' mistakes are the network wall's to report).
WebFileSettings LoadWebFileSettings(const std::filesystem::path& data_dir);

}  // namespace graffito::web
