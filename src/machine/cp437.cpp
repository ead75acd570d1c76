// Code page 437 to and from Unicode and UTF-8.
#include "machine/cp437.h"

namespace graffito {

std::optional<uint8_t> UnicodeToCp437(char32_t cp) {
  // Byte 00h shares the blank glyph; a typed blank is 20h.
  for (int b = 1; b < 256; ++b) {
    if (kCp437Glyphs[static_cast<size_t>(b)] == cp) return static_cast<uint8_t>(b);
  }
  return std::nullopt;
}

std::string Utf8Encode(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return out;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x110000) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out += Utf8Encode(Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace graffito
