// Sysop chat (word wrap, both typists, the paused clock), the DOS shell
// with its notices, and hang-up, on virtual time.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "doorkit/door_fixture.h"

namespace graffito {
namespace {

using testing::DefaultDoorConfig;
using testing::DoorFixture;
using testing::DoorRig;
using testing::EndsCall;
using testing::TestCall;

constexpr int kTicksPerKitSecond = 18;
constexpr uint8_t kScanC = 46, kScanH = 35, kScanJ = 36;
const std::string kEsc = "\x1b";

struct RunawayWait : std::runtime_error {
  RunawayWait() : std::runtime_error("the wait did not end") {}
};

class ChatTest : public DoorFixture {
 protected:
  // Runs a chat over the keys already queued and returns what the caller
  // received after the chat's opening texts, without its closing text.
  std::string ChatBody() {
    // The opening text's form feed reaches an ANSI caller as clear-and-home.
    const std::string opening = "\x1b[0m\x1b[36m\x1b[2J\x1b[H" +
                                config.texts.chat_entered.substr(1) + "\r\n" +
                                config.texts.chat_greeting + "\r\n";
    const std::string closing = config.texts.chat_ended + "\r\n";
    if (!machine.on_tick) {
      machine.on_tick = [](uint64_t t) {
        if (t > 100000) throw RunawayWait();
      };
    }
    door.SysopChat();
    const std::string sent = line.TakeSent();
    EXPECT_TRUE(sent.starts_with(opening));
    EXPECT_TRUE(sent.ends_with(closing));
    if (sent.size() < opening.size() + closing.size()) return sent;
    return sent.substr(opening.size(), sent.size() - opening.size() - closing.size());
  }
  // The local screen's rows from the one where chat text starts.
  std::string Row(int n) { return machine.Video().RowTextTrimmed(n); }
};

TEST_F(ChatTest, OpensWithItsTextsAndEndsOnTheSysopsEscape) {
  Open();
  machine.PushKeys("X");  // typed before the chat: dropped, like the caller's
  line.PushInput("Y");
  machine.PushKeys("H", 1);
  machine.PushKeys("i" + kEsc, 2);
  int16_t chat_flag = -1;
  std::string status_in_chat;
  machine.on_tick = [&](uint64_t) {
    chat_flag = door.InChat();
    status_in_chat = Row(25);
  };
  EXPECT_EQ(ChatBody(), "Hi");
  EXPECT_EQ(chat_flag, 1) << "a second chat is locked out while it runs";
  EXPECT_EQ(door.InChat(), 0);
  // The local status area alone shows how to end the chat; the window keeps
  // the caller's rows, and the status line comes back afterwards.
  EXPECT_EQ(status_in_chat.substr(0, 50), std::string(28, ' ') + "\xfe ESC to End Chat Mode");
  EXPECT_EQ(Row(3), "Sysop Chat Mode Entered...");
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "Hello Test Caller, this is the Sysop.");
  EXPECT_EQ(Row(7), "Hi");
  EXPECT_EQ(Row(25).substr(0, 12), " Test Caller");
  EXPECT_EQ(line.Sent().find("ESC to End"), std::string::npos);
}

TEST_F(ChatTest, WithoutTheStatusAreaTheHintIsPrintedLocallyBelowTheOpening) {
  DoorConfig t = DefaultDoorConfig();
  t.settings.status_shown = 0;
  Open(t);
  machine.PushKeys("Hi" + kEsc, 1);
  EXPECT_EQ(ChatBody(), "Hi");
  // The local screen alone gets the hint, on the row after the opening text.
  EXPECT_EQ(Row(3), "Sysop Chat Mode Entered...");
  EXPECT_EQ(Row(4), "\xfe ESC to End Chat Mode");
  EXPECT_EQ(Row(6), "Hello Test Caller, this is the Sysop.");
  EXPECT_EQ(line.Sent().find("ESC to End"), std::string::npos);
  EXPECT_EQ(Row(25).find("ESC to End"), std::string::npos);
}

TEST_F(ChatTest, WordWrapAtTheEightiethCharacter) {
  const std::string erase73 = [] {
    std::string s;
    for (int i = 0; i < 73; ++i) s += "\b \b";
    return s;
  }();
  struct Case {
    const char* name;
    std::string typed;
    std::string sent;
    std::vector<std::string> rows;  // from row 8, where chat text starts
  };
  const std::vector<Case> cases = {
      {"blank as the 80th",
       std::string(79, 'a') + " b",
       std::string(79, 'a') + "\r\nb",
       {std::string(79, 'a'), "b"}},
      {"no blank at all",
       std::string(80, 'a') + "b",
       std::string(80, 'a') + "b",
       {std::string(80, 'a'), "b"}},
      {"word across the edge",
       "hello " + std::string(73, 'w') + "xy",
       "hello " + std::string(73, 'w') + erase73 + "\r\n" + std::string(73, 'w') + "xy",
       {"hello", std::string(73, 'w') + "xy"}},
      {"backspace stops at the wrap",
       std::string(79, 'a') + " b\b\b\b",
       std::string(79, 'a') + "\r\nb\b \b",
       {std::string(79, 'a'), ""}},
      {"DEL is a backspace",
       "abc\x7f\x7f"
       "d",
       "abc\b \b\b \bd",
       {"ad"}},
      {"return starts a new line", "ab\rcd", "ab\r\ncd", {"ab", "cd"}},
      {"backspace on an empty line", "\b", "", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig rig;
    rig.Open();
    rig.machine.PushKeys(c.typed + kEsc, 1);
    rig.door.SysopChat();
    const std::string sent = rig.line.TakeSent();
    const std::string body_start = "this is the Sysop.\r\n\r\n";
    const size_t from = sent.find(body_start);
    ASSERT_NE(from, std::string::npos);
    const size_t to = sent.rfind("\r\n\r\nSysop Chat Mode Ended.");
    EXPECT_EQ(sent.substr(from + body_start.size(), to - from - body_start.size()), c.sent);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      // The chat text starts on row 7, under the greeting.
      EXPECT_EQ(rig.machine.Video().RowTextTrimmed(7 + static_cast<int>(i)), c.rows[i]);
    }
  }
}

TEST_F(ChatTest, BothTypistsWithTheirColourTextsAndNoLostCharacters) {
  DoorConfig t = DefaultDoorConfig();
  t.texts.chat_sysop_turn = "<S>";
  t.texts.chat_caller_turn = "<C>";
  Open(t);
  machine.PushKeys("ab", 1);
  machine.PushKeys("e" + kEsc, 5);
  // Both sides have keys at tick 1. The caller's ESC does nothing; the
  // sysop's ends the chat even after the caller typed last.
  machine.on_tick = [&](uint64_t tick) {
    if (tick == 1) line.PushInput("cd");
    if (tick == 3) line.PushInput(kEsc + "f");
  };
  EXPECT_EQ(ChatBody(), "<S>ab<C>cdf<S>e");
}

TEST_F(ChatTest, CallersCursorKeysTypeNothing) {
  DoorConfig t = DefaultDoorConfig();
  t.texts.chat_sysop_turn = "<S>";
  t.texts.chat_caller_turn = "<C>";
  Open(t);
  machine.on_tick = [&](uint64_t tick) {
    if (tick == 1) line.PushInput("a" + kEsc + "[D" + kEsc + "[3~" + kEsc + "OAb");
  };
  machine.PushKeys(kEsc, 3);
  EXPECT_EQ(ChatBody(), "<C>ab<S>");
}

TEST_F(ChatTest, ExtendedAndAltKeysTypeNothing) {
  Open();
  machine.PushKey({0, 59}, false, 1);   // F1
  machine.PushKey({'q', 16}, true, 1);  // Alt held: left to the hot-key poll
  machine.PushAltKey(kScanC, 1);        // no second chat
  machine.PushKeys("z" + kEsc, 1);
  EXPECT_EQ(ChatBody(), "z");
  EXPECT_EQ(line.dtr_log, "");
}

TEST_F(ChatTest, AltHDuringChatHangsUp) {
  Open();
  machine.PushKeys("a", 1);
  machine.PushAltKey(kScanH, 2);
  EXPECT_TRUE(EndsCall([&] { door.SysopChat(); }));
  EXPECT_EQ(line.dtr_log, "01");
}

TEST_F(ChatTest, CarrierLossDuringChatEndsTheCall) {
  Open();
  machine.on_tick = [&](uint64_t t) {
    if (t == 20) line.carrier = false;
    if (t > 10000) throw RunawayWait();
  };
  EXPECT_TRUE(EndsCall([&] { door.SysopChat(); }));
  EXPECT_EQ(line.dtr_log, "");
  EXPECT_GE(machine.ElapsedTicks(), 20u);
}

TEST_F(ChatTest, TheTimeLimitStillRunsDuringChat) {
  Open();
  door.SetMinutesLeft(1);
  machine.on_tick = [](uint64_t t) {
    if (t > 10000) throw RunawayWait();
  };
  EXPECT_TRUE(EndsCall([&] { door.SysopChat(); }));
  EXPECT_NE(line.Sent().find("**** Time Limit Exceeded."), std::string::npos);
}

// A chat started from a key wait: the clock pauses and gives back the same
// whole minutes, and the wait counts idle time from the chat's end.
TEST_F(ChatTest, ClockPausesAndTheIdleCountRestartsAfterTheChat) {
  Open();
  machine.WaitTicks(125 * kTicksPerKitSecond);
  int16_t minutes_before = -1;
  const uint64_t start = machine.ElapsedTicks();
  const uint64_t chat_at = start + 60 * kTicksPerKitSecond;
  const uint64_t chat_ends = chat_at + 600 * kTicksPerKitSecond;
  machine.PushAltKey(kScanC, chat_at);
  machine.PushKeys(kEsc, chat_ends);
  std::string field_in_chat;
  int16_t minutes_after = -1;
  uint64_t dropped = 0;
  machine.on_tick = [&](uint64_t t) {
    if (t == chat_at - 1) minutes_before = door.MinutesLeft();
    if (t == chat_at + 100) field_in_chat = machine.Video().RowText(25).substr(71);
    if (minutes_after < 0 && t > chat_ends + 2) minutes_after = door.MinutesLeft();
    if (dropped == 0 && line.Sent().find("inactivity timeout, Hanging") != std::string::npos)
      dropped = t;
    if (t > chat_ends + 400 * kTicksPerKitSecond) throw RunawayWait();
  };
  EXPECT_TRUE(EndsCall([&] { door.IdleUntilKey(); }));
  EXPECT_EQ(field_in_chat, " Paused  ");
  EXPECT_GT(minutes_before, 0);
  EXPECT_EQ(minutes_after, minutes_before);
  const uint64_t idle_after_chat = (dropped - chat_ends) / kTicksPerKitSecond;
  EXPECT_GE(idle_after_chat, 120u);
  EXPECT_LE(idle_after_chat, 123u);
}

TEST_F(ChatTest, ShellNoticesAndTheScreenAroundIt) {
  Open();
  door.Print("before");
  line.TakeSent();
  const EmulatorState emulator_before = door.Screen().State();
  std::string row2, row4;
  int cursor_row0 = -1, in_shell = -1, refreshes = -1;
  std::string on_wire_during_shell;
  machine.on_shell = [&] {
    on_wire_during_shell = line.Flushed();
    row2 = machine.Video().RowTextTrimmed(2);
    row4 = machine.Video().RowTextTrimmed(4);
    cursor_row0 = machine.Video().CursorRow0();
    in_shell = door.InShell();
    refreshes = machine.refreshes;
    // The shell scrolls the whole screen and takes ten minutes.
    machine.Video().Scroll(true, 3, 7, 0, 0, 24, 79);
    machine.AdvanceTicks(600 * kTicksPerKitSecond);
  };
  const int16_t minutes_before = door.MinutesLeft();
  door.SysopShell();
  EXPECT_EQ(machine.shell_runs, 1);
  EXPECT_EQ(row2, "Sysop DOS Shell Function:");
  EXPECT_EQ(row4, "Type EXIT to return to door");
  EXPECT_EQ(cursor_row0, 4) << "the shell starts on the settings' shell row";
  EXPECT_EQ(in_shell, 1);
  EXPECT_GT(refreshes, 0);
  EXPECT_TRUE(on_wire_during_shell.ends_with("\r\n\r\nThe Sysop has shelled to DOS...\r\n"))
      << "the caller has the notice while the shell runs: \"" << on_wire_during_shell << '"';
  EXPECT_EQ(door.InShell(), 0);
  EXPECT_EQ(line.TakeSent(),
            "\r\n\r\nThe Sysop has shelled to DOS...\r\n"
            "\r\n\r\nThe Sysop has Returned from DOS, Thanks for Waiting!\r\n\r\n");
  EXPECT_EQ(machine.Video().RowText(24), config.texts.status_title)
      << "the status area is whole again";
  EXPECT_EQ(machine.Video().RowText(25).substr(0, 12), " Test Caller");
  EXPECT_EQ(door.MinutesLeft(), minutes_before - 10) << "the shell's time counts";
  EXPECT_EQ(door.Screen().State().row, emulator_before.row + 7)
      << "only the two notices moved the model of the caller's cursor";
}

TEST_F(ChatTest, AShellThatCannotStartGoesToTheFailureHandler) {
  Open();
  machine.shell_result = 2;
  std::vector<DoorFailureCode> failures;
  int16_t in_shell_during_handler = -1;
  door.SetFailureHandler([&](DoorFailureCode code, const std::string&) {
    failures.push_back(code);
    in_shell_during_handler = door.InShell();
  });
  door.SysopShell();
  EXPECT_EQ(failures, std::vector<DoorFailureCode>{DoorFailureCode::kShellNotFound});
  EXPECT_EQ(in_shell_during_handler, 0);
  EXPECT_EQ(door.InShell(), 0);
}

TEST_F(ChatTest, AShellLongerThanTheIdleLimitEndsTheInterruptedWait) {
  Open();
  const uint64_t start = machine.ElapsedTicks();
  machine.PushAltKey(kScanJ, start + 30 * kTicksPerKitSecond);
  machine.on_shell = [&] { machine.AdvanceTicks(100 * kTicksPerKitSecond); };
  uint64_t end = 0;
  machine.on_tick = [&](uint64_t t) {
    if (t > start + 1000 * kTicksPerKitSecond) throw RunawayWait();
    if (end == 0 && line.Sent().find("inactivity timeout, Hanging") != std::string::npos) end = t;
  };
  EXPECT_TRUE(EndsCall([&] { door.IdleUntilKey(); }));
  EXPECT_GE((end - start) / kTicksPerKitSecond, 130u);
  EXPECT_LE((end - start) / kTicksPerKitSecond, 132u) << "dropped right after the shell";
}

TEST(HangUp, DropsDtrForItsTicksUnlessLocal) {
  for (const char* port : {"1", "0"}) {
    SCOPED_TRACE(port);
    DoorRig rig;
    TestCall call;
    call.port = port;
    rig.Open(call);
    const uint64_t before = rig.machine.ElapsedTicks();
    std::string dtr_while_waiting;
    rig.machine.on_tick = [&](uint64_t) {
      if (dtr_while_waiting.empty()) dtr_while_waiting = rig.line.dtr_log;
    };
    rig.door.HangUp();
    const bool local = std::string(port) == "0";
    EXPECT_EQ(rig.machine.Video().RowTextTrimmed(25), std::string(32, ' ') + " Hanging Up...");
    EXPECT_EQ(rig.line.dtr_log, local ? "" : "01");
    EXPECT_EQ(dtr_while_waiting, local ? "" : "0");
    EXPECT_EQ(rig.machine.ElapsedTicks() - before, local ? 0u : 55u);
    EXPECT_EQ(rig.line.close_calls, 0) << "hanging up does not end the call";
  }
}

}  // namespace
}  // namespace graffito
