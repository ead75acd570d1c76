// The telnet layer: commands stripped and answered, Enter made one CR,
// 0xFF doubled or not on the way out, whatever way the bytes are split, and
// a server's opening negotiation.
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace graffito {
namespace {

// Telnet bytes, spelled out so the cases read like the wire.
#define IAC "\xff"
#define DONT "\xfe"
#define DO "\xfd"
#define WONT "\xfc"
#define WILL "\xfb"
#define SB "\xfa"
#define SE "\xf0"

struct Case {
  const char* name;
  std::string wire;
  std::string data;
  std::string replies;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string Bytes(const char* s, size_t n) { return std::string(s, n); }
#define B(lit) Bytes(lit, sizeof(lit) - 1)

const Case kCases[] = {
    {"plain text", B("hello"), B("hello"), ""},
    {"escaped 0xFF is data", B("a" IAC IAC "b"),
     B("a\xff"
       "b"),
     ""},
    {"DO ECHO is accepted", B(IAC DO "\x01"), "", B(IAC WILL "\x01")},
    {"a repeated request is answered once", B(IAC DO "\x01" IAC DO "\x01"), "", B(IAC WILL "\x01")},
    {"DO SGA and WILL SGA are accepted", B(IAC DO "\x03" IAC WILL "\x03"), "",
     B(IAC WILL "\x03" IAC DO "\x03")},
    {"binary both ways is accepted", B(IAC DO "\x00" IAC WILL "\x00"), "",
     B(IAC WILL "\x00" IAC DO "\x00")},
    {"the caller's echo is refused", B(IAC WILL "\x01"), "", B(IAC DONT "\x01")},
    {"window size is refused",
     B("x" IAC WILL "\x1f"
       "y"),
     B("xy"), B(IAC DONT "\x1f")},
    {"terminal type is refused", B(IAC DO "\x18"), "", B(IAC WONT "\x18")},
    {"refusals of what is off need no answer",
     B(IAC WONT "\x1f" IAC DONT "\x18"
                "z"),
     B("z"), ""},
    {"subnegotiation is stripped", B("a" IAC SB "\x1f\x00\x50\x00\x18" IAC SE "b"), B("ab"), ""},
    {"an escaped 0xFF inside a subnegotiation", B(IAC SB "\x18\x00" IAC IAC "x" IAC SE "c"), B("c"),
     ""},
    {"bare commands are stripped",
     B("1" IAC "\xf1"
       "2" IAC "\xf6"
       "3" IAC "\xf9"
       "4"),
     B("1234"), ""},
    {"CR LF and CR NUL become CR", B("x\r\ny\r\0z\r"), B("x\ry\rz\r"), ""},
    {"only the byte right after CR goes", B("\r\r\n\n\0"), B("\r\r\n\0"), ""},
    {"a command between CR and LF",
     B("\r" IAC "\xf1"
       "\n"),
     B("\r"), ""},
    {"a compression marker does not eat what follows",
     B("a" IAC SB "\x56" IAC SE "hello" IAC DO "\x01"), B("ahello"), B(IAC WILL "\x01")},
};

class TelnetReceive : public ::testing::TestWithParam<Case> {};

TEST_P(TelnetReceive, SameResultWhereverTheBytesAreSplit) {
  const Case& c = GetParam();
  for (size_t cut = 0; cut <= c.wire.size(); ++cut) {
    TelnetCodec codec(TelnetMode::kRaw);
    std::string data, replies;
    codec.Receive(std::string_view(c.wire).substr(0, cut), data, replies);
    codec.Receive(std::string_view(c.wire).substr(cut), data, replies);
    EXPECT_EQ(data, c.data) << "cut at " << cut;
    EXPECT_EQ(replies, c.replies) << "cut at " << cut;
  }
  TelnetCodec codec(TelnetMode::kRaw);
  std::string data, replies;
  for (char b : c.wire) codec.Receive(std::string_view(&b, 1), data, replies);
  EXPECT_EQ(data, c.data) << "byte by byte";
  EXPECT_EQ(replies, c.replies) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetReceive, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return n;
                         });

TEST(TelnetEncode, DoublesIacOnlyForRawTelnet) {
  const std::string text =
      B("a\xff"
        "b\r\n\xff");
  std::string raw, decoded;
  TelnetCodec(TelnetMode::kRaw).Encode(text, raw);
  TelnetCodec(TelnetMode::kDecoded).Encode(text, decoded);
  EXPECT_EQ(raw, B("a\xff\xff"
                   "b\r\n\xff\xff"));
  EXPECT_EQ(decoded, text);
  std::string server;
  TelnetCodec(TelnetMode::kServer).Encode(text, server);
  EXPECT_EQ(server, raw);
}

TEST(TelnetServer, OpensTheNegotiationAndTakesTheAnswersQuietly) {
  const std::string opening =
      B(IAC WILL "\x01" IAC WILL "\x03" IAC DO "\x03" IAC WILL "\x00" IAC DO "\x00");
  for (const TelnetMode mode : {TelnetMode::kRaw, TelnetMode::kDecoded}) {
    TelnetCodec codec(mode);
    std::string wire;
    codec.Open(wire);
    EXPECT_EQ(wire, "") << "only a server opens";
  }
  TelnetCodec codec(TelnetMode::kServer);
  std::string wire;
  codec.Open(wire);
  EXPECT_EQ(wire, opening);
  // A client that agrees to everything is not answered again; one that
  // refuses binary input is not asked twice; its data flows meanwhile.
  std::string data, replies;
  codec.Receive(B(IAC DO "\x01" IAC DO "\x03" IAC WILL "\x03"
                         "hi" IAC DO "\x00" IAC WONT "\x00"),
                data, replies);
  EXPECT_EQ(data, "hi");
  EXPECT_EQ(replies, "");
  // Asked again later for what it already does, it stays quiet too.
  codec.Receive(B(IAC DO "\x01"), data, replies);
  EXPECT_EQ(replies, "");
}

}  // namespace
}  // namespace graffito
