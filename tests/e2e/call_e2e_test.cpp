// Whole calls on the real program over a caller line, as a BBS runs them:
// viewing and posting in ANSI, AVATAR and plain ASCII, the sysop's menu and
// configuration editor, a missing configuration and the word filter, with
// the data files checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "e2e_support.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;

// The configuration a test starts from, written as the sysop would.
struct Config {
  std::string sysop = "Port Master";
  std::string bbs = "Harbour Lights";
  std::string ask = "NO";
  std::string log = "YES";
  std::string old_format = "NO";
  std::string anonymous = "YES";
  int level = 90;
  std::string colors_and_prompt = " 9 , 14 , 7 , 12 ,>";
};

void WriteConfig(const std::filesystem::path& dir, const Config& c) {
  const std::string text = " 0 \r\n" + c.sysop + "\r\n" + c.bbs + "\r\n" + c.ask + "\r\n" + c.log +
                           "\r\n" + c.old_format + "\r\n" + c.anonymous + "\r\n " +
                           std::to_string(c.level) + " \r\n" + c.colors_and_prompt + "\r\n";
  std::ofstream(dir / "Graffito.cfg", std::ios::binary) << text;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// A WALL.DAT holding these entries in the program's own form.
void WriteWall(const std::filesystem::path& dir, const std::vector<WallFileEntry>& entries) {
  std::string text = " " + std::to_string(entries.size()) + " \r\n";
  for (const auto& e : entries) text += e.author + "\r\n" + e.text + "\r\n";
  std::ofstream(dir / "WALL.DAT", std::ios::binary) << text;
}

// The ANSI and AVATAR dialogue from the main menu to the end of a post:
// "V", accept the post, type the message, then `author_keys` at the
// author question; the door must return the caller to the BBS.
void ViewAndPostWithMenus(DoorProcess& door, const std::string& message,
                          const std::string& author_keys, const std::string& bbs) {
  AWAIT(door, "iew Wall");
  door.Send("V");
  AWAIT(door, "Do you want to Post a Message ");
  AWAIT(door, "]");  // the choice marker: the prompt waits for a key
  door.Send("\r");
  AWAIT(door, "Input your Message 70 Bytes Max");
  AWAIT(door, "[70D");
  door.Send(message);
  AWAIT(door, message);
  door.Send("\r");
  AWAIT(door, "Show Who Wrote it ");
  AWAIT(door, "]");
  door.Send(author_keys);
  AWAIT(door, "Saving Message");
  AWAIT(door, "Returning to: ");
  AWAIT(door, Upper(bbs));
  EXPECT_EQ(door.WaitExit(10s), 0);
}

// Every ESC "[" ... "m" sequence in `bytes` with its parameters.
std::vector<std::string> SgrParameters(const std::string& bytes) {
  std::vector<std::string> params;
  for (size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
    const size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && bytes[end] == 'm')
      params.push_back(bytes.substr(at + 2, end - at - 2));
  }
  return params;
}

class CallEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyExamples(dir_.path());
    WriteConfig(dir_.path(), config_);
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

  TempDir dir_;
  Config config_;
};

TEST_F(CallEndToEnd, AnsiCallerViewsTheWallAndPostsOnAPseudoTerminal) {
  const std::vector<WallFileEntry> before = {{"Old Timer", "First!"},
                                             {"Sea Dog", "Fog again tonight"}};
  WriteWall(dir(), before);
  DoorProcess door(PtyCall(GRAFFITO_BINARY, dir(), "JANE CALLER", 10));

  // The wall shows the entries already there before the post question.
  AWAIT(door, "iew Wall");
  door.Send("V");
  AWAIT(door, "Old Timer");
  AWAIT(door, "First!");
  AWAIT(door, "Sea Dog");
  AWAIT(door, "Fog again tonight");
  AWAIT(door, "Do you want to Post a Message ");
  AWAIT(door, "]");
  door.Send("\r");
  AWAIT(door, "Input your Message 70 Bytes Max");
  AWAIT(door, "[70D");
  const std::string message = "Lights on at the pier, all welcome";
  door.Send(message);
  AWAIT(door, message);
  ASSERT_NO_FATAL_FAILURE(PostShowingTheName(door));
  AWAIT(door, Upper(config_.bbs));
  EXPECT_EQ(door.WaitExit(10s), 0);

  // ANSI only: the ANSI clear-and-home and colours, no AVATAR command byte
  // and no bare form feed.
  EXPECT_NE(door.Received().find("\x1b[2J\x1b[H"), std::string::npos);
  EXPECT_EQ(door.Received().find('\x0c'), std::string::npos);
  EXPECT_FALSE(SgrParameters(door.Received()).empty());
  EXPECT_EQ(door.Received().find('\x16'), std::string::npos);

  auto expected = before;
  expected.push_back({"Jane Caller", message});
  EXPECT_EQ(ReadWall(dir()), expected);
  const auto log = ReadLog(dir());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].name, "Jane Caller");
  EXPECT_EQ(log[0].message, message);
  EXPECT_FALSE(log[0].author_hidden);
  EXPECT_FALSE(log[0].filtered);
}

TEST_F(CallEndToEnd, AvatarCallerPostsWithoutShowingTheAuthor) {
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir(), 2, "Night Owl", 10));
  // The caller's Right arrow moves the author choice from YES to NO.
  ViewAndPostWithMenus(door, "Who left the lantern on?", "\x1b[C\r", config_.bbs);
  if (HasFatalFailure()) return;

  const std::string& got = door.Received();
  EXPECT_NE(got.find("\x16\x01"), std::string::npos) << "AVATAR colour";
  EXPECT_NE(got.find("\x16\x08"), std::string::npos) << "AVATAR cursor position";
  EXPECT_NE(got.find('\x0c'), std::string::npos) << "AVATAR clear screen";
  EXPECT_EQ(got.find("\x1b[2J"), std::string::npos);
  // The only ANSI attribute code an AVATAR caller gets is the plain reset
  // that ends the menu's shadow.
  for (const auto& p : SgrParameters(got)) EXPECT_EQ(p, "0") << Printable(got);

  EXPECT_EQ(ReadWall(dir()),
            (std::vector<WallFileEntry>{{"Anonymous", "Who left the lantern on?"}}));
  const auto log = ReadLog(dir());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].name, "Night Owl");
  EXPECT_TRUE(log[0].author_hidden);
  EXPECT_EQ(log[0].message, "Who left the lantern on?");
}

TEST_F(CallEndToEnd, AsciiCallerGetsPlainQuestionsInsteadOfMenus) {
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir(), 0, "Plain Sailor", 10));
  AWAIT(door, "The Wall is Blank, Why Don't you Post a Message?");
  AWAIT(door, "Do you Want to Post a Message (Y/n): ");
  // No menu and no code of any emulation before the first question.
  EXPECT_EQ(door.Received().find("iew Wall"), std::string::npos);
  EXPECT_EQ(door.Received().find('\x1b'), std::string::npos) << Printable(door.Received());
  EXPECT_EQ(door.Received().find('\x16'), std::string::npos);
  door.Send("y");
  AWAIT(door, "Input your Message 70 Bytes Max");
  AWAIT(door, "[70D");
  door.Send("Just text here\r");
  AWAIT(door, "Just text here");
  AWAIT(door, "Show Who Wrote it (Y/n)");
  door.Send("y");
  AWAIT(door, "Returning to: " + Upper(config_.bbs));
  EXPECT_EQ(door.WaitExit(10s), 0);
  EXPECT_EQ(ReadWall(dir()), (std::vector<WallFileEntry>{{"Plain Sailor", "Just text here"}}));
  ASSERT_EQ(ReadLog(dir()).size(), 1u);
}

TEST_F(CallEndToEnd, AsciiCallerDecliningThePostLeavesTheFilesAlone) {
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir(), 0, "Plain Sailor", 10));
  AWAIT(door, "Do you Want to Post a Message (Y/n): ");
  door.Send("n");
  AWAIT(door, "Returning to: " + Upper(config_.bbs));
  EXPECT_EQ(door.WaitExit(10s), 0);
  EXPECT_TRUE(ReadWall(dir()).empty());
  EXPECT_FALSE(std::filesystem::exists(dir() / "Graffito.Log"));
}

TEST_F(CallEndToEnd, SysopUsesRunmenuAndEditsTheConfiguration) {
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir(), 1, "Port Master", 100));
  const std::string wall_before = ReadFileBytes(dir() / "WALL.DAT");

  // "runmenu" as a message takes the sysop back to the main menu, unposted.
  AWAIT(door, "ysop Commands");
  door.Send("V");
  AWAIT(door, "Do you want to Post a Message ");
  AWAIT(door, "]");
  door.Send("\r");
  AWAIT(door, "[70D");
  door.Send("runmenu\r");
  AWAIT(door, "ysop Commands");
  door.Send("S");
  AWAIT(door, "Sysop Menu");
  AWAIT(door, "dit GRAFFITO.CFG");
  door.Send("E");

  AWAIT(door, "Current Sysop Name: " + Upper(config_.sysop));
  AWAIT(door, "Please Enter Updated Name: ");
  AWAIT(door, "[15D");
  door.Send("Jane Sysop\r");
  AWAIT(door, "Current BBS Name: " + Upper(config_.bbs));
  AWAIT(door, "[20D");
  door.Send("Night Owl BBS\r");
  AWAIT(door, "Current Ask Toggle: NO");
  AWAIT(door, "]");
  door.Send("\x1b[C\r");  // Right arrow: NO -> YES
  AWAIT(door, "Current Log Toggle: YES");
  AWAIT(door, "]");
  door.Send("\r");  // keeps YES
  AWAIT(door, "Current Old Format Toggle: NO");
  AWAIT(door, "]");
  door.Send("\r");  // keeps NO
  AWAIT(door, "Current Anonymous Toggle: YES");
  AWAIT(door, "]");
  door.Send("6\r");  // keypad right: YES -> NO
  AWAIT(door, "Current Sysop Required Level:  90");
  AWAIT(door, "[5D");
  door.Send("95\r");
  AWAIT(door, "The Current Line Color is  9");
  AWAIT(door, "[2D");
  door.Send("3\r");
  AWAIT(door, "The Current Name Color is  14");
  AWAIT(door, "[2D");
  door.Send("16\r");  // out of range: kept
  AWAIT(door, "The Current Message Color is  7");
  AWAIT(door, "[2D");
  door.Send("\r");
  AWAIT(door, "The Current Question Color is  12");
  AWAIT(door, "[2D");
  door.Send("x\r");  // not a number: kept
  AWAIT(door, "The Current Input Prompt is >");
  AWAIT(door, "[3D");
  door.Send(">>\r");
  AWAIT(door, "Saving Config File");
  AWAIT(door, "Press Any Key to Return");
  door.Send(" ");
  AWAIT(door, "Sysop Menu");
  AWAIT(door, "uit to Main");
  door.Send("Q");
  AWAIT(door, "ysop Commands");
  door.Send("Q");
  // The running call keeps the configuration it loaded.
  AWAIT(door, "Returning to: ");
  AWAIT(door, Upper(config_.bbs));
  EXPECT_EQ(door.WaitExit(10s), 0);

  EXPECT_EQ(Printable(ReadFileBytes(dir() / "Graffito.cfg")),
            Printable(" 0 \r\nJane Sysop\r\nNight Owl BBS\r\nYES\r\nYES\r\nNO\r\nNO\r\n 95 \r\n"
                      " 3 , 14 , 7 , 12 ,>>\r\n"));
  EXPECT_EQ(ReadFileBytes(dir() / "WALL.DAT"), wall_before);
  EXPECT_FALSE(std::filesystem::exists(dir() / "Graffito.Log"));

  // The next call runs on the rewritten file.
  DoorProcess next(SocketCall(GRAFFITO_BINARY, dir(), 1, "Port Master", 100));
  AWAIT(next, "uit Back to BBS");
  next.Send("Q");
  AWAIT(next, "Returning to: ");
  AWAIT(next, "NIGHT OWL BBS");
  EXPECT_EQ(next.WaitExit(10s), 0);
}

TEST_F(CallEndToEnd, CallerBelowTheSysopLevelPostsRunmenuAsAMessage) {
  config_.anonymous = "NO";
  WriteConfig(dir(), config_);
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir(), 1, "Curious George", 89));
  AWAIT(door, "uit Back to BBS");
  EXPECT_EQ(door.Received().find("ysop Commands"), std::string::npos);
  door.Send("V");
  AWAIT(door, "Do you want to Post a Message ");
  AWAIT(door, "]");
  door.Send("\r");
  AWAIT(door, "[70D");
  door.Send("runmenu\r");
  AWAIT(door, "Returning to: ");
  EXPECT_EQ(door.WaitExit(10s), 0);
  EXPECT_EQ(ReadWall(dir()), (std::vector<WallFileEntry>{{"Curious George", "runmenu"}}));
}

TEST_F(CallEndToEnd, MissingConfigurationIsReportedAndTheCallReturnsToTheBbs) {
  std::filesystem::remove(dir() / "Graffito.cfg");
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir(), 1));
  AWAIT(door, "Graffito.cfg Not Found or Bad Format");
  AWAIT(door, "Press Any Key to Return to the BBS");
  door.Send("k");
  AWAIT(door, "Returning to: ");
  EXPECT_EQ(door.WaitExit(10s), 0);
  EXPECT_EQ(door.Received().find("iew Wall"), std::string::npos) << "no menu without a config";
  EXPECT_FALSE(std::filesystem::exists(dir() / "Graffito.cfg")) << "the door never creates it";
}

TEST_F(CallEndToEnd, WordFilterStarsEveryMatchListedInReplaceDat) {
  config_.anonymous = "NO";
  WriteConfig(dir(), config_);
  std::ofstream(dir() / "REPLACE.DAT", std::ios::binary) << " 2 \r\ndarn\r\nASS\r\n";
  const std::vector<WallFileEntry> before = {{"Old Timer", "First!"}};
  WriteWall(dir(), before);
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir(), 1, "Salty Pete", 10));
  ASSERT_NO_FATAL_FAILURE(TypeMessage(door, ""));
  const std::string message = "Darn it, darn! A classic.";
  door.Send(message + "\r");
  // One dot per substring length of the message, then one per entry
  // already on the wall, then the line end.
  AWAIT(door, "Saving Message" + std::string(message.size() + before.size(), '.') + "\r\n");
  AWAIT(door, "Returning to: ");
  EXPECT_EQ(door.WaitExit(10s), 0);

  const std::string filtered = "*arn it, *arn! A cl*ssic.";
  auto expected = before;
  expected.push_back({"Salty Pete", filtered});
  EXPECT_EQ(ReadWall(dir()), expected);
  const auto log = ReadLog(dir());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].filtered);
  EXPECT_EQ(log[0].message, filtered);
}

}  // namespace
}  // namespace graffito::testing
