// The sysop menu's actions and the configuration editor, driven through
// whole calls of a caller at the sysop level.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "wall_fixture.h"

namespace graffito::wall {
namespace {

// Keys: main menu "Sysop Commands", then the sysop menu's entry by its
// number (moved to with the keypad's 2 and chosen with Enter).
std::string SysopEntry(int n) { return "S" + std::string(static_cast<size_t>(n - 1), '2') + "\r"; }
// Keys that leave: "Quit to Main", then "Quit Back to BBS".
const std::string kLeave = "QQ";
// Enter at every question of the editor, then a key at its end.
const std::string kEditorAllEnter =
    std::string(2, '\r') + std::string(4, '\r') + "\r" + std::string(4, '\r') + "\r" + " ";

class SysopFlow : public WallFlow {
 protected:
  SysopFlow() { caller.security = "100"; }
};

// "Delete WALL.DAT" is one Enter away, so the wall it deletes is kept as a
// copy, which an empty or missing wall never replaces.
TEST_F(SysopFlow, DeleteWallRemovesItSilentlyKeepingACopy) {
  struct Case {
    std::string wall;  // "" none
    std::string older_copy;
    std::string copy_after;
  };
  const std::string kWall = " 1 \r\nAnn\r\nHi\r\n";
  const std::string kOlder = " 1 \r\nBob\r\nOld\r\n";
  const Case cases[] = {
      {kWall, "", kWall},          {kWall, kOlder, kWall}, {"", kOlder, kOlder},
      {" 0 \r\n", kOlder, kOlder}, {"", "", ""},           {"damaged\r\n", kOlder, "damaged\r\n"},
  };
  for (const Case& c : cases) {
    graffito::testing::TempDir d;
    graffito::testing::DoorRig r;
    d.Write("Graffito.cfg", files::JoinLines(ConfigLines(TestConfig())));
    if (!c.wall.empty()) d.Write("wall.dat", c.wall);
    if (!c.older_copy.empty()) d.Write("wall.dat.bak", c.older_copy);
    r.Open();
    r.line.PushInput(SysopEntry(1) + kLeave);
    WallApp app(r.door, caller, d.path(), log);
    EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
    const std::string sent = r.line.TakeSent();
    SCOPED_TRACE(c.wall + "|" + c.older_copy);
    EXPECT_EQ(sent.find("Unknown Error"), std::string::npos);
    EXPECT_EQ(Occurrences(sent, "Sysop Menu"), 2);
    EXPECT_FALSE(std::filesystem::exists(d.path() / "wall.dat"));
    EXPECT_FALSE(std::filesystem::exists(d.path() / "WALL.DAT"));
    if (c.copy_after.empty()) {
      EXPECT_FALSE(std::filesystem::exists(d.path() / "wall.dat.bak"));
      EXPECT_FALSE(std::filesystem::exists(d.path() / "WALL.DAT.bak"));
    } else {
      EXPECT_EQ(graffito::testing::ReadFileBytes(d.path() / "wall.dat.bak"), c.copy_after);
    }
  }
}

TEST_F(SysopFlow, ViewMissingLogShowsAnEmptyOne) {
  WriteConfig(TestConfig());
  Open("1");
  Type(SysopEntry(2) + " " + kLeave);
  const std::string sent = RunCall();
  EXPECT_EQ(sent.find("Unknown Error"), std::string::npos);
  EXPECT_EQ(sent.find("Data file not found."), std::string::npos);
  EXPECT_NE(sent.find("Press P to Pause"), std::string::npos);
  EXPECT_NE(sent.find("[Hit A Key]"), std::string::npos);
  EXPECT_EQ(FileBytes("Graffito.Log"), "\r\n");
}

TEST_F(SysopFlow, ViewLogShowsItsRecords) {
  WriteConfig(TestConfig());
  dir.Write("graffito.log", "First record line\r\nSecond record line\r\n");
  Open("1");
  Type(SysopEntry(2) + " " + kLeave);
  const std::string sent = RunCall();
  EXPECT_NE(sent.find("First record line\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Second record line\r\n"), std::string::npos);
  EXPECT_LT(sent.find("Second record line"), sent.find("[Hit A Key]"));
}

TEST_F(SysopFlow, DeleteLogLeavesNoLog) {
  for (bool present : {true, false}) {
    graffito::testing::TempDir d;
    graffito::testing::DoorRig r;
    d.Write("Graffito.cfg", files::JoinLines(ConfigLines(TestConfig())));
    if (present) d.Write("Graffito.Log", "a record\r\n");
    r.Open();
    r.line.PushInput(SysopEntry(3) + kLeave);
    WallApp app(r.door, caller, d.path(), log);
    EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
    EXPECT_EQ(r.line.TakeSent().find("Unknown Error"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(d.path() / "Graffito.Log")) << present;
  }
}

TEST_F(SysopFlow, EditorWithEnterEverywhereRewritesTheSameValues) {
  dir.Write("Graffito.cfg",
            "3\r\nJane Sysop\r\nMy Board\r\nyes\r\nNo\r\nno\r\n\r\n100\r\n9,14,7,12,>>\r\n");
  Open("1");
  Type(SysopEntry(4) + kEditorAllEnter + kLeave);
  const std::string sent = RunCall();
  EXPECT_NE(sent.find("Current Sysop Name: JANE SYSOP" + std::string(10, ' ') + "\r\n"),
            std::string::npos);
  EXPECT_NE(sent.find("Current Anonymous Toggle: " + std::string(14, ' ') + "\r\n"),
            std::string::npos);
  EXPECT_NE(sent.find("Current Sysop Required Level:  100" + std::string(15, ' ') + "\r\n"),
            std::string::npos);
  EXPECT_NE(sent.find("The Current Line Color is  9  "), std::string::npos);
  EXPECT_NE(sent.find("Line Color (as in \xC4\xC4\xC4\xC4\xB4): "), std::string::npos);
  EXPECT_NE(sent.find("The Current Input Prompt is >>" + std::string(9, ' ')), std::string::npos);
  // The notice and its wipe at row 24, column 1, whatever colour code comes
  // between.
  EXPECT_TRUE(
      std::regex_search(sent, std::regex("\x1b\\[24;1H(\x1b\\[[0-9;]*m)*Saving Config File")))
      << sent;
  EXPECT_NE(sent.find("\x1b[24;1H" + std::string(37, ' ')), std::string::npos);
  EXPECT_NE(sent.find("Press Any Key to Return"), std::string::npos);
  // Names in upper case as loaded; the empty anonymous toggle was preselected NO.
  EXPECT_EQ(FileBytes("Graffito.cfg"),
            " 3 \r\nJANE SYSOP\r\nMY BOARD\r\nYES\r\nNO\r\nNO\r\nNO\r\n 100 \r\n"
            " 9 , 14 , 7 , 12 ,>>\r\n");
}

TEST_F(SysopFlow, EditorValueRules) {
  WriteConfig(TestConfig());
  Open("1");
  std::string keys = SysopEntry(4);
  keys += "New Sysop\r";  // sysop name
  keys += "\r";           // BBS name kept
  keys += "4\r";          // ask: NO -> YES
  keys += "6\r";          // log: YES -> NO
  keys += "\r\r";         // old format NO, anonymous YES
  keys += "40000\r";      // level kept
  keys += "16\r7\r.5\r1.\r";
  keys += ">,<\r";
  keys += " ";
  Type(keys + kLeave);
  RunCall();
  const std::vector<std::string> lines =
      SplitLines(FileBytes("Graffito.cfg"), EndOfFileMark::kFinal);
  EXPECT_EQ(lines, (std::vector<std::string>{" 0 ", "New Sysop", "TEST BBS", "YES", "NO", "NO",
                                             "YES", " 100 ", " 9 , 7 , 0 , 1 ,>,<"}));
  // The prompt with a comma reads back cut at the comma.
  EXPECT_EQ(ParseConfig(lines).input_prompt, ">");
}

TEST_F(SysopFlow, EditorLevelAccepted) {
  WriteConfig(TestConfig());
  Open("1");
  Type(SysopEntry(4) + "\r\r" + "\r\r\r\r" + "2\r" + "\r\r\r\r\r " + kLeave);
  RunCall();
  EXPECT_EQ(ParseConfig(SplitLines(FileBytes("Graffito.cfg"), EndOfFileMark::kFinal)).sysop_level,
            2);
}

TEST_F(SysopFlow, EditedValuesWaitForTheNextCall) {
  WriteConfig(TestConfig());
  Open("1");
  // Edit the prompt to "?", then post in the same call.
  std::string keys = SysopEntry(4) + std::string(2, '\r') + std::string(4, '\r') + "\r" +
                     std::string(4, '\r') + "?\r" + " ";
  keys += "Q";  // quit to main
  keys += "V\r\r";
  Type(keys);
  const std::string sent = RunCall();
  EXPECT_NE(sent.find("Input your Message 70 Bytes Max\r\n> "), std::string::npos);
  EXPECT_EQ(ParseConfig(SplitLines(FileBytes("Graffito.cfg"), EndOfFileMark::kFinal)).input_prompt,
            "?");
}

}  // namespace
}  // namespace graffito::wall
