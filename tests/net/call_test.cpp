// The network wall inside calls: the network's entries are on the wall the
// caller is shown, a post goes out as a packet after it is stored, a
// mistake in the settings leaves the local wall serving; and the program's
// --toss with its exit status.
#include <gtest/gtest.h>

#include <fstream>

#include "net/network.h"
#include "net/packet.h"
#include "net_fixture.h"
#include "support/door_process.h"
#include "system/event_log.h"
#include "wall/wall_fixture.h"

namespace graffito::net {
namespace {

namespace fs = std::filesystem;
using graffito::testing::ReadFileBytes;

std::string SettingsText(const fs::path& dir) {
  return "[network]\naddress = 21:1/100.7\nuplink = 21:1/100\narea = FSX_GRAF\nbbs_name = Board A\n"
         "send_dir = " +
         (dir / "send").string() + "\nreceive_dir = " + (dir / "receive").string() + "\n";
}

class NetworkCall : public wall::WallFlow {
 protected:
  NetworkCall() {
    fs::create_directories(dir.path() / "send");
    fs::create_directories(dir.path() / "receive");
    WriteConfig(wall::TestConfig());
    WriteFile("REPLACE.DAT", {"0"});
  }
  std::string RunNetworkCall() {
    NetworkWall network(dir.path(), log, [] { return std::time_t{1798143330}; });
    WallApp app(rig.door, caller, dir.path(), log, lock_wait, &network);
    EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
    return rig.line.TakeSent();
  }
  std::vector<fs::path> Sent() {
    std::vector<fs::path> p;
    for (const auto& e : fs::directory_iterator(dir.path() / "send")) p.push_back(e.path());
    return p;
  }
};

TEST_F(NetworkCall, NetworkEntriesShowAndAPostGoesOut) {
  dir.Write("Graffito.net", SettingsText(dir.path()));
  Incoming in;
  in.lines = {"from the network"};
  std::ofstream(dir.path() / "receive" / "00000001.pkt", std::ios::binary)
      << PacketFor({IncomingMessage(in)});
  Open();
  Type(
      "V\r"
      "a local post\r"
      "\r");
  const std::string sent = RunNetworkCall();
  EXPECT_NE(sent.find("Bob@Board B"), std::string::npos);
  EXPECT_NE(sent.find("from the network"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "receive" / "00000001.pkt"));
  const auto packets = Sent();
  ASSERT_EQ(packets.size(), 1u);
  const std::string bytes = ReadFileBytes(packets[0]);
  PacketReader r(bytes);
  const auto m = r.Next();
  ASSERT_TRUE(m);
  EXPECT_NE(m->text.find("Oneliner: a local post\r"), std::string::npos);
  EXPECT_EQ(m->from, "Test Caller");
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(NetworkCall, MistakeInTheSettingsIsLoggedAndTheLocalWallServes) {
  dir.Write("Graffito.net", "[network]\naddress = here\n");
  Open();
  Type(
      "V\r"
      "still posting\r"
      "\r");
  const std::string sent = RunNetworkCall();
  EXPECT_TRUE(Sent().empty());
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries[0].event, LogEvent::kStartupError);
  EXPECT_NE(log.entries[0].text.find("Graffito.net line 2: key \"address\""), std::string::npos);
  EXPECT_NE(FileBytes("WALL.DAT").find("still posting"), std::string::npos);
}

// (The real program always plugs the network wall in, so every end-to-end
// test of a door without Graffito.net checks its calls byte for byte.)
TEST_F(NetworkCall, WithoutTheSettingsFileNothingOfTheNetworkIsTouched) {
  fs::remove_all(dir.path() / "send");
  fs::remove_all(dir.path() / "receive");
  Open();
  Type(
      "V\r"
      "a post\r"
      "\r");
  RunNetworkCall();
  EXPECT_NE(FileBytes("WALL.DAT").find("a post"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / ".graffito-net"));
  EXPECT_TRUE(log.entries.empty());
}

#ifdef GRAFFITO_BINARY
using TossRun = graffito::testing::ProgramResult;

TossRun RunTossProgram(const fs::path& dir) {
  return graffito::testing::RunToEnd(GRAFFITO_BINARY, {"--toss", dir.string()});
}

TEST(TossProgram, ExitStatusSaysWhetherAllWentWell) {
  graffito::testing::TempDir dir;
  const TossRun none = RunTossProgram(dir.path());
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("no Graffito.net in"), std::string::npos);

  const NetSettings s = DoorSettings(dir.path());
  dir.Write("Graffito.net", SettingsText(dir.path()));
  std::ofstream(s.receive_dir / "00000001.pkt", std::ios::binary)
      << PacketFor({IncomingMessage(Incoming{})});
  const TossRun good = RunTossProgram(dir.path());
  EXPECT_EQ(good.code, 0) << good.err;
  EXPECT_EQ(good.err, "");
  EXPECT_NE(good.out.find("1 new entry on the wall"), std::string::npos);
  EXPECT_NE(ReadFileBytes(dir.path() / "WALL.DAT").find("Bob@Board B\r\nhello from B\r\n"),
            std::string::npos);

  std::ofstream(s.receive_dir / "00000002.pkt", std::ios::binary) << "not a packet";
  const TossRun bad = RunTossProgram(dir.path());
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("00000002.pkt: the packet header is cut short: moved into"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(s.receive_dir / "bad" / "00000002.pkt"));

  dir.Write("Graffito.net", "[network]\nuplink = 1:1/1\n");
  const TossRun mistake = RunTossProgram(dir.path());
  EXPECT_EQ(mistake.code, 1);
  EXPECT_NE(mistake.err.find("Graffito.net line 1: key \"address\": missing from [network]"),
            std::string::npos);
}
// The summary counts in words, names the queued packets it sent and the
// folder things were moved into only when something was; anything set
// aside makes the exit status 1, nothing arrived yet 0.
TEST(TossProgram, SummarySaysWhatWasDoneAndSetAsideIsNoSuccess) {
  graffito::testing::TempDir dir;
  const NetSettings s = DoorSettings(dir.path());
  dir.Write("Graffito.net", SettingsText(dir.path()));
  fs::create_directories(dir.path() / ".graffito-net" / "queue");
  dir.Write(".graffito-net/queue/00000001.pkt", "a queued post");
  std::ofstream(s.receive_dir / "00000001.pkt", std::ios::binary)
      << PacketFor({IncomingMessage(Incoming{})});
  std::ofstream(s.receive_dir / "00640007.su0", std::ios::binary) << "PK\x03\x04 a bundle";
  const TossRun aside = RunTossProgram(dir.path());
  EXPECT_EQ(aside.code, 1);
  EXPECT_EQ(aside.out,
            "graffito: 1 packet, 1 message: 1 new entry on the wall, 0 dupes, 0 own "
            "posts, 0 not for the wall; 1 queued packet sent; 0 packets and 1 other "
            "file moved into " +
                (s.receive_dir / "bad").string() + "\n");

  fs::remove_all(s.receive_dir);
  const TossRun nothing = RunTossProgram(dir.path());
  EXPECT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_EQ(nothing.err, "");
  EXPECT_EQ(nothing.out,
            "graffito: 0 packets, 0 messages: 0 new entries on the wall, 0 dupes, 0 "
            "own posts, 0 not for the wall\n");
}
#endif

}  // namespace
}  // namespace graffito::net
