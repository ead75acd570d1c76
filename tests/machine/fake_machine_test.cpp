// The fake machine's virtual clock and scripted keyboard.
#include "machine/fake_machine.h"

#include <gtest/gtest.h>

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
  m.ReleaseTimeSlice(-1);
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
