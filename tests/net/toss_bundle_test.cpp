// ZIP bundles in the toss: their packets reach the wall as plain packets
// do and the bundle goes only once they are on it; a bundle that cannot be
// taken whole (a ZIP bomb, a path in it, a packet not for the door,
// another archiver's) is set aside into bad with the reason, and nothing
// of it reaches the wall.
#include <gtest/gtest.h>

#include <fstream>

#include "files/datafile.h"
#include "net/bundle_fixture.h"
#include "net/toss.h"
#include "net_fixture.h"
#include "support/data_files.h"
#include "support/file_size_limit.h"
#include "support/paths.h"
#include "support/recording_event_log.h"
#include "system/event_log.h"
#include "wall/wallfile.h"

namespace graffito::net {
namespace {

namespace fs = std::filesystem;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;

constexpr std::time_t kNow = 1798143330;  // 2026-12-24 20:15:30 UTC

class TossBundleTest : public ::testing::Test {
 protected:
  TossBundleTest() : s(DoorSettings(dir.path())), files(dir.path()) {}

  TossReport RunToss() { return Toss(s, files, log, kNow, TossLimits{}); }
  // The wall's entries as "AUTHOR: TEXT".
  std::vector<std::string> WallNow() {
    std::vector<std::string> out;
    if (!fs::exists(dir.path() / wall::kWallFileName)) return out;
    for (const auto& e :
         graffito::testing::WallIn(graffito::testing::LinesOf(files, wall::kWallFileName))
             .entries) {
      out.push_back(e.author + ": " + e.text);
    }
    return out;
  }
  static std::string Packet(const std::string& author, const std::string& text,
                            const std::string& msgid, FtnAddress dest = {21, 1, 100, 7}) {
    Incoming in;
    in.author = author;
    in.lines = {text};
    in.msgid = msgid;
    return PacketFor({IncomingMessage(in)}, dest);
  }
  void Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string Logged() const {
    std::string all;
    for (const auto& e : log.entries) all += e.text + "\n";
    return all;
  }

  TempDir dir;
  NetSettings s;
  files::DataDir files;
  RecordingEventLog log;
};

TEST_F(TossBundleTest, PacketsOfAZipBundleReachTheWallAndTheBundleGoes) {
  // One bundle in the file box, one named by a flow file as a tosser
  // leaves it (deleted once taken); a message in both is taken once.
  Write(s.receive_dir / "0000a001.su0",
        ZipArchive({{"0000a001.pkt", Packet("Bob", "first of the bundle", "21:1/200 1")},
                    {"0000a002.pkt", Packet("Cy", "second of the bundle", "21:1/200 2")}}));
  const fs::path outbound = dir.path() / "outbound";
  fs::create_directory(outbound);
  Write(outbound / "0000a003.mo1",
        ZipArchive({{"0000a003.pkt", Packet("Di", "through a flow file", "21:1/200 3")},
                    {"0000a004.pkt", Packet("Cy", "second of the bundle", "21:1/200 2")}}));
  Write(s.receive_dir / "00000007.flo", "^" + (outbound / "0000a003.mo1").string() + "\r\n");

  const TossReport r = RunToss();
  EXPECT_EQ(r.bundles, 2);
  EXPECT_EQ(r.packets, 4);
  EXPECT_EQ(r.dupes, 1);
  EXPECT_EQ(r.set_aside + r.bad, 0) << Logged();
  // All of one date: in the order of arrival, the flow file's bundle
  // first (Cy's message came in it before its copy in the box).
  EXPECT_EQ(WallNow(), (std::vector<std::string>{"Di@Board B: through a flow file",
                                                 "Cy@Board B: second of the bundle",
                                                 "Bob@Board B: first of the bundle"}));
  EXPECT_TRUE(fs::is_empty(s.receive_dir));
  EXPECT_TRUE(fs::is_empty(outbound));
}

TEST_F(TossBundleTest, ZipWhoseFirstBytesReadAsAPacketHeaderIsStillABundle) {
  // A local header's compressed size sits where a packet header has its
  // type: a first entry of two bytes (here a link's target, stored) makes
  // the archive's first bytes read as a packet header's.
  const std::string zip = ZipArchive(
      {{"link.pkt", "ab", AE_IFLNK}, {"0000a001.pkt", Packet("Bob", "never", "21:1/200 1")}});
  ASSERT_EQ(zip.substr(18, 2), std::string("\x02\x00", 2));
  Write(s.receive_dir / "0000a001.fr0", zip);
  const TossReport r = RunToss();
  EXPECT_EQ(r.set_aside, 1);
  EXPECT_EQ(r.bad, 0);
  EXPECT_NE(Logged().find("entry \"link.pkt\" is not a plain file"), std::string::npos) << Logged();
}

TEST_F(TossBundleTest, BundleThatCannotBeTakenWholeIsSetAsideWithTheReason) {
  const std::string good = Packet("Bob", "never on the wall", "21:1/200 1");
  struct Case {
    std::string name, bytes, reason;
  };
  const Case cases[] = {
      {"a ZIP bomb", ZipArchive({{"bomb.pkt", good + std::string(80 << 20, '\0')}}),
       "unpacks to more than 64 MiB (a ZIP bomb?)"},
      {"a path", ZipArchive({{"good.pkt", good}, {"../../escaped.pkt", good}}),
       "entry \"../../escaped.pkt\" has a directory part"},
      {"a packet for another door",
       ZipArchive({{"good.pkt", good},
                   {"other.pkt", Packet("Cy", "elsewhere", "21:1/200 2", {21, 1, 100, 8})}}),
       "its packet other.pkt: addressed to 21:1/100.8, not to this door"},
      {"a damaged packet", ZipArchive({{"good.pkt", good}, {"cut.pkt", good.substr(0, 70)}}),
       "its packet cut.pkt: "},
      {"another archiver's", std::string("\x1a\x08", 2) + good, "not a ZIP archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    Write(s.receive_dir / "0000a001.we0", c.bytes);
    const TossReport r = RunToss();
    EXPECT_EQ(r.set_aside, 1);
    EXPECT_EQ(r.packets, 0);
    EXPECT_EQ(r.entries, 0);
    EXPECT_EQ(WallNow(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(s.receive_dir / "0000a001.we0"));
    EXPECT_EQ(ReadFileBytes(s.receive_dir / "bad" / "0000a001.we0"), c.bytes);
    fs::remove(s.receive_dir / "bad" / "0000a001.we0");
    EXPECT_NE(Logged().find(c.reason), std::string::npos) << Logged();
    EXPECT_NE(Logged().find("set aside into"), std::string::npos) << Logged();
  }
  // Nothing was unpacked anywhere.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_NE(e.path().filename(), "escaped.pkt") << e.path();
  }
}

TEST_F(TossBundleTest, BundleStaysUntilItsPacketsAreOnTheWall) {
  const std::string bundle =
      ZipArchive({{"0000a001.pkt", Packet("Bob", "kept for the next toss", "21:1/200 1")}});
  Write(s.receive_dir / "0000a001.th0", bundle);
  {
    // No room for the wall: the toss cannot put the entries on it.
    graffito::testing::FileSizeLimit full(8);
    const TossReport r = RunToss();
    EXPECT_FALSE(r.problems.empty());
  }
  EXPECT_EQ(ReadFileBytes(s.receive_dir / "0000a001.th0"), bundle);
  EXPECT_EQ(WallNow(), std::vector<std::string>{});

  const TossReport r = RunToss();
  EXPECT_TRUE(r.problems.empty()) << Logged();
  EXPECT_EQ(WallNow(), std::vector<std::string>{"Bob@Board B: kept for the next toss"});
  EXPECT_FALSE(fs::exists(s.receive_dir / "0000a001.th0"));
}

}  // namespace
}  // namespace graffito::net
