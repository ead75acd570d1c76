// Code page 437: the glyph of every byte, the way back from typed
// characters, its text as UTF-8 and the plain-ASCII stand-ins.
#include "text/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace graffito {
namespace {

TEST(Cp437, GlyphsOfTheWholeCodePage) {
  const std::pair<uint8_t, char32_t> spots[] = {
      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'}, {0x0D, U'\u266A'}, {0x10, U'\u25BA'},
      {0x1B, U'\u2190'}, {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x9B, U'\u00A2'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'},
      {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xBB, U'\u2557'}, {0xDB, U'\u2588'}, {0xDC, U'\u2584'},
      {0xDF, U'\u2580'}, {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xF8, U'\u00B0'}, {0xFB, U'\u221A'},
      {0xFE, U'\u25A0'}, {0x00, U' '},      {0xFF, U'\u00A0'},
  };
  for (const auto& [byte, glyph] : spots) {
    EXPECT_EQ(Cp437ToUnicode(byte), glyph) << std::hex << int{byte};
  }
}

TEST(Cp437, EveryByteButZeroComesBackFromItsGlyph) {
  // Fails on a duplicated or mistyped table entry.
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << std::hex << b;
  }
  EXPECT_EQ(UnicodeToCp437(U' '), 0x20);
  EXPECT_FALSE(UnicodeToCp437(U'\u20AC').has_value());
}

TEST(Cp437, TextBecomesUtf8) { EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB Hi\x01"), "╔═╗ Hi☺"); }

TEST(Cp437, TextForAUtf8TerminalShowsGlyphsAndKeepsCodes) {
  std::string out = ">";
  AppendAsUtf8("\x1b[1;37m\xC9\xCD\xBB caf\x82\r\n\x7F\xFF\a\x0c", out);
  EXPECT_EQ(out,
            ">\x1b[1;37m\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 caf\xC3\xA9\r\n"
            "\xE2\x8C\x82\xC2\xA0\a\x0c");
}

TEST(Cp437, OnlyTheUpperHalfCanBeTyped) {
  EXPECT_EQ(TypedCp437(U'\u00E9'), 0x82);
  EXPECT_EQ(TypedCp437(U'\u2554'), 0xC9);
  EXPECT_EQ(TypedCp437(U'\u00A0'), 0xFF);
  EXPECT_FALSE(TypedCp437(U'\u263A').has_value()) << "a control picture is no control key";
  EXPECT_FALSE(TypedCp437(U'\u2302').has_value()) << "7Fh is DEL when typed";
  EXPECT_FALSE(TypedCp437(U'A').has_value()) << "ASCII is typed as itself";
  EXPECT_FALSE(TypedCp437(U'\u20AC').has_value());
}

TEST(Cp437, AsciiStandInsUseLineDrawingForFrames) {
  const std::pair<uint8_t, char> lines[] = {
      {0xC4, 'q'}, {0xCD, 'q'}, {0xB3, 'x'}, {0xBA, 'x'}, {0xDA, 'l'}, {0xC9, 'l'}, {0xBF, 'k'},
      {0xBB, 'k'}, {0xC0, 'm'}, {0xC8, 'm'}, {0xD9, 'j'}, {0xBC, 'j'}, {0xC3, 't'}, {0xB4, 'u'},
      {0xC1, 'v'}, {0xC2, 'w'}, {0xC5, 'n'}, {0xCE, 'n'}, {0xB1, 'a'}, {0xDB, '0'},
  };
  for (const auto& [byte, acs] : lines) {
    EXPECT_TRUE(kCp437Ascii[byte].acs) << std::hex << int{byte};
    EXPECT_EQ(kCp437Ascii[byte].ch, acs) << std::hex << int{byte};
  }
  EXPECT_EQ(kCp437Ascii[0x82].ch, 'e');
  EXPECT_FALSE(kCp437Ascii[0x82].acs);
  EXPECT_EQ(kCp437Ascii['w'].ch, 'w');
  EXPECT_FALSE(kCp437Ascii['w'].acs);
}

}  // namespace
}  // namespace graffito
