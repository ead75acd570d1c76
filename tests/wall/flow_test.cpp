// Whole calls: the main menu and the start decision, viewing and posting,
// RUNMENU, anonymous posts, the word filter's dots, and the flow's loop.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "support/failure_code.h"
#include "wall/wallfile.h"
#include "wall_fixture.h"

namespace graffito::wall {
namespace {

const std::string kTimedOut = "User inactivity timeout";

TEST_F(WallFlow, AnsiCallerViewsAnEmptyWallAndPosts) {
  WriteConfig(TestConfig());
  Open("1");
  Type("V");   // main menu: View Wall
  Type("\r");  // post a message: YES
  Type("Hello all\r");
  Type("\r");  // show who wrote it: YES
  const std::string sent = RunCall();
  EXPECT_NE(sent.find("Graffito v4.6"), std::string::npos);
  EXPECT_NE(sent.find("The Wall is Blank, Why Don't you Post a Message?"), std::string::npos);
  EXPECT_NE(sent.find("Do you want to Post a Message "), std::string::npos);
  EXPECT_NE(sent.find("Input your Message 70 Bytes Max"), std::string::npos);
  EXPECT_NE(sent.find("Show Who Wrote it "), std::string::npos);
  // Nine filter dots for nine characters, none for older entries.
  EXPECT_NE(sent.find("Saving Message.........\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  EXPECT_NE(sent.find("TEST BBS"), std::string::npos);
  EXPECT_EQ(sent.find(kTimedOut), std::string::npos);
  EXPECT_EQ(FileBytes("WALL.DAT"), " 1 \r\nTest Caller\r\nHello all\r\n");
  const std::string log = FileBytes("Graffito.Log");
  EXPECT_NE(log.find("\r\nTest Caller Wrote a Message\r\nThe Message Is:\r\nHello all\r\n\r\n"),
            std::string::npos)
      << log;
  // The record's first line is dated hh:mm:ss and mm-dd-yyyy.
  ASSERT_GE(log.size(), 46u);
  EXPECT_TRUE(log.starts_with("\xC4\xC4\xCD\xCD Log Opened at ")) << log;
  const std::string stamp = log.substr(19, 22);  // "hh:mm:ss on mm-dd-yyyy"
  for (size_t i : {0, 1, 3, 4, 6, 7, 12, 13, 15, 16, 18, 19, 20, 21}) {
    EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
  }
  EXPECT_EQ(stamp.substr(2, 1) + stamp.substr(5, 1) + stamp.substr(8, 4) + stamp.substr(14, 1) +
                stamp.substr(17, 1),
            ":: on --");
  EXPECT_EQ(log.substr(41, 7), " \xCD\xCD\xC4\xC4\r\n");
}

TEST_F(WallFlow, SysopGateFollowsTheSecurityLevel) {
  struct Case {
    std::string security;
    int16_t level;
    bool sysop;
  };
  const Case cases[] = {{"10", 10, true}, {"9", 10, false}, {"none", 0, true}, {" 150", 100, true}};
  for (const Case& c : cases) {
    graffito::testing::TempDir d;
    graffito::testing::DoorRig r;
    WallConfig config = TestConfig();
    config.sysop_level = c.level;
    d.Write("Graffito.cfg", files::JoinLines(ConfigLines(config)));
    CallRecord who = caller;
    who.security = c.security;
    graffito::testing::TestCall call;
    r.Open(call);
    r.line.PushInput("Q");  // Quit Back to BBS
    WallApp app(r.door, who, d.path(), log);
    EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
    const std::string sent = r.line.TakeSent();
    EXPECT_EQ(sent.find("ysop Commands") != std::string::npos, c.sysop) << c.security;
    EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  }
}

TEST_F(WallFlow, AboutScreenReturnsToAFreshMenu) {
  WriteConfig(TestConfig());
  Open("1");
  Type("A");  // About Graffito
  Type(" ");  // any key
  Type("Q");
  const std::string sent = RunCall();
  const size_t about = sent.find("Press Any Key to Return");
  ASSERT_NE(about, std::string::npos);
  EXPECT_EQ(Occurrences(sent, "Graffito v4.6"), 2);
  // The menu is drawn again from a cleared screen.
  EXPECT_NE(sent.find("\x1b[2J", about), std::string::npos);
  EXPECT_NE(sent.find("Graffito v4.6", about), std::string::npos);
}

TEST_F(WallFlow, PlainTextCallerGoesStraightToTheWall) {
  WriteConfig(TestConfig());
  Open("0");
  Type("n");  // do you want to post: no
  const std::string sent = RunCall();
  EXPECT_EQ(sent.find("uit Back to BBS"), std::string::npos);
  EXPECT_NE(sent.find("The Wall is Blank"), std::string::npos);
  EXPECT_NE(sent.find("Do you Want to Post a Message (Y/n): "), std::string::npos);
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  EXPECT_EQ(sent.find(kTimedOut), std::string::npos);
  // The missing wall was created empty; nothing was posted or logged.
  EXPECT_EQ(FileBytes("WALL.DAT"), "0\r\n");
  EXPECT_FALSE(FileExists("Graffito.Log"));
}

TEST_F(WallFlow, ViewQuestionOnlyInOldFormat) {
  WallConfig config = TestConfig();
  config.ask_toggle = "YES";
  config.old_format_toggle = "YES";
  WriteConfig(config);
  Open("1");
  Type("N");
  const std::string sent = RunCall();
  EXPECT_NE(sent.find("Do you Want to View the Wall (Y/n): "), std::string::npos);
  EXPECT_EQ(sent.find("uit Back to BBS"), std::string::npos);
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  // Declined before the file was read: the missing wall was not created.
  EXPECT_FALSE(FileExists("WALL.DAT"));

  // Without the old format the question is not asked.
  graffito::testing::TempDir d;
  graffito::testing::DoorRig r;
  config.old_format_toggle = "NO";
  d.Write("Graffito.cfg", files::JoinLines(ConfigLines(config)));
  r.Open();
  r.line.PushInput("V\x1b[C\r");  // view, then NO to posting
  WallApp app(r.door, caller, d.path(), log);
  EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
  const std::string sent2 = r.line.TakeSent();
  EXPECT_EQ(sent2.find("View the Wall"), std::string::npos);
  EXPECT_NE(sent2.find("The Wall is Blank"), std::string::npos);
}

TEST_F(WallFlow, PlainModeViewQuestionAnyOtherKeyShowsTheWall) {
  WallConfig config = TestConfig();
  config.ask_toggle = "YES";
  config.old_format_toggle = "YES";
  WriteConfig(config);
  WriteFile("WALL.DAT", {" 1 ", "Ann", "Hi there"});
  Open("1");
  Type("\r");  // view: yes
  Type("N");   // post: no
  const std::string sent = RunCall();
  EXPECT_NE(sent.find("Hi there"), std::string::npos);
  EXPECT_NE(sent.find("Do you Want to Post a Message (Y/n): "), std::string::npos);
}

TEST_F(WallFlow, FullWallIsTrimmedOnceWithItsDots) {
  WriteConfig(TestConfig());
  std::vector<std::string> lines{" 10 "};
  for (int i = 1; i <= 10; ++i) {
    lines.push_back("Author " + std::to_string(i));
    lines.push_back("Text " + std::to_string(i));
  }
  WriteFile("WALL.DAT", lines);
  Open("1");
  Type("V\x1b[C\r");  // view, then NO to posting
  const std::string sent = RunCall();
  // 2n + 4 dots for a wall of n = 10.
  EXPECT_NE(sent.find("Making Room on the Wall" + std::string(24, '.')), std::string::npos);
  EXPECT_EQ(sent.find("Text 1\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Text 2\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Text 10\r\n"), std::string::npos);
  const std::string file = FileBytes("WALL.DAT");
  EXPECT_TRUE(file.starts_with(" 9 \r\nAuthor 2\r\n")) << file;
}

TEST_F(WallFlow, NineEntriesSurviveTwoViews) {
  WallConfig config = TestConfig();
  WriteConfig(config);
  std::vector<std::string> lines{" 9 "};
  for (int i = 1; i <= 9; ++i) {
    lines.push_back("Author " + std::to_string(i));
    lines.push_back("Text " + std::to_string(i));
  }
  WriteFile("WALL.DAT", lines);
  const std::string before = FileBytes("WALL.DAT");
  caller.security = "100";
  Open("1");
  Type("V\rRUNMENU\r");  // view, post, RUNMENU back to the menu
  Type("V\x1b[C\r");     // view again, then NO
  const std::string sent = RunCall();
  EXPECT_EQ(Occurrences(sent, "Text 1\r\n"), 2);
  EXPECT_EQ(sent.find("Making Room"), std::string::npos);
  EXPECT_EQ(FileBytes("WALL.DAT"), before);
}

TEST_F(WallFlow, RunmenuAtTheSysopLevelOpensTheMenu) {
  WriteConfig(TestConfig());
  caller.security = "100";
  Open("1");
  Type("V\r");
  Type("runmenu\r");
  Type("Q");
  const std::string sent = RunCall();
  EXPECT_EQ(Occurrences(sent, "uit Back to BBS"), 2);
  EXPECT_NE(sent.find("ysop Commands"), std::string::npos);
  EXPECT_EQ(sent.find("Saving Message"), std::string::npos);
  EXPECT_EQ(FileBytes("WALL.DAT"), "0\r\n");
  EXPECT_FALSE(FileExists("Graffito.Log"));
}

TEST_F(WallFlow, RunmenuBelowTheLevelIsAMessage) {
  WriteConfig(TestConfig());
  caller.security = "99";
  Open("1");
  Type("V\r");
  Type("runmenu\r");
  Type("\r");
  RunCall();
  EXPECT_EQ(FileBytes("WALL.DAT"), " 1 \r\nTest Caller\r\nrunmenu\r\n");
}

TEST_F(WallFlow, EmptyMessageTouchesNoFile) {
  WriteConfig(TestConfig());
  WriteFile("WALL.DAT", {" 1 ", "Ann", "Hi"});
  const std::string before = FileBytes("WALL.DAT");
  Open("1");
  Type("V\r\r");  // view, post YES, empty message
  const std::string sent = RunCall();
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  EXPECT_EQ(sent.find("Show Who Wrote it"), std::string::npos);
  EXPECT_EQ(FileBytes("WALL.DAT"), before);
  EXPECT_FALSE(FileExists("Graffito.Log"));
}

TEST_F(WallFlow, AnonymousPostNamesTheCallerOnlyInTheLog) {
  WriteConfig(TestConfig());
  Open("1");
  Type("V\r");
  Type("Guess who\r");
  Type("\x1b[C\r");  // show who wrote it: NO
  RunCall();
  EXPECT_EQ(FileBytes("WALL.DAT"), " 1 \r\nAnonymous\r\nGuess who\r\n");
  const std::string log = FileBytes("Graffito.Log");
  EXPECT_NE(log.find("\r\nTest Caller Wrote a Message\r\n"
                     "Test Caller's Message did not Display Author\r\n"
                     "The Message Is:\r\nGuess who\r\n\r\n"),
            std::string::npos)
      << log;
}

TEST_F(WallFlow, AuthorQuestionFollowsTheAnonymousToggle) {
  struct Case {
    std::string toggle;
    bool asked;
  };
  for (const Case& c :
       {Case{"NO", false}, Case{"no", false}, Case{"", true}, Case{"maybe", true}}) {
    graffito::testing::TempDir d;
    graffito::testing::DoorRig r;
    WallConfig config = TestConfig();
    config.anonymous_toggle = c.toggle;
    config.log_toggle = "NO";
    d.Write("Graffito.cfg", files::JoinLines(ConfigLines(config)));
    r.Open();
    r.line.PushInput("V\rHi\r\r");
    WallApp app(r.door, caller, d.path(), log);
    EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
    const std::string sent = r.line.TakeSent();
    EXPECT_EQ(sent.find("Show Who Wrote it") != std::string::npos, c.asked) << c.toggle;
    EXPECT_EQ(graffito::testing::ReadFileBytes(d.path() / "WALL.DAT"),
              " 1 \r\nTest Caller\r\nHi\r\n");
    EXPECT_FALSE(std::filesystem::exists(d.path() / "Graffito.Log"));
  }
}

TEST_F(WallFlow, FilteredPostWithItsDotsAndLogLine) {
  WriteConfig(TestConfig());
  WriteFile("REPLACE.DAT", {" 1 ", "darn"});
  WriteFile("WALL.DAT", {" 2 ", "Ann", "One", "Bob", "Two"});
  Open("1");
  Type("V\rDarn it, darn!\r\r");
  const std::string sent = RunCall();
  // 14 dots for the filter, then one per older entry stored.
  EXPECT_NE(sent.find("Saving Message" + std::string(16, '.') + "\r\n"), std::string::npos);
  EXPECT_EQ(FileBytes("WALL.DAT"),
            " 3 \r\nAnn\r\nOne\r\nBob\r\nTwo\r\nTest Caller\r\n*arn it, *arn!\r\n");
  EXPECT_NE(FileBytes("Graffito.Log")
                .find("Graffito has Dected a word that is in REPLACE.DAT, Replaceing\r\n"
                      "The Message Is:\r\n*arn it, *arn!\r\n"),
            std::string::npos);
}

TEST_F(WallFlow, PlainWordListFiltersThePost) {
  WriteConfig(TestConfig());
  WriteFile("REPLACE.DAT", {"darn", "", "heck"});
  Open("1");
  Type("V\rDarn it, heck!\r\r");
  RunCall();
  EXPECT_EQ(FileBytes("WALL.DAT"), " 1 \r\nTest Caller\r\n*arn it, *eck!\r\n");
  EXPECT_NE(FileBytes("Graffito.Log").find("The Message Is:\r\n*arn it, *eck!\r\n"),
            std::string::npos);
}

TEST_F(WallFlow, CtrlZInsideDosEraDataFilesIsAByteNotTheirEnd) {
  // The DOS-era door stored typed control bytes, Ctrl-Z among them, and
  // ended its files with one.
  WriteConfig(TestConfig());
  dir.Write("WALL.DAT", " 2 \r\nAnn\x1a\r\nOne\r\nBob\r\nTwo\x1a here\r\n\x1a");
  dir.Write("REPLACE.DAT", " 2 \r\nda\x1an\r\nheck\r\n\x1a");
  Open("1");
  Type("V\rHeck!\r\r");
  const std::string sent = RunCall();
  EXPECT_EQ(sent.find("Internal Error"), std::string::npos);
  EXPECT_NE(sent.find("Two here"), std::string::npos);
  EXPECT_EQ(FileBytes("WALL.DAT"),
            " 3 \r\nAnn\r\nOne\r\nBob\r\nTwo here\r\nTest Caller\r\n*eck!\r\n");
}

TEST_F(WallFlow, LongPromptIsReplaced) {
  WallConfig config = TestConfig();
  config.input_prompt = "-->>";
  WriteConfig(config);
  Open("1");
  Type("V\r\r");
  const std::string sent = RunCall();
  EXPECT_NE(sent.find("Input your Message 70 Bytes Max\r\n> "), std::string::npos);
}

TEST_F(WallFlow, PostStoredAfterAnotherNodesPostKeepsBoth) {
  WriteConfig(TestConfig());
  WriteFile("WALL.DAT", {" 1 ", "Ann", "Old one"});
  Open("1");
  // The caller views the wall at once but answers only after a while;
  // meanwhile another node posts.
  Type("V");
  rig.machine.PushKeys("\rMine\r\r", 20);
  bool posted = false;
  rig.machine.on_tick = [&](uint64_t ticks) {
    if (ticks == 10 && !posted) {
      EXPECT_OK(AddToWallFile(files::DataDir(dir.path()), WallEntry{"Other Node", "Theirs"}));
      posted = true;
    }
  };
  RunCall();
  ASSERT_TRUE(posted);
  EXPECT_EQ(FileBytes("WALL.DAT"),
            " 3 \r\nAnn\r\nOld one\r\nOther Node\r\nTheirs\r\nTest Caller\r\nMine\r\n");
}

TEST_F(WallFlow, ControlBytesNeverReachTheFiles) {
  WriteConfig(TestConfig());
  caller.caller_name = "Evil\x1b[2J\r\nName";
  Open("1");
  Type("V\rHi\r\r");
  RunCall();
  EXPECT_EQ(FileBytes("WALL.DAT"), " 1 \r\nEvil[2JName\r\nHi\r\n");
  EXPECT_NE(FileBytes("Graffito.Log").find("\r\nEvil[2JName Wrote a Message\r\n"),
            std::string::npos);
}

// Runs `body` on a thread with a small stack, so that a flow that grew the
// stack with every round trip would overflow it.
void OnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512u << 10);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(WallFlow, ManyRunmenuRoundTripsKeepTheStackFlat) {
  WriteConfig(TestConfig());
  WriteFile("WALL.DAT", {" 1 ", "Ann", "Hi"});
  caller.security = "100";
  Open("1");
  constexpr int kTrips = 2000;
  for (int i = 0; i < kTrips; ++i) Type("V\rRUNMENU\r");
  Type("Q");
  std::string sent;
  OnSmallStack([&] { sent = RunCall(); });
  EXPECT_EQ(Occurrences(sent, "uit Back to BBS"), kTrips + 1);
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  EXPECT_EQ(sent.find(kTimedOut), std::string::npos);
}

}  // namespace
}  // namespace graffito::wall
