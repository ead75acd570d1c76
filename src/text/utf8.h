// UTF-8, the one codec of the door: reading one sequence at a time from
// bytes that may be cut anywhere (what a terminal types), and writing a
// code point. A sequence is valid only in its shortest form, outside the
// surrogates and inside Unicode; bytes that begin no valid sequence are
// reported as such, each reader deciding what they become.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace graffito {

// What the bytes at the start of a text hold.
struct Utf8Sequence {
  enum class Kind {
    kCharacter,   // `length` bytes form the code point `cp` (ASCII too)
    kInvalid,     // `length` bytes (at least 1) begin no valid sequence
    kIncomplete,  // all the bytes begin a valid sequence not complete yet
  };
  Kind kind = Kind::kInvalid;
  size_t length = 0;
  char32_t cp = 0;
};

// Reads the sequence `bytes` (not empty) starts with. An invalid start is
// as short as it can be: the lead byte and the continuation bytes that
// still fitted it, never the byte that broke it, so the reader can take
// that byte anew.
Utf8Sequence ReadUtf8(std::string_view bytes);

// The UTF-8 of one code point, at most four bytes; empty for a surrogate
// or a value past Unicode.
struct Utf8Bytes {
  std::array<char, 4> bytes{};
  uint8_t size = 0;
  constexpr std::string_view View() const { return {bytes.data(), size}; }
};

constexpr Utf8Bytes EncodeUtf8(char32_t cp) {
  Utf8Bytes u;
  const auto put = [&u](uint32_t b) { u.bytes[u.size++] = static_cast<char>(b); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return u;
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return u;
}

// Appends the UTF-8 of `cp` to `out` (nothing for a surrogate or a value
// past Unicode).
inline void AppendUtf8(std::string& out, char32_t cp) { out.append(EncodeUtf8(cp).View()); }

// The UTF-8 of one code point as a string.
inline std::string Utf8Encode(char32_t cp) { return std::string(EncodeUtf8(cp).View()); }

}  // namespace graffito
