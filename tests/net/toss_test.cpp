// The toss: packets from a file box or a BinkleyTerm-style outbound onto
// the wall in date order, dupes and own posts dropped, bad packets and
// bundles moved aside, and the wall's lock and trim kept.
#include "net/toss.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "files/datafile.h"
#include "machine/fake_machine.h"
#include "net/entries.h"
#include "net/network.h"
#include "net_fixture.h"
#include "support/data_files.h"
#include "support/paths.h"
#include "support/recording_event_log.h"
#include "system/event_log.h"
#include "wall/config.h"
#include "wall/post.h"
#include "wall/wallfile.h"

namespace graffito::net {
namespace {

namespace fs = std::filesystem;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;

constexpr std::time_t kNow = 1798143330;  // 2026-12-24 20:15:30 UTC

class TossTest : public ::testing::Test {
 protected:
  TossTest() : s(DoorSettings(dir.path())), files(dir.path()) {}

  TossReport RunToss(TossLimits limits = {}) { return Toss(s, files, log, kNow, limits); }
  wall::Wall WallNow() {
    return graffito::testing::WallIn(graffito::testing::LinesOf(files, wall::kWallFileName));
  }
  void Receive(const std::string& name, const std::string& bytes) {
    std::ofstream(s.receive_dir / name, std::ios::binary) << bytes;
  }
  static Incoming Message(std::string author, std::string text, std::string msgid,
                          std::string date = "24 Dec 26  20:00:00") {
    Incoming in;
    in.author = std::move(author);
    in.lines = {std::move(text)};
    in.msgid = std::move(msgid);
    in.date = std::move(date);
    return in;
  }
  std::vector<std::string> Names(const fs::path& d) {
    std::vector<std::string> n;
    if (!fs::exists(d)) return n;
    for (const auto& e : fs::directory_iterator(d)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }

  TempDir dir;
  NetSettings s;
  files::DataDir files;
  RecordingEventLog log;
};

TEST_F(TossTest, FileBoxPacketsGoOnTheWallInDateOrderAndAreRemoved) {
  EXPECT_OK(files.WriteLines(wall::kWallFileName,
                             wall::WallLines(wall::Wall{{{"Local", "already here"}}})));
  Receive(
      "00000001.pkt",
      PacketFor({IncomingMessage(Message("Bob", "second", "21:1/200 2", "24 Dec 26  19:00:00")),
                 IncomingMessage(Message("Cy", "third", "21:1/200 3", "24 Dec 26  19:30:00"))}));
  Receive(
      "00000002.pkt",
      PacketFor({IncomingMessage(Message("Al", "first", "21:1/200 1", "24 Dec 26  18:00:00"))}));
  const TossReport r = RunToss();
  EXPECT_TRUE(r.problems.empty()) << r.problems[0].reason();
  EXPECT_EQ(r.packets, 2);
  EXPECT_EQ(r.entries, 3);
  EXPECT_EQ(WallNow().entries, (std::vector<wall::WallEntry>{{"Local", "already here"},
                                                             {"Al@Board B", "first"},
                                                             {"Bob@Board B", "second"},
                                                             {"Cy@Board B", "third"}}));
  EXPECT_TRUE(Names(s.receive_dir).empty());
  // The side record tells where each network entry came from and when.
  const auto records = graffito::testing::EntriesOf(dir.path());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(FindNetworkEntry(records, {"Al@Board B", "first"})->date, 1798135200);
  EXPECT_EQ(FindNetworkEntry(records, {"Cy@Board B", "third"})->bbs, "Board B");
  EXPECT_FALSE(FindNetworkEntry(records, {"Local", "already here"}));
}

TEST_F(TossTest, DupesAndOwnPostsAreDroppedAcrossTosses) {
  const PackedMessage m = IncomingMessage(Message("Bob", "once only", "21:1/200 abc"));
  Receive("00000001.pkt", PacketFor({m, m}));
  EXPECT_EQ(RunToss().entries, 1);
  // The same message again, after the wall lost it.
  EXPECT_OK(files.WriteLines(wall::kWallFileName, wall::WallLines(wall::Wall{})));
  Incoming own = Message("Ann", "my own post", "21:1/100.7 00000001");
  Receive("00000002.pkt", PacketFor({m, IncomingMessage(own)}));
  const TossReport r = RunToss();
  EXPECT_EQ(r.entries, 0);
  EXPECT_EQ(r.dupes, 1);
  EXPECT_EQ(r.own, 1);
  EXPECT_TRUE(WallNow().entries.empty());
  EXPECT_TRUE(Names(s.receive_dir).empty());
}

TEST_F(TossTest, FlowFileLinesAreFollowedAndTheFlowFileEmptied) {
  const fs::path pkt_dir = dir.path() / "tosser-packets";
  fs::create_directory(pkt_dir);
  std::ofstream(pkt_dir / "aa.pkt", std::ios::binary)
      << PacketFor({IncomingMessage(Message("Bob", "deleted after", "1:1/1 1"))});
  std::ofstream(pkt_dir / "bb.pkt", std::ios::binary)
      << PacketFor({IncomingMessage(Message("Cy", "truncated after", "1:1/1 2"))});
  std::ofstream(pkt_dir / "cc.pkt", std::ios::binary)
      << PacketFor({IncomingMessage(Message("Di", "left alone", "1:1/1 3"))});
  std::ofstream(pkt_dir / "dd.su0") << "PK\x03\x04 an archive";
  Receive("00000007.flo", "^" + (pkt_dir / "aa.pkt").string() + "\r\n#" +
                              (pkt_dir / "bb.pkt").string() + "\n" + (pkt_dir / "cc.pkt").string() +
                              "\n~" + (pkt_dir / "gone.pkt").string() + "\n^" +
                              (pkt_dir / "dd.su0").string() + "\n");
  const TossReport r = RunToss();
  EXPECT_EQ(r.entries, 3);
  EXPECT_EQ(r.set_aside, 1);
  EXPECT_EQ(Names(s.receive_dir), (std::vector<std::string>{"bad"}));
  EXPECT_EQ(Names(s.receive_dir / "bad"), (std::vector<std::string>{"dd.su0"}));
  EXPECT_EQ(Names(pkt_dir), (std::vector<std::string>{"bb.pkt", "cc.pkt"}));
  EXPECT_EQ(fs::file_size(pkt_dir / "bb.pkt"), 0u);
  EXPECT_GT(fs::file_size(pkt_dir / "cc.pkt"), 0u);
  ASSERT_FALSE(log.entries.empty());
  EXPECT_NE(log.entries[0].text.find("must get plain packets"), std::string::npos);
}

TEST_F(TossTest, PacketBothInTheBoxAndNamedByAFlowFileIsReadOnce) {
  Receive("in.pkt", PacketFor({IncomingMessage(Message("Bob", "once", "1:1/1 1"))}, {21, 1, 1, 1}));
  Receive("00000007.flo", "^" + (s.receive_dir / "in.pkt").string() + "\n");
  const TossReport r = RunToss();
  EXPECT_EQ(r.bad, 1);
  EXPECT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(Names(s.receive_dir / "bad"), (std::vector<std::string>{"in.pkt"}));
}

TEST_F(TossTest, FlowFileLineNamingAnythingButMailLeavesTheFileAlone) {
  const fs::path precious = dir.path() / "precious.txt";
  std::ofstream(precious) << "keep me";
  Receive("00000007.flo", "^" + precious.string() + "\n");
  const TossReport r = RunToss();
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].reason().find("neither a packet nor a bundle: left where it is"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(precious), "keep me");
  EXPECT_FALSE(fs::exists(s.receive_dir / "00000007.flo"));
}

TEST_F(TossTest, BusyFlowFileIsLeftForLater) {
  Receive("00000007.flo", "^" + (s.receive_dir / "x.pkt").string() + "\n");
  Receive("x.dat", PacketFor({IncomingMessage(Message("Bob", "later", "1:1/1 1"))}));
  fs::rename(s.receive_dir / "x.dat", dir.path() / "x.pkt");
  Receive("00000007.flo", "^" + (dir.path() / "x.pkt").string() + "\n");
  Receive("00000007.bsy", "");
  EXPECT_EQ(RunToss().entries, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "x.pkt"));
  fs::remove(s.receive_dir / "00000007.bsy");
  EXPECT_EQ(RunToss().entries, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "x.pkt"));
  EXPECT_FALSE(fs::exists(s.receive_dir / "00000007.flo"));
}

TEST_F(TossTest, PacketsNotForTheDoorOrUnreadableMoveIntoBadWithAReason) {
  s.password = "SECRET";
  const PackedMessage m = IncomingMessage(Message("Bob", "never shown", "1:1/1 1"));
  Receive("00000001.pkt", PacketFor({m}, {21, 1, 100, 8}, "SECRET"));
  Receive("00000002.pkt", PacketFor({m}, {21, 1, 100, 7}, "WRONG"));
  Receive("00000003.pkt", PacketFor({m}, {21, 1, 100, 7}, "secret").substr(0, 80));
  Receive("00000004.pkt", "");
  const TossReport r = RunToss();
  EXPECT_EQ(r.entries, 0);
  EXPECT_EQ(r.bad, 4);
  EXPECT_EQ(
      Names(s.receive_dir / "bad"),
      (std::vector<std::string>{"00000001.pkt", "00000002.pkt", "00000003.pkt", "00000004.pkt"}));
  ASSERT_EQ(r.problems.size(), 4u);
  EXPECT_NE(r.problems[0].reason().find("addressed to 21:1/100.8, not to this door (21:1/100.7)"),
            std::string::npos);
  EXPECT_NE(r.problems[1].reason().find("wrong packet password"), std::string::npos);
  EXPECT_NE(r.problems[2].reason().find("cut short"), std::string::npos);
  for (const Status& p : r.problems) EXPECT_TRUE(p.IsCorruption()) << p.reason();
  EXPECT_EQ(log.entries.size(), 4u);
  EXPECT_FALSE(fs::exists(dir.path() / wall::kWallFileName));
  // The right password in another letter case is taken.
  Receive("00000005.pkt", PacketFor({m}, {21, 1, 100, 7}, "secret"));
  EXPECT_EQ(RunToss().entries, 1);
}

TEST_F(TossTest, FloodKeepsTheTenNewestAndBoundedRecords) {
  s.max_entries_per_board = 10;  // one board may fill the wall here
  std::vector<PackedMessage> flood;
  for (int i = 0; i < 5000; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "24 Dec 26  %02d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
    flood.push_back(IncomingMessage(Message("P" + std::to_string(i), "line " + std::to_string(i),
                                            "1:1/1 " + std::to_string(i), date)));
  }
  Receive("00000001.pkt", PacketFor(flood));
  // The newest 2000 again: within what the door remembers.
  Receive("00000002.pkt", PacketFor({flood.end() - 2000, flood.end()}));
  const TossReport r = RunToss();
  EXPECT_EQ(r.messages, 7000);
  EXPECT_EQ(r.dupes, 2000);
  EXPECT_EQ(r.entries, 10);
  const wall::Wall w = WallNow();
  ASSERT_EQ(w.entries.size(), 10u);
  EXPECT_EQ(w.entries.front().text, "line 4990");
  EXPECT_EQ(w.entries.back().text, "line 4999");
  // The seen record holds the newest keys, not all of them.
  EXPECT_EQ(graffito::testing::LinesOf(files::DataDir(dir.path() / ".graffito-net"), kSeenFileName)
                .size(),
            kSeenCapacity);
}

// A chatty board puts its newest few on the wall, and leaves room for the
// others' older entries; a blocked board or author puts none.
TEST_F(TossTest, EachBoardPutsItsNewestFewAndBlockedOnesNone) {
  s.blocked_boards = {"spam board"};
  s.blocked_authors = {"mallory"};
  const auto from = [](std::string board, std::string author, int minute) {
    Incoming in = Message(author, board + " " + std::to_string(minute),
                          "1:1/1 " + board + std::to_string(minute),
                          "24 Dec 26  20:" + std::to_string(10 + minute) + ":00");
    in.source = std::move(board);
    return IncomingMessage(in);
  };
  std::vector<PackedMessage> first, second;
  for (int m = 0; m < 3; ++m) first.push_back(from("Quiet", "Cy", m));  // the oldest
  for (int m = 10; m < 20; ++m) first.push_back(from("CHATTY", "Al", m));
  first.push_back(from("Spam Board", "Bob", 30));
  first.push_back(from("Quiet", "Mallory", 31));
  for (int m = 20; m < 30; ++m) second.push_back(from("chatty", "Al", m));  // newer still
  second.push_back(from("Other", "Dee", 5));
  Receive("00000001.pkt", PacketFor(first));
  Receive("00000002.pkt", PacketFor(second));
  const TossReport r = RunToss();
  EXPECT_EQ(r.blocked, 2);
  std::vector<std::string> texts;
  for (const wall::WallEntry& e : WallNow().entries) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Quiet 0", "Quiet 1", "Quiet 2", "Other 5",
                                             "chatty 27", "chatty 28", "chatty 29"}));
  EXPECT_EQ(r.entries, 7);
}

TEST_F(TossTest, ReplaceDatStarsTheEntriesThatReachTheWall) {
  EXPECT_OK(files.WriteLines(wall::kReplaceFileName, {"2", "darn", "HECK"}));
  Receive("00000001.pkt", PacketFor({IncomingMessage(Message("Bob", "Darn, heck!", "1:1/1 1"))}));
  EXPECT_EQ(RunToss().entries, 1);
  EXPECT_EQ(WallNow().entries.at(0).text, "*arn, *eck!");
  EXPECT_EQ(graffito::testing::EntriesOf(dir.path()).at(0).text, "*arn, *eck!");
}

TEST_F(TossTest, NetworkEntriesAreLoggedAsSuch) {
  wall::WallConfig c;
  c.log_toggle = "YES";
  c.input_prompt = ">";
  EXPECT_OK(files.WriteLines(wall::kConfigFileName, wall::ConfigLines(c)));
  Receive("00000001.pkt", PacketFor({IncomingMessage(Message("Bob", "logged", "1:1/1 1"))}));
  EXPECT_EQ(RunToss().entries, 1);
  const std::string logged = ReadFileBytes(dir.path() / wall::kLogFileName);
  EXPECT_NE(logged.find("Bob@Board B Wrote a Message\r\n"), std::string::npos);
  EXPECT_NE(logged.find("The Message came from Board B over the network (area FSX_GRAF)\r\n"),
            std::string::npos);
  EXPECT_NE(logged.find("logged\r\n"), std::string::npos);
}

TEST_F(TossTest, AnotherNodesTossIsLeftAloneAtCallStart) {
  Receive("00000001.pkt", PacketFor({IncomingMessage(Message("Bob", "x", "1:1/1 1"))}));
  fs::create_directories(dir.path() / ".graffito-net");
  const int fd =
      ::open((dir.path() / ".graffito-net" / ".toss.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  TossLimits call_start;
  call_start.wait_for_other = false;
  const TossReport r = RunToss(call_start);
  ::close(fd);
  EXPECT_TRUE(r.busy);
  EXPECT_TRUE(fs::exists(s.receive_dir / "00000001.pkt"));
}

// A toss that finds another running waits for its lock's release in the
// one wait (here the fake machine's virtual time), up to its deadline.
TEST_F(TossTest, AnotherNodesTossIsWaitedForUntilItEndsOrTheDeadline) {
  struct Case {
    const char* name;
    uint64_t release_at;  // tick the other toss ends (0: it keeps running)
    bool busy;
    uint64_t ends;  // tick the toss stops waiting
  };
  // 2000 ms are 37 ticks of 54.9 ms (36.4, rounded up).
  for (const Case& c : {Case{"released", 5, false, 5}, Case{"kept", 0, true, 37}}) {
    SCOPED_TRACE(c.name);
    Receive("00000001.pkt", PacketFor({IncomingMessage(Message("Bob", "x", "1:1/1 1"))}));
    fs::create_directories(dir.path() / ".graffito-net");
    int fd = ::open((dir.path() / ".graffito-net" / ".toss.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    FakeMachine machine;
    machine.on_tick = [&](uint64_t t) {
      if (t == c.release_at && fd >= 0) {
        ::close(fd);
        fd = -1;
      }
    };
    TossLimits limits;
    limits.waiter = &machine;
    limits.wait_ms = 2000;
    const TossReport r = RunToss(limits);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(r.busy, c.busy);
    EXPECT_EQ(machine.ElapsedTicks(), c.ends);
    EXPECT_EQ(fs::exists(s.receive_dir / "00000001.pkt"), c.busy);
    EXPECT_EQ(r.packets, c.busy ? 0 : 1);
  }
}

// Nothing received is known without the toss's lock: another node's toss
// running then holds nobody up, at a call's start or in --toss.
TEST_F(TossTest, NothingReceivedWaitsForNoOtherToss) {
  fs::create_directories(dir.path() / ".graffito-net");
  const int fd =
      ::open((dir.path() / ".graffito-net" / ".toss.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  FakeMachine machine;
  TossLimits limits;
  limits.waiter = &machine;
  const TossReport r = RunToss(limits);
  ::close(fd);
  EXPECT_FALSE(r.busy);
  EXPECT_TRUE(r.problems.empty());
  EXPECT_EQ(machine.ElapsedTicks(), 0u);
}

TEST_F(TossTest, OneTossTakesABoundedNumberOfFiles) {
  const int total = static_cast<int>(kMaxFilesPerToss) + 10;
  for (int i = 0; i < total; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.pkt", i);
    Receive(name, PacketFor({IncomingMessage(Message("P", std::to_string(i), std::to_string(i)))}));
  }
  const TossReport first = RunToss();
  EXPECT_TRUE(first.more_left);
  EXPECT_EQ(first.packets, static_cast<int>(kMaxFilesPerToss));
  EXPECT_EQ(Names(s.receive_dir).size(), 10u);
  const TossReport second = RunToss();
  EXPECT_FALSE(second.more_left);
  EXPECT_EQ(second.packets, 10);
  EXPECT_TRUE(Names(s.receive_dir).empty());
}

TEST_F(TossTest, BudgetLeavesTheRestForLater) {
  Receive("00000001.pkt", PacketFor({IncomingMessage(Message("Bob", "a", "1:1/1 1"))}));
  Receive("00000002.pkt", PacketFor({IncomingMessage(Message("Cy", "b", "1:1/1 2"))}));
  int64_t clock = 0;
  TossLimits limits;
  limits.budget_ms = 10;
  // Each look at the clock moves it on by 6 ms: the first packet is
  // started, the second is not.
  limits.now_ms = [&] { return clock += 6; };
  const TossReport r = RunToss(limits);
  EXPECT_TRUE(r.more_left);
  EXPECT_EQ(r.entries, 1);
  EXPECT_EQ(Names(s.receive_dir), (std::vector<std::string>{"00000002.pkt"}));
}

// Lines of a flow file that name what is not mail, or mail through a link
// or another name, leave every file as it was: nothing removed, emptied or
// moved, inside or outside the receive directory.
TEST_F(TossTest, FlowLinesActOnlyOnMailReachedByItsOwnName) {
  const fs::path outside = dir.path() / "outside";
  fs::create_directory(outside);
  const std::string packet = PacketFor({IncomingMessage(Message("Bob", "linked", "1:1/1 1"))});
  EXPECT_OK(
      files.WriteLines(wall::kWallFileName, wall::WallLines(wall::Wall{{{"Local", "keep me"}}})));
  const std::string wall_before = ReadFileBytes(dir.path() / wall::kWallFileName);
  struct Victim {
    std::string line;  // the flow line, "@" standing for the outside folder
    fs::path file;
    std::string bytes;
  };
  const std::vector<Victim> victims = {
      {"^@/nohup.out", outside / "nohup.out", "nohup: ignoring input\n"},
      {"^@/go.mod", outside / "go.mod", "module example.org/x\n"},
      {"^../outside/film.mov", outside / "film.mov", std::string("PK\x03\x04 moov", 9)},
      {"#@/notes.out", outside / "notes.out", "my notes\n"},
      {"^@/real.pkt", outside / "real.pkt", packet},  // reached below through links only
  };
  for (const Victim& v : victims) std::ofstream(v.file, std::ios::binary) << v.bytes;
  fs::create_symlink(outside / "notes.out", s.receive_dir / "link.out");
  fs::create_symlink(outside / "real.pkt", s.receive_dir / "link.pkt");
  fs::create_hard_link(dir.path() / wall::kWallFileName, s.receive_dir / "wall.pkt");
  std::string flow;
  for (const Victim& v : victims) {
    if (v.file.filename() == "real.pkt") continue;
    std::string line = v.line;
    if (const size_t at = line.find('@'); at != std::string::npos) {
      line.replace(at, 1, outside.string());
    }
    flow += line + "\r\n";
  }
  flow += "#link.out\r\n^link.pkt\r\n#wall.pkt\r\n^wall.pkt\r\n";
  Receive("00000007.flo", flow);
  const TossReport r = RunToss();
  EXPECT_EQ(r.entries, 0);
  EXPECT_EQ(r.bad + r.set_aside, 0);
  for (const Victim& v : victims) {
    SCOPED_TRACE(v.file.string());
    EXPECT_EQ(ReadFileBytes(v.file), v.bytes);
  }
  EXPECT_EQ(ReadFileBytes(dir.path() / wall::kWallFileName), wall_before);
  EXPECT_TRUE(fs::is_symlink(s.receive_dir / "link.out"));
  EXPECT_TRUE(fs::is_symlink(s.receive_dir / "link.pkt"));
  EXPECT_FALSE(fs::exists(s.receive_dir / "bad"));
  // Each said once: the flow file's lines in one line per kind, the links
  // and other names in the receive directory one by one.
  EXPECT_EQ(r.problems.size(), 5u);
  for (const Status& p : r.problems) {
    EXPECT_TRUE(p.reason().ends_with("left where it is")) << p.reason();
  }
}

TEST_F(TossTest, InboundFilesCountAsMailByTheirContent) {
  struct Case {
    std::string name;
    std::string bytes;
    bool moved;  // tossed (a packet) or set aside (a bundle)
  };
  const std::string packet = PacketFor({IncomingMessage(Message("Bob", "by content", "1:1/1 1"))});
  const std::vector<Case> cases = {
      {"nohup.out", "nohup: ignoring input\n", false},
      {"00000001.out", packet, true},
      {"report.sav", std::string("PK\x03\x04", 4), false},  // not a weekday's name
      {"00640007.su0", "plain text under a bundle's name", false},
      {"00640007.mo1", std::string("PK\x03\x04 zip", 8), true},
  };
  for (const Case& c : cases) Receive(c.name, c.bytes);
  const TossReport r = RunToss();
  EXPECT_EQ(r.entries, 1);
  EXPECT_EQ(r.set_aside, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(s.receive_dir / c.name), !c.moved);
    if (!c.moved) {
      EXPECT_EQ(ReadFileBytes(s.receive_dir / c.name), c.bytes);
    }
  }
}

// The flow files of one node share its busy mark: all are read under it.
TEST_F(TossTest, AllFlowFilesOfANodeAreTossedUnderItsOneMark) {
  Receive("a.pkt", PacketFor({IncomingMessage(Message("Bob", "crash", "1:1/1 1"))}));
  Receive("b.pkt", PacketFor({IncomingMessage(Message("Cy", "normal", "1:1/1 2"))}));
  Receive("00000007.clo", "^a.pkt\n");
  Receive("00000007.flo", "^b.pkt\n");
  const TossReport r = RunToss();
  EXPECT_EQ(r.entries, 2);
  EXPECT_TRUE(Names(s.receive_dir).empty());
}

// A mark left by a process that is gone is taken back, one of a live
// process is honoured until it is too old to be anything but a leftover.
TEST_F(TossTest, LeftoverBusyMarksAreTakenBack) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  struct Case {
    const char* name;
    std::string mark;
    int age_minutes;
    bool tossed;
  };
  const std::time_t wall_now = std::time(nullptr);
  for (const Case& c :
       {Case{"dead process", std::to_string(dead) + "\n", 0, true},
        Case{"live process", "1\n", 0, false}, Case{"live but old", "1\n", 120, true},
        Case{"no pid, fresh", "", 0, false}, Case{"no pid, old", "", 120, true}}) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.path() / "x.pkt", std::ios::binary)
        << PacketFor({IncomingMessage(Message("Bob", c.name, c.name))});
    Receive("00000007.flo", "^" + (dir.path() / "x.pkt").string() + "\n");
    Receive("00000007.bsy", c.mark);
    const std::time_t made = wall_now - c.age_minutes * 60;
    const struct timespec times[2] = {{made, 0}, {made, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (s.receive_dir / "00000007.bsy").c_str(), times, 0), 0);
    const TossReport r = Toss(s, files, log, wall_now, {});
    EXPECT_EQ(r.entries, c.tossed ? 1 : 0);
    EXPECT_EQ(fs::exists(s.receive_dir / "00000007.flo"), !c.tossed);
    // A mark taken back is not left behind either.
    EXPECT_EQ(fs::exists(s.receive_dir / "00000007.bsy"), !c.tossed);
    fs::remove(s.receive_dir / "00000007.bsy");
    fs::remove(s.receive_dir / "00000007.flo");
    fs::remove(dir.path() / "x.pkt");
  }
}

// Runs `run` in a child process as the unprivileged user nobody (when this
// process is root: root reads and writes whatever the modes say) and gives
// its exit status.
int AsAnotherUser(const std::function<int()>& run) {
  const pid_t child = fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(99);
    _exit(run());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The other user's data directory: open to all, as nodes of a BBS share it.
void OpenToAll(const fs::path& data) {
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    if (e.is_directory()) fs::permissions(e.path(), fs::perms::all);
  }
  fs::permissions(data, fs::perms::all);
}

TEST_F(TossTest, MarkThatCannotBeMadeIsReported) {
  std::ofstream(dir.path() / "x.pkt", std::ios::binary)
      << PacketFor({IncomingMessage(Message("Bob", "later", "1:1/1 1"))});
  Receive("00000007.flo", "^" + (dir.path() / "x.pkt").string() + "\n");
  fs::create_directories(dir.path() / ".graffito-net");
  OpenToAll(dir.path());
  fs::permissions(s.receive_dir, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  const int seen = AsAnotherUser([&] {
    RecordingEventLog child_log;
    const TossReport r = Toss(s, files, child_log, kNow, {});
    if (r.problems.size() != 1) return 1;
    return r.problems[0].reason().find(
               "00000007.bsy: cannot make the busy mark: Permission denied") != std::string::npos
               ? 0
               : 2;
  });
  EXPECT_EQ(seen, 0);
  EXPECT_TRUE(fs::exists(s.receive_dir / "00000007.flo"));
  EXPECT_TRUE(fs::exists(dir.path() / "x.pkt"));
}

TEST_F(TossTest, FlowLineOfAPacketThatCannotBeOpenedIsKept) {
  const fs::path other = dir.path() / "other";
  fs::create_directory(other);
  std::ofstream(other / "x.pkt", std::ios::binary)
      << PacketFor({IncomingMessage(Message("Bob", "mended", "1:1/1 1"))});
  fs::permissions(other / "x.pkt", fs::perms::owner_read | fs::perms::owner_write);
  Receive("00000007.flo", "^" + (other / "x.pkt").string() + "\n");
  fs::create_directories(dir.path() / ".graffito-net");
  OpenToAll(dir.path());
  fs::permissions(s.receive_dir / "00000007.flo", fs::perms::all);
  const int tossed = AsAnotherUser([&] {
    RecordingEventLog child_log;
    return Toss(s, files, child_log, kNow, {}).packets;
  });
  ASSERT_EQ(tossed, 0);
  ASSERT_TRUE(fs::exists(s.receive_dir / "00000007.flo"));
  // With the permission mended (here: by its owner), the next toss takes it.
  EXPECT_EQ(RunToss().entries, 1);
  EXPECT_FALSE(fs::exists(other / "x.pkt"));
  EXPECT_FALSE(fs::exists(s.receive_dir / "00000007.flo"));
}

TEST_F(TossTest, SendDirThroughALinkToTheReceiveDirIsRefused) {
  fs::remove(s.send_dir);
  fs::create_directory_symlink("receive", s.send_dir);
  Receive("00000001.pkt",
          PacketFor({IncomingMessage(Message("Ann", "mine", "1:1/1 1"))}, {21, 1, 100, 0}));
  const TossReport r = RunToss();
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].reason().find("the same folder as send_dir"), std::string::npos);
  EXPECT_TRUE(fs::exists(s.receive_dir / "00000001.pkt"));
  EXPECT_FALSE(fs::exists(s.receive_dir / "bad"));
}

TEST_F(TossTest, FlowFilesAreBoundedAndTheirMissingNamesLoggedOnce) {
  std::string flow;
  for (int i = 0; i < 2000; ++i)
    flow += "^" + (dir.path() / ("gone" + std::to_string(i) + ".pkt")).string() + "\n";
  Receive("00000007.flo", flow);
  Receive("00000008.flo", std::string(kMaxFlowFileBytes + 1, '~'));
  const TossReport r = RunToss();
  ASSERT_EQ(r.problems.size(), 2u);
  EXPECT_NE(r.problems[0].reason().find("00000007.flo names 2000 files (the first "),
            std::string::npos);
  EXPECT_NE(r.problems[0].reason().find("gone0.pkt): not there"), std::string::npos);
  EXPECT_NE(r.problems[1].reason().find("00000008.flo: larger than 1024 KiB"), std::string::npos);
  EXPECT_EQ(log.entries.size(), 2u);
  EXPECT_FALSE(fs::exists(s.receive_dir / "00000007.flo"));
  EXPECT_TRUE(fs::exists(s.receive_dir / "bad" / "00000008.flo"));
}

TEST_F(TossTest, MissingReceiveDirIsNothingArrivedYet) {
  fs::remove(s.receive_dir);
  const TossReport r = RunToss();
  EXPECT_TRUE(r.problems.empty());
  EXPECT_TRUE(log.entries.empty());
}

// Asked to stop (its stop descriptor readable), a toss waiting for another
// node's toss ends that wait at once, and one that runs starts nothing.
TEST_F(TossTest, AskedToStopTheTossWaitsNoLongerAndStartsNothing) {
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  Receive("00000001.pkt", PacketFor({IncomingMessage(Message("Bob", "x", "1:1/1 1"))}));
  fs::create_directories(dir.path() / ".graffito-net");
  const int fd =
      ::open((dir.path() / ".graffito-net" / ".toss.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  FakeMachine machine;
  TossLimits limits;
  limits.waiter = &machine;
  limits.stop_fd = stop[0];
  const TossReport waiting = RunToss(limits);
  EXPECT_TRUE(waiting.stopped);
  EXPECT_FALSE(waiting.busy);
  EXPECT_EQ(machine.ElapsedTicks(), 0u);
  ::close(fd);
  const TossReport running = RunToss(limits);
  EXPECT_TRUE(running.stopped);
  EXPECT_EQ(running.packets, 0);
  EXPECT_TRUE(fs::exists(s.receive_dir / "00000001.pkt"));
  ::close(stop[0]);
  ::close(stop[1]);
}

// A packet the budget cannot finish is left whole for a later toss, which
// takes it all: nothing of it reached the wall or the seen record before.
TEST_F(TossTest, APacketTheBudgetCannotFinishIsLeftWholeForLater) {
  std::vector<PackedMessage> many;
  for (int i = 0; i < 1000; ++i) {
    many.push_back(IncomingMessage(Message("P" + std::to_string(i), "line " + std::to_string(i),
                                           "1:1/1 " + std::to_string(i))));
  }
  Receive("00000001.pkt", PacketFor(many));
  int64_t clock = 0;
  TossLimits limits;
  limits.budget_ms = 10;
  limits.now_ms = [&] { return ++clock; };  // each look at the clock moves it on by 1 ms
  const TossReport r = RunToss(limits);
  EXPECT_TRUE(r.more_left);
  EXPECT_EQ(r.packets, 0);
  EXPECT_EQ(r.entries, 0);
  EXPECT_LT(clock, 30);  // looked at a bounded number of times, not once a message
  EXPECT_EQ(Names(s.receive_dir), (std::vector<std::string>{"00000001.pkt"}));
  ASSERT_FALSE(log.entries.empty());
  EXPECT_NE(log.entries.back().text.find("left for graffito --toss"), std::string::npos);

  const TossReport whole = RunToss();
  EXPECT_EQ(whole.messages, 1000);
  EXPECT_EQ(whole.dupes, 0);
  EXPECT_EQ(whole.entries, kDefaultEntriesPerBoard);
  EXPECT_TRUE(Names(s.receive_dir).empty());
}

// A packet a call's start could not finish is noted, so that the next call
// starts pass it over instead of spending their budget on it again (the log
// says so once); one changed since is read again, and `graffito --toss`
// still takes it, after which nothing of it stays noted. So for a packet in
// the inbound and for one a flow line names, whose line is kept meanwhile.
TEST_F(TossTest, APacketOverTheBudgetIsPassedOverByLaterCallStarts) {
  std::vector<PackedMessage> many;
  for (int i = 0; i < 1000; ++i) {
    many.push_back(IncomingMessage(Message("P" + std::to_string(i), "line " + std::to_string(i),
                                           "1:1/1 " + std::to_string(i))));
  }
  const std::string packet = PacketFor(many);
  const fs::path outbound = dir.path() / "outbound";
  fs::create_directories(outbound);
  for (const bool by_flow : {false, true}) {
    SCOPED_TRACE(by_flow ? "named by a flow line" : "in the inbound");
    const fs::path big = by_flow ? outbound / "big.pkt" : s.receive_dir / "00000001.pkt";
    std::ofstream(big, std::ios::binary) << packet;
    if (by_flow) Receive("00000007.flo", "^" + big.string() + "\n");
    const std::vector<std::string> waiting = Names(s.receive_dir);
    // A call's start: each look at the clock moves it on by 1 ms; reading a
    // packet looks at it every 64 messages, the toss itself a few times
    // between files.
    int64_t clock = 0;
    TossLimits limits;
    limits.budget_ms = 10;
    limits.now_ms = [&] { return ++clock; };
    const auto call_start = [&] {
      clock = 0;
      const TossReport r = RunToss(limits);
      EXPECT_TRUE(r.more_left);
      EXPECT_EQ(r.packets, 0);
      EXPECT_EQ(Names(s.receive_dir), waiting);
      return clock;
    };
    const auto noted = [&] {
      size_t n = 0;
      for (const auto& e : log.entries) n += e.text.find(big.string() + ": not read within") == 0;
      return n;
    };
    EXPECT_GE(call_start(), 10);
    EXPECT_EQ(noted(), 1u);
    const size_t problems = log.entries.size();
    EXPECT_LE(call_start(), 5);  // passed over, unread
    EXPECT_LE(call_start(), 5);
    EXPECT_EQ(log.entries.size(), problems) << log.entries.back().text;

    // The tosser writes it again: another version, read again.
    fs::last_write_time(big, fs::last_write_time(big) + std::chrono::seconds(1));
    EXPECT_GE(call_start(), 10);
    EXPECT_EQ(noted(), 2u);
    EXPECT_LE(call_start(), 5);

    const TossReport whole = RunToss();
    EXPECT_EQ(whole.messages, 1000);
    EXPECT_TRUE(Names(s.receive_dir).empty());
    EXPECT_FALSE(fs::exists(big));
    files::DataDir::Lines noted_after;
    EXPECT_OK(files::DataDir(dir.path() / ".graffito-net").ReadLines("over-budget", &noted_after));
    EXPECT_TRUE(noted_after.empty());
    log.entries.clear();
  }
}

// A packet a call's start only began after another had spent most of its
// budget was cut short by the other's reading, not by its own size: the
// next call start, with the budget to itself, takes it.
TEST_F(TossTest, APacketCutShortByAnEarlierOneIsTakenByTheNextCallStart) {
  const auto packet = [](const std::string& who) {
    std::vector<PackedMessage> messages;
    for (int i = 0; i < 320; ++i) {
      messages.push_back(IncomingMessage(Message(
          who + std::to_string(i), "line " + std::to_string(i), who + " " + std::to_string(i))));
    }
    return PacketFor(messages);
  };
  Receive("00000001.pkt", packet("A"));
  Receive("00000002.pkt", packet("B"));
  // Each look at the clock moves it on by 1 ms: one packet alone is read
  // well within the budget, the second of two is started and cut short.
  int64_t clock = 0;
  TossLimits limits;
  limits.budget_ms = 10;
  limits.now_ms = [&] { return ++clock; };
  const TossReport first = RunToss(limits);
  EXPECT_TRUE(first.more_left);
  EXPECT_EQ(first.packets, 1);
  ASSERT_EQ(Names(s.receive_dir), (std::vector<std::string>{"00000002.pkt"}));

  clock = 0;
  const TossReport next = RunToss(limits);
  EXPECT_EQ(next.packets, 1);
  EXPECT_FALSE(next.more_left);
  EXPECT_TRUE(Names(s.receive_dir).empty());
}

}  // namespace
}  // namespace graffito::net
