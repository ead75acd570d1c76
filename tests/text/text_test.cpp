// The shared text rules: line splitting, leading numbers and ASCII case.
#include "text/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace graffito {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, AcceptsEveryLineEndAndMixesWithOrWithoutAFinalEnd) {
  // `lines` as a drop file reads (the first Ctrl-Z ends it);
  // `data_lines` as a data file does, where they differ (only a final one).
  const struct {
    std::string bytes;
    Lines lines;
    std::optional<Lines> data_lines = std::nullopt;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},  // mixed, last line without an end
      {"a\r\n\nb\r\rc", {"a", "", "b", "", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {" padded \r\n", {" padded "}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"", {}},
      {"0\r\n\x1a", {"0"}},  // DOS end-of-file mark
      {"a\r\nb\r\n\x1a", {"a", "b"}},
      {"a\r\nb\x1a", {"a", "b"}},
      {"a\x1a\r\nignored\r\n", {"a"}, Lines{"a\x1a", "ignored"}},
      {"a\x1a\x1a", {"a"}, Lines{"a\x1a"}},
      {"\x1a\r\n", {}, Lines{"\x1a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitLines(c.bytes, EndOfFileMark::kFirst), c.lines) << c.bytes;
    EXPECT_EQ(SplitLines(c.bytes, EndOfFileMark::kFinal), c.data_lines.value_or(c.lines))
        << c.bytes;
  }
}

TEST(Numbers, LeadingNumberReadsSignDigitsAndFractionAfterBlanks) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"45", 45},
      {"  45", 45},
      {"\t-5", -5},
      {"+7 min", 7},
      {"2259.58", 2259.58},
      {"   2259.58", 2259.58},
      {".5", 0.5},
      {"12.", 12},
      {"1.5e3", 1.5},
      {"COM1", 0},
      {"", 0},
      {"-", 0},
      {".", 0},
      {"- 5", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ReadNumberValue(c.text), c.value) << c.text;
}

TEST(UpperAscii, ChangesOnlyTheLettersAToZ) {
  // Code page 437 letters (0x84 a-umlaut, 0x8E A-umlaut) and the bytes next
  // to the ASCII letters stay as they are.
  EXPECT_EQ(UpperAscii(std::string_view("az@[`{\x84\x8E 9")), "AZ@[`{\x84\x8E 9");
  EXPECT_EQ(LowerAscii(std::string_view("AZ@[`{\x8E\x84 9")), "az@[`{\x8E\x84 9");
  EXPECT_EQ(LowerAscii('A'), 'a');
  EXPECT_EQ(LowerAscii('@'), '@');
  EXPECT_EQ(UpperAscii('\x84'), '\x84');
}

TEST(SameLettersAnyCase, FoldsOnlyTheLettersAToZ) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"WALL.DAT", "wall.Dat", true},
      {"Jan", "JAN", true},
      {"", "", true},
      {"\x84", "\x8E", false},  // code page 437's a- and A-umlaut
      {"@", "`", false},        // one apart, as 'A' and 'a' are not
      {"wall", "walls", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameLettersAnyCase(c.a, c.b), c.same) << c.a << "|" << c.b;
}

TEST(TrimBlanks, DropsBlanksAndTabsAtEitherEndOnly) {
  EXPECT_EQ(TrimBlanks(" \tAuthor:  Ann \t"), "Author:  Ann");
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks("\rx\n"), "\rx\n");
}

TEST(PrintableText, TabBecomesABlankOtherControlBytesGoAndCodePageBytesStay) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(IsControlByte(static_cast<char>(c)), c < 32 || c == 127) << c;
  }
  // A hostile name's escape codes, a line end, NUL and DEL go; the tab and
  // the code page 437 bytes (0x80, 0xFF) do not disappear.
  EXPECT_EQ(PrintableText(std::string_view("a\tb\x1b[31mc\r\n\x7f\x80\xFF\0d", 16)),
            "a b[31mc\x80\xFF"
            "d");
}

}  // namespace
}  // namespace graffito
