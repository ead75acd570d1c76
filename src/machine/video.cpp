// Text page memory and the BIOS scroll service.
#include "machine/video.h"

#include <algorithm>
#include <cstring>

namespace graffito {

VideoMemory::VideoMemory() { Clear(7); }

void VideoMemory::Touch(int offset) { ++row_version_[static_cast<size_t>(offset / kRowBytes)]; }

void VideoMemory::WriteByte(int offset, uint8_t value) {
  if (offset < 0 || offset >= kBytes) return;
  bytes_[static_cast<size_t>(offset)] = value;
  Touch(offset);
}

uint8_t VideoMemory::ReadByte(int offset) const {
  if (offset < 0 || offset >= kBytes) return 0;
  return bytes_[static_cast<size_t>(offset)];
}

void VideoMemory::WriteCell(int offset, uint8_t ch, uint8_t attr) {
  WriteByte(offset, ch);
  WriteByte(offset + 1, attr);
}

void VideoMemory::WriteCellsOneByOne(int offset, const uint8_t* chars, int count, uint8_t attr) {
  for (int i = 0; i < count; ++i) WriteCell(offset + i * 2, chars[i], attr);
}

uint8_t VideoMemory::Char(int row, int col) const {
  return ReadByte((row - 1) * kRowBytes + (col - 1) * 2);
}

uint8_t VideoMemory::Attr(int row, int col) const {
  return ReadByte((row - 1) * kRowBytes + (col - 1) * 2 + 1);
}

std::string VideoMemory::RowText(int row) const {
  std::string s;
  s.reserve(kCols);
  for (int c = 1; c <= kCols; ++c) s.push_back(static_cast<char>(Char(row, c)));
  return s;
}

std::string VideoMemory::RowTextTrimmed(int row) const {
  std::string s = RowText(row);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void VideoMemory::SetCursor(int row0, int col0) {
  cursor_row0_ = row0;
  cursor_col0_ = col0;
}

void VideoMemory::Scroll(bool up, int lines, uint8_t attr, int top0, int left0, int bottom0,
                         int right0) {
  top0 = std::max(top0, 0);
  left0 = std::max(left0, 0);
  bottom0 = std::min(bottom0, kRows - 1);
  right0 = std::min(right0, kCols - 1);
  if (top0 > bottom0 || left0 > right0) return;
  const int height = bottom0 - top0 + 1;
  if (lines <= 0 || lines >= height) lines = height;
  // Whole row spans at once: scrolling is the costliest thing the screen
  // emulator asks for, and real art scrolls a great deal. Rows of the full
  // width lie back to back, so those move in one block.
  const auto span = static_cast<size_t>((right0 - left0 + 1) * 2);
  const int kept = height - lines;
  uint8_t* const base = bytes_.data() + left0 * 2;
  if (span == static_cast<size_t>(kRowBytes) && kept > 0) {
    const int from = up ? top0 + lines : top0;
    const int to = up ? top0 : top0 + lines;
    std::memmove(base + to * kRowBytes, base + from * kRowBytes,
                 static_cast<size_t>(kept) * kRowBytes);
  } else {
    auto copy_row = [&](int from, int to) {
      std::memmove(base + to * kRowBytes, base + from * kRowBytes, span);
    };
    if (up) {
      for (int r = top0; r + lines <= bottom0; ++r) copy_row(r + lines, r);
    } else {
      for (int r = bottom0; r - lines >= top0; --r) copy_row(r - lines, r);
    }
  }
  const int blank_top = up ? bottom0 - lines + 1 : top0;
  for (int r = blank_top; r < blank_top + lines; ++r) {
    uint8_t* p = base + r * kRowBytes;
    for (size_t i = 0; i < span; i += 2) {
      p[i] = ' ';
      p[i + 1] = attr;
    }
  }
  // Every row of the rectangle was either moved into or blanked.
  for (int r = top0; r <= bottom0; ++r) ++row_version_[static_cast<size_t>(r)];
}

void VideoMemory::Clear(uint8_t attr) { Scroll(true, 0, attr, 0, 0, kRows - 1, kCols - 1); }

}  // namespace graffito
