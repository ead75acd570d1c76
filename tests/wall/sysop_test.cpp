// The sysop menu's actions and the configuration editor, driven through
// whole calls of a caller at the sysop level.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/data_files.h"
#include "support/recording_event_log.h"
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

std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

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
  EXPECT_EQ(graffito::testing::ConfigIn(lines).input_prompt, ">");
}

TEST_F(SysopFlow, EditorLevelAccepted) {
  WriteConfig(TestConfig());
  Open("1");
  Type(SysopEntry(4) + "\r\r" + "\r\r\r\r" + "2\r" + "\r\r\r\r\r " + kLeave);
  RunCall();
  EXPECT_EQ(
      graffito::testing::ConfigIn(SplitLines(FileBytes("Graffito.cfg"), EndOfFileMark::kFinal))
          .sysop_level,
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
  EXPECT_EQ(
      graffito::testing::ConfigIn(SplitLines(FileBytes("Graffito.cfg"), EndOfFileMark::kFinal))
          .input_prompt,
      "?");
}

// The editor's screens on the local screen, cell by cell, each as it stands
// when the editor waits for the sysop's next answer.
class EditorScreen {
 public:
  // Opens the editor for an ANSI sysop, types `keys` into it and keeps the
  // local screen of the first wait that finds no key left.
  explicit EditorScreen(const std::string& keys) {
    graffito::testing::TempDir dir;
    graffito::testing::DoorRig rig;
    dir.Write("Graffito.cfg", files::JoinLines(ConfigLines(TestConfig())));
    graffito::testing::TestCall call;
    call.identity = WallIdentity();
    rig.Open(call);
    rig.line.PushInput(SysopEntry(4) + keys);
    bool taken = false;
    rig.machine.on_tick = [&](uint64_t) {
      if (taken || rig.line.CharsWaiting() != 0) return;
      screen_ = rig.machine.Video();
      taken = true;
      rig.line.carrier = false;
    };
    CallRecord caller;
    caller.caller_name = "Test Caller";
    caller.security = "100";
    RecordingEventLog log;
    WallApp app(rig.door, caller, dir.path(), log);
    EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
    EXPECT_TRUE(taken);
  }

  // `text` from (row, col) on, every cell in fg on bg.
  void ExpectText(int row, int col, std::string_view text, Color fg, Color bg) const {
    const auto attr = static_cast<uint8_t>(bg.value * 16 + fg.value);
    for (size_t i = 0; i < text.size(); ++i) {
      const int c = col + static_cast<int>(i);
      EXPECT_EQ(screen_.Char(row, c), static_cast<uint8_t>(text[i]))
          << "row " << row << " column " << c << ": " << screen_.RowText(row);
      EXPECT_EQ(screen_.Attr(row, c), attr) << "row " << row << " column " << c;
    }
  }
  void ExpectCyan(int row, int col, std::string_view text) const {
    ExpectText(row, col, text, Color::kLightCyan, Color::kCyan);
  }
  // The box from column 10, row 3 to column 70, row 17 in light cyan on
  // cyan with its shadow; `right_border_at_10` false where the blanks
  // that wipe row 10 have run over the border's column 70 and left a blank.
  void ExpectBox(bool right_border_at_10 = true) const {
    ExpectCyan(3, 10, "\xD5" + std::string(59, '\xCD') + "\xB8");
    for (int row = 4; row <= 16; ++row) {
      ExpectCyan(row, 10, "\xB3");
      ExpectCyan(row, 70, row != 10 || right_border_at_10 ? "\xB3" : " ");
    }
    ExpectCyan(17, 10, "\xD4" + std::string(59, '\xCD') + "\xBE");
    for (int row = 4; row <= 17; ++row)
      ExpectText(row, 71, "\xDB\xDB", Color::kDarkGray, Color::kBlack);
    ExpectText(18, 12, std::string(61, '\xDB'), Color::kDarkGray, Color::kBlack);
  }
  // The box's rows holding nothing but its cyan interior.
  void ExpectEmptyRows(std::initializer_list<int> rows) const {
    for (int row : rows) ExpectCyan(row, 11, std::string(59, ' '));
  }
  // A question with a typed answer: the box, its three lines of
  // introduction, the current setting, the prompt and its blue field, and
  // the rest of the row the box's interior again.
  void ExpectFieldQuestion(const char* const (&intro)[3], std::string_view current,
                           std::string_view prompt, int field) const {
    ExpectBox();
    for (int i = 0; i < 3; ++i) ExpectCyan(5 + i, 13, intro[i]);
    ExpectEmptyRows({4, 8, 11, 12, 13, 14, 15, 16});
    ExpectCyan(9, 13, current);
    ExpectCyan(10, 13, prompt);
    const int field_at = 13 + static_cast<int>(prompt.size());
    ExpectText(10, field_at, Blanks(field), Color::kWhite, Color::kBlue);
    ExpectCyan(10, field_at + field, Blanks(70 - field_at - field));
  }
  // The YES!/NO! bar from column 26 with the marker on option `chosen`:
  // each option two blanks either side on blue, a black blank after it.
  void ExpectBar(int chosen) const {
    ExpectText(10, 26, " ", Color::kLightGray, Color::kBlue);
    ExpectText(10, 33, " ", Color::kLightGray, Color::kBlue);
    ExpectText(10, 34, " ", Color::kLightGray, Color::kBlack);
    ExpectText(10, 35, " ", Color::kLightGray, Color::kBlue);
    ExpectText(10, 41, " ", Color::kLightGray, Color::kBlue);
    ExpectText(10, 42, " ", Color::kLightGray, Color::kBlack);
    const int marker = chosen == 1 ? 27 : 36;
    const std::string_view shown = chosen == 1 ? "YES!" : "NO!";
    const std::string_view other = chosen == 1 ? "NO!" : "YES!";
    ExpectText(10, marker, "[", Color::kYellow, Color::kBlue);
    ExpectText(10, marker + 1, shown, Color::kWhite, Color::kBlue);
    ExpectText(10, marker + 1 + static_cast<int>(shown.size()), "]", Color::kYellow, Color::kBlue);
    ExpectText(10, chosen == 1 ? 36 : 27, " " + std::string(other) + " ", Color::kLightGray,
               Color::kBlue);
  }

 private:
  VideoMemory screen_;
};

const char* const kIntroLines[] = {"Graffito will go through the Config one Option at a time",
                                   "And will Display the Current Setting, if you don't want",
                                   "Change it, Just Hit Return."};

TEST(EditorScreens, NameFieldsStandAfterTheirPrompts) {
  const struct {
    std::string keys;
    std::string current;
    std::string prompt;
    int field;
  } cases[] = {
      {"", "Current Sysop Name: SYSOP" + Blanks(10), "Please Enter Updated Name: ", 15},
      {"Ann\r", "Current BBS Name: TEST BBS" + Blanks(10), "Please Enter Updated BBS Name: ", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    EditorScreen(c.keys).ExpectFieldQuestion(kIntroLines, c.current, c.prompt, c.field);
  }
}

TEST(EditorScreens, TogglesShowTheirBarAfterNewSetting) {
  const struct {
    std::string keys;
    std::string current;
    int chosen;
  } cases[] = {
      {"\r\r", "Current Ask Toggle: NO" + Blanks(18), 2},
      {"\r\r4\r", "Current Log Toggle: YES" + Blanks(16), 1},
      {"\r\r\r\r", "Current Old Format Toggle: NO" + Blanks(15), 2},
      {"\r\r\r\r\r", "Current Anonymous Toggle: YES" + Blanks(14), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    const EditorScreen screen(c.keys);
    // The 58 blanks that wipe the BBS name's answer before the first bar
    // reach column 70, the box's right border.
    screen.ExpectBox(false);
    screen.ExpectEmptyRows({4, 8, 11, 12, 13, 14, 15, 16});
    screen.ExpectCyan(9, 13, c.current);
    screen.ExpectCyan(10, 13, "New Setting: ");
    screen.ExpectBar(c.chosen);
    screen.ExpectCyan(10, 43, Blanks(28));
  }
}

TEST(EditorScreens, LevelFieldAfterTheToggles) {
  const EditorScreen screen(std::string(6, '\r'));
  screen.ExpectBox(false);
  screen.ExpectCyan(9, 13, "Current Sysop Required Level:  100" + Blanks(15));
  screen.ExpectCyan(10, 13, "New Sysop Level: ");
  screen.ExpectText(10, 30, Blanks(5), Color::kWhite, Color::kBlue);
  // 55 blanks wiped the bar up to column 67.
  screen.ExpectCyan(10, 35, Blanks(36));
  screen.ExpectEmptyRows({4, 8, 11, 12, 13, 14, 15, 16});
}

TEST(EditorScreens, ColourScreenInAFreshBox) {
  const struct {
    std::string keys;
    std::string current;
    std::string prompt;
    int field;
  } cases[] = {
      {std::string(7, '\r'), "The Current Line Color is  9  ",
       "Line Color (as in \xC4\xC4\xC4\xC4\xB4): ", 2},
      {std::string(8, '\r'), "The Current Name Color is  14       ",
       "User Name Color (as in Rover): ", 2},
      {std::string(11, '\r'), "The Current Input Prompt is >" + Blanks(9),
       "New Prompt (When a user inputs a Message): ", 3},
  };
  const char* const intro[] = {"The Below is for the Colors of Graffito, If you are",
                               "Unsure of the colors or don't want to edit them,",
                               "Just hit Return to keep current setting."};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    EditorScreen(c.keys).ExpectFieldQuestion(intro, c.current, c.prompt, c.field);
  }
}

}  // namespace
}  // namespace graffito::wall
