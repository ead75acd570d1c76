// Code page 437 keys from what the caller types, UTF-8 text for what a
// UTF-8 terminal shows.
#include "serial/caller_text.h"

#include <array>
#include <cstdint>

#include "machine/cp437.h"

namespace graffito {
namespace {

// The length of the UTF-8 sequence a lead byte starts; 0 when it starts
// none (ASCII, a continuation byte, or a byte no valid sequence begins with).
size_t SequenceLength(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether `b` may stand at position `i` (1 on) of a sequence led by `lead`:
// a continuation byte, narrowed after the leads of overlong forms,
// surrogates and values past Unicode.
bool Continues(uint8_t lead, size_t i, uint8_t b) {
  if ((b & 0xC0) != 0x80) return false;
  if (i != 1) return true;
  if (lead == 0xE0) return b >= 0xA0;
  if (lead == 0xED) return b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90;
  if (lead == 0xF4) return b <= 0x8F;
  return true;
}

char32_t Decode(const std::string& s) {
  const auto lead = static_cast<uint8_t>(s[0]);
  char32_t cp = lead & (0x7F >> s.size());
  for (size_t i = 1; i < s.size(); ++i) cp = (cp << 6) | (static_cast<uint8_t>(s[i]) & 0x3F);
  return cp;
}

}  // namespace

void CallerInput::Key(char c, std::string& keys) {
  if (after_cr_ && (c == '\n' || c == '\0')) {
    after_cr_ = false;
    return;
  }
  after_cr_ = c == '\r';
  keys.push_back(c == '\n' ? '\r' : c);
}

void CallerInput::Feed(std::string_view bytes, std::string& keys) {
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (!held_.empty()) {
      if (Continues(static_cast<uint8_t>(held_[0]), held_.size(), b)) {
        held_.push_back(c);
        if (held_.size() == need_) {
          // Only characters of the upper half can be typed this way: the
          // control range's pictures would turn into control keys.
          const auto byte = UnicodeToCp437(Decode(held_));
          if (byte && *byte >= 0x80) Key(static_cast<char>(*byte), keys);
          held_.clear();
        }
        continue;
      }
      Release(keys);  // not UTF-8 after all: code page 437 bytes
    }
    need_ = SequenceLength(b);
    if (need_ != 0) {
      held_.push_back(c);
      if (++sequences_held_ == 0) sequences_held_ = 1;
    } else {
      Key(c, keys);
    }
  }
}

void CallerInput::Release(std::string& keys) {
  const std::string held = std::move(held_);
  held_.clear();
  for (const char c : held) Key(c, keys);
}

void CallerInput::Reset() { held_.clear(); }

namespace {

// The UTF-8 of each byte's glyph, worked out once at compile time. Every
// code page 437 glyph lies in the Basic Multilingual Plane: three bytes at
// most.
struct Utf8Glyph {
  uint8_t size = 0;
  std::array<char, 3> bytes{};
};

constexpr std::array<Utf8Glyph, 256> BuildUtf8Glyphs() {
  std::array<Utf8Glyph, 256> t{};
  for (size_t b = 0; b < t.size(); ++b) {
    const char32_t cp = kCp437Glyphs[b];
    Utf8Glyph& g = t[b];
    if (cp < 0x80) {
      g.size = 1;
      g.bytes[0] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      g.size = 2;
      g.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      g.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      g.size = 3;
      g.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      g.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      g.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return t;
}

constexpr std::array<Utf8Glyph, 256> kUtf8Glyphs = BuildUtf8Glyphs();
static_assert(kUtf8Glyphs[0x82].size == 2 && kUtf8Glyphs[0xC9].size == 3,
              "e acute takes two bytes, a double corner three");

}  // namespace

void AppendAsUtf8(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (const char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x7F) {
      out.push_back(c);
    } else {
      const Utf8Glyph& g = kUtf8Glyphs[b];
      out.append(g.bytes.data(), g.size);
    }
  }
}

std::optional<int> TakeCursorReport(std::string& bytes) {
  for (size_t start = bytes.find('\x1b'); start != std::string::npos;
       start = bytes.find('\x1b', start + 1)) {
    size_t i = start + 1;
    if (i >= bytes.size() || bytes[i] != '[') continue;
    ++i;
    int numbers[2] = {0, 0};
    int which = 0;
    bool digits = false;
    bool ok = false;
    for (; i < bytes.size() && i - start < 16; ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '9') {
        numbers[which] = numbers[which] * 10 + (c - '0');
        digits = true;
      } else if (c == ';' && which == 0 && digits) {
        which = 1;
        digits = false;
      } else {
        ok = c == 'R' && which == 1 && digits;
        break;
      }
    }
    if (!ok) continue;
    bytes.erase(start, i + 1 - start);
    return numbers[1];
  }
  return std::nullopt;
}

}  // namespace graffito
