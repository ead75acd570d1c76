// FTN packets: what the writer makes reads back the same, a packet made by
// a real tosser's tool reads as it should, and damaged or hostile bytes
// are refused or bounded.
#include "net/packet.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "net/echomail.h"
#include "net_fixture.h"
#include "support/paths.h"

namespace graffito::net {
namespace {

namespace fs = std::filesystem;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;

std::vector<PackedMessage> ReadAll(PacketReader& r) {
  std::vector<PackedMessage> all;
  while (auto m = r.Next()) all.push_back(*m);
  return all;
}

TEST(Packet, WrittenPacketsReadBackTheSame) {
  PackedMessage a = IncomingMessage(Incoming{});
  PackedMessage b;
  b.orig_node = 7;
  b.attribute = 0x0101;
  b.cost = 3;
  b.date_time = "01 Jan 00  00:00:00";
  b.text = "netmail\r\x8Dsoft\r";
  struct Case {
    FtnAddress orig, dest;
    std::string password;
    std::vector<PackedMessage> messages;
  };
  const std::vector<Case> cases = {
      {{21, 1, 100, 7}, {21, 1, 100, 0}, "SECRET", {a}},
      {{21, 1, 100, 0}, {21, 1, 100, 7}, "", {a, b}},
      {{2, 5020, 1042, 0}, {2, 5020, 1, 0}, "12345678", {}},
      {{65535, 65535, 65535, 65535}, {1, 0, 0, 1}, "x", {b}},
  };
  for (const Case& c : cases) {
    PacketHeader h;
    h.orig = c.orig;
    h.dest = c.dest;
    h.time = {2026, 11, 24, 23, 59, 58};
    h.password = c.password;
    h.revision_major = 4;
    h.revision_minor = 6;
    const std::string bytes = WritePacket(h, c.messages);
    PacketReader r(bytes);
    ASSERT_EQ(r.Error(), "");
    EXPECT_EQ(r.Header(), h);
    EXPECT_EQ(ReadAll(r), c.messages);
    EXPECT_TRUE(r.Finished());
  }
}

TEST(Packet, HeaderFieldsSitWhereOtherSoftwareLooks) {
  PacketHeader h;
  h.orig = {21, 1, 100, 7};
  h.dest = {21, 1, 100, 0};
  const std::string b = WritePacketHeader(h);
  ASSERT_EQ(b.size(), 58u);
  const auto word = [&](size_t at) {
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
  };
  EXPECT_EQ(word(18), 2);       // packet type
  EXPECT_EQ(word(20), 0xFFFF);  // a point's net is in the auxiliary field
  EXPECT_EQ(word(38), 1);
  EXPECT_EQ(word(40), 0x0100);  // the capability word's byte-swapped copy
  EXPECT_EQ(word(44), 0x0001);
  EXPECT_EQ(word(46), 21);
  EXPECT_EQ(word(50), 7);
  EXPECT_EQ(word(34), 21);
}

TEST(Packet, PacketWrittenByCrashwriteReads) {
  if (std::system("command -v crashwrite >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "crashwrite (Debian package crashmail) is not installed";
  }
  TempDir dir;
  dir.Write("body.txt", "Author: Bob\nSource: Board B\nOneliner: made by crashwrite\n");
  const std::string command = "cd '" + dir.path().string() +
                              "' && crashwrite DIR . FROMNAME Bob FROMADDR 21:1/200.0 TONAME "
                              "IBBS1LINE TOADDR 21:1/100.0 SUBJECT 'InterBBS Oneliner' AREA "
                              "FSX_GRAF ORIGIN 'Board B' TEXT body.txt >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string bytes;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().extension() == ".pkt") bytes = ReadFileBytes(e.path());
  }
  ASSERT_FALSE(bytes.empty());
  PacketReader r(bytes);
  ASSERT_EQ(r.Error(), "");
  EXPECT_EQ(r.Header().orig, (FtnAddress{21, 1, 200, 0}));
  EXPECT_EQ(r.Header().dest, (FtnAddress{21, 1, 100, 0}));
  const auto messages = ReadAll(r);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(r.Finished());
  EXPECT_EQ(messages[0].from, "Bob");
  EXPECT_EQ(messages[0].to, "IBBS1LINE");
  const EchoText t = ReadEchoText(messages[0].text);
  EXPECT_EQ(t.area, "FSX_GRAF");
  EXPECT_TRUE(t.msgid.starts_with("21:1/200"));
  EXPECT_EQ(ReadOnelinerBody(t.body), (Oneliner{"Bob", "Board B", {"made by crashwrite"}}));
  EXPECT_TRUE(t.origin.starts_with("Board B"));
}

TEST(Packet, DamagedPacketsAreRefusedWithAReason) {
  const std::string good = PacketFor({IncomingMessage(Incoming{})});
  std::string wrong_type = good;
  wrong_type[18] = 1;
  std::string unknown_message = good;
  unknown_message[58] = 3;
  std::string long_name =
      good.substr(0, 58 + 14) + "24 Dec 26  20:00:00" + '\0' + std::string(40, 'x') + '\0';
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "the packet header is cut short"},
      {good.substr(0, 57), "the packet header is cut short"},
      {wrong_type, "not a type 2 packet"},
      {good.substr(0, good.size() - 2), "the packet's end is missing"},
      {good.substr(0, good.size() - 40), "a message is cut short"},
      {good.substr(0, 60), "a message header is cut short"},
      {unknown_message, "a message of unknown type 3"},
      {long_name, "a message header string is too long"},
      {good + "junk", "bytes after the packet's end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    PacketReader r(c.bytes);
    ReadAll(r);
    EXPECT_EQ(r.Error(), c.error);
    EXPECT_FALSE(r.Finished());
  }
  // Zero padding after the end is what some writers leave.
  const std::string padded_bytes = good + std::string(100, '\0');  // the reader keeps a view
  PacketReader padded(padded_bytes);
  EXPECT_EQ(ReadAll(padded).size(), 1u);
  EXPECT_TRUE(padded.Finished());
}

TEST(Packet, HugeTextIsKeptBounded) {
  PackedMessage m = IncomingMessage(Incoming{});
  m.text += std::string(1 << 20, 'y');
  const std::string bytes = PacketFor({m, m});
  PacketReader r(bytes);
  const auto all = ReadAll(r);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(r.Finished());
  EXPECT_EQ(all[1].text.size(), kMaxKeptText);
  EXPECT_TRUE(all[1].text_cut);
  EXPECT_EQ(ReadEchoText(all[1].text).area, "FSX_GRAF");
}

TEST(Packet, Type22HeaderGivesItsPoints) {
  std::string b = PacketFor({});
  b[16] = 2;  // the 2.2 marker
  b[4] = 9;   // origin point
  b[5] = 0;
  b[6] = 7;  // destination point
  b[7] = 0;
  PacketReader r(b);
  ASSERT_EQ(r.Error(), "");
  EXPECT_EQ(r.Header().orig.point, 9);
  EXPECT_EQ(r.Header().dest.point, 7);
}

}  // namespace
}  // namespace graffito::net
