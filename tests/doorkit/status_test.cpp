// The status area below the caller window: its layout for each window size,
// the centred end-of-call messages, and direct writes without clipping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/door_fixture.h"

namespace graffito {
namespace {

using testing::DefaultDoorConfig;
using testing::DoorFixture;
using testing::DoorRig;
using testing::TestCall;

constexpr uint8_t kStatusAttr = 10;

class StatusTest : public DoorFixture {};

bool RowInAttribute(VideoMemory& v, int row, uint8_t attr) {
  for (int col = 1; col <= 80; ++col) {
    if (v.Attr(row, col) != attr) return false;
  }
  return true;
}

TEST(StatusLayout, RowsBelowTheWindowForEachWindowSize) {
  struct Case {
    int16_t window_setting;
    bool title_on_24;
    bool row_25_drawn;
  };
  const std::vector<Case> cases = {
      {23, true, true}, {24, false, true}, {25, false, false}, {30, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window_setting);
    DoorConfig t = DefaultDoorConfig();
    t.settings.window_bottom = c.window_setting;
    DoorRig rig;
    rig.Open(t);
    VideoMemory& v = rig.machine.Video();
    const std::string row25 = v.RowText(25);
    if (c.row_25_drawn) {
      EXPECT_EQ(row25.substr(0, 12), " Test Caller");
      EXPECT_EQ(row25.substr(41, 25), "38400 BAUD,N,8,1 (Fossil)");
      EXPECT_EQ(row25.substr(71, 9), " 180 min.");
      EXPECT_TRUE(RowInAttribute(v, 25, kStatusAttr));
    } else {
      EXPECT_EQ(v.RowTextTrimmed(25), "");
      EXPECT_FALSE(RowInAttribute(v, 25, kStatusAttr));
    }
    EXPECT_EQ(v.RowText(24) == t.texts.status_title, c.title_on_24);
    EXPECT_EQ(RowInAttribute(v, 24, kStatusAttr), c.title_on_24);
    EXPECT_FALSE(RowInAttribute(v, 23, kStatusAttr)) << "the caller window is not touched";
  }
}

TEST_F(StatusTest, StatusLineInLocalModeAndWithALongName) {
  call.port = "0";
  call.user = std::string(45, 'N');
  Open();
  const std::string row = machine.Video().RowText(25);
  EXPECT_EQ(row.substr(1, 40), std::string(40, 'N'));
  EXPECT_EQ(row.substr(41, 10), "Local Mode") << "written after the name, over its end";
}

TEST_F(StatusTest, DrawStatusLineRedrawsTheAreaAndRunsTheTimeCheck) {
  Open();
  door.PutScreenText(std::string(160, '#'), 24, 1, 7);
  door.DrawStatusLine();
  EXPECT_EQ(machine.Video().RowText(24), config.texts.status_title);
  EXPECT_EQ(machine.Video().RowText(25).substr(71, 9), " 180 min.");

  door.Clock().allowed = 0;
  EXPECT_TRUE(EndsCall([&] { door.DrawStatusLine(); }));
}

TEST_F(StatusTest, NoStatusLineMeansNoDrawingAndNoTimeCheck) {
  Open();
  door.Settings().status_shown = false;
  door.Clock().allowed = 0;
  door.PutScreenText("keep" + std::string(76, ' '), 24, 1, 7);
  door.DrawStatusLine();
  door.ClearStatusArea();
  EXPECT_EQ(machine.Video().RowTextTrimmed(24), "keep");
}

TEST_F(StatusTest, StatusMessagesAreCentredOnTheBottomRow) {
  struct Case {
    std::string text;
    int column;
  };
  const std::vector<Case> cases = {
      {" Hanging Up...", 33},        {"No Carrier, Communication Lost.", 24},
      {"  Returning to BBS...", 29}, {"", 40},
      {std::string(84, 'L'), 1},  // too long to centre: from the first column
  };
  DoorConfig t = DefaultDoorConfig();
  t.settings.window_bottom = 25;  // messages appear even over a full-screen caller window
  Open(t);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    door.PutScreenText("title row", 24, 1, 7);
    door.StatusMessage(c.text);
    const std::string row = machine.Video().RowText(25);
    const std::string expected =
        (std::string(static_cast<size_t>(c.column - 1), ' ') + c.text + std::string(80, ' '))
            .substr(0, 80);
    EXPECT_EQ(row, expected);
    EXPECT_TRUE(RowInAttribute(machine.Video(), 25, kStatusAttr));
    EXPECT_EQ(machine.Video().RowTextTrimmed(24), "title row");
  }
}

TEST_F(StatusTest, PutScreenTextWritesCellsWithoutClippingOrMovingTheCursor) {
  Open();
  door.Print("abc");
  const EmulatorState before = door.Screen().State();
  const int cursor_col = machine.Video().CursorCol0();
  door.PutScreenText("WXYZ", 3, 78, 0x1E);
  EXPECT_EQ(machine.Video().RowText(3).substr(77), "WXY");
  EXPECT_EQ(machine.Video().RowText(4).substr(0, 1), "Z") << "the page runs on";
  EXPECT_EQ(machine.Video().Attr(4, 1), 0x1E);
  door.PutScreenText("0123456789", 25, 75, 0x10F);  // only the low byte is an attribute
  EXPECT_EQ(machine.Video().RowText(25).substr(74), "012345");
  EXPECT_EQ(machine.Video().Attr(25, 80), 0x0F);
  EXPECT_EQ(door.Screen().State().column, before.column);
  EXPECT_EQ(door.Screen().State().row, before.row);
  EXPECT_EQ(machine.Video().CursorCol0(), cursor_col);
}

}  // namespace
}  // namespace graffito
