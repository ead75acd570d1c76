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

void VideoMemory::WriteCells(int offset, const uint8_t* chars, int count, uint8_t attr) {
  if (count <= 0) return;
  if (offset < 0 || offset % 2 != 0 || offset + count * 2 > kBytes) {
    for (int i = 0; i < count; ++i) WriteCell(offset + i * 2, chars[i], attr);
    return;
  }
  uint8_t* out = &bytes_[static_cast<size_t>(offset)];
  for (int i = 0; i < count; ++i) {
    out[2 * i] = chars[i];
    out[2 * i + 1] = attr;
  }
  for (int r = offset / kRowBytes; r <= (offset + count * 2 - 1) / kRowBytes; ++r) {
    ++row_version_[static_cast<size_t>(r)];
  }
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
  // emulator asks for, and real art scrolls a great deal.
  const auto span = static_cast<size_t>((right0 - left0 + 1) * 2);
  auto copy_row = [&](int from, int to) {
    std::memmove(&bytes_[static_cast<size_t>(to * kRowBytes + left0 * 2)],
                 &bytes_[static_cast<size_t>(from * kRowBytes + left0 * 2)], span);
    ++row_version_[static_cast<size_t>(to)];
  };
  auto blank_row = [&](int r) {
    uint8_t* p = &bytes_[static_cast<size_t>(r * kRowBytes + left0 * 2)];
    for (size_t i = 0; i < span; i += 2) {
      p[i] = ' ';
      p[i + 1] = attr;
    }
    ++row_version_[static_cast<size_t>(r)];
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
