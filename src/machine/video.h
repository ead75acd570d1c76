// The PC's 80 x 25 text page: two bytes per cell (character, attribute),
// the hardware cursor, and the video BIOS scroll service that works on it.
// Pure memory: no terminal, no descriptors. The console draws from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // (a run of text in one colour); cells off the page are dropped. Inline:
  // the screen emulator writes every run of text through here.
  void WriteCells(int offset, const uint8_t* chars, int count, uint8_t attr) {
    if (count <= 0) return;
    if (offset < 0 || offset % 2 != 0 || offset + count * 2 > kBytes) {
      WriteCellsOneByOne(offset, chars, count, attr);
      return;
    }
    uint8_t* out = bytes_.data() + offset;
    for (int i = 0; i < count; ++i) {
      out[2 * i] = chars[i];
      out[2 * i + 1] = attr;
    }
    const int last = (offset + count * 2 - 1) / kRowBytes;
    for (int r = offset / kRowBytes; r <= last; ++r) ++row_version_[static_cast<size_t>(r)];
  }

  // WriteCells for a run of 1 to 16 cells, where 16 bytes from `chars` on
  // may be read: the run is written in two 16-byte blends, with no loop.
  void WriteShortRun(int offset, const uint8_t* chars, int count, uint8_t attr) {
#if defined(__SSE2__)
    const auto from = reinterpret_cast<uintptr_t>(chars);
    const auto page = reinterpret_cast<uintptr_t>(bytes_.data());
    // Characters read from the page itself take the ordinary path.
    const bool apart = from + 16 <= page || from >= page + kBytes;
    if (count >= 1 && count <= 16 && offset >= 0 && offset % 2 == 0 && offset + 32 <= kBytes &&
        apart) {
      static constexpr std::array<uint8_t, 64> kMask = [] {
        std::array<uint8_t, 64> m{};
        for (size_t i = 0; i < 32; ++i) m[i] = 0xFF;
        return m;
      }();
      uint8_t* out = bytes_.data() + offset;
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars));
      const __m128i a = _mm_set1_epi8(static_cast<char>(attr));
      const uint8_t* mask = kMask.data() + 32 - 2 * count;
      auto blend = [](__m128i keep, __m128i fresh, __m128i old) {
        return _mm_or_si128(_mm_and_si128(keep, fresh), _mm_andnot_si128(keep, old));
      };
      auto* lo = reinterpret_cast<__m128i*>(out);
      auto* hi = reinterpret_cast<__m128i*>(out + 16);
      _mm_storeu_si128(lo, blend(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)),
                                 _mm_unpacklo_epi8(c, a), _mm_loadu_si128(lo)));
      _mm_storeu_si128(hi, blend(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + 16)),
                                 _mm_unpackhi_epi8(c, a), _mm_loadu_si128(hi)));
      const int last = (offset + count * 2 - 1) / kRowBytes;
      for (int r = offset / kRowBytes; r <= last; ++r) ++row_version_[static_cast<size_t>(r)];
      return;
    }
#endif
    WriteCells(offset, chars, count, attr);
  }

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
  // WriteCells for a run that is not wholly on the page or not cell-aligned.
  void WriteCellsOneByOne(int offset, const uint8_t* chars, int count, uint8_t attr);

  std::array<uint8_t, kBytes> bytes_{};
  std::array<uint64_t, kRows> row_version_{};
  int cursor_row0_ = 0;
  int cursor_col0_ = 0;
};

}  // namespace graffito
