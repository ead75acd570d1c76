// The PC's 80 x 25 text page: two bytes per cell (character, attribute),
// the hardware cursor, and the video BIOS scroll service that works on it.
// Pure memory: no terminal, no descriptors. The console draws from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace graffito {

class VideoMemory {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr int kRowBytes = kCols * 2;
  static constexpr int kBytes = kRows * kRowBytes;

  VideoMemory();

  // Raw access by byte offset, as a program writing to the text segment
  // sees it. Offsets outside the page are not displayed: writes there are
  // dropped and reads give 0.
  void WriteByte(int offset, uint8_t value);
  uint8_t ReadByte(int offset) const;
  void WriteCell(int offset, uint8_t ch, uint8_t attr);
  // `count` cells from `offset` on, characters from `chars`, all in `attr`
  // (a run of text in one colour); cells off the page are dropped.
  void WriteCells(int offset, const uint8_t* chars, int count, uint8_t attr);

  // Cells by 1-based row and column.
  uint8_t Char(int row, int col) const;
  uint8_t Attr(int row, int col) const;
  // The characters of one row (80 bytes, code page 437), 1-based.
  std::string RowText(int row) const;
  // The characters of one row without trailing blanks.
  std::string RowTextTrimmed(int row) const;

  // Video BIOS set cursor position (INT 10h AH=02h): 0-based, as the BIOS
  // receives them.
  void SetCursor(int row0, int col0);
  int CursorRow0() const { return cursor_row0_; }
  int CursorCol0() const { return cursor_col0_; }

  // Video BIOS scroll (INT 10h AH=06h up / 07h down) of the rectangle with
  // 0-based inclusive corners. lines 0, or lines at least the rectangle's
  // height, blanks it. New rows are blanks in `attr`. Corners are clamped
  // to the screen; an empty rectangle does nothing.
  void Scroll(bool up, int lines, uint8_t attr, int top0, int left0, int bottom0, int right0);

  // Blank the whole page (blanks in `attr`).
  void Clear(uint8_t attr);

  // Change tracking for the console: a counter that grows with every change
  // to a row, so a drawer can redraw only rows whose counter moved.
  uint64_t RowVersion(int row) const { return row_version_[static_cast<size_t>(row - 1)]; }

 private:
  void Touch(int offset);

  std::array<uint8_t, kBytes> bytes_{};
  std::array<uint64_t, kRows> row_version_{};
  int cursor_row0_ = 0;
  int cursor_col0_ = 0;
};

}  // namespace graffito
