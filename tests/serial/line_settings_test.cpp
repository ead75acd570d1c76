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
  };
  for (const auto& c : cases) {
    const LineTarget t = ParseLineTarget(Ptr(c.value));
    const std::string shown = c.value ? "'" + *c.value + "'" : "unset";
    EXPECT_EQ(t.kind, c.kind) << shown;
    EXPECT_EQ(t.descriptor, c.fd) << shown;
    EXPECT_EQ(t.path, c.path) << shown;
  }
  EXPECT_EQ(PortVariable(2), "GRAFFITO_COM2");
}

TEST(LineSettings, TelnetOutputAndSendTimeout) {
  const std::string decoded = "Decoded", raw = "raw", other = "maybe";
  EXPECT_EQ(ParseTelnetOutput(nullptr), TelnetOutput::kRaw);
  EXPECT_EQ(ParseTelnetOutput(&raw), TelnetOutput::kRaw);
  EXPECT_EQ(ParseTelnetOutput(&other), TelnetOutput::kRaw);
  EXPECT_EQ(ParseTelnetOutput(&decoded), TelnetOutput::kDecoded);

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
