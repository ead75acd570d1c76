// Text and file display in every mode: chunked output, the pause and stop
// keys, keys of a set ending a display, More paging, the key prompt and the
// missing or unreadable file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "doorkit/door_fixture.h"
#include "support/paths.h"

namespace graffito::testing {
namespace {

const std::string kCrLf = "\r\n";
const std::string kBackspaces(12, '\b');
// 46 bytes: four whole chunks of 12 cannot hold it, so the last is short.
const std::string kFileBytes = "The quick brown fox jumps over the lazy dog.\r\n";
// The display headings as an ANSI caller gets them: the form feed that opens
// them becomes cyan on black and clear-and-home.
const std::string kStopHeading = "\x1b[0m\x1b[36m\x1b[2J\x1b[HPress S to Stop or P to Pause\r\n";
const std::string kPauseHeading = "\x1b[0m\x1b[36m\x1b[2J\x1b[HPress P to Pause\r\n";

class DisplayTest : public DoorFixture {
 protected:
  uint64_t Now() const { return machine.ElapsedTicks(); }
  VideoMemory& Video() { return door.Screen().Video(); }
  std::string File(const std::string& bytes) { return dir.Write("show.txt", bytes).string(); }
  static int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }
  // Opens the door and forgets what the opening sent.
  void OpenQuiet() {
    Open();
    line.TakeSent();
  }

  TempDir dir;
};

// --- Texts -------------------------------------------------------------------

TEST_F(DisplayTest, TextModeSendsTheTextWithoutLookingAtKeys) {
  OpenQuiet();
  line.PushInput("S");
  std::string keys = "s";
  const std::string text = "A text of more than twelve bytes, in three chunks.";
  const uint64_t start = Now();
  keys = door.ShowText(text, DisplayMode::kText, keys);
  EXPECT_EQ(line.TakeSent(), text);
  EXPECT_EQ(Now(), start);
  EXPECT_EQ(door.PollKey(), "S");  // still waiting: it was never read
  EXPECT_EQ(keys, "S");            // upper-cased on entry, otherwise untouched
}

TEST_F(DisplayTest, PromptWithAnEmptyKeySetReturnsAtOnce) {
  OpenQuiet();
  std::string keys;
  const uint64_t start = Now();
  keys = door.ShowText("Choose: ", DisplayMode::kTextThenKey, keys);
  EXPECT_EQ(line.TakeSent(), "Choose: ");
  EXPECT_EQ(Now(), start);
}

TEST_F(DisplayTest, PromptWaitsForAKeyOfTheSet) {
  OpenQuiet();
  const uint64_t start = Now();
  machine.PushKeys("x", start + 5);
  machine.PushKeys("n", start + 9);
  std::string keys = "yn";
  keys = door.ShowText("Choose: ", DisplayMode::kTextThenKey, keys);
  EXPECT_EQ(keys, "N");
  EXPECT_GE(Now(), start + 9);
  EXPECT_EQ(line.TakeSent(), "Choose: ");
}

struct PromptCase {
  const char* name;
  std::string typed;
  std::string answer;
};

class PromptKeyTest : public DisplayTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptKeyTest, AnswersInUpperCase) {
  OpenQuiet();
  line.PushInput(GetParam().typed);
  std::string answer;
  answer = door.PromptKey("Sure? ", "YN\r");
  EXPECT_EQ(answer, GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(All, PromptKeyTest,
                         ::testing::Values(PromptCase{"LowerY", "y", "Y"},
                                           PromptCase{"UpperY", "Y", "Y"},
                                           PromptCase{"OthersIgnored", "xq n", "N"},
                                           PromptCase{"Enter", "\r", "\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayTest, PromptKeyWithoutWaitingReturnsTheChoicesAtOnce) {
  OpenQuiet();
  std::string answer;
  answer = door.PromptKey("Note", "ab", false);
  EXPECT_EQ(line.TakeSent(), "Note");
  EXPECT_EQ(answer, "AB");
}

// --- Byte-wise files -------------------------------------------------------------

TEST_F(DisplayTest, FileIsShownExactlyAsStoredAndReturns) {
  OpenQuiet();
  std::string keys;
  const uint64_t start = Now();
  keys = door.ShowText(File(kFileBytes), DisplayMode::kFileUntilKey, keys);
  EXPECT_EQ(line.TakeSent(), kFileBytes);
  EXPECT_EQ(Now(), start);
  EXPECT_EQ(Video().RowTextTrimmed(door.Screen().Row() - 1),
            "The quick brown fox jumps over the lazy dog.");
}

TEST_F(DisplayTest, KeyOfTheSetEndsTheFileWithinAChunk) {
  OpenQuiet();
  line.PushInput("b");
  std::string keys = "ab";
  keys = door.ShowText(File(kFileBytes), DisplayMode::kFileUntilKey, keys);
  EXPECT_EQ(line.TakeSent(), kFileBytes.substr(0, 12));
  EXPECT_EQ(keys, "B");
  EXPECT_EQ(line.purge_output_calls, 1);
}

TEST_F(DisplayTest, WaitsAfterTheFileForAKeyOfTheSet) {
  OpenQuiet();
  const uint64_t start = Now();
  machine.PushKeys("q", start + 4);
  machine.PushKeys("A", start + 30);
  std::string keys = "ab";
  keys = door.ShowText(File(kFileBytes), DisplayMode::kFileThenKey, keys);
  EXPECT_EQ(line.TakeSent(), kFileBytes);
  EXPECT_EQ(keys, "A");
  EXPECT_GE(Now(), start + 30);
}

TEST_F(DisplayTest, StopKeyEndsTheFileAndDropsQueuedOutput) {
  OpenQuiet();
  line.PushInput("s");
  std::string keys;
  keys = door.ShowText(File(kFileBytes), DisplayMode::kFileStopOrPause, keys);
  EXPECT_EQ(line.TakeSent(), kStopHeading + kCrLf + kFileBytes.substr(0, 12));
  EXPECT_EQ(line.purge_output_calls, 1);
  EXPECT_EQ(Video().RowTextTrimmed(1), "Press S to Stop or P to Pause");
}

TEST_F(DisplayTest, StopKeyDoesNothingWhereOnlyPauseIsOffered) {
  OpenQuiet();
  line.PushInput("S");
  std::string keys = "S";
  keys = door.ShowText(File(kFileBytes), DisplayMode::kFilePauseOnly, keys);
  EXPECT_EQ(line.TakeSent(), kPauseHeading + kCrLf + kFileBytes);
  EXPECT_EQ(line.purge_output_calls, 0);
  EXPECT_EQ(door.KeyWaiting(), 0);  // the key was read and dropped
}

TEST_F(DisplayTest, PauseHoldsTheDisplayForFifteenSeconds) {
  OpenQuiet();
  line.PushInput("p");
  std::string keys;
  const uint64_t start = Now();
  keys = door.ShowText(File(kFileBytes), DisplayMode::kFilePauseOnly, keys);
  EXPECT_EQ(line.TakeSent(), kPauseHeading + kCrLf + kFileBytes);
  // 15 clock seconds of 18 ticks, counted from a reading taken mid-second.
  EXPECT_GE(Now() - start, 15u * 18 - 17);
  EXPECT_LE(Now() - start, 15u * 18 + 1);
}

TEST_F(DisplayTest, KeyEndsThePauseAndIsDiscarded) {
  OpenQuiet();
  line.PushInput("P");
  const uint64_t start = Now();
  // Stop keys on both sides end the pause; taken as input they would stop
  // the display.
  machine.on_tick = [&](uint64_t now) {
    if (now == start + 40) line.PushInput("s");
  };
  machine.PushKeys("s", start + 40);
  std::string keys;
  keys = door.ShowText(File(kFileBytes), DisplayMode::kFileStopOrPause, keys);
  EXPECT_EQ(line.TakeSent(), kStopHeading + kCrLf + kFileBytes);
  EXPECT_GE(Now() - start, 40u);
  EXPECT_LT(Now() - start, 45u);
  EXPECT_EQ(door.KeyWaiting(), 0);
  EXPECT_EQ(machine.PendingKeys(), 0u);
}

// --- Paged files -------------------------------------------------------------------

std::string NumberedLines(int n, const std::string& end = kCrLf) {
  std::string s;
  char buf[16];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(buf, sizeof buf, "Line %02d", i);
    s += buf + end;
  }
  return s;
}

class PagedTest : public DisplayTest {
 protected:
  // Answers each More prompt, in turn, with the next text of `answers`
  // while the prompt waits on row 23, and keeps a copy of the screen rows
  // 1..23 as they were at that moment.
  void AnswerPrompts(std::vector<std::string> answers) {
    answers_ = std::move(answers);
    machine.on_tick = [this](uint64_t) {
      if (next_ >= answers_.size()) return;
      if (Video().RowTextTrimmed(23) != "More Y/n?") return;
      std::vector<std::string> rows;
      for (int r = 1; r <= 23; ++r) rows.push_back(Video().RowTextTrimmed(r));
      screens.push_back(rows);
      line.PushInput(answers_[next_++]);
    };
  }
  std::vector<std::vector<std::string>> screens;

 private:
  std::vector<std::string> answers_;
  size_t next_ = 0;
};

// Every line end a saved file may have pages alike: CR LF, LF and CR alone.
class PagedLineEndTest : public PagedTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PagedLineEndTest, MorePromptEveryScreenful) {
  OpenQuiet();
  ASSERT_EQ(door.WindowBottom(), 23);
  AnswerPrompts({"y", "\r"});
  door.ShowFile(File(NumberedLines(50, GetParam())), false);

  const std::string sent = line.TakeSent();
  EXPECT_EQ(Count(sent, "More Y/n? "), 2);
  EXPECT_NE(sent.find("Line 20\r\nMore Y/n? Y" + kBackspaces + "Line 21\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Line 42\r\nMore Y/n? " + kBackspaces + "Line 43\r\n"), std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - 9), "Line 50\r\n");

  ASSERT_EQ(screens.size(), 2u);
  // Header, an empty row, lines 1..20, then the prompt on row 23.
  EXPECT_EQ(screens[0][0], "Press S to Stop or P to Pause");
  EXPECT_EQ(screens[0][1], "");
  EXPECT_EQ(screens[0][2], "Line 01");
  EXPECT_EQ(screens[0][21], "Line 20");
  EXPECT_EQ(screens[1][21], "Line 42");
}

INSTANTIATE_TEST_SUITE_P(All, PagedLineEndTest, ::testing::Values("\r\n", "\n", "\r"));

TEST_F(PagedTest, NoAtTheMorePromptEndsTheDisplay) {
  OpenQuiet();
  AnswerPrompts({"xn"});
  door.ShowFile(File(NumberedLines(30)), true);
  const std::string sent = line.TakeSent();
  EXPECT_EQ(sent.substr(0, kPauseHeading.size()), kPauseHeading);
  EXPECT_EQ(sent.substr(sent.size() - 11 - 12), "More Y/n? N" + kBackspaces);
  EXPECT_EQ(sent.find("Line 21"), std::string::npos);
}

TEST_F(PagedTest, ShortFileNeedsNoPrompt) {
  OpenQuiet();
  std::string keys;
  // Mixed line ends, and an empty line between two CRs.
  keys =
      door.ShowText(File("first\r\nsecond\nthird\r\rfifth\r"), DisplayMode::kPagedPauseOnly, keys);
  EXPECT_EQ(line.TakeSent(), kPauseHeading + kCrLf + "first\r\nsecond\r\nthird\r\n\r\nfifth\r\n");
}

TEST_F(PagedTest, StopOnlyWhenOffered) {
  OpenQuiet();
  line.PushInput("s");
  door.ShowFile(File(NumberedLines(5)), false);
  EXPECT_EQ(line.TakeSent(), kStopHeading + kCrLf + "Line 01\r\n");

  line.PushInput("s");
  door.ShowFile(File(NumberedLines(5)), true);
  EXPECT_EQ(line.TakeSent(), kPauseHeading + kCrLf + NumberedLines(5));
}

// --- Missing and unreadable files --------------------------------------------------

TEST_F(DisplayTest, MissingFileIsReportedWithAPause) {
  OpenQuiet();
  const uint64_t start = Now();
  door.ShowFile((dir.path() / "absent.log").string(), true);
  EXPECT_EQ(line.TakeSent(), "\r\n\r\nData file not found.\r\n\r\n");
  EXPECT_EQ(Now() - start, 72u);
}

TEST_F(DisplayTest, FileThatCannotBeReadGoesToTheFailureHandler) {
  OpenQuiet();
  std::vector<DoorFailureCode> codes;
  std::vector<std::string> whats;
  door.SetFailureHandler([&](DoorFailureCode code, const std::string& what) {
    codes.push_back(code);
    whats.push_back(what);
  });
  // Exists as a plain file, but reading its first bytes fails.
  std::string keys;
  keys = door.ShowText("/proc/self/mem", DisplayMode::kFileUntilKey, keys);
  EXPECT_EQ(codes, std::vector<DoorFailureCode>{DoorFailureCode::kDisplayReadFailed});
  EXPECT_EQ(whats, std::vector<std::string>{"/proc/self/mem: read failed"});
  EXPECT_EQ(line.TakeSent(), "");
}

TEST_F(DisplayTest, FileThatCannotBeOpenedGoesToTheFailureHandler) {
  OpenQuiet();
  // A plain file that is write-only for everyone, root included (procfs
  // checks its mode bits itself).
  const std::string path = "/proc/sys/vm/drop_caches";
  std::vector<DoorFailureCode> codes;
  std::vector<std::string> whats;
  door.SetFailureHandler([&](DoorFailureCode code, const std::string& what) {
    codes.push_back(code);
    whats.push_back(what);
  });
  std::string keys;
  keys = door.ShowText(path, DisplayMode::kFileUntilKey, keys);
  EXPECT_EQ(codes, std::vector<DoorFailureCode>{DoorFailureCode::kDisplayOpenRefused});
  EXPECT_EQ(whats, std::vector<std::string>{path + ": open: Permission denied"});
}

}  // namespace
}  // namespace graffito::testing
