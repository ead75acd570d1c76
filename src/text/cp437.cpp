// Code page 437 to and from Unicode and UTF-8.
#include "text/cp437.h"

namespace graffito {

std::optional<uint8_t> UnicodeToCp437(char32_t cp) {
  // Byte 00h shares the blank glyph; a typed blank is 20h.
  for (int b = 1; b < 256; ++b) {
    if (kCp437Glyphs[static_cast<size_t>(b)] == cp) return static_cast<uint8_t>(b);
  }
  return std::nullopt;
}

std::optional<uint8_t> TypedCp437(char32_t cp) {
  if (cp < 0x80) return std::nullopt;
  const auto byte = UnicodeToCp437(cp);
  if (!byte || *byte < 0x80) return std::nullopt;
  return byte;
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out.append(kCp437Utf8[static_cast<uint8_t>(c)].View());
  return out;
}

void AppendAsUtf8(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (const char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x7F) {
      out.push_back(c);
    } else {
      out.append(kCp437Utf8[b].View());
    }
  }
}

}  // namespace graffito
