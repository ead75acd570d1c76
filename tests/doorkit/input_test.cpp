// Key input: merging the line with the local keyboard, the caller's cursor
// sequences, the line editor, the inline option bar and the purges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "doorkit/door_fixture.h"
#include "doorkit/door_internal.h"

namespace graffito::testing {
namespace {

const std::string kEsc = "\x1b";

class InputTest : public DoorFixture {
 protected:
  uint64_t Now() const { return machine.ElapsedTicks(); }
  // Makes `bytes` arrive on the line `ticks` ticks from now.
  void LineAfter(uint64_t ticks, const std::string& bytes) {
    line_schedule_.emplace(Now() + ticks, bytes);
    machine.on_tick = [this](uint64_t now) {
      auto [from, to] = line_schedule_.equal_range(now);
      for (auto it = from; it != to; ++it) line.PushInput(it->second);
    };
  }
  VideoMemory& Video() { return door.Screen().Video(); }

 private:
  std::multimap<uint64_t, std::string> line_schedule_;
};

TEST_F(InputTest, LocalKeyWinsAndTheLineCharacterWaitsForTheNextPoll) {
  Open();
  line.PushInput("x");
  machine.PushKeys("a");
  machine.PushKey({0, 0x3B});  // F1
  EXPECT_EQ(door.KeyWaiting(), 1);
  EXPECT_EQ(door.PollKey(), "a");
  EXPECT_EQ(door.PollKey(), (std::string{'\0', '\x3B'}));
  EXPECT_EQ(door.KeyWaiting(), 1);  // the line's character, still unread
  EXPECT_EQ(door.PollKey(), "x");
  EXPECT_EQ(door.KeyWaiting(), 0);
  EXPECT_EQ(door.PollKey(), "");
}

TEST_F(InputTest, LineBytesArriveAsTheyWereSent) {
  Open();
  line.PushInput(std::string("\0\xff", 2));
  EXPECT_EQ(door.PollKey(), std::string(1, '\0'));
  EXPECT_EQ(door.PollKey(), "\xff");
}

TEST_F(InputTest, WaitKeyBlocksOnTheClockUntilAKeyArrives) {
  Open();
  const uint64_t start = Now();
  machine.PushKeys("k", start + 40);
  EXPECT_EQ(door.WaitKey(), "k");
  EXPECT_GE(Now(), start + 40);
  EXPECT_LT(Now(), start + 45);
}

struct NavCase {
  const char* name;
  std::string caller_bytes;
  std::string expected;
  std::string left_over;  // what the next PollKey gives
  uint64_t pause;         // ticks the key took: the ESC pause ends once the bytes decide it
};

class NavKeyTest : public InputTest, public ::testing::WithParamInterface<NavCase> {};

TEST_P(NavKeyTest, CallerSequences) {
  const NavCase& c = GetParam();
  Open();
  line.PushInput(c.caller_bytes);
  const uint64_t start = Now();
  EXPECT_EQ(door.GetNavKey(), c.expected);
  EXPECT_EQ(Now() - start, c.pause);
  EXPECT_EQ(door.PollKey(), c.left_over);
}

INSTANTIATE_TEST_SUITE_P(All, NavKeyTest,
                         ::testing::Values(NavCase{"Up", kEsc + "[Ax", KeyUp, "x", 0},
                                           NavCase{"Down", kEsc + "[B", KeyDown, "", 0},
                                           NavCase{"Right", kEsc + "[C", KeyRight, "", 0},
                                           NavCase{"Left", kEsc + "[D", KeyLeft, "", 0},
                                           NavCase{"Home", kEsc + "[H", KeyHome, "", 0},
                                           NavCase{"End", kEsc + "[K", KeyEnd, "", 0},
                                           NavCase{"EscAlone", kEsc, "", "", 1},
                                           NavCase{"EscThenLetter", kEsc + "xy", "", "y", 0},
                                           NavCase{"UnknownFinal", kEsc + "[Zq", "", "q", 0},
                                           NavCase{"LowerCaseFinal", kEsc + "[a", "", "", 0},
                                           NavCase{"Plain", "q", "q", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputTest, LocalExtendedKeysPassOnlyWhenTheyAreNavigationCodes) {
  Open();
  machine.PushKey({0, 'H'});
  machine.PushKey({0, 'S'});
  machine.PushKey({0, 0x3B});  // F1
  EXPECT_EQ(door.GetNavKey(), KeyUp);
  EXPECT_EQ(door.GetNavKey(), KeyDelete);
  EXPECT_EQ(door.GetNavKey(), "");
}

TEST_F(InputTest, SequenceArrivingInPieces) {
  Open();
  // "[" comes within the one-tick pause; "A" much later: still one key.
  const uint64_t start = Now();
  line.PushInput(kEsc);
  LineAfter(1, "[");
  LineAfter(30, "A");
  EXPECT_EQ(door.GetNavKey(), KeyUp);
  EXPECT_GE(Now(), start + 30);
}

TEST_F(InputTest, SequenceArrivingAfterThePauseIsNoKey) {
  Open();
  line.PushInput(kEsc);
  LineAfter(5, "[A");
  EXPECT_EQ(door.GetNavKey(), "");
  machine.WaitTicks(5);
  EXPECT_EQ(door.GetNavKey(), "[");
  EXPECT_EQ(door.GetNavKey(), "A");
}

// The start of a typed UTF-8 character waits for its rest inside the door's
// own waits: local keys are read meanwhile, and without its rest in time
// the byte is a code page 437 key of its own.
TEST(HeldUtf8Input, TheRestIsAwaitedWithoutHoldingUpLocalKeys) {
  struct Case {
    const char* what;
    std::string rest;                                    // bytes that follow the lead byte, if any
    uint64_t rest_after;                                 // ticks after it
    bool local_key;                                      // a local key comes one tick after it
    std::vector<std::pair<std::string, uint64_t>> keys;  // each key and its tick
  };
  constexpr uint64_t kLimit = DoorMachine::kHeldInputTicks;
  const Case cases[] = {
      {"the rest in time", "\xA9", 1, false, {{"\x82", 1}}},
      {"no rest", "", 0, false, {{"\xC3", kLimit}}},
      {"the rest too late", "\xA9", kLimit + 1, false, {{"\xC3", kLimit}, {"\xA9", kLimit + 1}}},
      {"a local key meanwhile", "", 0, true, {{"k", 1}, {"\xC3", kLimit}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorRig rig;
    rig.line.decodes_typing = true;
    rig.Open();
    const uint64_t start = rig.machine.ElapsedTicks();
    rig.line.PushInput("\xC3");
    if (c.local_key) rig.machine.PushKeys("k", start + 1);
    rig.machine.on_tick = [&](uint64_t now) {
      if (!c.rest.empty() && now == start + c.rest_after) rig.line.PushInput(c.rest);
    };
    for (const auto& [key, tick] : c.keys) {
      EXPECT_EQ(rig.door.WaitKey(), key);
      EXPECT_EQ(rig.machine.ElapsedTicks() - start, tick) << "when " << key << " came";
    }
    EXPECT_EQ(rig.line.HeldInput(), 0u);
  }
}

// --- EditLine ----------------------------------------------------------------

struct EditCase {
  const char* name;
  int16_t maximum;
  std::string caller_bytes;  // ends with CR
  std::string expected;
  std::string echo;  // bytes sent after the field is painted, before the line end
};

class EditLineTest : public InputTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditLineTest, TypedAnswer) {
  const EditCase& c = GetParam();
  Open();
  line.TakeSent();
  const uint8_t old_attribute = door.Screen().Attribute();
  const std::string to_field = door.ColorCode(Color::kWhite, Color::kBlue);
  line.PushInput(c.caller_bytes);
  const uint64_t start = Now();
  // A negative maximum in the table stands for an upper-casing field.
  const std::string result =
      door.EditLine("Name: ", Color::kWhite, Color::kBlue, std::abs(c.maximum), c.maximum < 0);

  EXPECT_EQ(result, c.expected);
  // Every byte is there from the start: an ESC pause ends as soon as the
  // bytes after it decide the key, so no tick goes by.
  EXPECT_EQ(Now() - start, 0u);
  const int width = c.maximum < 0 ? -c.maximum : c.maximum;
  const std::string field = "Name: " + to_field + std::string(static_cast<size_t>(width), ' ') +
                            "\x1b[" + std::to_string(width) + "D";
  const std::string sent = line.TakeSent();
  ASSERT_EQ(sent.substr(0, field.size() + c.echo.size()), field + c.echo);
  EXPECT_EQ(sent.substr(sent.size() - 2), "\r\n");
  EXPECT_EQ(door.Screen().Attribute(), old_attribute);
}

const std::string kErase = "\b \b";

INSTANTIATE_TEST_SUITE_P(
    All, EditLineTest,
    ::testing::Values(
        EditCase{"Plain", 10, "Hi there\r", "Hi there", "Hi there"},
        EditCase{"EmptyAnswer", 10, "\r", "", ""},
        EditCase{"Backspace", 10, "abc\bd\r", "abd", "abc" + kErase + "d"},
        EditCase{"DeleteByteIsBackspace", 10, "abc\x7f\x7f\r", "a", "abc" + kErase + kErase},
        EditCase{"BackspaceOnEmptyFieldDoesNothing", 10, "\b\x7fz\r", "z", "z"},
        EditCase{"EscapeClearsWhatWasTyped", 10, "hello" + kEsc + "ok\r", "ok",
                 "hello" + kErase + kErase + kErase + kErase + kErase + "ok"},
        // The cursor and editing keys of the caller's terminal change nothing.
        EditCase{"CursorKeysLeaveTheText", 10,
                 "ab" + kEsc + "[D" + kEsc + "[C" + kEsc + "[A" + kEsc + "[B" + kEsc + "[H" + kEsc +
                     "[F" + kEsc + "OD" + kEsc + "OA" + kEsc + "OH" + kEsc + "OF" + "c\r",
                 "abc", "abc"},
        EditCase{"EditingKeysLeaveTheText", 10,
                 "ab" + kEsc + "[3~" + kEsc + "[1~" + kEsc + "[4~" + kEsc + "[2~" + kEsc + "[15~" +
                     kEsc + "[1;5D" + kEsc + "[3;2~" + "c\r",
                 "abc", "abc"},
        EditCase{"EscapeBeforeOtherBytesClearsAndTheyAreTyped", 10,
                 "ab" + kEsc + "[Zc" + kEsc + "O~\r", "O~",
                 "ab" + kErase + kErase + "[Zc" + kErase + kErase + kErase + "O~"},
        EditCase{"PastTheMaximumNeitherEchoedNorStored", 4, "abcdefg\r", "abcd", "abcd"},
        EditCase{"ControlBytesRefused", 10,
                 "a\x01\t\n\x07\x1a"
                 "b\r",
                 "ab", "ab"},
        EditCase{"CodePage437BytesAccepted", 10, "caf\x82 \xe1\xfe\r", "caf\x82 \xe1\xfe",
                 "caf\x82 \xe1\xfe"},
        EditCase{"NegativeMaximumUpperCases", -5, "abc12xyz\r", "ABC12", "ABC12"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ESC pause in the editor is the navigation keys' one tick: the rest
// of a sequence that is there by the tick boundary makes it a key, later
// bytes are typed after the ESC has cleared the field.
TEST_F(InputTest, EditLineEscapePauseIsOneTick) {
  struct Case {
    uint64_t rest_after;  // ticks after the ESC
    std::string expected;
  };
  for (const Case& c : {Case{1, "abc"}, Case{2, "[Dc"}}) {
    SCOPED_TRACE(c.rest_after);
    DoorRig rig;
    rig.Open();
    const uint64_t start = rig.machine.ElapsedTicks();
    rig.line.PushInput("ab" + kEsc);
    rig.machine.on_tick = [&](uint64_t now) {
      if (now == start + c.rest_after) rig.line.PushInput("[Dc\r");
    };
    const std::string result = rig.door.EditLine("> ", Color::kWhite, Color::kBlue, 10);
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(InputTest, EditLinePaintsTheFieldAndIgnoresLocalExtendedKeys) {
  Open();
  door.GotoXY(10, 1);
  machine.PushKeys("ab");
  machine.PushKey({0, 'K'});   // cursor left
  machine.PushKey({0, 0x3B});  // F1
  machine.PushKeys("c\r");
  const std::string result = door.EditLine("> ", Color::kWhite, Color::kBlue, 6);
  EXPECT_EQ(result, "abc");
  EXPECT_EQ(Video().RowTextTrimmed(10), "> abc");
  for (int col = 3; col <= 8; ++col) EXPECT_EQ(Video().Attr(10, col), 0x1F) << col;
  EXPECT_NE(Video().Attr(10, 9), 0x1F);
}

// --- ChoicePrompt --------------------------------------------------------------

struct ChoiceCase {
  const char* name;
  int16_t initial;
  std::string caller_bytes;  // ends with CR
  int16_t expected;
};

class ChoicePromptTest : public InputTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoicePromptTest, Moves) {
  const ChoiceCase& c = GetParam();
  Open();
  line.PushInput(c.caller_bytes);
  const int chosen = door.ChoicePrompt("One;Two;Three", c.initial);
  EXPECT_EQ(chosen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, ChoicePromptTest,
                         ::testing::Values(ChoiceCase{"EnterKeepsTheInitial", 2, "\r", 2},
                                           ChoiceCase{"RightWrapsToTheFirst", 3, kEsc + "[C\r", 1},
                                           ChoiceCase{"LeftWrapsToTheLast", 1, kEsc + "[D\r", 3},
                                           ChoiceCase{"UpIsLeft", 2, kEsc + "[A\r", 1},
                                           ChoiceCase{"DownIsRight", 2, kEsc + "[B\r", 3},
                                           ChoiceCase{"SpaceIsRight", 1, "  \r", 3},
                                           ChoiceCase{"KeypadSixAndFour", 1, "664\r", 2},
                                           ChoiceCase{"KeypadOneIsEnd", 1, "1\r", 3},
                                           ChoiceCase{"HomeSequence", 3, kEsc + "[H\r", 1},
                                           ChoiceCase{"KeypadSeven", 3, "7\r", 1},
                                           ChoiceCase{"EndSequence", 1, kEsc + "[K\r", 3},
                                           ChoiceCase{"OtherKeysDoNothing", 2, "xq9\r", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputTest, ChoicePromptMarkersFollowTheChoice) {
  Open();
  door.GotoXY(5, 1);
  // The marker's first place is captured while the prompt waits for its
  // first key; Right then wraps it from NO! to YES!.
  std::string while_waiting;
  const uint64_t start = Now();
  machine.on_tick = [&](uint64_t now) {
    if (now == start + 3) {
      while_waiting = Video().RowTextTrimmed(5);
      line.PushInput(kEsc + "[C\r");
    }
  };
  const int chosen = door.ChoicePrompt("YES!;NO!", 2);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(while_waiting, "  YES!    [NO!]");
  EXPECT_EQ(Video().RowTextTrimmed(5), " [YES!]    NO!");
  EXPECT_EQ(Video().Attr(5, 2), 0x1E);   // "[" yellow on blue
  EXPECT_EQ(Video().Attr(5, 3), 0x1F);   // option white on blue
  EXPECT_EQ(Video().Attr(5, 7), 0x1E);   // "]"
  EXPECT_EQ(Video().Attr(5, 11), 0x17);  // the old marker's place, grey on blue again
  EXPECT_EQ(Video().Attr(5, 9), 0x07);   // the blank between options
  EXPECT_EQ(door.Screen().Column(), 8);  // just after the closing bracket
}

TEST_F(InputTest, ChoicePromptKeepsWaitingAfterABogusSequence) {
  Open();
  // An ESC alone gives no key; the prompt goes on waiting for Enter.
  const uint64_t start = Now();
  line.PushInput(kEsc);
  machine.PushKeys("\r", start + 20);
  const int chosen = door.ChoicePrompt("YES!;NO!", 2);
  EXPECT_EQ(chosen, 2);
  EXPECT_GE(Now(), start + 20);
}

TEST_F(InputTest, ChoicePromptLocalCursorKeys) {
  Open();
  machine.PushKey({0, 'M'});  // right
  machine.PushKey({0, 'M'});
  machine.PushKey({0, 'M'});
  machine.PushKey({0, 'O'});  // end
  machine.PushKey({0, 'K'});  // left
  machine.PushKeys("\r");
  const int chosen = door.ChoicePrompt("a;b;c;d", 1);
  EXPECT_EQ(chosen, 3);
}

// The options are cut like words: what follows the last ";" is one more
// option even when it is empty, and only the first ten are offered.
TEST(ChoicePromptOptions, CountLikeWords) {
  struct Case {
    std::string options;
    int16_t last;  // what End ("1") chooses
    std::string row;
  };
  const Case cases[] = {
      {"A;B;", 3, "  A     B    []"},
      {"1;2;3;4;5;6;7;8;9;10;11", 10,
       "  1     2     3     4     5     6     7     8     9    [10]"},
  };
  for (const Case& c : cases) {
    DoorRig rig;
    rig.Open();
    rig.door.GotoXY(5, 1);
    rig.line.PushInput("1\r");
    const int chosen = rig.door.ChoicePrompt(c.options, 1);
    EXPECT_EQ(chosen, c.last) << c.options;
    EXPECT_EQ(rig.machine.Video().RowTextTrimmed(5), c.row) << c.options;
  }
}

// --- Purges -------------------------------------------------------------------

TEST_F(InputTest, FlushInputThroughTheFossilDriver) {
  Open();
  ASSERT_EQ(door.Kit().state.port_mode, 0);
  line.PushInput("typed ahead");
  machine.PushKeys("abc");
  machine.PushKey({0, 'H'});
  door.FlushInput();
  EXPECT_EQ(line.purge_input_calls, 1);
  EXPECT_EQ(line.flush_input_calls, 0);
  EXPECT_EQ(door.KeyWaiting(), 0);
  EXPECT_EQ(machine.PendingKeys(), 0u);
}

TEST_F(InputTest, FlushInputOnTheBareUart) {
  line.fossil_present = false;
  Open();
  ASSERT_EQ(door.Kit().state.port_mode, 1);
  line.PushInput("typed ahead");
  door.FlushInput();
  EXPECT_EQ(line.flush_input_calls, 1);
  EXPECT_EQ(line.purge_input_calls, 0);
  EXPECT_EQ(door.KeyWaiting(), 0);
}

TEST_F(InputTest, FlushInputInLocalModeOnlyEmptiesTheKeyboard) {
  call.port = "0";
  Open();
  machine.PushKeys("abc");
  door.FlushInput();
  EXPECT_EQ(line.flush_input_calls + line.purge_input_calls, 0);
  EXPECT_EQ(machine.PendingKeys(), 0u);
}

TEST_F(InputTest, PurgeOutputThroughTheFossilDriver) {
  Open();
  door.PurgeOutput();
  EXPECT_EQ(line.purge_output_calls, 1);
}

TEST_F(InputTest, PurgeOutputDoesNothingOnTheBareUart) {
  line.fossil_present = false;
  Open();
  ASSERT_EQ(door.Kit().state.port_mode, 1);
  door.PurgeOutput();
  EXPECT_EQ(line.purge_output_calls, 0);
}

}  // namespace
}  // namespace graffito::testing
