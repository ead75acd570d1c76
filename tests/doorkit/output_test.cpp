// Output to the caller: the exact bytes of colours, cursor moves and screen
// clears in each emulation, and what the local screen makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/door_fixture.h"

namespace graffito {
namespace {

using testing::DoorFixture;
using testing::DoorRig;
using testing::TestCall;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TestCall WithGraphics(const char* graphics) {
  TestCall call;
  call.graphics = graphics;
  return call;
}

class OutputTest : public DoorFixture {
 protected:
  void OpenWith(const char* graphics) { Open(WithGraphics(graphics)); }
};

// Puts the local emulator (the model of the caller's terminal) on an
// attribute without sending anything.
void SetLocalAttribute(Door& door, int attribute) {
  door.LocalPrint(Bytes({22, 1, attribute}));
  ASSERT_EQ(door.Screen().Attribute(), attribute);
}

struct ColorCase {
  const char* graphics;
  int start;
  int fg, bg;
  std::string sent;
  int after;
};

TEST(OutputColours, SetColorSendsOnlyWhatDiffersInEachEmulation) {
  const std::vector<ColorCase> cases = {
      // ANSI: brightness on with Bright, off only with Reset (which also
      // blackens the background, so it is sent again).
      {"1", 0x07, 14, 1, "\x1b[1m\x1b[33m\x1b[44m", 0x1E},
      {"1", 0x1F, 7, 1, "\x1b[0m\x1b[37m\x1b[44m", 0x17},
      {"1", 0x1E, 15, 1, "\x1b[37m", 0x1F},
      {"1", 0x0F, 7, 0, "\x1b[0m\x1b[37m", 0x07},
      {"1", 0x17, 7, 1, "", 0x17},
      {"1", 0x07, 4, 6, "\x1b[31m\x1b[43m", 0x64},
      // ANSI never blinks: background 12 is sent as red.
      {"1", 0x0C, 12, 12, "\x1b[41m", 0x4C},
      // AVATAR: one attribute command, blink included.
      {"2", 0x07, 14, 1, Bytes({22, 1, 30}), 0x1E},
      {"2", 0x1E, 14, 1, "", 0x1E},
      {"3", 0x07, 15, 9, Bytes({22, 1, 0x9F}), 0x9F},
      // ASCII: never any colour.
      {"0", 0x07, 14, 1, "", 0x07},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "graphics " << c.graphics << " from " << c.start << " to "
                                      << c.fg << "/" << c.bg);
    DoorRig rig;
    rig.Open(WithGraphics(c.graphics));
    SetLocalAttribute(rig.door, c.start);
    EXPECT_EQ(rig.door.ColorCode(Color(c.fg), Color(c.bg)), c.sent);
    EXPECT_TRUE(rig.line.Sent().empty()) << "ColorCode only builds the text";
    rig.door.SetColor(Color(c.fg), Color(c.bg));
    EXPECT_EQ(rig.line.TakeSent(), c.sent);
    EXPECT_EQ(rig.door.Screen().Attribute(), c.after);
  }
}

TEST_F(OutputTest, UnchangedColourStillRunsTheMonitorAndPlacesTheCursor) {
  OpenWith("1");
  door.PutScreenText("xxxxxxxx", 25, 72, 10);
  door.LocalPrint("\x1b[4;9H");
  machine.Video().SetCursor(0, 0);
  door.SetColor(Color::kLightGray, Color::kBlack);
  EXPECT_EQ(line.TakeSent(), "");
  EXPECT_EQ(machine.Video().RowText(25).substr(71), " 180 min.");
  EXPECT_EQ(machine.Video().CursorRow0(), 3);
  EXPECT_EQ(machine.Video().CursorCol0(), 8);
}

TEST(OutputCursor, GotoXYInAnsiAndAvatarSendsAbsolutePositions) {
  DoorRig ansi;
  ansi.Open(WithGraphics("1"));
  ansi.door.GotoXY(5, 10);
  EXPECT_EQ(ansi.line.TakeSent(), "\x1b[5;10H");
  EXPECT_EQ(ansi.door.Screen().Row(), 5);
  EXPECT_EQ(ansi.door.Screen().Column(), 10);

  DoorRig avatar;
  avatar.Open(WithGraphics("2"));
  avatar.door.GotoXY(12, 70);
  EXPECT_EQ(avatar.line.TakeSent(), Bytes({22, 8, 12, 70}));
  EXPECT_EQ(avatar.door.Screen().Row(), 12);
  EXPECT_EQ(avatar.door.Screen().Column(), 70);
}

TEST_F(OutputTest, GotoXYInAsciiMovesOnlyDownAndRight) {
  struct Case {
    int from_row, from_col, row, col;
    std::string sent;
    int end_row, end_col;
  };
  const std::vector<Case> cases = {
      {3, 1, 5, 10, "\r\n\r\n" + std::string(9, ' '), 5, 10},
      {5, 10, 3, 20, std::string(10, ' '), 5, 20},  // above: no line ends
      {5, 10, 5, 4, "", 5, 10},                     // left: nothing
      {5, 10, 7, 4, "\r\n\r\n" + std::string(3, ' '), 7, 4},
  };
  OpenWith("0");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.from_row << "," << c.from_col << " -> " << c.row << "," << c.col);
    door.LocalPrint("\x1b[" + std::to_string(c.from_row) + ";" + std::to_string(c.from_col) + "H");
    door.GotoXY(c.row, c.col);
    EXPECT_EQ(line.TakeSent(), c.sent);
    EXPECT_EQ(door.Screen().Row(), c.end_row);
    EXPECT_EQ(door.Screen().Column(), c.end_col);
  }
}

TEST(OutputClear, ClearScreenUsesTheEmulationsCodeAndRedrawsTheStatusLine) {
  struct Case {
    const char* graphics;
    std::string sent;
    int attribute;
  };
  const std::vector<Case> cases = {
      {"1", "\x1b[0m\x1b[2J\x1b[H", 7}, {"0", "\x0c", 3}, {"2", "\x0c", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graphics);
    DoorRig rig;
    rig.Open(WithGraphics(c.graphics));
    EXPECT_EQ(rig.opened_sent, c.sent) << "Open's clear is the first thing on the line";
    rig.door.Print("\x1b[1;33mSome text");
    rig.line.TakeSent();
    rig.door.PutScreenText(std::string(80, '#'), 25, 1, 7);
    rig.door.ClearScreen();
    EXPECT_EQ(rig.line.TakeSent(), c.sent);
    EXPECT_EQ(rig.door.Screen().Attribute(), c.attribute);
    EXPECT_EQ(rig.machine.Video().RowTextTrimmed(1), "");
    EXPECT_EQ(rig.machine.Video().RowText(25).substr(0, 12), " Test Caller");
  }
}

// VT100-family terminals take a form feed as a line feed: an ANSI caller
// gets clear-and-home instead, in the cyan on black a form feed leaves on the
// local screen; the others and the local screen get the form feed.
TEST(OutputClear, FormFeedBecomesClearAndHomeForAnsiCallersOnly) {
  struct Case {
    const char* graphics;
    std::string sent;
  };
  const std::string clear = "\x1b[0m\x1b[36m\x1b[2J\x1b[H";
  const std::vector<Case> cases = {{"1", "ab" + clear + "cd" + clear},
                                   {"0",
                                    "ab\x0c"
                                    "cd\x0c"},
                                   {"2",
                                    "ab\x0c"
                                    "cd\x0c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graphics);
    DoorRig rig;
    rig.Open(WithGraphics(c.graphics));
    rig.door.Print("\x1b[5;5H");
    rig.line.TakeSent();
    rig.door.Print(
        "ab\x0c"
        "cd\x0c");
    EXPECT_EQ(rig.line.TakeSent(), c.sent);
    EXPECT_EQ(rig.machine.Video().RowTextTrimmed(5), "");
    EXPECT_EQ(rig.door.Screen().Attribute(), 3);
    EXPECT_EQ(rig.door.Screen().Row(), 1);
    EXPECT_EQ(rig.door.Screen().Column(), 1);
  }
}

TEST_F(OutputTest, SmallMovesAndNumbers) {
  OpenWith("1");
  door.Print("abcd");
  line.TakeSent();
  door.CursorLeft(0);
  EXPECT_EQ(line.TakeSent(), "\x1b[0D");
  EXPECT_EQ(door.Screen().Column(), 4);
  door.CursorRight(3);
  EXPECT_EQ(line.TakeSent(), "\x1b[3C");
  EXPECT_EQ(door.Screen().Column(), 7);
  door.EraseBack(3);
  EXPECT_EQ(line.TakeSent(), "\b \b\b \b\b \b");
  EXPECT_EQ(door.Screen().Column(), 4);
  door.EraseBack(0);
  door.EraseBack(-2);
  door.NewLines(0);
  door.NewLines(-1);
  EXPECT_EQ(line.TakeSent(), "");
  door.NewLines(2);
  EXPECT_EQ(line.TakeSent(), "\r\n\r\n");
  EXPECT_EQ(Door::NumberText(0), "0");
  EXPECT_EQ(Door::NumberText(7), "7");
  EXPECT_EQ(Door::NumberText(-12), "-12");
}

TEST_F(OutputTest, PrintGoesToBothScreensAndTheBellOnlyToTheLine) {
  OpenWith("1");
  door.PrintLine("Hello");
  EXPECT_EQ(line.TakeSent(), "Hello\r\n");
  EXPECT_EQ(machine.Video().RowTextTrimmed(1), "Hello");
  EXPECT_EQ(machine.Video().CursorRow0(), 1);
  EXPECT_EQ(machine.Video().CursorCol0(), 0);
  door.SendBell();
  EXPECT_EQ(line.TakeSent(), "\a");
  EXPECT_EQ(machine.Video().RowTextTrimmed(2), "");
  EXPECT_EQ(door.Screen().Column(), 1);
  door.LocalPrint("local");
  EXPECT_EQ(line.TakeSent(), "");
  EXPECT_EQ(machine.Video().RowTextTrimmed(2), "local");
}

TEST_F(OutputTest, LocalModeSendsNothingButStillShowsIt) {
  call.port = "0";
  Open();
  door.Print("quiet");
  door.SendBell();
  EXPECT_EQ(line.Sent(), "");
  EXPECT_EQ(machine.Video().RowTextTrimmed(1), "quiet");
}

TEST_F(OutputTest, OnlyTheMonitoredPrintEndsACallWhoseTimeIsUp) {
  OpenWith("1");
  door.Clock().allowed = 0;
  door.PrintNoMonitor("still here");
  EXPECT_EQ(line.TakeSent(), "still here");
  EXPECT_TRUE(EndsCall([&] { door.Print("x"); }));
}

// The same colour and cursor calls through ANSI and through AVATAR must
// leave the same cells on the local screen.
TEST(OutputEncoders, AnsiAndAvatarLeaveTheSameScreen) {
  struct Rig : DoorRig {
    explicit Rig(const char* graphics) { Open(WithGraphics(graphics)); }
    void Script() {
      const int colours[][2] = {{14, 1}, {7, 0}, {12, 4}, {15, 0}, {3, 5}, {8, 7}, {1, 0}};
      int row = 2;
      for (const auto& c : colours) {
        door.SetColor(Color(c[0]), Color(c[1]));
        door.GotoXY(row, row * 3);
        door.Print("cell");
        row += 3;
      }
      door.GotoXY(23, 79);
      door.Print("end");
    }
  };
  Rig ansi("1"), avatar("2");
  // The two clears leave different blanks (ANSI grey, form feed cyan).
  ansi.machine.Video().Clear(7);
  avatar.machine.Video().Clear(7);
  ansi.Script();
  avatar.Script();
  for (int row = 1; row <= 23; ++row) {
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(ansi.machine.Video().Char(row, col), avatar.machine.Video().Char(row, col))
          << row << "," << col;
      ASSERT_EQ(ansi.machine.Video().Attr(row, col), avatar.machine.Video().Attr(row, col))
          << row << "," << col;
    }
  }
}

}  // namespace
}  // namespace graffito
