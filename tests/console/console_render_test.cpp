// What the console draws for a cell, without a terminal: the colour pair
// and extra attributes of every PC attribute byte, and the small-terminal
// notice.
#include <curses.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"

namespace graffito {
namespace {

struct StyleCase {
  uint8_t attr;
  ColorMode mode;
  short fg, bg;  // curses colours of the chosen pair
  bool bold, blink, reverse;
};

TEST(ConsoleStyle, PcAttributesBecomeCursesColours) {
  const StyleCase cases[] = {
      {0x07, ColorMode::kSixteen, COLOR_WHITE, COLOR_BLACK, false, false, false},
      {0x1E, ColorMode::kSixteen, COLOR_YELLOW + 8, COLOR_BLUE, false, false, false},
      {0x1E, ColorMode::kEight, COLOR_YELLOW, COLOR_BLUE, true, false, false},
      {0x4F, ColorMode::kSixteen, COLOR_WHITE + 8, COLOR_RED, false, false, false},
      {0x30, ColorMode::kEight, COLOR_BLACK, COLOR_CYAN, false, false, false},
      {0x8A, ColorMode::kSixteen, COLOR_GREEN + 8, COLOR_BLACK, false, true, false},
      {0xDD, ColorMode::kEight, COLOR_MAGENTA, COLOR_MAGENTA, true, true, false},
      {0x08, ColorMode::kEight, COLOR_BLACK, COLOR_BLACK, true, false, false},
      {0x70, ColorMode::kNone, COLOR_WHITE, COLOR_BLACK, false, false, true},
      {0x0F, ColorMode::kNone, COLOR_WHITE, COLOR_BLACK, true, false, false},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.attr} << " mode " << int(c.mode));
    const CellStyle s = StyleForAttribute(c.attr, c.mode);
    if (c.mode != ColorMode::kNone) {
      const PairColors colors = ColorsOfPair(s.pair, c.mode);
      EXPECT_EQ(colors.fg, c.fg);
      EXPECT_EQ(colors.bg, c.bg);
    } else {
      EXPECT_EQ(s.pair, 0);
    }
    EXPECT_EQ(s.bold, c.bold);
    EXPECT_EQ(s.blink, c.blink);
    EXPECT_EQ(s.reverse, c.reverse);
  }
}

TEST(ConsoleStyle, EachColourModeUsesDistinctPairsWithinItsBudget) {
  for (ColorMode mode : {ColorMode::kSixteen, ColorMode::kEight}) {
    std::set<short> pairs;
    for (int attr = 0; attr < 128; ++attr) {
      const CellStyle s = StyleForAttribute(static_cast<uint8_t>(attr), mode);
      EXPECT_GE(s.pair, 0);
      EXPECT_LT(s.pair, PairsNeeded(mode));
      // Blink changes the attributes only, never the colours.
      EXPECT_EQ(StyleForAttribute(static_cast<uint8_t>(attr | 0x80), mode).pair, s.pair);
      pairs.insert(s.pair);
    }
    EXPECT_EQ(pairs.size(), static_cast<size_t>(PairsNeeded(mode)));
    // Light grey on black, the normal text, is pair 0.
    EXPECT_EQ(StyleForAttribute(0x07, mode).pair, 0);
  }
}

TEST(ConsoleNotice, OnlyATerminalSmallerThan80x24GetsOne) {
  EXPECT_EQ(SmallTerminalNotice(25, 80), "");
  EXPECT_EQ(SmallTerminalNotice(50, 132), "");
  EXPECT_EQ(SmallTerminalNotice(24, 80), "");
  EXPECT_NE(SmallTerminalNotice(23, 80).find("80x23"), std::string::npos);
  EXPECT_NE(SmallTerminalNotice(24, 79).find("79x24"), std::string::npos);
  EXPECT_NE(SmallTerminalNotice(25, 79).find("79x25"), std::string::npos);
}

TEST(ConsoleLayout, On80x24TheStatusRowTakesTheTitleBarsPlace) {
  struct Case {
    int rows, cols, page_row, terminal_row;
  };
  for (const Case& c : std::vector<Case>{{25, 80, 1, 0},
                                         {25, 80, 24, 23},
                                         {25, 80, 25, 24},
                                         {30, 100, 25, 24},
                                         {24, 80, 23, 22},
                                         {24, 80, 24, -1},
                                         {24, 80, 25, 23},
                                         {24, 132, 25, 23},
                                         // Narrower or shorter: the first rows as far as they fit.
                                         {24, 79, 24, 23},
                                         {24, 79, 25, -1},
                                         {20, 70, 20, 19},
                                         {20, 70, 21, -1},
                                         {25, 80, 0, -1},
                                         {25, 80, 26, -1}}) {
    EXPECT_EQ(TerminalRowOf(c.page_row, c.rows, c.cols), c.terminal_row)
        << "page row " << c.page_row << " on " << c.cols << "x" << c.rows;
  }
}

}  // namespace
}  // namespace graffito
