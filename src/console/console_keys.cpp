// Decoding the sysop terminal's bytes into PC keys.
#include "console/console_keys.h"

#include <string>

#include "text/cp437.h"
#include "text/utf8.h"

namespace graffito {
namespace {

// Scan codes of a named key alone and with Shift, Ctrl or Alt.
struct NamedScans {
  uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<NamedScans, 22> kNamedScans = {{
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x52, 0x52, 0x92, 0xA2},  // Insert
    {0x53, 0x53, 0x93, 0xA3},  // Delete
    {0x49, 0x49, 0x84, 0x99},  // Page Up
    {0x51, 0x51, 0x76, 0xA1},  // Page Down
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},  // F2
    {0x3D, 0x56, 0x60, 0x6A},  // F3
    {0x3E, 0x57, 0x61, 0x6B},  // F4
    {0x3F, 0x58, 0x62, 0x6C},  // F5
    {0x40, 0x59, 0x63, 0x6D},  // F6
    {0x41, 0x5A, 0x64, 0x6E},  // F7
    {0x42, 0x5B, 0x65, 0x6F},  // F8
    {0x43, 0x5C, 0x66, 0x70},  // F9
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},  // F11
    {0x86, 0x88, 0x8A, 0x8C},  // F12
}};
static_assert(kNamedScans.size() == static_cast<size_t>(NamedKey::kF12) + 1);

// The VT220 "ESC [ n ~" key numbers.
struct TildeKey {
  int number;
  NamedKey key;
};
constexpr std::array<TildeKey, 20> kTildeKeys = {{
    {1, NamedKey::kHome},   {2, NamedKey::kInsert},   {3, NamedKey::kDelete}, {4, NamedKey::kEnd},
    {5, NamedKey::kPageUp}, {6, NamedKey::kPageDown}, {7, NamedKey::kHome},   {8, NamedKey::kEnd},
    {11, NamedKey::kF1},    {12, NamedKey::kF2},      {13, NamedKey::kF3},    {14, NamedKey::kF4},
    {15, NamedKey::kF5},    {17, NamedKey::kF6},      {18, NamedKey::kF7},    {19, NamedKey::kF8},
    {20, NamedKey::kF9},    {21, NamedKey::kF10},     {23, NamedKey::kF11},   {24, NamedKey::kF12},
}};

// A CSI sequence with this many bytes before its end is nothing a keyboard
// sends: it is dropped whole, however its bytes arrive.
constexpr size_t kMaxSequence = 32;

// One decoding step: `used` bytes make (at most) one key; used 0 means the
// bytes so far begin a sequence that needs more. `overlong` says the bytes
// used begin an overlong CSI sequence whose end has not come yet.
struct Step {
  constexpr Step() = default;
  constexpr Step(size_t u, std::optional<ConsoleKey> k,
                 std::optional<KeyDecoder::OverlongCsi> o = std::nullopt)
      : used(u), key(k), overlong(o) {}
  size_t used = 0;
  std::optional<ConsoleKey> key;
  std::optional<KeyDecoder::OverlongCsi> overlong;
};
constexpr Step kNeedMore{};

bool IsParameterByte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediateByte(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// Where a CSI sequence's body (after "ESC [") ends, given where its
// parameters ended: a final byte ends it and belongs to it, and so does the
// '$' that rxvt puts straight after parameters; any other byte ends it
// without belonging to it.
size_t CsiEnd(std::string_view s, size_t i, bool has_params) {
  const uint8_t b = static_cast<uint8_t>(s[i]);
  if (b == '$' && has_params) return i + 1;
  return IsFinalByte(b) ? i + 1 : i;
}

constexpr ConsoleKey Plain(uint8_t ch) {
  return {{ch, ch < 0x80 ? kAsciiScan[ch] : uint8_t{0}}, false};
}
constexpr ConsoleKey kEsc = Plain(0x1B);

// The final letter shared by CSI and SS3 forms of cursor keys and F1-F4.
std::optional<NamedKey> LetterKey(uint8_t f) {
  constexpr std::string_view kLetters = "ABCDHFPQRS";
  constexpr std::array<NamedKey, 10> kKeys = {
      NamedKey::kUp,  NamedKey::kDown, NamedKey::kRight, NamedKey::kLeft, NamedKey::kHome,
      NamedKey::kEnd, NamedKey::kF1,   NamedKey::kF2,    NamedKey::kF3,   NamedKey::kF4};
  static_assert(kLetters.size() == kKeys.size());
  const size_t i = kLetters.find(static_cast<char>(f));
  if (f == 0 || i == std::string_view::npos) return std::nullopt;
  return kKeys[i];
}

// Modifier bits from an xterm modifier parameter (2 Shift, 3 Alt, 5 Ctrl,
// 9 and up Meta, which counts as Alt).
int ModifierBits(int parameter) {
  if (parameter < 2) return 0;
  const int bits = parameter - 1;
  return (bits & 7) | ((bits & 8) ? kModAlt : 0);
}

// "ESC [ ..." (s starts with the ESC).
Step DecodeCsi(std::string_view s, bool final, int extra_mods) {
  if (s.size() == 2) return final ? Step{2, ConsoleKey{*AltKeyFor('['), true}} : kNeedMore;
  if (s[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
    if (s.size() < 4) return final ? Step{s.size(), std::nullopt} : kNeedMore;
    const uint8_t f = static_cast<uint8_t>(s[3]);
    if (f >= 'A' && f <= 'E') {
      return {4, NamedKeyFor(static_cast<NamedKey>(static_cast<int>(NamedKey::kF1) + (f - 'A')),
                             extra_mods)};
    }
    return {4, std::nullopt};
  }
  size_t i = 2;
  while (i < s.size() && IsParameterByte(static_cast<uint8_t>(s[i]))) ++i;
  const std::string_view params = s.substr(2, i - 2);
  // rxvt ends Shift forms with '$', which is otherwise an intermediate byte.
  const bool rxvt_shift = i < s.size() && s[i] == '$' && !params.empty();
  const size_t intermediates_start = i;
  if (!rxvt_shift) {
    while (i < s.size() && IsIntermediateByte(static_cast<uint8_t>(s[i]))) ++i;
  }
  if (i >= s.size()) {
    if (final) return {s.size(), std::nullopt};
    if (s.size() >= kMaxSequence) {
      // Too long to be a key: what came is dropped, and the rest up to the
      // sequence's end will be too.
      return {s.size(), std::nullopt,
              KeyDecoder::OverlongCsi{.in_intermediates = i != intermediates_start,
                                      .has_params = !params.empty()}};
    }
    return kNeedMore;
  }
  if (i >= kMaxSequence) return {CsiEnd(s, i, !params.empty() && i == intermediates_start), {}};
  const uint8_t f = static_cast<uint8_t>(s[i]);
  if (!rxvt_shift && (f < 0x40 || f > 0x7E)) return {i, std::nullopt};  // broken: drop it
  const Step unknown{i + 1, std::nullopt};
  if (i != intermediates_start && !rxvt_shift) return unknown;

  // Numeric parameters only; private markers (mouse, focus reports) are
  // nothing the keyboard sends.
  std::array<int, 4> p{};
  size_t count = 0;
  for (char c : params) {
    if (c == ';') {
      if (++count >= p.size()) return unknown;
    } else if (c >= '0' && c <= '9') {
      p[count] = p[count] * 10 + (c - '0');
      if (p[count] > 9999) return unknown;
    } else {
      return unknown;
    }
  }
  if (!params.empty()) ++count;
  const int mods = (count >= 2 ? ModifierBits(p[1]) : 0) | extra_mods;

  if (f == 'Z') return {i + 1, ConsoleKey{{0, 0x0F}, (mods & kModAlt) != 0}};  // Shift-Tab
  if (f == '~' || f == '^' || f == '@' || rxvt_shift) {
    int style = mods;
    if (f == '^') style |= kModCtrl;
    if (f == '@') style |= kModCtrl | kModShift;
    if (rxvt_shift) style |= kModShift;
    for (const TildeKey& t : kTildeKeys) {
      if (count >= 1 && t.number == p[0]) return {i + 1, NamedKeyFor(t.key, style)};
    }
    return unknown;
  }
  if (auto named = LetterKey(f)) return {i + 1, NamedKeyFor(*named, mods)};
  return unknown;
}

// "ESC O x" (s starts with the ESC).
Step DecodeSs3(std::string_view s, bool final, int extra_mods) {
  if (s.size() == 2) return final ? Step{2, ConsoleKey{*AltKeyFor('O'), true}} : kNeedMore;
  const uint8_t f = static_cast<uint8_t>(s[2]);
  if (auto named = LetterKey(f)) return {3, NamedKeyFor(*named, extra_mods)};
  if (f == 'M') return {3, Plain(0x0D)};  // keypad Enter
  if (f >= 'j' && f <= 'y') {             // keypad in application mode
    constexpr std::string_view kPad = "*+,-./0123456789";
    return {3, Plain(static_cast<uint8_t>(kPad[f - 'j']))};
  }
  return {3, std::nullopt};
}

Step DecodeEscape(std::string_view s, bool final) {
  if (s.size() == 1) return final ? Step{1, kEsc} : kNeedMore;
  const uint8_t c = static_cast<uint8_t>(s[1]);
  if (c == '[') return DecodeCsi(s, final, 0);
  if (c == 'O') return DecodeSs3(s, final, 0);
  if (c == 0x1B) {
    // ESC before a whole key sequence: that key with Alt.
    if (s.size() == 2) return final ? Step{1, kEsc} : kNeedMore;
    if (s[2] == '[' || s[2] == 'O') {
      const Step inner = s[2] == '[' ? DecodeCsi(s.substr(1), final, kModAlt)
                                     : DecodeSs3(s.substr(1), final, kModAlt);
      if (inner.used == 0) return kNeedMore;
      return {inner.used + 1, inner.key, inner.overlong};
    }
    return {1, kEsc};
  }
  if (auto alt = AltKeyFor(c)) return {2, ConsoleKey{*alt, true}};
  return {1, kEsc};
}

// A character typed as UTF-8: its code page 437 key, when it has one
// that can be typed; bytes that form no character are dropped.
Step DecodeUtf8(std::string_view s, bool final) {
  const Utf8Sequence seq = ReadUtf8(s);
  switch (seq.kind) {
    case Utf8Sequence::Kind::kIncomplete:
      return final ? Step{s.size(), std::nullopt} : kNeedMore;
    case Utf8Sequence::Kind::kInvalid:
      return {seq.length, std::nullopt};
    case Utf8Sequence::Kind::kCharacter:
      break;
  }
  const auto byte = TypedCp437(seq.cp);
  if (!byte) return {seq.length, std::nullopt};
  return {seq.length, Plain(*byte)};
}

Step DecodeOne(std::string_view s, bool final) {
  const uint8_t b = static_cast<uint8_t>(s[0]);
  if (b == 0x1B) return DecodeEscape(s, final);
  if (b == 0x7F || b == 0x08) return {1, ConsoleKey{{0x08, 0x0E}, false}};
  if (b < 0x80) return {1, Plain(b)};
  return DecodeUtf8(s, final);
}

}  // namespace

std::optional<BiosKey> AltKeyFor(uint8_t c) {
  switch (c) {
    case 0x08:
    case 0x7F:
      return BiosKey{0, 0x0E};  // Alt-Backspace
    case 0x09:
      return BiosKey{0, 0xA5};  // Alt-Tab
    case 0x0D:
      return BiosKey{0, 0x1C};  // Alt-Enter
    default:
      break;
  }
  if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  const uint8_t scan = kAsciiScan[c];
  if (scan == 0) return std::nullopt;
  if (scan >= 0x02 && scan <= 0x0D) return BiosKey{0, static_cast<uint8_t>(scan + 0x76)};
  return BiosKey{0, scan};
}

ConsoleKey NamedKeyFor(NamedKey key, int modifiers) {
  const NamedScans& s = kNamedScans[static_cast<size_t>(key)];
  if (modifiers & kModAlt) return {{0, s.alt}, true};
  if (modifiers & kModCtrl) return {{0, s.ctrl}, false};
  if (modifiers & kModShift) return {{0, s.shift}, false};
  return {{0, s.plain}, false};
}

void KeyDecoder::Feed(std::string_view bytes) {
  bytes.remove_prefix(SkipOverlong(bytes));
  pending_.append(bytes);
  Decode(false);
}

void KeyDecoder::Expire() {
  overlong_.reset();
  Decode(true);
}

size_t KeyDecoder::SkipOverlong(std::string_view bytes) {
  if (!overlong_) return 0;
  OverlongCsi& o = *overlong_;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (!o.in_intermediates && IsParameterByte(b)) {
      o.has_params = true;
    } else if (IsIntermediateByte(b) && !(b == '$' && !o.in_intermediates && o.has_params)) {
      o.in_intermediates = true;
    } else {
      const bool rxvt_end_allowed = !o.in_intermediates && o.has_params;
      overlong_.reset();
      return CsiEnd(bytes, i, rxvt_end_allowed);
    }
  }
  return bytes.size();
}

ConsoleKey KeyDecoder::Pop() {
  ConsoleKey k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::Clear() {
  pending_.clear();
  overlong_.reset();
  keys_.clear();
}

void KeyDecoder::Decode(bool final) {
  const std::string_view all = pending_;
  size_t pos = 0;
  while (pos < all.size()) {
    const Step step = DecodeOne(all.substr(pos), final);
    if (step.used == 0) break;
    if (step.key) keys_.push_back(*step.key);
    pos += step.used;
    if (step.overlong) {
      // Only an unfinished sequence at the end of the bytes is overlong.
      overlong_ = step.overlong;
      break;
    }
  }
  pending_.erase(0, pos);
}

std::vector<ConsoleKey> DecodeKeys(std::string_view bytes) {
  KeyDecoder d;
  d.Feed(bytes);
  d.Expire();
  std::vector<ConsoleKey> out;
  while (!d.Empty()) out.push_back(d.Pop());
  return out;
}

}  // namespace graffito
