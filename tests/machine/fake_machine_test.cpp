// The fake machine's virtual clock and scripted keyboard.
#include "machine/fake_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "machine/machine_waits.h"

namespace graffito {
namespace {

TEST(FakeMachine, ClockMovesOnlyWhenTheDoorWaitsAndWrapsAtMidnight) {
  FakeMachine m;
  m.SetTimeOfDay(86399.8);
  const uint32_t before = m.ReadTicks();
  EXPECT_EQ(m.ReadTicks(), before);
  m.WaitTicks(-5);
  EXPECT_EQ(m.ElapsedTicks(), 5u);
  EXPECT_LT(m.ReadTicks(), before);  // wrapped past midnight
  EXPECT_EQ(m.ReadTicks(), (before + 5) % kTicksPerDay);
  TickDeadline next_tick(m, m.ReadTicks(), 1);
  WaitSource* tick[] = {&next_tick};
  m.WaitForInput(tick);
  EXPECT_EQ(m.ElapsedTicks(), 6u);
}

TEST(FakeMachine, KeysArriveAtTheirTickAndAltShowsInTheShiftFlags) {
  FakeMachine m;
  m.PushAltKey(45, 3);
  EXPECT_FALSE(m.KeyAvailable());
  EXPECT_EQ(m.ShiftFlags(), 0);
  m.WaitTicks(3);
  EXPECT_TRUE(m.KeyAvailable());
  EXPECT_EQ(m.ShiftFlags(), kShiftAlt);
  EXPECT_EQ(m.TakeKey(), (BiosKey{0, 45}));
  EXPECT_FALSE(m.TakeKey().has_value());
}

// A wait jumps to its limit in virtual time unless something ends it first:
// a key coming due, the wired line, a readable descriptor it watches.
TEST(FakeMachine, AWaitEndsAtItsLimitOrAtTheFirstTickSomethingArrives) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  DescriptorWait watched(fds[0]);
  struct Case {
    const char* name;
    int key_at;     // tick a key comes due (0: none)
    int line_at;    // tick the wired line has input (0: none)
    int pipe_at;    // tick a byte is written to the watched pipe (0: none)
    bool wired;     // the line is wired to the wait
    uint64_t ends;  // tick the wait ends
  };
  for (const Case& c : {Case{"limit", 0, 0, 0, true, 50}, Case{"key", 7, 0, 0, true, 7},
                        Case{"line", 0, 9, 0, true, 9}, Case{"descriptor", 0, 0, 11, true, 11},
                        Case{"line not wired", 0, 0, 0, false, 1}}) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    bool line_input = false;
    if (c.wired) m.input_arrived = [&] { return line_input; };
    if (c.key_at != 0) m.PushKeys("k", static_cast<uint64_t>(c.key_at));
    m.on_tick = [&](uint64_t t) {
      if (static_cast<int>(t) == c.line_at) line_input = true;
      if (static_cast<int>(t) == c.pipe_at) {
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
      }
    };
    TickDeadline limit(m, m.ReadTicks(), 50);
    WaitSource* sources[] = {&limit, &watched};
    m.WaitForInput(sources);
    EXPECT_EQ(m.ElapsedTicks(), c.ends);
    char drain;
    if (c.pipe_at != 0) {
      ASSERT_EQ(::read(fds[0], &drain, 1), 1);
    }
  }
  // The limit counts from the reading given, not from the call.
  FakeMachine m;
  m.input_arrived = [] { return false; };
  const uint32_t from = m.ReadTicks();
  m.WaitTicks(5);
  TickDeadline limit(m, from, 8);
  WaitSource* sources[] = {&limit, &watched};
  m.WaitForInput(sources);
  EXPECT_EQ(m.ElapsedTicks(), 8u);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(FakeMachine, PretendsToBeTheEnvironmentItIsToldTo) {
  FakeMachine m;
  m.environment = FakeMachine::Environment::kWindows;
  EXPECT_NE(m.CallInterrupt(0x2F, Registers{.ax = 0x1600}).al(), 0);
  m.environment = FakeMachine::Environment::kDos;
  EXPECT_EQ(m.CallInterrupt(0x2F, Registers{.ax = 0x1600}).al(), 0);
  m.environment = FakeMachine::Environment::kOs2;
  EXPECT_EQ(m.CallInterrupt(0x21, Registers{.ax = 0x3001}).al(), 20);
  m.environment = FakeMachine::Environment::kDesqview;
  EXPECT_NE(m.CallInterrupt(0x15, Registers{.ax = 0x1022}).bx, 0);
  EXPECT_EQ(m.CallInterrupt(0x21, Registers{.ax = 0x2B01, .cx = 0x4445, .dx = 0x5351}).bx, 0x0200);
}

}  // namespace
}  // namespace graffito
