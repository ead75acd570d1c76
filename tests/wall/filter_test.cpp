// The word filter, the REPLACE.DAT list and the post log's record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/datafile.h"
#include "wall/post.h"

namespace graffito::wall {
namespace {

using Lines = std::vector<std::string>;

struct Filtered {
  FilterResult result;
  int passes = 0;
};
Filtered Filter(const std::string& message, const Lines& entries) {
  Filtered f;
  f.result = FilterWords(message, entries, [&] { ++f.passes; });
  return f;
}

TEST(FilterWords, StarsTheFirstCharacterOfEveryMatch) {
  struct Case {
    std::string message;
    Lines entries;
    std::string filtered;
    bool matched;
  };
  const Case cases[] = {
      {"Darn it, darn!", {"darn"}, "*arn it, *arn!", true},
      {"classic", {"ASS"}, "cl*ssic", true},      // inside a word
      {"aaaa", {"aa"}, "***a", true},             // overlapping matches
      {"go to bed", {"O T"}, "g* to bed", true},  // across blanks
      {"hello", {"", "xyz"}, "hello", false},     // empty entries never match
      {"ab", {"abc"}, "ab", false},               // longer than the message
      {"end", {"nd", "END"}, "**d", true},        // a match at the very end
      {"Shoot, SHOOT", {"shoot", "hoot"}, "**oot, **OOT", true},
      // Each entry meets the message as written, never another's stars,
      // so the order of the list does not count.
      {"ab", {"b", "a*"}, "a*", true},
      {"ab", {"a*", "b"}, "a*", true},
      {"she sells", {"he", "she", "ells", "s"}, "**e **ll*", true},  // nested, shared suffixes
  };
  for (const Case& c : cases) {
    const Filtered f = Filter(c.message, c.entries);
    EXPECT_EQ(f.result.text, c.filtered) << c.message;
    EXPECT_EQ(f.result.matched, c.matched) << c.message;
    EXPECT_EQ(f.passes, static_cast<int>(c.message.size())) << c.message;
  }
}

TEST(FilterWords, OnePassPerMessageCharacter) {
  EXPECT_EQ(Filter("Darn it, darn!", {"darn"}).passes, 14);
  EXPECT_EQ(Filter("", {"darn"}).passes, 0);
  EXPECT_EQ(Filter(std::string(70, 'x'), Lines(1000, "y")).passes, 70);
}

TEST(ParseReplaceList, ReadsAtMostTheCapacity) {
  EXPECT_EQ(ParseReplaceList({"2", "darn", "heck", "ignored"}), (Lines{"darn", "heck"}));
  EXPECT_TRUE(ParseReplaceList({"0"}).empty());
  EXPECT_TRUE(ParseReplaceList({"-3", "x"}).empty());
  EXPECT_TRUE(ParseReplaceList({}).empty());
  // Entries keep their blanks.
  EXPECT_EQ(ParseReplaceList({" 1", " a b "}), Lines{" a b "});
  // Beyond 1000 entries the rest is not read.
  Lines many{"1500"};
  for (int i = 0; i < 1200; ++i) many.push_back("w" + std::to_string(i));
  const Lines held = ParseReplaceList(many);
  ASSERT_EQ(held.size(), kReplaceCapacity);
  EXPECT_EQ(held.back(), "w999");
}

// Lists a sysop may have kept by hand: none of them fails.
TEST(ParseReplaceList, TakesWhatAMiskeptListHolds) {
  struct Case {
    Lines file;
    Lines entries;
  };
  const Case cases[] = {
      // No count line: every non-blank line is a word, the first one too.
      {{"darn", "heck"}, {"darn", "heck"}},
      {{"", "darn", "  ", "heck", "\t"}, {"darn", "heck"}},
      {{"x"}, {"x"}},
      {{""}, {}},
      // A count line longer than the list, or beyond any range.
      {{"3", "a", "b"}, {"a", "b"}},
      {{"99999999999999999999", "a"}, {"a"}},
      {{"-99999999999999999999", "a"}, {}},
      // A line that starts with a number is a count line.
      {{"2 words", "a", "b", "c"}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseReplaceList(c.file), c.entries) << ::testing::PrintToString(c.file);
  }
  // A plain list holds at most the capacity as well.
  Lines many;
  for (int i = 0; i < 1200; ++i) many.push_back("w" + std::to_string(i));
  const Lines held = ParseReplaceList(many);
  ASSERT_EQ(held.size(), kReplaceCapacity);
  EXPECT_EQ(held.back(), "w999");
}

std::tm Moment() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;  // March
  t.tm_mday = 7;
  t.tm_hour = 21;
  t.tm_min = 5;
  t.tm_sec = 9;
  return t;
}

TEST(LogRecord, PlainPost) {
  EXPECT_EQ(LogRecord("Ann Lee", false, false, "Hello all", Moment()),
            (Lines{"\xC4\xC4\xCD\xCD Log Opened at 21:05:09 on 03-07-2024 \xCD\xCD\xC4\xC4",
                   "Ann Lee Wrote a Message", "The Message Is:", "Hello all", ""}));
}

TEST(LogRecord, HiddenAuthorAndFilteredWords) {
  EXPECT_EQ(LogRecord("Ann Lee", true, true, "*arn", Moment()),
            (Lines{"\xC4\xC4\xCD\xCD Log Opened at 21:05:09 on 03-07-2024 \xCD\xCD\xC4\xC4",
                   "Ann Lee Wrote a Message", "Ann Lee's Message did not Display Author",
                   "Graffito has Dected a word that is in REPLACE.DAT, Replaceing",
                   "The Message Is:", "*arn", ""}));
}

}  // namespace
}  // namespace graffito::wall
