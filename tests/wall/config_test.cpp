// Graffito.cfg: the reading rules, the writing form, and round trips.
#include "wall/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/datafile.h"
#include "support/data_files.h"
#include "support/failure_code.h"
#include "support/paths.h"

namespace graffito::wall {
namespace {

using graffito::testing::ConfigIn;
using graffito::testing::LinesOf;
using Lines = std::vector<std::string>;

Lines ExampleLines() {
  return {"0", "John Smith", "The Board", "yes", "No", "NO", "yes", " 100 ", " 9 , 14 , 7 , 12 ,>"};
}

int FailureCode(const Lines& lines) {
  WallConfig config;
  return ParseConfig(lines, &config).code();
}

TEST(ParseConfig, ReadsEveryLine) {
  const WallConfig c = ConfigIn(ExampleLines());
  EXPECT_EQ(c.reserved_number, 0);
  EXPECT_EQ(c.sysop_name, "JOHN SMITH");
  EXPECT_EQ(c.bbs_name, "THE BOARD");
  EXPECT_EQ(c.ask_toggle, "YES");
  EXPECT_EQ(c.log_toggle, "NO");
  EXPECT_EQ(c.old_format_toggle, "NO");
  EXPECT_EQ(c.anonymous_toggle, "YES");
  EXPECT_TRUE(IsYes(c.ask_toggle));
  EXPECT_TRUE(IsNo(c.log_toggle));
  EXPECT_EQ(c.sysop_level, 100);
  EXPECT_EQ(c.line_color.value, 9);
  EXPECT_EQ(c.name_color.value, 14);
  EXPECT_EQ(c.message_color.value, 7);
  EXPECT_EQ(c.question_color.value, 12);
  EXPECT_EQ(c.input_prompt, ">");
}

TEST(ParseConfig, ColorLineForms) {
  struct Case {
    std::string line;
    int16_t line_color, question_color;
    std::string prompt;
  };
  const Case cases[] = {
      {"9,14,7,12,>>", 9, 12, ">>"},
      {" 9 , 14 , 7 , 12 ,,>", 9, 12, ""},       // cut at the comma
      {"9,14,7,12,   -> ", 9, 12, "-> "},        // leading blanks go, trailing stay
      {"9,14,7,12,\"a,b\" rest", 9, 12, "a,b"},  // quoted up to the next quote
      {"9,14,7,12,\"open", 9, 12, "open"},       // no closing quote: to the end
      {"-3,14,7,99,>", -3, 99, ">"},             // no range test at load
      {"9,14,7,12,", 9, 12, ""},
  };
  for (const Case& c : cases) {
    Lines lines = ExampleLines();
    lines[8] = c.line;
    const WallConfig config = ConfigIn(lines);
    EXPECT_EQ(config.line_color.value, c.line_color) << c.line;
    EXPECT_EQ(config.question_color.value, c.question_color) << c.line;
    EXPECT_EQ(config.input_prompt, c.prompt) << c.line;
  }
}

TEST(ParseConfig, BadFilesFail) {
  struct Case {
    int line;  // 0-based line to replace; -1 drops the last line
    std::string text;
    int code;
  };
  const Case cases[] = {
      {-1, "", kInputPastEnd},          // eight lines
      {8, "9,14,7,12", kInputPastEnd},  // four items on line 9
      {7, "lots", kNotANumber},         // a level that is no number would open the sysop menu
      {7, "", kNotANumber},
      {0, "abc", kNotANumber},
      {8, "9,x,7,12,>", kNotANumber},
      {7, "40000", kNumberOutOfRange},
      {8, "9,14,-32769,12,>", kNumberOutOfRange},
  };
  for (const Case& c : cases) {
    Lines lines = ExampleLines();
    if (c.line < 0) {
      lines.pop_back();
    } else {
      lines[static_cast<size_t>(c.line)] = c.text;
    }
    EXPECT_EQ(FailureCode(lines), c.code) << c.line << ": " << c.text;
  }
  EXPECT_EQ(ConfigIn([] {
              Lines l = ExampleLines();
              l[7] = "  -5 trailing";
              return l;
            }())
                .sysop_level,
            -5);
}

TEST(ConfigLines, NumberForms) {
  WallConfig c = ConfigIn(ExampleLines());
  const Lines lines = ConfigLines(c);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], " 0 ");
  EXPECT_EQ(lines[7], " 100 ");
  EXPECT_EQ(lines[8], " 9 , 14 , 7 , 12 ,>");
  c.sysop_level = -2;
  EXPECT_EQ(ConfigLines(c)[7], "-2 ");
}

TEST(SaveConfig, FileReadsBackToTheSameValues) {
  graffito::testing::TempDir dir;
  files::DataDir files(dir.path());
  WallConfig c = ConfigIn(ExampleLines());
  c.input_prompt = "=> ";
  c.name_color = Color::kBlack;
  c.reserved_number = -7;
  EXPECT_OK(files.WriteLines(kConfigFileName, ConfigLines(c)));
  EXPECT_EQ(graffito::testing::ReadFileBytes(dir.path() / "Graffito.cfg"),
            "-7 \r\nJOHN SMITH\r\nTHE BOARD\r\nYES\r\nNO\r\nNO\r\nYES\r\n 100 \r\n"
            " 9 , 0 , 7 , 12 ,=> \r\n");
  EXPECT_EQ(ConfigIn(LinesOf(files, kConfigFileName)), c);
}

TEST(LoadConfigFile, AcceptsLinuxLineEnds) {
  graffito::testing::TempDir dir;
  dir.Write("graffito.cfg", "0\nsysop\nbbs\nno\nyes\nno\nno\n10\n1,2,3,4,?\n");
  const WallConfig c = ConfigIn(LinesOf(files::DataDir(dir.path()), kConfigFileName));
  EXPECT_EQ(c.bbs_name, "BBS");
  EXPECT_TRUE(IsYes(c.log_toggle));
  EXPECT_EQ(c.sysop_level, 10);
  EXPECT_EQ(c.question_color.value, 4);
  EXPECT_EQ(c.input_prompt, "?");
}

}  // namespace
}  // namespace graffito::wall
