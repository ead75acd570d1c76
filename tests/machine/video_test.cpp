// The text page and the BIOS scroll service.
#include "machine/video.h"

#include <gtest/gtest.h>

namespace graffito {
namespace {

void Put(VideoMemory& v, int row, int col, char ch, uint8_t attr = 7) {
  v.WriteCell((row - 1) * VideoMemory::kRowBytes + (col - 1) * 2, static_cast<uint8_t>(ch), attr);
}

TEST(VideoMemory, WritesOutsideThePageAreDropped) {
  VideoMemory v;
  v.WriteByte(VideoMemory::kBytes, 'X');
  v.WriteByte(-1, 'X');
  EXPECT_EQ(v.ReadByte(VideoMemory::kBytes), 0);
  EXPECT_EQ(v.RowTextTrimmed(25), "");
}

TEST(VideoMemory, ScrollUpMovesRowsAndBlanksTheBottomInTheFillAttribute) {
  VideoMemory v;
  Put(v, 1, 1, 'a');
  Put(v, 2, 1, 'b');
  Put(v, 3, 1, 'c');
  v.Scroll(true, 1, 0x1F, 0, 0, 2, 79);
  EXPECT_EQ(v.Char(1, 1), 'b');
  EXPECT_EQ(v.Char(2, 1), 'c');
  EXPECT_EQ(v.Char(3, 1), ' ');
  EXPECT_EQ(v.Attr(3, 1), 0x1F);
}

TEST(VideoMemory, ScrollDownInsideARectangleLeavesTheRestAlone) {
  VideoMemory v;
  Put(v, 1, 2, 'a');
  Put(v, 1, 5, 'z');
  v.Scroll(false, 1, 0x07, 0, 1, 1, 3);
  EXPECT_EQ(v.Char(2, 2), 'a');
  EXPECT_EQ(v.Char(1, 2), ' ');
  EXPECT_EQ(v.Char(1, 5), 'z');
}

TEST(VideoMemory, ZeroOrTooManyLinesBlanksTheRectangle) {
  for (int lines : {0, 3, 40}) {
    VideoMemory v;
    Put(v, 1, 1, 'a');
    Put(v, 3, 1, 'c');
    v.Scroll(true, lines, 0x30, 0, 0, 2, 0);
    EXPECT_EQ(v.Char(1, 1), ' ') << lines;
    EXPECT_EQ(v.Char(3, 1), ' ') << lines;
    EXPECT_EQ(v.Attr(1, 1), 0x30) << lines;
  }
}

TEST(VideoMemory, RowVersionsMoveOnlyForChangedRows) {
  VideoMemory v;
  const auto r1 = v.RowVersion(1), r2 = v.RowVersion(2);
  Put(v, 2, 10, 'x');
  EXPECT_EQ(v.RowVersion(1), r1);
  EXPECT_GT(v.RowVersion(2), r2);
}

}  // namespace
}  // namespace graffito
