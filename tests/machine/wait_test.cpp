// The one wait: the descriptors of a wait, the earliest deadline of its
// sources, the blocking call and the steady-clock waiter, on real pipes.
#include "machine/wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace graffito {
namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_.data()), 0); }
  ~Pipe() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int reader() const { return fds_[0]; }
  void Write() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }
  void CloseWriter() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  std::array<int, 2> fds_{-1, -1};
};

// A source with a deadline of its own and no descriptors, which has
// something once it is due.
class Deadline final : public WaitSource {
 public:
  explicit Deadline(int64_t at) : at_(at) {}
  void AddFds(WaitSet&) override {}
  int64_t NextDeadline(int64_t) override { return at_; }
  bool Serve(const WaitSet&, int64_t now) override { return now >= at_; }

 private:
  int64_t at_;
};

TEST(WaitSet, ALeftOutDescriptorHasNoSlotAndShowsNothing) {
  WaitSet set;
  EXPECT_EQ(set.Add(-1, POLLIN), WaitSet::kNone);
  EXPECT_TRUE(set.Empty());
  EXPECT_EQ(set.Seen(WaitSet::kNone), 0);
  Pipe p;
  EXPECT_EQ(set.Add(p.reader(), POLLIN), 0u);
  EXPECT_EQ(set.Fds().size(), 1u);
}

TEST(EarliestDeadline, TheSoonestOfTheSourcesAndNeverPastTheLimit) {
  const struct {
    std::vector<int64_t> deadlines;
    int64_t until;
    int64_t earliest;
  } cases[] = {
      {{}, 500, 500},
      {{300, 200, kNoDeadline}, 500, 200},
      {{kNoDeadline}, 500, 500},
      {{700}, 500, 500},
      {{100}, kNoDeadline, 100},
      {{50}, 500, 50},  // already due at now (100): still the moment itself
  };
  for (const auto& c : cases) {
    std::vector<Deadline> sources;
    for (int64_t d : c.deadlines) sources.emplace_back(d);
    std::vector<WaitSource*> pointers;
    for (Deadline& s : sources) pointers.push_back(&s);
    EXPECT_EQ(EarliestDeadline(pointers, 100, c.until), c.earliest) << c.until;
  }
}

TEST(BlockOnce, AReadyDescriptorEndsTheWaitAndIsServedWithWhatWasSeen) {
  Pipe ready, quiet;
  ready.Write();
  DescriptorWait on_ready(ready.reader());
  DescriptorWait on_quiet(quiet.reader());
  WaitSource* sources[] = {&on_quiet, &on_ready};
  WaitSet set;
  SteadyWaiter clock;
  // An hour away: only the ready descriptor can end this wait.
  const int64_t until = clock.NowMicros() + 3'600'000'000;
  EXPECT_TRUE(BlockOnce(sources, set, until, [&] { return clock.NowMicros(); }));
  EXPECT_TRUE(on_ready.Seen() & POLLIN);
  EXPECT_EQ(on_quiet.Seen(), 0);
}

TEST(BlockOnce, AMomentEndsTheWaitNoSoonerThanItIsDue) {
  Pipe quiet;
  DescriptorWait on_quiet(quiet.reader());
  SteadyWaiter clock;
  Deadline moment(clock.NowMicros() + 20'000);
  WaitSource* sources[] = {&on_quiet, &moment};
  WaitSet set;
  EXPECT_TRUE(BlockOnce(sources, set, kNoDeadline, [&] { return clock.NowMicros(); }));
  EXPECT_GE(clock.NowMicros(), moment.NextDeadline(0));
  EXPECT_EQ(on_quiet.Seen(), 0);
}

TEST(BlockOnce, ALimitWithNothingDueEndsTheWaitWithNothing) {
  Pipe quiet;
  DescriptorWait on_quiet(quiet.reader());
  WaitSource* sources[] = {&on_quiet};
  WaitSet set;
  SteadyWaiter clock;
  const int64_t until = clock.NowMicros() + 10'000;
  EXPECT_FALSE(BlockOnce(sources, set, until, [&] { return clock.NowMicros(); }));
  EXPECT_GE(clock.NowMicros(), until);
}

TEST(SteadyWaiter, WaitsUntilASourceHasSomethingOrTheLimit) {
  SteadyWaiter waiter;
  Pipe p;
  DescriptorWait on_pipe(p.reader());
  WaitSource* sources[] = {&on_pipe};
  // A limit already past: one look, no block.
  waiter.WaitUntil(sources, waiter.NowMicros() - 1);
  EXPECT_EQ(on_pipe.Seen(), 0);
  p.Write();
  waiter.WaitUntil(sources, kNoDeadline);
  EXPECT_TRUE(on_pipe.Seen() & POLLIN);
}

TEST(StateNow, ShowsInputAndAHangUpWithoutWaiting) {
  Pipe p;
  EXPECT_EQ(StateNow(p.reader(), POLLIN), 0);
  p.Write();
  EXPECT_TRUE(StateNow(p.reader(), POLLIN) & POLLIN);
  Pipe gone;
  gone.CloseWriter();
  EXPECT_TRUE(StateNow(gone.reader(), POLLIN) & POLLHUP);
  WaitSet set;
  set.Add(gone.reader(), POLLIN);
  EXPECT_TRUE(LookNow(set));
  EXPECT_TRUE(set.Seen(0) & POLLHUP);
}

}  // namespace
}  // namespace graffito
