// Code page 437, the PC's character set: the Unicode glyph of every byte
// (the control range shows the PC's pictures: 01h a smiley, 0Dh a note),
// the way back for typed Unicode characters, code page 437 text as UTF-8
// (for the sysop's terminal and a caller's UTF-8 terminal), and a
// plain-ASCII stand-in (line drawing through the terminal's alternate
// character set) for terminals whose locale is not UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace graffito {

// The glyph each byte shows. Byte 00h shows as a blank, as on the PC; FFh is
// the PC's other blank, a no-break space.
inline constexpr std::array<char32_t, 256> kCp437Glyphs = {
    // 00h-1Fh: the pictures the PC shows for control codes.
    U' ',
    U'\u263A',
    U'\u263B',
    U'\u2665',
    U'\u2666',
    U'\u2663',
    U'\u2660',
    U'\u2022',
    U'\u25D8',
    U'\u25CB',
    U'\u25D9',
    U'\u2642',
    U'\u2640',
    U'\u266A',
    U'\u266B',
    U'\u263C',
    U'\u25BA',
    U'\u25C4',
    U'\u2195',
    U'\u203C',
    U'\u00B6',
    U'\u00A7',
    U'\u25AC',
    U'\u21A8',
    U'\u2191',
    U'\u2193',
    U'\u2192',
    U'\u2190',
    U'\u221F',
    U'\u2194',
    U'\u25B2',
    U'\u25BC',
    // 20h-7Fh: ASCII, and the house at 7Fh.
    U' ',
    U'!',
    U'"',
    U'#',
    U'$',
    U'%',
    U'&',
    U'\'',
    U'(',
    U')',
    U'*',
    U'+',
    U',',
    U'-',
    U'.',
    U'/',
    U'0',
    U'1',
    U'2',
    U'3',
    U'4',
    U'5',
    U'6',
    U'7',
    U'8',
    U'9',
    U':',
    U';',
    U'<',
    U'=',
    U'>',
    U'?',
    U'@',
    U'A',
    U'B',
    U'C',
    U'D',
    U'E',
    U'F',
    U'G',
    U'H',
    U'I',
    U'J',
    U'K',
    U'L',
    U'M',
    U'N',
    U'O',
    U'P',
    U'Q',
    U'R',
    U'S',
    U'T',
    U'U',
    U'V',
    U'W',
    U'X',
    U'Y',
    U'Z',
    U'[',
    U'\\',
    U']',
    U'^',
    U'_',
    U'`',
    U'a',
    U'b',
    U'c',
    U'd',
    U'e',
    U'f',
    U'g',
    U'h',
    U'i',
    U'j',
    U'k',
    U'l',
    U'm',
    U'n',
    U'o',
    U'p',
    U'q',
    U'r',
    U's',
    U't',
    U'u',
    U'v',
    U'w',
    U'x',
    U'y',
    U'z',
    U'{',
    U'|',
    U'}',
    U'~',
    U'\u2302',
    // 80h-AFh: accented letters, currency, punctuation.
    U'\u00C7',
    U'\u00FC',
    U'\u00E9',
    U'\u00E2',
    U'\u00E4',
    U'\u00E0',
    U'\u00E5',
    U'\u00E7',
    U'\u00EA',
    U'\u00EB',
    U'\u00E8',
    U'\u00EF',
    U'\u00EE',
    U'\u00EC',
    U'\u00C4',
    U'\u00C5',
    U'\u00C9',
    U'\u00E6',
    U'\u00C6',
    U'\u00F4',
    U'\u00F6',
    U'\u00F2',
    U'\u00FB',
    U'\u00F9',
    U'\u00FF',
    U'\u00D6',
    U'\u00DC',
    U'\u00A2',
    U'\u00A3',
    U'\u00A5',
    U'\u20A7',
    U'\u0192',
    U'\u00E1',
    U'\u00ED',
    U'\u00F3',
    U'\u00FA',
    U'\u00F1',
    U'\u00D1',
    U'\u00AA',
    U'\u00BA',
    U'\u00BF',
    U'\u2310',
    U'\u00AC',
    U'\u00BD',
    U'\u00BC',
    U'\u00A1',
    U'\u00AB',
    U'\u00BB',
    // B0h-DFh: shades, single and double line drawing, blocks.
    U'\u2591',
    U'\u2592',
    U'\u2593',
    U'\u2502',
    U'\u2524',
    U'\u2561',
    U'\u2562',
    U'\u2556',
    U'\u2555',
    U'\u2563',
    U'\u2551',
    U'\u2557',
    U'\u255D',
    U'\u255C',
    U'\u255B',
    U'\u2510',
    U'\u2514',
    U'\u2534',
    U'\u252C',
    U'\u251C',
    U'\u2500',
    U'\u253C',
    U'\u255E',
    U'\u255F',
    U'\u255A',
    U'\u2554',
    U'\u2569',
    U'\u2566',
    U'\u2560',
    U'\u2550',
    U'\u256C',
    U'\u2567',
    U'\u2568',
    U'\u2564',
    U'\u2565',
    U'\u2559',
    U'\u2558',
    U'\u2552',
    U'\u2553',
    U'\u256B',
    U'\u256A',
    U'\u2518',
    U'\u250C',
    U'\u2588',
    U'\u2584',
    U'\u258C',
    U'\u2590',
    U'\u2580',
    // E0h-FFh: Greek letters and mathematics.
    U'\u03B1',
    U'\u00DF',
    U'\u0393',
    U'\u03C0',
    U'\u03A3',
    U'\u03C3',
    U'\u00B5',
    U'\u03C4',
    U'\u03A6',
    U'\u0398',
    U'\u03A9',
    U'\u03B4',
    U'\u221E',
    U'\u03C6',
    U'\u03B5',
    U'\u2229',
    U'\u2261',
    U'\u00B1',
    U'\u2265',
    U'\u2264',
    U'\u2320',
    U'\u2321',
    U'\u00F7',
    U'\u2248',
    U'\u00B0',
    U'\u2219',
    U'\u00B7',
    U'\u221A',
    U'\u207F',
    U'\u00B2',
    U'\u25A0',
    U'\u00A0',
};
static_assert(kCp437Glyphs.size() == 256);
static_assert(kCp437Glyphs[0x7F] == U'\u2302' && kCp437Glyphs[0x80] == U'\u00C7');
static_assert(kCp437Glyphs[0xB0] == U'\u2591' && kCp437Glyphs[0xDB] == U'\u2588');
static_assert(kCp437Glyphs[0xE0] == U'\u03B1' && kCp437Glyphs[0xFF] == U'\u00A0');

constexpr char32_t Cp437ToUnicode(uint8_t byte) { return kCp437Glyphs[byte]; }

// The byte whose glyph is `cp`; nothing when code page 437 has no such
// character. A blank gives 20h.
std::optional<uint8_t> UnicodeToCp437(char32_t cp);

// The key a character typed as UTF-8 gives: its byte when that lies in the
// upper half (7Fh and below are ASCII, typed as themselves, and the
// control range's pictures would turn into control keys); nothing for
// every other character.
std::optional<uint8_t> TypedCp437(char32_t cp);

// The UTF-8 of every byte's glyph, worked out once at compile time.
inline constexpr std::array<Utf8Bytes, 256> kCp437Utf8 = [] {
  std::array<Utf8Bytes, 256> t{};
  for (size_t b = 0; b < t.size(); ++b) t[b] = EncodeUtf8(kCp437Glyphs[b]);
  return t;
}();
static_assert(kCp437Utf8[0x82].size == 2 && kCp437Utf8[0xC9].size == 3,
              "e acute takes two bytes, a double corner three");

// The glyphs of code page 437 text, every byte shown, as UTF-8.
std::string Cp437ToUtf8(std::string_view text);

// Appends `text` as a UTF-8 terminal must get it: bytes 7Fh to FFh as the
// UTF-8 of their code page 437 glyph, every other byte (controls and the
// escape sequences built from them and ASCII) as it is.
void AppendAsUtf8(std::string_view text, std::string& out);

// What a terminal without UTF-8 shows for a byte: a plain character, or,
// when `acs` is set, the letter that names a glyph of the terminal's
// alternate character set (q horizontal line, x vertical, l m k j corners,
// t u v w tees, n cross, a shade, 0 block, ~ bullet).
struct AsciiGlyph {
  char ch = '?';
  bool acs = false;
};

namespace cp437_detail {
constexpr void SetPlain(std::array<AsciiGlyph, 256>& t, int first, std::string_view chars) {
  for (size_t i = 0; i < chars.size(); ++i) t[static_cast<size_t>(first) + i] = {chars[i], false};
}
constexpr void SetAcs(std::array<AsciiGlyph, 256>& t, int first, std::string_view chars) {
  for (size_t i = 0; i < chars.size(); ++i) t[static_cast<size_t>(first) + i] = {chars[i], true};
}
constexpr std::array<AsciiGlyph, 256> BuildAsciiGlyphs() {
  std::array<AsciiGlyph, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[static_cast<size_t>(c)] = {static_cast<char>(c), false};
  t[0x00] = t[0xFF] = {' ', false};
  SetAcs(t, 0x04, "`");     // diamond
  SetAcs(t, 0x07, "~");     // bullet
  SetAcs(t, 0x18, "-.+,");  // arrows up, down, right, left
  SetPlain(t, 0x80, "CueaaaaceeeiiiAA");
  SetPlain(t, 0x90, "EaAooouuyOUc?YPf");
  SetAcs(t, 0x9C, "}");  // pound sign
  SetPlain(t, 0xA0,
           "aiounNao?--?"
           "?!<>");
  SetAcs(t, 0xB0, "aaa");               // shades
  SetAcs(t, 0xB3, "xuuukkuxkjjjk");     // B3h-BFh
  SetAcs(t, 0xC0, "mvwtqnttmlvwtqnv");  // C0h-CFh
  SetAcs(t, 0xD0, "vwwmmllnnjl");       // D0h-DAh
  SetAcs(t, 0xDB, "00000");             // blocks
  SetAcs(t, 0xE3, "{");                 // pi
  SetAcs(t, 0xF1, "gzy");               // plus-minus, greater-equal, less-equal
  SetAcs(t, 0xF8, "f~~");               // degree, bullets
  SetAcs(t, 0xFE, "~");                 // small square
  return t;
}
}  // namespace cp437_detail

inline constexpr std::array<AsciiGlyph, 256> kCp437Ascii = cp437_detail::BuildAsciiGlyphs();
static_assert(kCp437Ascii.size() == 256);
static_assert(kCp437Ascii[0xC4].ch == 'q' && kCp437Ascii[0xDA].ch == 'l' && kCp437Ascii[0xDA].acs);
static_assert(kCp437Ascii['A'].ch == 'A' && !kCp437Ascii['A'].acs);

}  // namespace graffito
