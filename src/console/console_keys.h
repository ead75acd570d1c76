// The sysop's keys as the PC keyboard would give them: the bytes a terminal
// sends (plain characters, UTF-8, the escape sequences of cursor, editing
// and function keys, ESC + key for Alt) decoded into BIOS keys (character
// code + scan code; 0 + scan code for extended keys) with the Alt state.
// Pure: bytes in, keys out, no descriptors and no clock; the caller says
// when the rest of a sequence will not come (a lone ESC).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace graffito {

// One decoded key; `alt` when it was typed with Alt held.
struct ConsoleKey {
  BiosKey key;
  bool alt = false;
  bool operator==(const ConsoleKey&) const = default;
};

namespace keys_detail {
constexpr void SetRow(std::array<uint8_t, 128>& t, uint8_t first_scan, std::string_view plain,
                      std::string_view shifted) {
  for (size_t i = 0; i < plain.size(); ++i) {
    t[static_cast<uint8_t>(plain[i])] = static_cast<uint8_t>(first_scan + i);
    t[static_cast<uint8_t>(shifted[i])] = static_cast<uint8_t>(first_scan + i);
  }
}
constexpr std::array<uint8_t, 128> BuildAsciiScans() {
  std::array<uint8_t, 128> t{};
  SetRow(t, 0x02, "1234567890-=", "!@#$%^&*()_+");
  SetRow(t, 0x10, "qwertyuiop[]", "QWERTYUIOP{}");
  SetRow(t, 0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~");
  SetRow(t, 0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?");
  t[' '] = 0x39;
  // Control characters are Ctrl with the letter's key, except the keys of
  // their own.
  for (int c = 1; c <= 26; ++c) t[static_cast<size_t>(c)] = t[static_cast<size_t>('a' + c - 1)];
  t[0x00] = 0x03;  // Ctrl-2
  t[0x08] = 0x0E;  // Backspace
  t[0x09] = 0x0F;  // Tab
  t[0x0D] = 0x1C;  // Enter
  t[0x1B] = 0x01;  // Esc
  t[0x1C] = 0x2B;  // Ctrl-Backslash
  t[0x1D] = 0x1B;  // Ctrl-]
  t[0x1E] = 0x07;  // Ctrl-6
  t[0x1F] = 0x0C;  // Ctrl-minus
  t[0x7F] = 0x0E;  // Backspace as DEL
  return t;
}
}  // namespace keys_detail

// The scan code of the US-layout key that types each ASCII character.
inline constexpr std::array<uint8_t, 128> kAsciiScan = keys_detail::BuildAsciiScans();
static_assert(kAsciiScan['q'] == 16 && kAsciiScan['M'] == 50 && kAsciiScan['x'] == 45);
static_assert(kAsciiScan['r'] == 19 && kAsciiScan['h'] == 35 && kAsciiScan['j'] == 36);
static_assert(kAsciiScan['c'] == 46 && kAsciiScan['1'] == 0x02 && kAsciiScan['='] == 0x0D);

// The BIOS key for Alt held with the key that types `c`: character 0 and
// the Alt scan code (the digit row has codes of its own: Alt-1 78h ..
// Alt-0 81h, Alt-minus 82h, Alt-= 83h). Nothing for characters the PC has
// no Alt combination for.
std::optional<BiosKey> AltKeyFor(uint8_t c);

// The extended keys that terminals send as escape sequences.
enum class NamedKey {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kInsert,
  kDelete,
  kPageUp,
  kPageDown,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
};
// Modifier bits as xterm reports them (parameter - 1).
inline constexpr int kModShift = 1;
inline constexpr int kModAlt = 2;
inline constexpr int kModCtrl = 4;
// The decoded form of a named key with modifiers (Alt wins over Ctrl over
// Shift, as the BIOS tables do).
ConsoleKey NamedKeyFor(NamedKey key, int modifiers);

class KeyDecoder {
 public:
  // How long the rest of an escape sequence may take to arrive.
  static constexpr int kSequenceWaitMs = 50;

  // Where an overlong CSI sequence being dropped has got to.
  struct OverlongCsi {
    bool in_intermediates = false;
    bool has_params = false;
  };

  // Takes bytes from the terminal and decodes every key they complete. The
  // keys do not depend on how the bytes are split between calls.
  void Feed(std::string_view bytes);
  // A sequence has begun and is not complete yet.
  bool Partial() const { return !pending_.empty() || overlong_.has_value(); }
  // The rest of the sequence will not come: a lone ESC is the Esc key, an
  // ESC with a lone follower is Alt with it, a cut sequence is dropped.
  void Expire();

  bool Empty() const { return keys_.empty(); }
  const ConsoleKey& Front() const { return keys_.front(); }
  ConsoleKey Pop();
  void Clear();

 private:
  void Decode(bool final);
  // The leading bytes of `bytes` that still belong to the overlong sequence.
  size_t SkipOverlong(std::string_view bytes);

  std::string pending_;
  // Set while the rest of an overlong CSI sequence is being dropped.
  std::optional<OverlongCsi> overlong_;
  std::deque<ConsoleKey> keys_;
};

// Decodes a whole byte string (as if nothing more came after it).
std::vector<ConsoleKey> DecodeKeys(std::string_view bytes);

}  // namespace graffito
