// Reading the [web] section of Graffito.net, one check per key.
#include "web/web_settings.h"

namespace graffito::web {

namespace {

namespace fs = std::filesystem;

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
  return files::SettingsNumber(port, &n) && n >= 1 && n <= 65535;
}

}  // namespace

Status WebSection::Key(const std::string& key, std::string_view v) {
  if (key == "dir") {
    if (v.empty()) return Status::InvalidArgument("a directory is needed");
    settings_.dir = files::SettingsDirectory(data_dir_, v);
  } else if (key == "refresh") {
    int n = -1;
    if (!files::SettingsNumber(v, &n) || n < 0 || n > kMaxWebRefresh) {
      return Status::InvalidArgument("\"" + std::string(v) +
                                     "\" is not a whole number of seconds from 0 to " +
                                     std::to_string(kMaxWebRefresh));
    }
    settings_.refresh = n;
  } else if (key == "telnet") {
    if (!IsTelnetAddress(v)) {
      return Status::InvalidArgument(
          "\"" + std::string(v) +
          "\" is not a host name or address with an optional :port (bbs.example.org:2323)");
    }
    settings_.telnet = std::string(v);
  } else {
    return Status::InvalidArgument("not a key of [web]");
  }
  return {};
}

WebFileSettings WebSection::Settings() const {
  WebFileSettings s = settings_;
  s.web = on;
  return s;
}

WebFileSettings LoadWebFileSettings(const fs::path& data_dir) {
  WebSection web(data_dir);
  files::SettingsSection* const sections[] = {&web};
  (void)files::ReadSettings(files::LoadSettingsFile(data_dir), sections);
  return web.Settings();
}

}  // namespace graffito::web
