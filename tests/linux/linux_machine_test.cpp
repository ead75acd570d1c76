// The Linux machine without a terminal: the tick arithmetic (anchor,
// midnight wrap, tick boundaries) on an injected clock, the real clock's
// waits and time-slice releases, the interrupt answers, files, and what a
// headless machine does with keys, the shell and reports.
#include "linux/linux_machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "machine/machine_waits.h"
#include "support/paths.h"
#include "watch/watch_protocol.h"

namespace graffito {
namespace {

constexpr int64_t kSecond = 1'000'000;

// Ticks at a time of day by the PC's definition (valid for values of a few
// days, which is all the tests use).
uint64_t PcTicks(int64_t time_of_day_us) {
  return static_cast<uint64_t>(time_of_day_us * 1193182 / (int64_t{65536} * kSecond));
}

uint32_t TicksBetween(uint32_t before, uint32_t after) {
  return (after + kTicksPerDay - before) % kTicksPerDay;
}

TEST(TickClock, CountsFromTheLocalTimeOfDayAtTheAnchor) {
  const int64_t anchor = 987'654'321;  // any steady clock reading
  const TickClock clock(12 * 3600 * kSecond, anchor);
  EXPECT_EQ(clock.Ticks(anchor), PcTicks(12 * 3600 * kSecond));
  EXPECT_EQ(clock.Ticks(anchor + 10 * kSecond), PcTicks((12 * 3600 + 10) * kSecond));
  // A reading from before the anchor does not run the clock backwards.
  EXPECT_EQ(clock.Ticks(anchor - 5 * kSecond), clock.Ticks(anchor));
}

TEST(TickClock, WrapsAtMidnightAndKeepsCountingAcrossIt) {
  const int64_t anchor = 42 * kSecond;
  const TickClock clock(86399 * kSecond + 500'000, anchor);  // 23:59:59.5
  const uint32_t before = clock.Ticks(anchor);
  EXPECT_GT(before, kTicksPerDay - 20);
  const uint32_t after = clock.Ticks(anchor + 2 * kSecond);
  EXPECT_LT(after, 40u);
  EXPECT_EQ(TicksBetween(before, after),
            clock.TotalTicks(anchor + 2 * kSecond) - clock.TotalTicks(anchor));
  EXPECT_EQ(clock.TotalTicks(anchor + 2 * kSecond), PcTicks(86401 * kSecond + 500'000));
  // A whole day later the count is back where it was, give or take the
  // 1,573,040-tick day being a little shorter than 24 hours.
  const uint32_t next_day = clock.Ticks(anchor + 86400 * kSecond);
  EXPECT_LE(TicksBetween(before, next_day), 3u);
}

TEST(TickClock, TickBoundariesAreExact) {
  const int64_t anchor = 7 * kSecond;
  const TickClock clock(3 * kSecond + 123, anchor);
  const uint64_t first = clock.TotalTicks(anchor);
  for (uint64_t t = first + 1; t < first + 400; ++t) {
    const int64_t at = clock.SteadyAtTotal(t);
    ASSERT_EQ(clock.TotalTicks(at), t);
    ASSERT_EQ(clock.TotalTicks(at - 1), t - 1);
  }
  // Far from the anchor (three days on) the boundaries still hold.
  const uint64_t later = clock.TotalTicks(anchor + 3 * 86400 * kSecond);
  const int64_t at = clock.SteadyAtTotal(later + 1);
  EXPECT_EQ(clock.TotalTicks(at), later + 1);
  EXPECT_EQ(clock.TotalTicks(at - 1), later);
}

class HeadlessMachine : public ::testing::Test {
 protected:
  LinuxMachine machine{LinuxMachine::Options{}};
};

TEST_F(HeadlessMachine, TicksFollowTheLocalTimeOfDay) {
  const uint32_t expected = static_cast<uint32_t>(PcTicks(LocalTimeOfDayMicros()) % kTicksPerDay);
  const uint32_t got = machine.ReadTicks();
  EXPECT_LE(std::min(TicksBetween(expected, got), TicksBetween(got, expected)), 2u);
}

TEST_F(HeadlessMachine, WaitTicksWaitsForThatManyTicks) {
  machine.WaitTicks(1);  // start just after a tick boundary
  uint32_t before = machine.ReadTicks();
  machine.WaitTicks(3);
  uint32_t moved = TicksBetween(before, machine.ReadTicks());
  EXPECT_GE(moved, 3u);
  EXPECT_LE(moved, 4u);

  before = machine.ReadTicks();
  machine.WaitTicks(-2);  // the magnitude counts
  moved = TicksBetween(before, machine.ReadTicks());
  EXPECT_GE(moved, 2u);
  EXPECT_LE(moved, 3u);
}

TEST_F(HeadlessMachine, AWaitForTheNextTickWithNothingToReadBlocksUntilThen) {
  machine.WaitTicks(1);
  const uint32_t before = machine.ReadTicks();
  TickDeadline next_tick(machine, before, 1);
  WaitSource* tick[] = {&next_tick};
  machine.WaitForInput(tick);
  const uint32_t moved = TicksBetween(before, machine.ReadTicks());
  EXPECT_GE(moved, 1u);
  EXPECT_LE(moved, 2u);
}

TEST_F(HeadlessMachine, AWaitLastsItsTicksFromTheReadingGivenAndEndsOnInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  DescriptorWait watched(fds[0]);
  // A wait on the descriptor until a moment `ticks` from the reading `from`.
  auto wait = [&](uint32_t from, uint32_t ticks) {
    TickDeadline limit(machine, from, ticks);
    WaitSource* sources[] = {&limit, &watched};
    machine.WaitForInput(sources);
  };
  machine.WaitTicks(1);
  const uint32_t from = machine.ReadTicks();
  wait(from, 4);
  uint32_t moved = TicksBetween(from, machine.ReadTicks());
  EXPECT_GE(moved, 4u);
  EXPECT_LE(moved, 5u);
  // Counted from an old reading, the limit has already passed.
  const uint32_t now = machine.ReadTicks();
  wait(from, 2);
  EXPECT_EQ(TicksBetween(now, machine.ReadTicks()), 0u);
  // A byte on any watched descriptor ends a long wait.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(::write(fds[1], "x", 1), 1);
  });
  const uint32_t before = machine.ReadTicks();
  wait(before, 200);
  moved = TicksBetween(before, machine.ReadTicks());
  writer.join();
  EXPECT_GE(moved, 1u);
  EXPECT_LE(moved, 3u);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(HeadlessMachine, ReleaseReturnsForWaitingLineInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  machine.WaitTicks(1);
  const uint32_t before = machine.ReadTicks();
  // Were it waiting for the tick, five waits would take five ticks.
  DescriptorWait line(fds[0]);
  for (int i = 0; i < 5; ++i) {
    TickDeadline next_tick(machine, machine.ReadTicks(), 1);
    WaitSource* sources[] = {&next_tick, &line};
    machine.WaitForInput(sources);
  }
  EXPECT_LT(TicksBetween(before, machine.ReadTicks()), 3u);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(HeadlessMachine, HungUpLineDoesNotTurnReleasesIntoASpin) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);  // the read end now reports a hang-up forever
  machine.WaitTicks(1);
  const uint32_t before = machine.ReadTicks();
  LineWait line(machine);
  line.SetFd(fds[0]);
  for (int i = 0; i < 40; ++i) {
    TickDeadline next_tick(machine, machine.ReadTicks(), 1);
    WaitSource* sources[] = {&next_tick, &line};
    machine.WaitForInput(sources);
  }
  EXPECT_GE(TicksBetween(before, machine.ReadTicks()), 2u);
  ::close(fds[0]);
}

// Without a terminal reports are the event log's: standard error may be the
// caller's line.
TEST_F(HeadlessMachine, HasNoKeysNoShellAndLeavesReportsToTheEventLog) {
  EXPECT_FALSE(machine.HasConsole());
  EXPECT_FALSE(machine.KeyAvailable());
  EXPECT_FALSE(machine.TakeKey().has_value());
  EXPECT_EQ(machine.ShiftFlags(), 0);
  machine.Refresh();
  CallEndWatch never({}, {});
  EXPECT_EQ(machine.RunCommandInterpreter(never), LinuxMachine::kErrorNoConsole);
  ::testing::internal::CaptureStderr();
  machine.ReportLocal("ERROR: X not found");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Keys a watcher types faster than the door takes them are held up to a
// keyboard buffer's worth, the rest dropped, however long the door waits.
TEST_F(HeadlessMachine, WatcherKeysAreHeldUpToTheBufferAndTheRestDropped) {
  testing::TempDir dir;
  const Status watch = machine.StartWatchSocket(dir.path(), 1);
  ASSERT_TRUE(watch.ok()) << watch.reason();
  const int fd = watch::ConnectWatchSocket(dir.path() / ".graffito-nodes" / "1", 5000);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string hello =
      watch::Encode(watch::Type::kHello, watch::HelloPayload(watch::kVersion, watch::Mode::kKeys));
  ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(hello.size()));
  // Five frames of 60 keys, one a wait: 300 keys while the door takes none.
  const std::string frame = watch::Encode(
      watch::Type::kKeys, watch::KeysPayload(std::vector<ConsoleKey>(60, {{'k', 0x25}, false})));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    machine.WaitTicks(1);
  }
  size_t taken = 0;
  while (machine.TakeKey()) ++taken;
  EXPECT_EQ(taken, watch::WatchServer::kMaxKeys);
  ::close(fd);
}

TEST(LinuxMachine, ConsoleNeedsTerminalsOnBothDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LinuxMachine machine(LinuxMachine::Options{
      .allow_console = true, .console_in_fd = fds[0], .console_out_fd = fds[1]});
  EXPECT_FALSE(machine.HasConsole());
  machine.Refresh();
  EXPECT_FALSE(machine.KeyAvailable());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(HeadlessMachine, AnswersAsPlainDosOnAColourVga) {
  // No Windows: AL stays 0.
  EXPECT_EQ(machine.CallInterrupt(0x2F, Registers{.ax = 0x1600}).al(), 0);
  // No DESQview: BX 0 to the 15h probe, an invalid date to its 21h request.
  EXPECT_EQ(machine.CallInterrupt(0x15, Registers{.ax = 0x1022, .bx = 0}).bx, 0);
  EXPECT_EQ(machine.CallInterrupt(0x21, Registers{.ax = 0x2B01, .cx = 0x4445, .dx = 0x5351}).al(),
            0xFF);
  // A DOS version that is not OS/2's 10 or 20.
  const uint8_t major = machine.CallInterrupt(0x21, Registers{.ax = 0x3001}).al();
  EXPECT_EQ(major, 7);
  // Release calls change nothing.
  const Registers idle{.ax = 0x0703, .bx = 3};
  for (uint8_t number : {uint8_t{0x28}, uint8_t{0x38}}) {
    const Registers out = machine.CallInterrupt(number, idle);
    EXPECT_EQ(out.ax, idle.ax);
    EXPECT_EQ(out.bx, idle.bx);
  }
  EXPECT_EQ(machine.CallInterrupt(0x2F, Registers{.ax = 0x1680}).ax, 0x1680);

  EXPECT_EQ(machine.QueryDisplayCombination().al, 0x1A);
  EXPECT_EQ(machine.QueryDisplayCombination().bl, 0x08);
  EXPECT_EQ(machine.QueryEgaInformation().bh, 0);
  EXPECT_NE(machine.QueryEgaInformation().bl, 0x10);
  EXPECT_EQ(machine.CrtControllerPortLow(), 0xD4);
  EXPECT_EQ(machine.VideoSegment(), 0xB800);
  machine.SetVideoSegment(0xB000);
  EXPECT_EQ(machine.VideoSegment(), 0xB000);
}

TEST_F(HeadlessMachine, FindFirstFileFindsOnlyRegularFiles) {
  testing::TempDir dir;
  const auto file = dir.Write("DOOR.SYS", "x");
  std::filesystem::create_directory(dir.path() / "SUB");
  std::filesystem::create_symlink(file, dir.path() / "link.sys");
  EXPECT_TRUE(machine.FindFirstFile(file.string()));
  EXPECT_TRUE(machine.FindFirstFile((dir.path() / "link.sys").string()));
  EXPECT_FALSE(machine.FindFirstFile((dir.path() / "SUB").string()));
  EXPECT_FALSE(machine.FindFirstFile((dir.path() / "door.sys").string()));  // names are exact
  EXPECT_FALSE(machine.FindFirstFile(""));
  EXPECT_FALSE(machine.FindFirstFile((dir.path() / "DOOR.SYS" / "x").string()));
}

}  // namespace
}  // namespace graffito
