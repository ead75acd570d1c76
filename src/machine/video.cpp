// Text page memory and the BIOS scroll service.
#include "machine/video.h"

#include <algorithm>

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
  auto copy_row = [&](int from, int to) {
    for (int c = left0; c <= right0; ++c) {
      const int src = from * kRowBytes + c * 2;
      WriteCell(to * kRowBytes + c * 2, bytes_[static_cast<size_t>(src)],
                bytes_[static_cast<size_t>(src + 1)]);
    }
  };
  auto blank_row = [&](int r) {
    for (int c = left0; c <= right0; ++c) WriteCell(r * kRowBytes + c * 2, ' ', attr);
  };
  if (up) {
    for (int r = top0; r + lines <= bottom0; ++r) copy_row(r + lines, r);
    for (int r = bottom0 - lines + 1; r <= bottom0; ++r) blank_row(r);
  } else {
    for (int r = bottom0; r - lines >= top0; --r) copy_row(r - lines, r);
    for (int r = top0; r < top0 + lines; ++r) blank_row(r);
  }
}

void VideoMemory::Clear(uint8_t attr) { Scroll(true, 0, attr, 0, 0, kRows - 1, kCols - 1); }

}  // namespace graffito
