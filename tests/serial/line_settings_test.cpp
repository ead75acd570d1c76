// Reading the sysop's line settings from the environment texts.
#include "serial/line_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace graffito {
namespace {

const std::string* Ptr(const std::optional<std::string>& v) { return v ? &*v : nullptr; }

TEST(LineSettings, PortValues) {
  using K = LineTarget::Kind;
  struct Case {
    std::optional<std::string> value;
    K kind;
    int fd;
    std::string path;
    std::string port = "";
  };
  const Case cases[] = {
      {std::nullopt, K::kStdio, -1, ""},
      {"", K::kStdio, -1, ""},
      {"  ", K::kStdio, -1, ""},
      {"stdio", K::kStdio, -1, ""},
      {"STDIO", K::kStdio, -1, ""},
      {"fd:5", K::kDescriptor, 5, ""},
      {"FD: 12 ", K::kDescriptor, 12, ""},
      {"fd:0", K::kDescriptor, 0, ""},
      {"fd:", K::kInvalid, -1, "fd:"},
      {"fd:-1", K::kInvalid, -1, "fd:-1"},
      {"fd:3x", K::kInvalid, -1, "fd:3x"},
      {"fd:99999999999", K::kInvalid, -1, "fd:99999999999"},
      {"/dev/ttyS0", K::kDevice, -1, "/dev/ttyS0"},
      {" /dev/pts/4 ", K::kDevice, -1, "/dev/pts/4"},
      {"tcp:127.0.0.1:2323", K::kConnect, -1, "127.0.0.1", "2323"},
      {"TCP:bbs.example.org:0023", K::kConnect, -1, "bbs.example.org", "23"},
      {"tcp:[::1]:65535", K::kConnect, -1, "::1", "65535"},
      {"tcp:localhost", K::kInvalid, -1, "tcp:localhost"},
      {"tcp::23", K::kInvalid, -1, "tcp::23"},
      {"tcp:host:0", K::kInvalid, -1, "tcp:host:0"},
      {"tcp:host:65536", K::kInvalid, -1, "tcp:host:65536"},
      {"tcp:host:23x", K::kInvalid, -1, "tcp:host:23x"},
      {"tcp:host:-23", K::kInvalid, -1, "tcp:host:-23"},
      {"unix:/opt/wwiv/e/1/temp/wwivexec.sock", K::kUnixSocket, -1,
       "/opt/wwiv/e/1/temp/wwivexec.sock"},
      {" UNIX:node 1/door.sock ", K::kUnixSocket, -1, "node 1/door.sock"},
      {"unix:", K::kInvalid, -1, "unix:"},
  };
  for (const auto& c : cases) {
    const LineTarget t = ParseLineTarget(Ptr(c.value));
    const std::string shown = c.value ? "'" + *c.value + "'" : "unset";
    EXPECT_EQ(t.kind, c.kind) << shown;
    EXPECT_EQ(t.descriptor, c.fd) << shown;
    EXPECT_EQ(t.path, c.path) << shown;
    EXPECT_EQ(t.port, c.port) << shown;
  }
  EXPECT_EQ(PortVariable(2), "GRAFFITO_COM2");
}

TEST(LineSettings, TelnetModeAndSendTimeout) {
  const std::string decoded = "Decoded", raw = "raw", other = "maybe", server = " SERVER";
  EXPECT_EQ(ParseTelnetMode(nullptr), TelnetMode::kRaw);
  EXPECT_EQ(ParseTelnetMode(&raw), TelnetMode::kRaw);
  EXPECT_EQ(ParseTelnetMode(&other), TelnetMode::kRaw);
  EXPECT_EQ(ParseTelnetMode(&decoded), TelnetMode::kDecoded);
  EXPECT_EQ(ParseTelnetMode(&server), TelnetMode::kServer);

  struct CharsetCase {
    std::optional<std::string> value;
    LineCharset want;
  };
  const CharsetCase charsets[] = {
      {std::nullopt, LineCharset::kCp437}, {"cp437", LineCharset::kCp437},
      {"UTF8", LineCharset::kUtf8},        {" utf-8 ", LineCharset::kUtf8},
      {"Auto", LineCharset::kAuto},        {"latin1", LineCharset::kCp437},
  };
  for (const auto& c : charsets) {
    EXPECT_EQ(ParseCharset(Ptr(c.value)), c.want) << (c.value ? *c.value : "unset");
  }

  struct Case {
    std::optional<std::string> value;
    std::chrono::milliseconds want;
  };
  const Case cases[] = {
      {std::nullopt, kDefaultSendTimeout},
      {"5", std::chrono::milliseconds(5000)},
      {"0.25", std::chrono::milliseconds(250)},
      {" 2.5 ", std::chrono::milliseconds(2500)},
      {"0", kDefaultSendTimeout},
      {"-3", kDefaultSendTimeout},
      {"10s", kDefaultSendTimeout},
      {"1e9", kDefaultSendTimeout},
      {"nan", kDefaultSendTimeout},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSendTimeout(Ptr(c.value)), c.want) << (c.value ? *c.value : "unset");
  }
}

}  // namespace
}  // namespace graffito
