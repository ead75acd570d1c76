// The command-line options: which tails are options and which are drop-file
// paths, --export, the errors, and the real program's answers to --help,
// --version and an unknown option.
#include "startup/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_process.h"
#include "support/paths.h"

namespace graffito {
namespace {

CommandOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "graffito");
  return ParseCommandOptions(static_cast<int>(args.size()), args.data());
}

// The arguments as "[a][b]", to name a case in a failure message.
std::string Label(const std::vector<const char*>& args) {
  std::string label;
  for (const char* a : args) label += std::string("[") + a + "]";
  return label;
}

TEST(CommandOptions, OnlyATailStartingWithTwoDashesIsReadAsOptions) {
  const struct {
    std::vector<const char*> args;
    bool help, version;
    const char* error;
    const char* rest;
    const char* line = "";
  } cases[] = {
      {{}, false, false, "", ""},
      {{"/bbs/DOOR.SYS"}, false, false, "", "/bbs/DOOR.SYS"},
      {{"/bbs/My Door", "", "x"}, false, false, "", "/bbs/My Door  x"},
      {{"-h"}, true, false, "", ""},
      {{"/bbs/DOOR.SYS", "-h"}, false, false, "", "/bbs/DOOR.SYS -h"},
      {{"DOOR.SYS", "--help"}, false, false, "", "DOOR.SYS --help"},
      {{"--help"}, true, false, "", ""},
      {{"--version"}, false, true, "", ""},
      {{"--version", "--help"}, true, true, "", ""},
      {{"--help", "/bbs/My Door", "x"}, true, false, "", "/bbs/My Door x"},
      {{"--", "--odd name"}, false, false, "", "--odd name"},
      {{"--help", "--", "--odd"}, true, false, "", "--odd"},
      {{"--xyz"}, false, false, "unknown option --xyz", ""},
      {{"--help", "--xyz", "DOOR.SYS"}, true, false, "unknown option --xyz", ""},
      {{"--helpme"}, false, false, "unknown option --helpme", ""},
      {{"--help=yes"}, true, false, "--help takes no value", ""},
      {{"--line", "tcp:127.0.0.1:2323", "/bbs/DOOR32.SYS"},
       false,
       false,
       "",
       "/bbs/DOOR32.SYS",
       "tcp:127.0.0.1:2323"},
      {{"--line=fd:5", "/bbs/My Door", "x"}, false, false, "", "/bbs/My Door x", "fd:5"},
      {{"--line", "--help"}, false, false, "", "", "--help"},
      {{"--line"}, false, false, "--line needs a value", ""},
      {{"--line="}, false, false, "--line needs a value", ""},
      {{"/bbs/DOOR.SYS", "--line", "stdio"}, false, false, "", "/bbs/DOOR.SYS --line stdio"},
  };
  for (const auto& c : cases) {
    const std::string label = Label(c.args);
    const CommandOptions o = Parse(c.args);
    EXPECT_EQ(o.help, c.help) << label;
    EXPECT_EQ(o.version, c.version) << label;
    EXPECT_EQ(o.error, c.error) << label;
    EXPECT_EQ(o.rest, c.rest) << label;
    EXPECT_EQ(o.line, c.line) << label;
  }
}

TEST(CommandOptions, UsageNamesEveryFormOfLine) {
  for (const char* form : {"stdio", "fd:K", "tcp:HOST:PORT", "unix:PATH", "device path"}) {
    EXPECT_NE(UsageText().find(form), std::string::npos) << form;
  }
}

TEST(CommandOptions, WatchTakesADirectoryAndANodeAndReadOnlyNeedsIt) {
  testing::TempDir tmp;
  const std::string dir = tmp.path().string();
  const struct {
    std::vector<const char*> args;
    const char* watch_dir;
    const char* watch_node;
    bool read_only;
    const char* error;
  } cases[] = {
      {{"--watch"}, "", "", false, ""},
      {{"--watch", dir.c_str()}, dir.c_str(), "", false, ""},
      {{"--watch", "3"}, "", "3", false, ""},  // no directory 3 here
      {{"--watch", "pid77"}, "", "pid77", false, ""},
      // Not shaped like a node: a directory, missing or not.
      {{"--watch", "/nonexistent"}, "/nonexistent", "", false, ""},
      {{"--watch", "bbs"}, "bbs", "", false, ""},
      {{"--watch", dir.c_str(), "3", "--read-only"}, dir.c_str(), "3", true, ""},
      {{"--read-only", "--watch=/bbs", "pid77"}, "/bbs", "pid77", true, ""},
      {{"--watch", "/bbs", "3", "4"},
       "/bbs",
       "3",
       false,
       "--watch takes a directory and a node, not \"4\""},
      {{"--read-only", "DOOR.SYS"}, "", "", true, "--read-only needs --watch"},
  };
  for (const auto& c : cases) {
    const std::string label = Label(c.args);
    const CommandOptions o = Parse(c.args);
    EXPECT_TRUE(o.watch || c.error[0] != '\0') << label;
    EXPECT_EQ(o.watch_dir, c.watch_dir) << label;
    EXPECT_EQ(o.watch_node, c.watch_node) << label;
    EXPECT_EQ(o.read_only, c.read_only) << label;
    EXPECT_EQ(o.error, c.error) << label;
  }
}

TEST(CommandOptions, TossTakesOneDirectoryAndGoesAlone) {
  struct Case {
    std::vector<const char*> args;
    const char* toss_dir;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"--toss"}, "", ""},
      {{"--toss", "/bbs/door"}, "/bbs/door", ""},
      {{"--toss=/bbs/door"}, "/bbs/door", ""},
      {{"--toss", "/a", "/b"}, "/a", "--toss takes one directory, not \"/b\""},
      {{"--toss", "--watch"}, "", "--toss goes alone"},
      {{"--line", "stdio", "--toss"}, "", "--toss goes alone"},
  };
  for (const auto& c : cases) {
    const std::string label = Label(c.args);
    const CommandOptions o = Parse(c.args);
    EXPECT_TRUE(o.toss) << label;
    EXPECT_EQ(o.toss_dir, c.toss_dir) << label;
    EXPECT_EQ(o.error, c.error) << label;
  }
}

TEST(CommandOptions, ListAndRemoveTakeTheirEntryAndDirectoryAndGoAlone) {
  struct Case {
    std::vector<const char*> args;
    bool list, remove;
    long long entry;
    const char* dir;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"--list"}, true, false, 0, "", ""},
      {{"--list", "/bbs/door"}, true, false, 0, "/bbs/door", ""},
      {{"--remove", "3"}, false, true, 3, "", ""},
      {{"--remove", "10", "/bbs/door"}, false, true, 10, "/bbs/door", ""},
      {{"--remove=2", "/d"}, false, true, 2, "/d", ""},
      {{"--remove"}, false, false, 0, "", "--remove needs a value"},
      {{"--remove", "0"},
       false,
       true,
       0,
       "",
       "--remove takes an entry number from 1 (as --list numbers them), not \"0\""},
      {{"--remove", "-1", "/d"},
       false,
       true,
       0,
       "",
       "--remove takes an entry number from 1 (as --list numbers them), not \"-1\""},
      {{"--remove", "2x"},
       false,
       true,
       0,
       "",
       "--remove takes an entry number from 1 (as --list numbers them), not \"2x\""},
      {{"--list", "/a", "/b"}, true, false, 0, "/a", "--list takes one directory, not \"/b\""},
      {{"--remove", "1", "/a", "/b"},
       false,
       true,
       1,
       "/a",
       "--remove takes one directory, not \"/b\""},
      {{"--list", "--toss"}, true, false, 0, "", "--list goes alone"},
      {{"--remove", "1", "--list"}, true, true, 1, "", "--list goes alone"},
      {{"--line", "stdio", "--remove", "1"}, false, true, 1, "", "--remove goes alone"},
  };
  for (const auto& c : cases) {
    const std::string label = Label(c.args);
    const CommandOptions o = Parse(c.args);
    EXPECT_EQ(o.list, c.list) << label;
    EXPECT_EQ(o.remove, c.remove) << label;
    EXPECT_EQ(o.remove_entry, c.entry) << label;
    EXPECT_EQ(c.list ? o.list_dir : o.remove_dir, c.dir) << label;
    EXPECT_EQ(o.error, c.error) << label;
  }
}

TEST(CommandOptions, ExportTakesAnOptionalDirectoryAndNothingElse) {
  const struct {
    std::vector<const char*> args;
    bool export_web;
    const char* export_dir;
    const char* error;
  } cases[] = {
      {{"--export"}, true, "", ""},
      {{"--export", "/var/www/wall"}, true, "/var/www/wall", ""},
      {{"--export=/var/www/wall"}, true, "/var/www/wall", ""},
      {{"--export", "--help"}, true, "", ""},
      {{"--export", "/var/www/wall", "DOOR.SYS"},
       true,
       "/var/www/wall",
       "--export takes one directory, not \"DOOR.SYS\""},
      {{"--export", "--watch"}, true, "", "--export goes alone"},
      {{"--toss", "--export"}, true, "", "--export goes alone"},
      {{"--line", "stdio", "--export"}, true, "", "--export goes alone"},
      {{"DOOR.SYS", "--export"}, false, "", ""},
  };
  for (const auto& c : cases) {
    const std::string label = Label(c.args);
    const CommandOptions o = Parse(c.args);
    EXPECT_EQ(o.export_web, c.export_web) << label;
    EXPECT_EQ(o.export_dir, c.export_dir) << label;
    EXPECT_EQ(o.error, c.error) << label;
  }
}

TEST(CommandOptions, AnErrorGoesToStandardErrorWithTheUsageAndWinsOverHelp) {
  CommandOptions o;
  o.help = true;
  o.error = "unknown option --xyz";
  std::ostringstream out, err;
  EXPECT_EQ(AnswerOptions(o, out, err), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "graffito: unknown option --xyz\n" + UsageText());

  o.error.clear();
  err.str("");
  EXPECT_EQ(AnswerOptions(o, out, err), 0);
  EXPECT_EQ(out.str(), UsageText());
  EXPECT_EQ(err.str(), "");

  // A drop-file tail without options runs the call.
  EXPECT_EQ(AnswerOptions(Parse({"/bbs/DOOR.SYS"}), out, err), std::nullopt);
}

#ifdef GRAFFITO_BINARY
using testing::ProgramResult;
using testing::RunToEnd;

TEST(Program, AnswersHelpVersionAndAnUnknownOptionWithoutRunningACall) {
  for (const char* asked : {"--help", "-h"}) {
    const ProgramResult help = RunToEnd(GRAFFITO_BINARY, {asked});
    EXPECT_EQ(help.code, 0) << asked;
    EXPECT_EQ(help.out, UsageText()) << asked;
    EXPECT_EQ(help.err, "") << asked;
  }

  const ProgramResult version = RunToEnd(GRAFFITO_BINARY, {"--version"});
  EXPECT_EQ(version.code, 0);
  // "graffito " then a dotted version number ("1.2.3") and a line end.
  const std::string prefix = "graffito ";
  const bool shaped =
      version.out.starts_with(prefix) && version.out.ends_with("\n") &&
      version.out.size() > prefix.size() + 3 &&
      std::isdigit(static_cast<unsigned char>(version.out[prefix.size()])) &&
      version.out.find('.') != std::string::npos &&
      version.out.find_first_not_of("0123456789.", prefix.size()) == version.out.size() - 1;
  EXPECT_TRUE(shaped) << version.out;
  EXPECT_EQ(version.err, "");

  const ProgramResult unknown = RunToEnd(GRAFFITO_BINARY, {"--xyz", "/bbs/DOOR.SYS"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "graffito: unknown option --xyz\n" + UsageText());
}

TEST(Program, WatchOfAMissingDirectorySaysSo) {
  const ProgramResult missing = RunToEnd(GRAFFITO_BINARY, {"--watch", "/nonexistent"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "graffito: /nonexistent is not a directory\n");
}
#endif

}  // namespace
}  // namespace graffito
