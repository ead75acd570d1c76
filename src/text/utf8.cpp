// Reading UTF-8 one sequence at a time.
#include "text/utf8.h"

namespace graffito {
namespace {

// The length of the sequence a lead byte starts; 0 when it starts none
// (a continuation byte, or a byte no shortest form begins with).
size_t SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `b` may stand at position `i` (1 on) of a sequence led by `lead`:
// a continuation byte, narrowed after the leads of overlong forms,
// surrogates and values past Unicode, so that no invalid sequence ever
// looks complete.
bool Continues(uint8_t lead, size_t i, uint8_t b) {
  if ((b & 0xC0) != 0x80) return false;
  if (i != 1) return true;
  if (lead == 0xE0) return b >= 0xA0;
  if (lead == 0xED) return b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90;
  if (lead == 0xF4) return b <= 0x8F;
  return true;
}

}  // namespace

Utf8Sequence ReadUtf8(std::string_view bytes) {
  using Kind = Utf8Sequence::Kind;
  const auto lead = static_cast<uint8_t>(bytes[0]);
  const size_t length = SequenceLength(lead);
  if (length == 0) return {Kind::kInvalid, 1, 0};
  if (length == 1) return {Kind::kCharacter, 1, lead};
  char32_t cp = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if (i == bytes.size()) return {Kind::kIncomplete, i, 0};
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (!Continues(lead, i, b)) return {Kind::kInvalid, i, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {Kind::kCharacter, length, cp};
}

}  // namespace graffito
