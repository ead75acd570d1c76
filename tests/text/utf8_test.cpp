// UTF-8: reading one sequence from bytes cut anywhere, and writing a code
// point.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace graffito {
namespace {

using Kind = Utf8Sequence::Kind;

TEST(Utf8, ReadsOneSequenceAndTheShortestInvalidStart) {
  struct Case {
    std::string bytes;
    Kind kind;
    size_t length;
    char32_t cp;
    const char* what;
  };
  const Case cases[] = {
      {"A\xC3\xA9", Kind::kCharacter, 1, U'A', "ASCII is one byte"},
      {std::string(1, '\0'), Kind::kCharacter, 1, 0, "NUL is a character"},
      {"\xC3\xA9x", Kind::kCharacter, 2, U'\u00E9', "two bytes"},
      {"\xC2\x80", Kind::kCharacter, 2, 0x80, "the first two-byte value"},
      {"\xE2\x95\x94", Kind::kCharacter, 3, U'\u2554', "three bytes"},
      {"\xE0\xA0\x80", Kind::kCharacter, 3, 0x800, "the first three-byte value"},
      {"\xED\x9F\xBF", Kind::kCharacter, 3, 0xD7FF, "just below the surrogates"},
      {"\xEF\xBF\xBF", Kind::kCharacter, 3, 0xFFFF, "the last three-byte value"},
      {"\xF0\x9F\x98\x80", Kind::kCharacter, 4, U'\U0001F600', "four bytes"},
      {"\xF4\x8F\xBF\xBF", Kind::kCharacter, 4, 0x10FFFF, "the last code point"},
      {"\xC3", Kind::kIncomplete, 1, 0, "a lead byte alone"},
      {"\xE2\x95", Kind::kIncomplete, 2, 0, "two of three"},
      {"\xF0\x9F\x98", Kind::kIncomplete, 3, 0, "three of four"},
      {"\xC3"
       "A",
       Kind::kInvalid, 1, 0, "a lead byte before ASCII"},
      {"\xE2\x95"
       "A",
       Kind::kInvalid, 2, 0, "cut after two: the byte that broke it is not taken"},
      {"\xC3\xC3\xA9", Kind::kInvalid, 1, 0, "a lead byte before another"},
      {"\xA9", Kind::kInvalid, 1, 0, "a continuation byte alone"},
      {"\xC0\xAF", Kind::kInvalid, 1, 0, "an overlong two-byte lead"},
      {"\xE0\x80\xAF", Kind::kInvalid, 1, 0, "an overlong three-byte form"},
      {"\xF0\x8F\xBF\xBF", Kind::kInvalid, 1, 0, "an overlong four-byte form"},
      {"\xED\xA0\x80", Kind::kInvalid, 1, 0, "a surrogate"},
      {"\xF4\x90\x80\x80", Kind::kInvalid, 1, 0, "past Unicode"},
      {"\xF5\x80\x80\x80", Kind::kInvalid, 1, 0, "a lead no sequence has"},
      {"\xFF", Kind::kInvalid, 1, 0, "FFh"},
  };
  for (const Case& c : cases) {
    const Utf8Sequence seq = ReadUtf8(c.bytes);
    EXPECT_EQ(seq.kind, c.kind) << c.what;
    EXPECT_EQ(seq.length, c.length) << c.what;
    if (c.kind == Kind::kCharacter) {
      EXPECT_EQ(static_cast<uint32_t>(seq.cp), static_cast<uint32_t>(c.cp)) << c.what;
    }
  }
}

TEST(Utf8, WritesCodePointsAndRefusesNonCharacters) {
  EXPECT_EQ(Utf8Encode(U'A'), "A");
  EXPECT_EQ(Utf8Encode(U'\u00E9'), "\xC3\xA9");
  EXPECT_EQ(Utf8Encode(U'\u2554'), "\xE2\x95\x94");
  EXPECT_EQ(Utf8Encode(U'\U0001F600'), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8Encode(0xD800), "");
  EXPECT_EQ(Utf8Encode(0xDFFF), "");
  EXPECT_EQ(Utf8Encode(0x110000), "");
  std::string out = ">";
  AppendUtf8(out, U'\u2588');
  EXPECT_EQ(out, ">\xE2\x96\x88");
}

TEST(Utf8, EveryCodePointReadsBackFromItsBytesWhateverFollows) {
  // Writer and reader check each other over all of Unicode: a byte after
  // the sequence does not change what is read, and every part of it is
  // the start of a sequence still to come.
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string bytes = Utf8Encode(cp) + "\x80";
    const Utf8Sequence seq = ReadUtf8(bytes);
    ASSERT_EQ(seq.kind, Kind::kCharacter) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_EQ(static_cast<uint32_t>(seq.cp), static_cast<uint32_t>(cp));
    ASSERT_EQ(seq.length + 1, bytes.size()) << std::hex << static_cast<uint32_t>(cp);
    for (size_t cut = 1; cut < seq.length; ++cut) {
      ASSERT_EQ(ReadUtf8(std::string_view(bytes).substr(0, cut)).kind, Kind::kIncomplete)
          << std::hex << static_cast<uint32_t>(cp);
    }
  }
}

}  // namespace
}  // namespace graffito
