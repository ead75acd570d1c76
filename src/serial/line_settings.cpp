// Reading the line settings from their environment texts.
#include "serial/line_settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "text/text.h"

namespace graffito {
namespace {

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string PortVariable(int port) { return "GRAFFITO_COM" + std::to_string(port); }

LineTarget ParseLineTarget(const std::string* value) {
  LineTarget t;
  if (value == nullptr) return t;
  const std::string v = Trimmed(*value);
  const std::string lower = LowerAscii(v);
  if (v.empty() || lower == "stdio") return t;
  if (lower.rfind("fd:", 0) == 0) {
    const std::string digits = Trimmed(v.substr(3));
    char* end = nullptr;
    errno = 0;
    const long k = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, 10);
    if (k < 0 || k > INT_MAX || errno != 0 || end == nullptr || *end != '\0' ||
        !std::isdigit(static_cast<unsigned char>(digits[0]))) {
      t.kind = LineTarget::Kind::kInvalid;
      t.path = v;
      return t;
    }
    t.kind = LineTarget::Kind::kDescriptor;
    t.descriptor = static_cast<int>(k);
    return t;
  }
  if (lower.rfind("tcp:", 0) == 0) {
    // HOST:PORT, the port after the last colon; an IPv6 address in brackets.
    const std::string rest = v.substr(4);
    const size_t colon = rest.rfind(':');
    std::string host = colon == std::string::npos ? "" : rest.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    char* end = nullptr;
    errno = 0;
    const long number = port.empty() ? 0 : std::strtol(port.c_str(), &end, 10);
    const bool port_ok = !port.empty() && std::isdigit(static_cast<unsigned char>(port[0])) &&
                         errno == 0 && end != nullptr && *end == '\0' && number >= 1 &&
                         number <= 65535;
    if (host.empty() || host.find_first_of("[] \t") != std::string::npos || !port_ok) {
      t.kind = LineTarget::Kind::kInvalid;
      t.path = v;
      return t;
    }
    t.kind = LineTarget::Kind::kConnect;
    t.path = host;
    t.port = std::to_string(number);
    return t;
  }
  if (lower.rfind("unix:", 0) == 0) {
    t.path = v.substr(5);
    t.kind = t.path.empty() ? LineTarget::Kind::kInvalid : LineTarget::Kind::kUnixSocket;
    if (t.path.empty()) t.path = v;
    return t;
  }
  t.kind = LineTarget::Kind::kDevice;
  t.path = v;
  return t;
}

TelnetMode ParseTelnetMode(const std::string* value) {
  if (value == nullptr) return TelnetMode::kRaw;
  const std::string v = LowerAscii(Trimmed(*value));
  if (v == "decoded") return TelnetMode::kDecoded;
  if (v == "server") return TelnetMode::kServer;
  return TelnetMode::kRaw;
}

LineCharset ParseCharset(const std::string* value) {
  if (value == nullptr) return LineCharset::kCp437;
  const std::string v = LowerAscii(Trimmed(*value));
  if (v == "utf8" || v == "utf-8") return LineCharset::kUtf8;
  if (v == "auto") return LineCharset::kAuto;
  return LineCharset::kCp437;
}

std::chrono::milliseconds ParseSendTimeout(const std::string* value) {
  if (value == nullptr) return kDefaultSendTimeout;
  const std::string v = Trimmed(*value);
  char* end = nullptr;
  const double seconds = std::strtod(v.c_str(), &end);
  if (v.empty() || end == nullptr || *end != '\0' || !std::isfinite(seconds) || seconds < 0.05 ||
      seconds > 3600) {
    return kDefaultSendTimeout;
  }
  return std::chrono::milliseconds(static_cast<long long>(std::lround(seconds * 1000)));
}

}  // namespace graffito
