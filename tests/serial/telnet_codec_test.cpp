// The telnet layer: commands stripped and answered, Enter made one CR,
// 0xFF doubled or not on the way out, whatever way the bytes are split, and
// a server's opening negotiation.
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Subnegotiations longer than the parser can hold: what follows the part it
// kept is still the peer's subnegotiation up to its IAC SE, never keys, and
// the commands and data after it are taken as usual.
TEST(TelnetReceive, OversizedSubnegotiationNeverBecomesData) {
  struct Long {
    const char* name;
    std::string wire;
    std::string data;
    std::string replies;
  };
  const std::string big(17000, 'z');
  const Long cases[] = {
      {"the tail and a Q after it are dropped", B("a" IAC SB "\x18") + big + B("Q" IAC SE "b"),
       "ab", ""},
      {"an escaped 0xFF in the tail", B(IAC SB "\x18") + big + B(IAC IAC "Q" IAC SE "c"), "c", ""},
      {"a command after it is answered",
       B(IAC SB "\x1f") + big +
           B(IAC SE IAC DO "\x01"
                           "d"),
       "d", B(IAC WILL "\x01")},
      {"a command in the tail ends it and is answered",
       B(IAC SB "\x18") + big +
           B(IAC DO "\x01"
                    "k"),
       "k", B(IAC WILL "\x01")},
      {"a subnegotiation begun in the tail ends it",
       B(IAC SB "\x18") + big + B(IAC SB "\x1f\x00" IAC SE "e"), "e", ""},
      {"one within the parser's own limit",
       B(IAC SB "\x18") + std::string(16000, 'z') + B(IAC SE "f"), "f", ""},
      {"two in a row", B(IAC SB "\x18") + big + B(IAC SE "g" IAC SB "\x18") + big + B(IAC SE "h"),
       "gh", ""},
  };
  for (const Long& c : cases) {
    // Whole, and cut at a few places around the parser's limit and the end.
    for (size_t cut : {size_t{0}, size_t{16386}, size_t{16390}, c.wire.size() - 3}) {
      cut = std::min(cut, c.wire.size());
      TelnetCodec codec(TelnetMode::kRaw);
      std::string data, replies;
      codec.Receive(std::string_view(c.wire).substr(0, cut), data, replies);
      codec.Receive(std::string_view(c.wire).substr(cut), data, replies);
      EXPECT_EQ(data, c.data) << c.name << ", cut at " << cut;
      EXPECT_EQ(replies, c.replies) << c.name << ", cut at " << cut;
    }
  }
}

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
