// What the caller types turned into code page 437 keys, the door's UTF-8
// text read back, and finding the terminal's cursor report.
#include "serial/caller_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/cp437.h"

namespace graffito {
namespace {

std::string Keys(const std::vector<std::string>& reads, bool utf8_line) {
  CallerInput input;
  input.SetUtf8Line(utf8_line);
  std::string keys;
  for (const std::string& r : reads) input.Feed(r, keys);
  return keys;
}

TEST(CallerInput, OnAUtf8LineTypedCharactersBecomeCodePage437Keys) {
  struct Case {
    std::vector<std::string> reads;
    std::string keys;
    const char* what;
  };
  const Case cases[] = {
      {{"caf\xC3\xA9 ol\xC3\xA9"}, "caf\x82 ol\x82", "UTF-8 accents are their CP437 bytes"},
      {{"caf\x82"}, "caf\x82", "CP437 bytes pass as they are"},
      {{"\xE2\x95\x94\xE2\x96\x91"}, "\xC9\xB0", "three-byte box and shade characters"},
      {{"a\xE2\x82\xAC"
        "b"},
       "ab",
       "a character CP437 lacks is dropped"},
      {{"\xF0\x9F\x98\x80!"}, "!", "four-byte characters CP437 lacks are dropped"},
      {{"\xE2\x98\xBA"
        "x"},
       "x",
       "a control picture never becomes a control key"},
      {{"\xC3", "\xA9"}, "\x82", "a sequence split across reads"},
      {{"\xE2\x95", "\x94"}, "\xC9", "a three-byte sequence split after two"},
      {{"\xC3"
        "A"},
       "\xC3"
       "A",
       "a lead byte before ASCII is a CP437 byte"},
      {{"\xC3\xC3\xA9"}, "\xC3\x82", "a lead byte before a whole sequence"},
      {{"\xE0\x80\xAF"}, "\xE0\x80\xAF", "an overlong form is no UTF-8"},
      {{"\xED\xA0\x80"}, "\xED\xA0\x80", "a surrogate is no UTF-8"},
      {{"\xC0\xAF\xFF"}, "\xC0\xAF\xFF", "bytes that start nothing"},
      {{"a\nb\n"}, "a\rb\r", "a lone LF is an Enter"},
      {{"a\r\nb\r", std::string("\0c", 2)}, "a\rb\rc", "CR LF and CR NUL are one Enter"},
      {{"\r", "\n", "\n"}, "\r\r", "CR then LF across reads, then a lone LF"},
      {{"\r\r\n"}, "\r\r", "two Enters"},
      {{std::string("a\0b", 3)}, std::string("a\0b", 3), "NUL not after CR stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(c.reads, true), c.keys) << c.what;
}

TEST(CallerInput, OnACodePage437LineOnlyItsOwnCharactersAreReadAsUtf8) {
  // A frame as a code page 437 terminal pastes it: double and single
  // lines, corners and tees, whose pairs are often valid UTF-8.
  const std::string frame =
      "\xC9\xCD\xCD\xBB\r"
      "\xBA\xC4\xB4hi\xC3\xC4\xBA\r"
      "\xCC\xCD\xB9\xDA\xC4\xBF\r"
      "\xC8\xCD\xCD\xBC\r";
  struct Case {
    std::vector<std::string> reads;
    std::string keys;
    const char* what;
  };
  const Case cases[] = {
      {{"\xCD\xBB"}, "\xCD\xBB", "double line and corner, not U+037B"},
      {{"\xC4\xB4"}, "\xC4\xB4", "line and tee, not U+0134"},
      {{"\xC4", "\xB4"}, "\xC4\xB4", "the pair split across reads"},
      {{frame}, frame, "a pasted frame"},
      {{"caf\xC3\xA9 \xC3\xBC\xC3\x9F"}, "caf\x82 \x81\xE1", "UTF-8 letters CP437 has"},
      {{"\xE2\x95\x94\xE2\x95\x90"}, "\xC9\xCD", "UTF-8 box characters"},
      {{"a\xE2\x82\xAC"
        "b"},
       "a\xE2\x82\xAC"
       "b",
       "a character CP437 lacks is its bytes"},
      {{"\xE2\x98\xBA"}, "\xE2\x98\xBA", "a control picture is its bytes, no control key"},
      {{"\xC3"
        "A\xE0\x80\xAF"},
       "\xC3"
       "A\xE0\x80\xAF",
       "bytes that form no UTF-8"},
      {{"\xCD\r\n"}, "\xCD\r", "CR LF is one Enter after a held byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(c.reads, false), c.keys) << c.what;
}

TEST(CallerInput, AHeldSequenceWaitsAndIsReleasedAsItIs) {
  CallerInput input;
  std::string keys;
  input.Feed("x\xE2\x95", keys);
  EXPECT_EQ(keys, "x");
  EXPECT_TRUE(input.Holding());
  input.Release(keys);
  EXPECT_FALSE(input.Holding());
  EXPECT_EQ(keys, "x\xE2\x95");
  input.Feed("\x94", keys);  // too late: a CP437 byte of its own
  EXPECT_EQ(keys, "x\xE2\x95\x94");

  keys.clear();
  input.Feed("\r\xC3", keys);
  input.Reset();  // a purge forgets the held byte, not the CR
  input.Feed("\nA", keys);
  EXPECT_EQ(keys, "\rA") << "an Enter's LF arriving after a purge is no second Enter";
}

TEST(Utf8Output, WhatGoesOutReadsBackAsTheSameKeys) {
  std::string back;
  CallerInput input;
  input.SetUtf8Line(true);
  std::string utf8;
  AppendAsUtf8("\x82\x8A\xC9\xB0\xDB", utf8);
  input.Feed(utf8, back);
  EXPECT_EQ(back, "\x82\x8A\xC9\xB0\xDB");
}

TEST(CursorReport, FoundTakenOutOrLeftAlone) {
  struct Case {
    std::string bytes;
    std::optional<int> column;
    std::string rest;
  };
  const Case cases[] = {
      {"\x1b[1;2R", 2, ""},
      {"ab\x1b[24;3Rcd", 3, "abcd"},
      {"\x1b[A\x1b[5;80R", 80, "\x1b[A"},
      {"\x1b[1;R", std::nullopt, "\x1b[1;R"},
      {"\x1b[;2R", std::nullopt, "\x1b[;2R"},
      {"\x1b[1;2", std::nullopt, "\x1b[1;2"},
      {"\x1b[12R", std::nullopt, "\x1b[12R"},
      // Positions off any screen are no answer, however many digits they run to.
      {"\x1b[1;4294967298R", std::nullopt, "\x1b[1;4294967298R"},
      {"\x1b[12;99999999999R", std::nullopt, "\x1b[12;99999999999R"},
      {"\x1b[99999999;2R", std::nullopt, "\x1b[99999999;2R"},
      {"\x1b[1;10000R", std::nullopt, "\x1b[1;10000R"},
      {"\x1b[0;2R", std::nullopt, "\x1b[0;2R"},
      {"\x1b[1;0R", std::nullopt, "\x1b[1;0R"},
      {"\x1b[9999;9999R", 9999, ""},
      {"\x1b[1;00002R", 2, ""},
      {"\x1b[1;99999R\x1b[3;2R", 2, "\x1b[1;99999R"},
      {"x", std::nullopt, "x"},
  };
  for (const auto& c : cases) {
    std::string bytes = c.bytes;
    EXPECT_EQ(TakeCursorReport(bytes), c.column) << c.bytes;
    EXPECT_EQ(bytes, c.rest) << c.bytes;
  }
}

}  // namespace
}  // namespace graffito
