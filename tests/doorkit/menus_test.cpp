// Framed boxes with their shadow, and the lightbar menu's geometry, keys
// and markers, checked on the local screen and on the line.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "doorkit/door_fixture.h"

namespace graffito::testing {
namespace {

const std::string kEsc = "\x1b";
// Full block of code page 437. The shadow checks count a cell as shadow when it holds this
// character, whatever its colour.
constexpr uint8_t kBlock = 0xDB;

// Coordinates here are one-based and row first, as in Char(row, col). RowText gives a zero-based
// string instead, so offset 30 in it is column 31.
class MenusTest : public DoorFixture {
 protected:
  VideoMemory& Video() { return door.Screen().Video(); }
  // Counts occurrences of `needle` in `hay`.
  static int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    // The search resumes one byte after each match's start, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }
};

// --- DrawBox -----------------------------------------------------------------

TEST_F(MenusTest, BoxWithShadow) {
  Open();
  // Light cyan is 11 and cyan is 3, which makes the attribute 3 * 16 + 11 = 0x3B. The frame, the
  // interior and the restored colour are all compared with it.
  door.SetColor(Color::kLightCyan, Color::kCyan);
  // DrawBox takes the column before the row, the reverse of Char and Attr: the corners are row 3,
  // column 10 and row 17, column 70.
  door.DrawBox(10, 3, 70, 17, 2, true);

  EXPECT_EQ(Video().Char(3, 10), 0xD5);
  EXPECT_EQ(Video().Char(3, 11), 0xCD);
  EXPECT_EQ(Video().Char(3, 70), 0xB8);
  EXPECT_EQ(Video().Char(17, 10), 0xD4);
  EXPECT_EQ(Video().Char(17, 69), 0xCD);
  EXPECT_EQ(Video().Char(17, 70), 0xBE);
  for (int row = 4; row <= 16; ++row) {
    EXPECT_EQ(Video().Char(row, 10), 0xB3) << row;
    EXPECT_EQ(Video().Char(row, 70), 0xB3) << row;
    EXPECT_EQ(Video().Char(row, 40), ' ') << row;
    EXPECT_EQ(Video().Attr(row, 40), 0x3B) << row;  // interior cleared in the frame colour
  }
  EXPECT_EQ(Video().Attr(3, 10), 0x3B);

  // Shadow: two columns right of the frame from its second row down, and
  // the row under it from left + 2 to right + 2.
  for (int row = 4; row <= 17; ++row) {
    for (int col : {71, 72}) {
      EXPECT_EQ(Video().Char(row, col), kBlock) << row << "," << col;
      EXPECT_EQ(Video().Attr(row, col), 0x08) << row << "," << col;
    }
    EXPECT_NE(Video().Char(row, 73), kBlock) << row;
  }
  // The shadow starts one row below the top, so the cells beside the upper right corner must stay
  // free of it.
  EXPECT_NE(Video().Char(3, 71), kBlock);
  EXPECT_NE(Video().Char(3, 72), kBlock);
  for (int col = 12; col <= 72; ++col) EXPECT_EQ(Video().Char(18, col), kBlock) << col;
  EXPECT_NE(Video().Char(18, 11), kBlock);
  EXPECT_NE(Video().Char(18, 73), kBlock);
  EXPECT_NE(Video().Char(19, 12), kBlock);

  EXPECT_EQ(door.Screen().Attribute(), 0x3B);  // the caller's colour is back
}

TEST_F(MenusTest, MiddleRowsMoveRightWithTheCursorForwardCode) {
  Open();
  line.TakeSent();
  door.DrawBox(10, 3, 20, 8, 1, false);
  const std::string sent = line.TakeSent();
  // The 9 is the left margin: after a line end the cursor is in column 1, and 10 - 1 = 9 columns
  // lead to the frame. Rows 4 to 7 are the four middle rows. The interior happens to be 9 wide as
  // well; the Avatar test below, with margin 4 and interior 9, tells the two apart.
  EXPECT_EQ(Count(sent, kEsc + "[9C"), 4);
  // Every frame line ends with CR LF.
  EXPECT_EQ(Count(sent, "\r\n"), 6);
  EXPECT_EQ(Video().Char(5, 10), 0xB3);
  EXPECT_EQ(Video().Char(5, 20), 0xB3);
}

TEST_F(MenusTest, BoxAtTheLeftEdgeSendsNoCursorForwardCode) {
  Open();
  line.TakeSent();
  door.DrawBox(1, 2, 30, 6, 1, true);
  const std::string sent = line.TakeSent();
  // With the frame in column 1 the margin is 1 - 1 = 0, so no move is due. The check covers every
  // byte sent, so a capital C from any other output would fail it too.
  EXPECT_EQ(sent.find("C"), std::string::npos) << sent;
  EXPECT_EQ(Video().Char(2, 1), 0xDA);
  EXPECT_EQ(Video().Char(4, 1), 0xB3);
  EXPECT_EQ(Video().Char(4, 30), 0xB3);
  EXPECT_EQ(Video().Char(6, 30), 0xD9);
  EXPECT_EQ(Video().Char(7, 3), kBlock);
}

TEST_F(MenusTest, BoxInAvatarUsesTheSameCursorForwardCode) {
  call.graphics = "2";
  Open();
  line.TakeSent();
  door.DrawBox(5, 2, 15, 5, 4, false);
  // Margin 5 - 1 = 4, once for each of the middle rows 3 and 4.
  EXPECT_EQ(Count(line.TakeSent(), kEsc + "[4C"), 2);
  EXPECT_EQ(Video().Char(3, 5), 0xBA);
  EXPECT_EQ(Video().Char(2, 15), 0xBB);
}

struct StyleCase {
  int style;
  std::array<uint8_t, 6>
      chars;  // top-left, horizontal, top-right, bottom-right, bottom-left, vertical
};

class BoxStyleTest : public MenusTest, public ::testing::WithParamInterface<StyleCase> {};

// One cell stands for each side: column 25 for the top and bottom lines, row 6 for the two
// verticals. The corners are listed clockwise, so bottom-right comes before bottom-left.
TEST_P(BoxStyleTest, FrameCharacters) {
  const StyleCase& c = GetParam();
  Open();
  door.DrawBox(20, 4, 30, 8, c.style, false);
  EXPECT_EQ(Video().Char(4, 20), c.chars[0]);
  EXPECT_EQ(Video().Char(4, 25), c.chars[1]);
  EXPECT_EQ(Video().Char(4, 30), c.chars[2]);
  EXPECT_EQ(Video().Char(8, 30), c.chars[3]);
  EXPECT_EQ(Video().Char(8, 20), c.chars[4]);
  EXPECT_EQ(Video().Char(8, 25), c.chars[1]);
  EXPECT_EQ(Video().Char(6, 20), c.chars[5]);
  EXPECT_EQ(Video().Char(6, 30), c.chars[5]);
}

// Styles 0 and 9 expect the same characters as style 1, the frame used for a number outside 1 to
// 4.
INSTANTIATE_TEST_SUITE_P(All, BoxStyleTest,
                         ::testing::Values(StyleCase{1, {0xDA, 0xC4, 0xBF, 0xD9, 0xC0, 0xB3}},
                                           StyleCase{2, {0xD5, 0xCD, 0xB8, 0xBE, 0xD4, 0xB3}},
                                           StyleCase{3, {0xD6, 0xC4, 0xB7, 0xBD, 0xD3, 0xBA}},
                                           StyleCase{4, {0xC9, 0xCD, 0xBB, 0xBC, 0xC8, 0xBA}},
                                           StyleCase{0, {0xDA, 0xC4, 0xBF, 0xD9, 0xC0, 0xB3}},
                                           StyleCase{9, {0xDA, 0xC4, 0xBF, 0xD9, 0xC0, 0xB3}}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so a
                           // negative style added to the table would need another naming scheme.
                           return "Style" + std::to_string(info.param.style);
                         });

TEST_F(MenusTest, BoxInAsciiDrawsNothing) {
  call.graphics = "0";
  Open();
  line.TakeSent();
  // Taken before the call, so the comparison holds whatever opening the door has left on this row.
  const std::string row5 = Video().RowText(5);
  door.DrawBox(10, 3, 70, 17, 2, true);
  EXPECT_EQ(line.TakeSent(), "");
  EXPECT_EQ(Video().RowText(5), row5);
}

// --- LightbarMenu --------------------------------------------------------------

const std::vector<std::string> kMainEntries = {"View Wall", "Quit Back to BBS", "Post a Message",
                                               "Sysop Commands"};

class LightbarTest : public MenusTest {
 protected:
  // Returns the one-based number of the chosen entry. The tests queue or schedule their keys
  // first, because the call does not come back until an entry is chosen.
  int16_t Run(const std::vector<std::string>& entries = kMainEntries) {
    return static_cast<int16_t>(
        door.LightbarMenu("Graffito v4.6", entries,
                          LightbarLayout{.count = static_cast<int>(entries.size()),
                                         .text = Color::kWhite,
                                         .hotkey = Color::kYellow,
                                         .background = Color::kBlue,
                                         .top = 5,
                                         .style = 2,
                                         .shadow = true}));
  }
};

TEST_F(LightbarTest, GeometryOfTheMainMenu) {
  Open();
  door.SetColor(Color::kLightGray, Color::kBlack);
  line.PushInput("\r");
  EXPECT_EQ(Run(), 1);

  // Frame from column 29 to 52 and from row 5 to row 12.
  EXPECT_EQ(Video().Char(5, 29), 0xD5);
  // The width follows the longest entry, "Quit Back to BBS" with 16 characters: it fills columns
  // 33 to 48, the markers stand at 31 and 50, and the frame at 29 and 52. That leaves 28 columns
  // free on either side of an 80-column screen.
  EXPECT_EQ(Video().Char(5, 52), 0xB8);
  // Top row 5, an empty row, four entries, another empty row and the bottom line: 5 + 4 + 3 = 12.
  EXPECT_EQ(Video().Char(12, 29), 0xD4);
  EXPECT_EQ(Video().Char(12, 52), 0xBE);
  EXPECT_EQ(Video().Char(8, 29), 0xB3);
  EXPECT_EQ(Video().Char(8, 52), 0xB3);
  // The title over the top line, two columns right of the corner.
  EXPECT_EQ(Video().RowText(5).substr(30, 13), "Graffito v4.6");
  EXPECT_EQ(Video().Attr(5, 31), 0x1F);
  // Entries in rows 7..10 from column 33, first letters in the hot-key colour.
  EXPECT_EQ(Video().RowText(7).substr(32, 9), "View Wall");
  EXPECT_EQ(Video().RowText(8).substr(32, 16), "Quit Back to BBS");
  EXPECT_EQ(Video().RowText(10).substr(32, 14), "Sysop Commands");
  // Blue is 1, yellow 14 and white 15, giving 0x1E for the first letter and 0x1F for the rest.
  EXPECT_EQ(Video().Attr(7, 33), 0x1E);
  EXPECT_EQ(Video().Attr(7, 34), 0x1F);
  EXPECT_EQ(Video().Attr(10, 33), 0x1E);
  // Empty rows above and below the entries, interior from column 30 to 51.
  for (int col = 30; col <= 51; ++col) {
    EXPECT_EQ(Video().Char(6, col), ' ') << col;
    EXPECT_EQ(Video().Char(11, col), ' ') << col;
    EXPECT_EQ(Video().Attr(11, col), 0x1F) << col;
  }
  // Markers on the first entry; the cursor rests on "<".
  EXPECT_EQ(Video().Char(7, 31), '>');
  EXPECT_EQ(Video().Char(7, 50), '<');
  EXPECT_EQ(door.Screen().Row(), 7);
  EXPECT_EQ(door.Screen().Column(), 50);
  // Shadow right of the frame and below it.
  EXPECT_EQ(Video().Char(6, 53), kBlock);
  EXPECT_EQ(Video().Char(12, 54), kBlock);
  EXPECT_EQ(Video().Char(13, 31), kBlock);
  EXPECT_EQ(Video().Char(13, 54), kBlock);
  // The colour in effect before the menu is in effect again.
  EXPECT_EQ(door.Screen().Attribute(), 0x07);
}

TEST_F(LightbarTest, MarkersMoveAndTheOldOnesAreWipedOut) {
  Open();
  // Two steps down from entry 1 reach entry 3, in row 7 + 2 = 9.
  line.PushInput("22\r");
  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(Video().Char(9, 31), '>');
  EXPECT_EQ(Video().Char(9, 50), '<');
  // Rows 7 and 8 held the markers on the way and must be blank again; rows 6 and 10 never had
  // them.
  for (int row : {6, 7, 8, 10}) {
    EXPECT_EQ(Video().Char(row, 31), ' ') << row;
    EXPECT_EQ(Video().Char(row, 50), ' ') << row;
  }
}

struct MenuKeyCase {
  const char* name;
  std::string caller_bytes;
  int16_t expected;
};

class LightbarKeyTest : public LightbarTest, public ::testing::WithParamInterface<MenuKeyCase> {};

TEST_P(LightbarKeyTest, Chooses) {
  const MenuKeyCase& c = GetParam();
  Open();
  line.PushInput(c.caller_bytes);
  EXPECT_EQ(Run(), c.expected);
}

// The menu starts on entry 1, so a lone Home could not be told from an ignored key; those cases go
// to End first. "2222" passes 2, 3 and 4 before wrapping to 1. The hot-key cases carry no CR,
// which shows that the letter alone ends the menu.
INSTANTIATE_TEST_SUITE_P(
    All, LightbarKeyTest,
    ::testing::Values(MenuKeyCase{"Enter", "\r", 1}, MenuKeyCase{"DownDigit", "2\r", 2},
                      MenuKeyCase{"DownWrapsToTheFirst", "2222\r", 1},
                      MenuKeyCase{"UpWrapsToTheLast", "8\r", 4},
                      MenuKeyCase{"CallerDownSequence", kEsc + "[B" + kEsc + "[B\r", 3},
                      MenuKeyCase{"CallerUpSequence", kEsc + "[A\r", 4},
                      MenuKeyCase{"EndDigit", "1\r", 4}, MenuKeyCase{"HomeDigit", "17\r", 1},
                      MenuKeyCase{"EndThenHomeSequences", kEsc + "[K" + kEsc + "[H\r", 1},
                      MenuKeyCase{"HotKeyEndsAtOnce", "P", 3},
                      MenuKeyCase{"HotKeyIsUpperCased", "q", 2},
                      MenuKeyCase{"UnknownKeysChangeNothing", "xz9\r", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LightbarTest, HotKeyLeavesTheMarkersWhereTheyWere) {
  Open();
  // "2" puts the markers on entry 2 in row 8, then "s" picks entry 4 in row 10 without moving
  // them. After a hot key only the return value tells the choice.
  line.PushInput("2s");
  EXPECT_EQ(Run(), 4);
  EXPECT_EQ(Video().Char(8, 31), '>');
  EXPECT_EQ(Video().Char(10, 31), ' ');
}

TEST_F(LightbarTest, LowerCaseFirstLetterCannotBeChosen) {
  Open();
  // The typed "a" becomes "A", which does not match the "a" of "alpha". Enter then takes entry 1;
  // a match would have returned 2.
  line.PushInput("a\r");
  EXPECT_EQ(Run({"Beta", "alpha", "Gamma"}), 1);
}

TEST_F(LightbarTest, EscapeDoesNotLeave) {
  Open();
  const uint64_t start = machine.ElapsedTicks();
  line.PushInput(kEsc);
  // The keys come ten ticks later, well past the ESC pause, so they are read as keys of their own.
  // Result 2 shows the menu was still running on entry 1.
  machine.PushKeys("2\r", start + 10);
  EXPECT_EQ(Run(), 2);
}

TEST_F(LightbarTest, LocalCursorKeys) {
  Open();
  // The leading 0 marks an extended key, so this 'P' is cursor down and not the hot key of "Post a
  // Message", which would return 3. The choice goes 1, 2, 3 and back to 2.
  machine.PushKey({0, 'P'});  // down
  machine.PushKey({0, 'P'});
  machine.PushKey({0, 'H'});  // up
  machine.PushKeys("\r");
  EXPECT_EQ(Run(), 2);
}

}  // namespace
}  // namespace graffito::testing
