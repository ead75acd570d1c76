// The call monitor on virtual time: the time field, the time limit and its
// warning, the inactivity time-out, carrier loss, the sysop's hot keys, the
// clock's pause and resume, and the one way out.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "doorkit/door_fixture.h"
#include "doorkit/door_internal.h"

namespace graffito {
namespace {

using testing::CallEndOf;
using testing::DefaultDoorConfig;
using testing::DoorFixture;
using testing::DoorRig;
using testing::EndsCall;
using testing::TestCall;

// Scan codes of the hot keys.
constexpr uint8_t kScanR = 19, kScanX = 45, kScanH = 35, kScanJ = 36, kScanC = 46;
constexpr uint8_t kScanMinus = 130, kScanEquals = 131;

constexpr int kTicksPerKitSecond = 18;

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// Thrown by a tick hook when a wait runs far longer than it should.
struct RunawayWait : std::runtime_error {
  RunawayWait() : std::runtime_error("the wait did not end") {}
};

class MonitorTest : public DoorFixture {
 protected:
  std::string TimeField() { return machine.Video().RowText(25).substr(71); }
  // Makes exactly `seconds` of the call's time remain.
  void LeaveSeconds(int32_t seconds) {
    door.Clock().start = door.Kit().pc.ClockSeconds();
    door.Clock().allowed = seconds;
  }
};

const std::string kWarning = "**** Warning: Less than 2 minutes remaining this call.";
const std::string kIdleWarning = "**** Warning - User inactivity timeout in 30 seconds.";
const std::string kIdleDrop = "**** User inactivity timeout, Hanging Up...";

TEST_F(MonitorTest, TimeFieldShowsWholeMinutesPlusOne) {
  struct Case {
    int32_t left;
    std::string field;
  };
  const std::vector<Case> cases = {
      {3000, " 51 min. "}, {60, " 2 min.  "}, {59, " 1 min.  "}, {10799, " 180 min."}};
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    door.PutScreenText("         ", 25, 72, 10);
    LeaveSeconds(c.left);
    door.CallMonitor();
    EXPECT_EQ(TimeField(), c.field);
    EXPECT_EQ(machine.Video().Attr(25, 72), 10);
  }
  door.PauseClock();
  door.CallMonitor();
  EXPECT_EQ(TimeField(), " Paused  ") << "the tenth character falls off the screen";
  door.Settings().status_shown = false;
  door.PutScreenText("untouched", 25, 72, 10);
  door.CallMonitor();
  EXPECT_EQ(TimeField(), "untouched");
}

TEST_F(MonitorTest, TimeUpWritesTheFieldThenEndsTheCallWithAHangUp) {
  Open();
  LeaveSeconds(-120);
  const uint64_t before = machine.ElapsedTicks();
  std::string row_during_hang_up;
  machine.on_tick = [&](uint64_t) {
    if (row_during_hang_up.empty()) {
      row_during_hang_up = machine.Video().RowTextTrimmed(25);
    }
  };
  EXPECT_EQ(CallEndOf([&] { door.CallMonitor(); }), CallEnd::kTimeExpired);
  EXPECT_EQ(row_during_hang_up, std::string(32, ' ') + " Hanging Up...");
  EXPECT_EQ(line.TakeSent(), "\a" + config.texts.time_limit_exceeded + "\x1b[0m");
  EXPECT_EQ(line.dtr_log, "01");
  EXPECT_EQ(machine.ElapsedTicks() - before, 55u) << "DTR is held low for the hang-up ticks";
  EXPECT_EQ(machine.Video().RowText(24).substr(69, 10), "Exceeded  ");
  EXPECT_EQ(machine.Video().RowText(25).substr(28, 21), "  Returning to BBS...");
  EXPECT_EQ(line.close_calls, 1);
}

TEST_F(MonitorTest, ZeroSecondsLeftEndsAtTheNextCheck) {
  Open();
  LeaveSeconds(1);
  door.CallMonitor();
  machine.WaitTicks(kTicksPerKitSecond * 2);
  EXPECT_TRUE(EndsCall([&] { door.CallMonitor(); }));
}

// The low-time warning comes once; Alt-= re-arms it only when the minute it
// gives lifts the time left back to the warning's threshold.
TEST_F(MonitorTest, LowTimeWarningOnceAndReArmedByAltEquals) {
  struct Case {
    const char* name;
    int alt_equals_at;  // seconds into the wait
    int presses;
    int key_at;
    size_t warnings;
  };
  // Five minutes: the warning comes at about 180 s into the wait.
  const std::vector<Case> cases = {
      {"no key", 0, 0, 200, 1},
      {"back above the threshold", 190, 1, 260, 2},
      {"still below it", 250, 1, 260, 1},
      {"three presses lift it", 250, 3, 380, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig rig;
    TestCall call;
    call.minutes = "5";
    DoorConfig t = DefaultDoorConfig(call);
    t.settings.inactivity_seconds = 1000;  // no inactivity drop during this test
    rig.Open(t);
    const uint64_t start = rig.machine.ElapsedTicks();
    for (int i = 0; i < c.presses; ++i) {
      rig.machine.PushAltKey(kScanEquals, start + c.alt_equals_at * kTicksPerKitSecond + i);
    }
    rig.machine.PushKeys("x", start + c.key_at * kTicksPerKitSecond);
    int seconds_at_first = -1;
    rig.machine.on_tick = [&](uint64_t t) {
      if (seconds_at_first < 0 && rig.line.Sent().find(kWarning) != std::string::npos) {
        seconds_at_first = static_cast<int>((t - start) / kTicksPerKitSecond);
      }
    };
    rig.door.IdleUntilKey();
    const std::string sent = rig.line.TakeSent();
    EXPECT_EQ(Count(sent, kWarning), c.warnings);
    EXPECT_EQ(Count(sent, "\a\r\n\r\n" + kWarning + "\r\n\r\n"), c.warnings)
        << "a bell, then the text between line ends";
    EXPECT_GE(seconds_at_first, 179);
    EXPECT_LE(seconds_at_first, 182);
    EXPECT_EQ(rig.machine.PendingKeys(), 1u) << "the wait ended at the key, not the time limit";
  }
}

TEST_F(MonitorTest, TimeKeysMoveTheClockUnderTheirConditions) {
  struct Case {
    const char* name;
    uint8_t scan;
    std::function<void(Door&)> condition;  // empty: no condition changed
    int minutes_after;
  };
  const auto keys_off = [](Door& d) { d.Settings().sysop_time_keys = false; };
  const auto paused = [](Door& d) { d.PauseClock(); };
  const std::vector<Case> cases = {
      {"minus", kScanMinus, {}, 179},
      {"equals", kScanEquals, {}, 181},
      {"minus, keys off", kScanMinus, keys_off, 180},
      {"equals, keys off", kScanEquals, keys_off, 180},
      {"minus, paused", kScanMinus, paused, 180},
      {"equals, paused", kScanEquals, paused, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig rig;
    rig.Open();
    if (c.condition) c.condition(rig.door);
    rig.machine.PushAltKey(c.scan);
    rig.door.PollSysopKeys();
    EXPECT_EQ(rig.machine.PendingKeys(), 0u);
    EXPECT_EQ(rig.door.MinutesLeft(), c.minutes_after);
  }
}

// A minute given in the first minute of a call must not make the elapsed
// time look negative (which would wrap to almost a day and end the call).
TEST_F(MonitorTest, AltEqualsEarlyInTheCallAddsAMinute) {
  Open();
  machine.PushAltKey(kScanEquals);
  machine.PushAltKey(kScanEquals);
  door.PollSysopKeys();
  door.PollSysopKeys();
  EXPECT_EQ(door.MinutesLeft(), 182);
  machine.WaitTicks(30 * kTicksPerKitSecond);
  EXPECT_EQ(door.MinutesLeft(), 182);
  machine.WaitTicks(40 * kTicksPerKitSecond);
  EXPECT_EQ(door.MinutesLeft(), 181);
}

TEST_F(MonitorTest, InactivityWarnsAfterNinetySecondsAndDropsAfterOneTwenty) {
  // The same at noon and for a wait that runs across midnight.
  for (double time_of_day : {12.0 * 3600, 86400.0 - 60}) {
    SCOPED_TRACE(time_of_day);
    DoorRig rig;
    rig.machine.SetTimeOfDay(time_of_day);
    rig.Open();
    const uint64_t start = rig.machine.ElapsedTicks();
    const int32_t start_seconds = rig.door.Kit().pc.ClockSeconds();
    // Idle seconds on the kit's clock as of the previous tick: what the pass
    // that printed a message had computed.
    int32_t warned_at = -1, dropped_at = -1, previous = 0;
    rig.machine.on_tick = [&](uint64_t t) {
      if (t - start > 200 * kTicksPerKitSecond) throw RunawayWait();
      const std::string& sent = rig.line.Sent();
      if (warned_at < 0 && sent.find(kIdleWarning) != std::string::npos) warned_at = previous;
      if (dropped_at < 0 && sent.find(kIdleDrop) != std::string::npos) dropped_at = previous;
      previous = rig.door.Kit().pc.ClockSeconds() - start_seconds;
      if (previous < 0) previous += kClockSecondsPerDay;
    };
    EXPECT_EQ(CallEndOf([&] { rig.door.IdleUntilKey(); }), CallEnd::kInactive);
    EXPECT_EQ(warned_at, 91);
    EXPECT_EQ(dropped_at, 121);
    EXPECT_EQ(rig.line.dtr_log, "01");
    const std::string sent = rig.line.TakeSent();
    EXPECT_EQ(Count(sent, kIdleWarning), 1u);
    EXPECT_NE(sent.find("\a\r\n\r\n" + kIdleWarning + "\r\n"), std::string::npos);
    EXPECT_TRUE(sent.ends_with("\r\n" + kIdleDrop + "\r\n\x1b[0m"));
  }
}

// Waits end only when something is due, yet every tick looks exactly as it
// does when the door wakes at every tick: the same status area, the same
// bytes on the line, the same end. Each case idles until the call ends and
// is run twice, once with every wait cut to one tick (the line reports
// input at every tick, which ends a wait) and once as the door waits.
TEST(IdleDeadlines, EveryTickLooksAsWithATickByTickWait) {
  struct Case {
    const char* name;
    double time_of_day;
    int32_t time_left;  // seconds of the call left
    int16_t low_time;   // seconds that bring the low-time warning
    bool clock_shown;   // the clock runs (not paused)
    bool status_area;   // the status area is drawn
    bool chat;          // idle in sysop chat instead of at a key wait
  };
  const std::vector<Case> cases = {
      {"inactivity ends it", 12.0 * 3600, 600, 120, true, true, false},
      {"low time then the limit", 12.0 * 3600 + 0.3, 150, 120, true, true, false},
      {"across midnight", 86400.0 - 70, 400, 300, true, true, false},
      {"no time field", 12.0 * 3600, 130, 100, true, false, false},
      {"clock paused", 12.0 * 3600, 100, 0, false, true, false},
      {"limit in chat", 12.0 * 3600, 200, 120, true, true, true},
  };
  struct Frame {
    uint64_t tick;
    std::string status;
    size_t sent;
    bool operator==(const Frame&) const = default;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Frame> runs[2];
    int waits[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
      DoorRig rig;
      rig.machine.SetTimeOfDay(c.time_of_day);
      DoorConfig t = DefaultDoorConfig();
      t.settings.low_time_seconds = c.low_time;
      t.settings.status_shown = c.status_area;
      rig.Open(t);
      if (!c.clock_shown) rig.door.PauseClock();
      rig.door.Clock().start = rig.door.Kit().pc.ClockSeconds();
      rig.door.Clock().allowed = c.time_left;
      rig.door.CallMonitor();
      if (run == 0) rig.machine.input_arrived = [] { return true; };
      std::vector<Frame>& frames = runs[run];
      rig.machine.on_tick = [&](uint64_t tick) {
        if (tick > 2000 * kTicksPerKitSecond) throw RunawayWait();
        frames.push_back({tick, rig.machine.Video().RowText(24) + rig.machine.Video().RowText(25),
                          rig.line.Sent().size()});
      };
      const int waits_before = rig.machine.release_calls;
      EXPECT_TRUE(EndsCall([&] {
        if (c.chat) {
          rig.door.SysopChat();
        } else {
          rig.door.IdleUntilKey();
        }
      }));
      waits[run] = rig.machine.release_calls - waits_before;
      frames.push_back({rig.machine.ElapsedTicks(), rig.line.Sent(), rig.line.Sent().size()});
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); ++i) {
      ASSERT_EQ(runs[0][i].tick, runs[1][i].tick);
      ASSERT_EQ(runs[0][i].status, runs[1][i].status) << "tick " << runs[0][i].tick;
      ASSERT_EQ(runs[0][i].sent, runs[1][i].sent) << "tick " << runs[0][i].tick;
    }
    // One wait per change: a minute of the field, a warning, the end.
    const int minutes = c.time_left / 60 + 2;
    EXPECT_LE(waits[1], minutes + 4) << "against " << waits[0] << " tick by tick";
    EXPECT_GT(waits[0], 50 * waits[1]);
  }
}

TEST_F(MonitorTest, AKeyEndsTheWaitAndRestartingTheTimerPostponesTheDrop) {
  Open();
  const uint64_t start = machine.ElapsedTicks();
  machine.PushKeys("k", start + 100 * kTicksPerKitSecond);
  door.IdleUntilKey();
  EXPECT_EQ(machine.PendingKeys(), 1u) << "the key is left for the reader";
  EXPECT_EQ(Count(line.TakeSent(), kIdleWarning), 1u);
  machine.TakeKey();

  // Restarted at 60 s, the drop comes after about 180 s.
  const uint64_t second_start = machine.ElapsedTicks();
  uint64_t dropped_tick = 0;
  machine.on_tick = [&](uint64_t t) {
    if (t - second_start == 60 * kTicksPerKitSecond) door.RestartInactivityTimer();
    if (t - second_start > 400 * kTicksPerKitSecond) throw RunawayWait();
    if (dropped_tick == 0 && line.Sent().find(kIdleDrop) != std::string::npos) dropped_tick = t;
  };
  EXPECT_TRUE(EndsCall([&] { door.IdleUntilKey(); }));
  const uint64_t seconds = (dropped_tick - second_start) / kTicksPerKitSecond;
  EXPECT_GE(seconds, 180u);
  EXPECT_LE(seconds, 183u);
}

TEST_F(MonitorTest, TheIdleWaitBlocksWithOrWithoutTheReleaseCall) {
  for (int16_t release : {1, 0}) {
    SCOPED_TRACE(release);
    DoorRig rig;
    DoorConfig t = DefaultDoorConfig();
    t.settings.release_time_slices = release == 1;
    rig.Open(t);
    rig.machine.interrupts.clear();
    const uint64_t start = rig.machine.ElapsedTicks();
    const int waits_before = rig.machine.release_calls;
    rig.machine.PushKeys("k", start + 10);
    rig.door.IdleUntilKey();
    EXPECT_EQ(rig.machine.ElapsedTicks(), start + 10) << "the wait ends on the key";
    EXPECT_EQ(rig.machine.release_calls - waits_before, 1) << "one wait, not one per tick";
    size_t idle_calls = 0;
    for (const auto& call : rig.machine.interrupts) idle_calls += call.first == 0x28 ? 1 : 0;
    EXPECT_EQ(idle_calls, release == 1 ? 1u : 0u);
  }
}

TEST_F(MonitorTest, CarrierLossDuringAWaitEndsTheCallWithoutHangingUp) {
  Open();
  bool message_shown = false;
  machine.on_tick = [&](uint64_t t) {
    if (t == 40) line.carrier = false;
    if (machine.Video().RowText(25).substr(23, 31) == "No Carrier, Communication Lost.")
      message_shown = true;
    if (t > 1000) throw RunawayWait();
  };
  EXPECT_EQ(CallEndOf([&] { door.IdleUntilKey(); }), CallEnd::kCarrierLost);
  EXPECT_TRUE(message_shown) << "shown during the carrier-loss pause";
  EXPECT_EQ(line.dtr_log, "");
  EXPECT_EQ(line.close_calls, 1);
  EXPECT_EQ(line.TakeSent(), "") << "nothing reaches a dead line";
}

TEST_F(MonitorTest, CarrierWatchOffIgnoresTheCarrier) {
  Open();
  door.Settings().watch_carrier = false;
  line.carrier = false;
  door.PollSysopKeys();  // the call goes on
  door.Settings().watch_carrier = true;
  EXPECT_TRUE(EndsCall([&] { door.PollSysopKeys(); }));
}

TEST_F(MonitorTest, AHotKeyIsServedBeforeTheCarrierLossEndsTheCall) {
  Open();
  const int32_t call_start = door.Clock().start;
  line.carrier = false;
  machine.PushAltKey(kScanMinus);
  EXPECT_TRUE(EndsCall([&] { door.PollSysopKeys(); }));
  EXPECT_EQ(door.Clock().start, call_start - 60);
}

TEST(MonitorHotKeys, EachKeyWithItsCondition) {
  struct Case {
    const char* name;
    uint8_t scan;
    bool exit_keys;
    std::optional<CallEnd> ends;
    const char* dtr;
    int shells, chats;
  };
  const auto kGoesOn = std::nullopt;
  const std::vector<Case> cases = {
      {"Alt-R", kScanR, true, CallEnd::kSysopReturned, "", 0, 0},
      {"Alt-R, exit keys off", kScanR, false, kGoesOn, "", 0, 0},
      {"Alt-X", kScanX, true, CallEnd::kSysopReturned, "", 0, 0},
      {"Alt-X, exit keys off", kScanX, false, kGoesOn, "", 0, 0},
      {"Alt-H", kScanH, false, CallEnd::kSysopHangUp, "01", 0, 0},
      {"Alt-J", kScanJ, true, kGoesOn, "", 1, 0},
      {"Alt-C", kScanC, true, kGoesOn, "", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig rig;
    rig.Open();
    rig.door.Settings().sysop_exit_keys = c.exit_keys;
    rig.machine.PushAltKey(c.scan);
    // Ends a chat the key may start (keys typed before a chat are dropped).
    rig.machine.PushKey({27, 1}, false, rig.machine.ElapsedTicks() + 1);
    EXPECT_EQ(CallEndOf([&] { rig.door.PollSysopKeys(); }), c.ends);
    EXPECT_EQ(rig.line.dtr_log, c.dtr);
    EXPECT_EQ(rig.machine.shell_runs, c.shells);
    const std::string sent = rig.line.TakeSent();
    EXPECT_EQ(Count(sent, "Sysop Chat Mode Entered..."), static_cast<size_t>(c.chats));
    EXPECT_EQ(rig.door.SysopChatOrShellKeyUsed(), c.shells + c.chats > 0 ? 1 : 0);
    EXPECT_EQ(rig.machine.PendingKeys(), c.chats == 1 ? 0u : 1u) << "the ESC is still queued";
  }
}

TEST(MonitorHotKeys, AltCDuringAChatStartsNoSecondChat) {
  DoorRig rig;
  rig.Open();
  rig.machine.PushAltKey(kScanC);
  rig.machine.PushAltKey(kScanC, rig.machine.ElapsedTicks() + 1);
  rig.machine.PushKey({27, 1}, false, rig.machine.ElapsedTicks() + 2);
  rig.door.PollSysopKeys();
  EXPECT_EQ(Count(rig.line.TakeSent(), "Sysop Chat Mode Entered..."), 1u);
  EXPECT_EQ(rig.machine.PendingKeys(), 0u) << "the second Alt-C was taken and dropped";
  EXPECT_FALSE(rig.door.InChat());
}

TEST_F(MonitorTest, OnlyKeysTypedWithAltHeldAreHotKeys) {
  Open();
  machine.PushKey({'a', 30}, /*alt=*/true);
  door.PollSysopKeys();
  EXPECT_EQ(machine.PendingKeys(), 0u) << "a plain key typed with Alt is dropped";

  machine.PushKey({0, kScanX}, /*alt=*/false);
  door.PollSysopKeys();
  EXPECT_EQ(machine.PendingKeys(), 1u) << "Alt released: an ordinary extended key";
  EXPECT_EQ(door.PollKey(), std::string({'\0', static_cast<char>(kScanX)}));

  size_t pending_in_shell = 0;
  machine.on_shell = [&] {
    machine.PushAltKey(kScanX);
    door.PollSysopKeys();
    pending_in_shell = machine.PendingKeys();
  };
  door.SysopShell();
  EXPECT_EQ(pending_in_shell, 1u) << "no hot keys while the shell runs";
}

TEST(MonitorExit, DoorExitPerRoute) {
  using Env = FakeMachine::Environment;
  struct Case {
    const char* name;
    const char* port;
    const char* graphics;
    Env environment;
    std::string sent;
    int closes;
    bool desqview_request;
  };
  const std::vector<Case> cases = {
      {"remote ANSI", "1", "1", Env::kDos, "\x1b[0m", 1, false},
      {"remote AVATAR", "1", "2", Env::kDos, "\x1b[0m", 1, false},
      {"remote ASCII", "1", "0", Env::kDos, "", 1, false},
      {"local", "0", "1", Env::kDos, "", 0, false},
      {"desqview window", "1", "1", Env::kDesqview, "\x1b[0m", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig rig;
    rig.machine.environment = c.environment;
    TestCall call;
    call.port = c.port;
    call.graphics = c.graphics;
    rig.Open(call);
    rig.door.Print("Some text");
    rig.line.TakeSent();
    rig.machine.interrupts.clear();
    const int refreshes = rig.machine.refreshes;
    EXPECT_TRUE(EndsCall([&] { rig.door.Exit(); }));
    EXPECT_EQ(rig.line.TakeSent(), c.sent);
    EXPECT_EQ(rig.line.close_calls, c.closes);
    EXPECT_EQ(rig.line.dtr_log, "") << "leaving never drops the line";
    EXPECT_GT(rig.machine.refreshes, refreshes);
    const bool local = std::string(c.port) == "0";
    EXPECT_EQ(rig.machine.Video().RowTextTrimmed(1), local ? "" : "Some text");
    EXPECT_EQ(rig.machine.Video().RowTextTrimmed(25),
              local ? "" : std::string(28, ' ') + "  Returning to BBS...");
    const bool request = !rig.machine.interrupts.empty() &&
                         rig.machine.interrupts.back().first == 0x21 &&
                         rig.machine.interrupts.back().second.ax == 0x2B05 &&
                         rig.machine.interrupts.back().second.cx == 0x4445 &&
                         rig.machine.interrupts.back().second.dx == 0x5351;
    EXPECT_EQ(request, c.desqview_request);
  }
}

TEST_F(MonitorTest, PausedClockKeepsTheMinutesAndStillEnforcesTheLimit) {
  Open();
  machine.WaitTicks(125 * kTicksPerKitSecond);
  const int16_t before = door.MinutesLeft();
  EXPECT_EQ(before, 178);
  door.PauseClock();
  EXPECT_EQ(door.Clock().saved_minutes, before);
  EXPECT_EQ(door.ClockRunning(), 0);
  door.CallMonitor();
  EXPECT_EQ(TimeField(), " Paused  ");
  machine.WaitTicks(20 * 60 * kTicksPerKitSecond);
  door.ResumeClock();
  EXPECT_EQ(door.ClockRunning(), 1);
  EXPECT_EQ(door.MinutesLeft(), before);
  machine.WaitTicks(59 * kTicksPerKitSecond);
  EXPECT_EQ(door.MinutesLeft(), before) << "a whole minute is left to count down";

  door.SetMinutesLeft(1);
  door.PauseClock();
  machine.WaitTicks(61 * kTicksPerKitSecond);
  EXPECT_TRUE(EndsCall([&] { door.Print(""); }));
}

}  // namespace
}  // namespace graffito
