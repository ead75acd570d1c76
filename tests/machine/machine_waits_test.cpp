// The tick-clock wait sources: a moment some ticks from a reading, and the
// line's guard against a descriptor that wakes the wait without input.
#include "machine/machine_waits.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "machine/fake_machine.h"

namespace graffito {
namespace {

// One round of the wait on `line` alone, without blocking (`during` runs
// where the wait would block): whether the line took part, and whether
// serving it said it had something.
struct Round {
  bool watched;
  bool ready;
};

Round LookOnce(LineWait& line, void (*during)(int) = nullptr, int fd = -1) {
  WaitSet set;
  line.AddFds(set);
  if (during != nullptr) during(fd);
  const bool watched = !set.Empty();
  LookNow(set);
  return {watched, line.Serve(set, 0)};
}

TEST(LineWait, AHungUpLineIsLeftOutForTheRestOfTheTickButADrainedOneNever) {
  FakeMachine m;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineWait line(m);
  line.SetFd(fds[0]);

  // Input arriving during each wait and drained after it: watched every
  // time within one tick.
  for (int i = 0; i < 3 * LineWait::kMaxWakesPerTick; ++i) {
    const Round r = LookOnce(
        line, [](int w) { ASSERT_EQ(::write(w, "x", 1), 1); }, fds[1]);
    EXPECT_TRUE(r.watched && r.ready) << i;
    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
  }

  ::close(fds[1]);  // the read end now reports a hang-up forever
  // Its wakes count from the last drained one's.
  int watched = 0;
  Round r{};
  while (watched <= 2 * LineWait::kMaxWakesPerTick && (r = LookOnce(line)).watched) {
    EXPECT_TRUE(r.ready);
    ++watched;
  }
  EXPECT_GE(watched, LineWait::kMaxWakesPerTick - 1);
  EXPECT_LE(watched, LineWait::kMaxWakesPerTick);
  // Left out now, with the next tick as its moment.
  EXPECT_FALSE(r.ready);
  EXPECT_EQ(line.NextDeadline(m.NowMicros()), m.MicrosAtTicks(m.ReadTicks(), 1));
  // At the next tick it gets its chance again.
  m.AdvanceTicks(1);
  const Round again = LookOnce(line);
  EXPECT_TRUE(again.watched && again.ready);
  EXPECT_EQ(line.NextDeadline(m.NowMicros()), kNoDeadline);
  ::close(fds[0]);
}

TEST(TickDeadline, IsDueAtItsTickCountedFromTheReadingGiven) {
  FakeMachine m;
  const uint32_t from = m.ReadTicks();
  m.AdvanceTicks(2);
  TickDeadline moment(m, from, 5);
  WaitSet set;
  for (uint64_t tick = 2; tick <= 6; ++tick) {
    SCOPED_TRACE(tick);
    EXPECT_EQ(moment.Serve(set, m.NowMicros()), tick >= 5);
    m.AdvanceTicks(1);
  }
  // A moment already passed is due at once.
  moment.Set(from, 1);
  EXPECT_LE(moment.NextDeadline(m.NowMicros()), m.NowMicros());
}

}  // namespace
}  // namespace graffito
