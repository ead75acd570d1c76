// The network wall against real FTN software: the two boards of
// docs/interbbs.md's worked example, built from the files and commands the
// page shows, on loopback, each with Debian's crashmail as its tosser, binkd
// as its mailer and the door as its point. A post on one door reaches the
// other door's wall through crashmail, a binkd session, crashmail and the
// door's toss, both ways, as plain packets and as crashmail's ZIP bundles;
// a oneliner another program writes with crashwrite reaches both walls; an
// anonymous post leaves no trace of the caller on the other system.
#include <gtest/gtest.h>

#include <memory>

#include "e2e_support.h"
#include "support/ftn_network.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kArea = "GRAFFITO";

class FtnEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = MissingFtnPrograms(); !missing.empty()) GTEST_SKIP() << missing;
    const std::vector<int> ports = FreeLoopbackPorts(2);
    place_ = {dir_.path(), ports[0], ports[1], GRAFFITO_BINARY, SourceDir() / "examples"};
    ASSERT_TRUE(BuildWorkedExample(example_, place_));
    a_ = std::make_unique<FtnSystem>(dir_.path() / "a", "Board A", 100, ports[0], GRAFFITO_BINARY);
    b_ = std::make_unique<FtnSystem>(dir_.path() / "b", "Board B", 200, ports[1], GRAFFITO_BINARY);
    ASSERT_TRUE(a_->StartMailer());
    ASSERT_TRUE(b_->StartMailer());
  }

  // Both systems' logs, for a failing step.
  std::string Logs() const { return a_->Logs() + b_->Logs(); }

  // A caller `name` posts `text` on the door of `s`, showing the name or
  // (`anonymous`) hiding it.
  void PostOnDoor(const FtnSystem& s, const std::string& name, const std::string& text,
                  bool anonymous) {
    DoorProcess door(PtyCall(GRAFFITO_BINARY, s.door_dir(), name, 10));
    TypeMessage(door, text);
    if (HasFatalFailure()) return;
    door.Send("\r");
    AWAIT(door, "Show Who Wrote it ");
    AWAIT(door, "]");
    door.Send(anonymous ? "\x1b[C\r" : "\r");  // Right arrow: the choice moves to NO
    AWAIT(door, "Returning to: ");
    ASSERT_EQ(door.WaitExit(10s), 0) << door.Unawaited();
  }

  // What travels from the door's post on `from` to the wall of `to`: the
  // tosser of `from` tosses the door's packet (with its security checks)
  // and a binkd session carries the result to `to`, whose after-session
  // script tosses it and runs the door's toss.
  void Send(FtnSystem& from, FtnSystem& to) {
    ASSERT_TRUE(from.Toss()) << Logs();
    ASSERT_TRUE(from.Call(to)) << Logs();
  }

  // Nothing is left behind for the door of `s`: no flow file in its
  // outbound and no packet or bundle in the tosser's packet directory
  // (where crashmail keeps "cmindex", its own list of the bundles it made).
  void ExpectDoorMailTaken(const FtnSystem& s) {
    for (const auto& dir : {s.door_outbound(), s.root() / "packets"}) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().filename() == "cmindex") continue;
        ADD_FAILURE() << s.bbs_name() << " left " << e.path() << "\n" << Logs();
      }
    }
  }

  const WorkedExample example_ = ReadWorkedExample(SourceDir() / "docs" / "interbbs.md");
  TempDir dir_;
  WorkedExamplePlace place_;
  // Declared after dir_: the mailers stop before the directories go.
  std::unique_ptr<FtnSystem> a_, b_;
};

TEST_F(FtnEndToEnd, PostsOnEachDoorReachTheOtherWall) {
  PostOnDoor(*a_, "JANE CALLER", "Fog on the harbour tonight", false);
  ASSERT_NO_FATAL_FAILURE(Send(*a_, *b_));
  EXPECT_EQ(ReadWall(b_->door_dir()),
            (std::vector<WallFileEntry>{{"Jane Caller@Board A", "Fog on the harbour tonight"}}));
  ExpectDoorMailTaken(*b_);

  PostOnDoor(*b_, "SAM SENDER", "Clear skies here, come over", false);
  ASSERT_NO_FATAL_FAILURE(Send(*b_, *a_));
  EXPECT_EQ(ReadWall(a_->door_dir()),
            (std::vector<WallFileEntry>{{"Jane Caller", "Fog on the harbour tonight"},
                                        {"Sam Sender@Board B", "Clear skies here, come over"}}));
  ExpectDoorMailTaken(*a_);
  // B's wall holds its own post once: nothing of it came back.
  EXPECT_EQ(ReadWall(b_->door_dir()),
            (std::vector<WallFileEntry>{{"Jane Caller@Board A", "Fog on the harbour tonight"},
                                        {"Sam Sender", "Clear skies here, come over"}}));
}

TEST_F(FtnEndToEnd, TheNextCallTakesWhatCrashmailLeftWithoutATossHook) {
  // B's after-session script only tosses; the door's own start of a call
  // reads crashmail's flow file.
  b_->LeaveTossToTheNextCall();
  PostOnDoor(*a_, "JANE CALLER", "Fog on the harbour tonight", false);
  ASSERT_NO_FATAL_FAILURE(Send(*a_, *b_));
  EXPECT_EQ(ReadWall(b_->door_dir()), std::vector<WallFileEntry>{});

  DoorProcess door(PtyCall(GRAFFITO_BINARY, b_->door_dir(), "SAM SENDER", 10));
  AWAIT(door, "iew Wall");
  door.Send("V");
  AWAIT(door, "Jane Caller@Board A");
  AWAIT(door, "Fog on the harbour tonight");
  AWAIT(door, "Do you want to Post a Message ");
  AWAIT(door, "]");
  door.Send("\x1b[C\r");  // NO: back to the BBS
  AWAIT(door, "Returning to: ");
  EXPECT_EQ(door.WaitExit(10s), 0);
  EXPECT_EQ(ReadWall(b_->door_dir()),
            (std::vector<WallFileEntry>{{"Jane Caller@Board A", "Fog on the harbour tonight"}}));
  ExpectDoorMailTaken(*b_);
}

TEST_F(FtnEndToEnd, ZipBundlesFromCrashmailReachTheDoorsWall) {
  if (FindProgram("zip").empty() || FindProgram("unzip").empty()) {
    GTEST_SKIP() << "zip or unzip not installed: crashmail's ZIP packer needs Debian's zip and "
                    "unzip (tools/deps installs them)";
  }
  // B's crashmail packs the door's mail with zip, as the page shows.
  ASSERT_TRUE(ApplyWorkedExampleChange(example_, place_, "/srv/ftn/b/crashmail.prefs"));
  ASSERT_NE(ReadFileBytes(b_->root() / "crashmail.prefs").find("\"ZIP\" \"DOORPW\""),
            std::string::npos);
  for (const std::string text : {"Packed on its way to B", "And packed once more"}) {
    PostOnDoor(*a_, "JANE CALLER", text, false);
    ASSERT_NO_FATAL_FAILURE(Send(*a_, *b_));
  }
  EXPECT_EQ(ReadWall(b_->door_dir()),
            (std::vector<WallFileEntry>{{"Jane Caller@Board A", "Packed on its way to B"},
                                        {"Jane Caller@Board A", "And packed once more"}}));
  // The bundle was crashmail's, and the door took it: nothing set aside.
  EXPECT_NE(ReadFileBytes(b_->root() / "crashmail.log").find("with ZIP"), std::string::npos)
      << Logs();
  EXPECT_FALSE(std::filesystem::exists(b_->door_outbound() / "bad"));
  ExpectDoorMailTaken(*b_);
}

TEST_F(FtnEndToEnd, CrashwriteOnelinerShowsOnBothWalls) {
  struct Case {
    FtnSystem* origin;
    FtnSystem* other;
    std::string author, text;
  };
  std::vector<WallFileEntry> wall;
  for (const Case& c : {Case{b_.get(), a_.get(), "Bob", "Hello from the script on B"},
                        Case{a_.get(), b_.get(), "Alice", "And back from the script on A"}}) {
    SCOPED_TRACE(c.origin->bbs_name());
    // The body in the convention, as another board's oneliner script
    // writes it: every line but Author, Source and Oneliner is ignored.
    const std::string body = "Author: " + c.author + "\nSource: " + c.origin->bbs_name() +
                             "\nPosted by the oneliner script\nOneliner: " + c.text + "\n";
    ASSERT_TRUE(
        c.origin->PostWithCrashwrite(kArea, c.author, "IBBS1LINE", "InterBBS Oneliner", body))
        << Logs();
    ASSERT_TRUE(c.origin->TossDoor()) << Logs();
    ASSERT_TRUE(c.origin->Call(*c.other)) << Logs();

    wall.push_back({c.author + "@" + c.origin->bbs_name(), c.text});
    EXPECT_EQ(ReadWall(c.origin->door_dir()), wall);
    EXPECT_EQ(ReadWall(c.other->door_dir()), wall);
    ExpectDoorMailTaken(*c.origin);
    ExpectDoorMailTaken(*c.other);
  }
}

TEST_F(FtnEndToEnd, AnonymousPostLeavesNoTraceOfTheCallerOnTheOtherSystem) {
  PostOnDoor(*a_, "WILHELMINA QUARRINGTON", "Guess who left the lantern on", true);
  ASSERT_NO_FATAL_FAILURE(Send(*a_, *b_));
  EXPECT_EQ(ReadWall(b_->door_dir()),
            (std::vector<WallFileEntry>{{"Anonymous@Board A", "Guess who left the lantern on"}}));

  // The name is on A (its door's log keeps the caller), so the search
  // finds it where it is; on B it is nowhere: not in the wall, the door's
  // log and files, crashmail's message base, log and dupe ring, or any
  // packet or log of binkd.
  for (const std::string part : {"Wilhelmina", "Quarrington"}) {
    EXPECT_NE(FilesHolding(a_->root(), part), std::vector<std::string>{}) << part;
    EXPECT_EQ(FilesHolding(b_->root(), part), std::vector<std::string>{}) << part;
  }
  // The search covered the message as B's tosser stored it.
  EXPECT_NE(FilesHolding(b_->root() / "msgbase", "Guess who left the lantern on"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace graffito::testing
