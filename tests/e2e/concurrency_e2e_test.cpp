// Several door processes on one set of data files, as the nodes of a BBS
// run them: two posts stored at the same moment both land, and a door
// killed at any moment while posting leaves a whole wall behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include "e2e_support.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The example configuration with the author question switched off, so the
// Enter that ends the message stores it.
void ConfigWithoutAuthorQuestion(const std::filesystem::path& dir) {
  std::ofstream(dir / "Graffito.cfg", std::ios::binary)
      << " 0 \r\nSYSOP\r\nTWIN NODES\r\nNO\r\nYES\r\nNO\r\nNO\r\n 90 \r\n 9 , 14 , 7 , 12 ,>\r\n";
}

TEST(ConcurrencyEndToEnd, TwoNodesPostingAtTheSameMomentBothLand) {
  TempDir dir;
  CopyExamples(dir.path());
  ConfigWithoutAuthorQuestion(dir.path());
  std::vector<WallFileEntry> wall;
  std::vector<std::string> logged;
  // Each round both doors read the same wall before either stores: a store
  // that rewrote the wall as this door read it would drop the other post.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");
    // Each node has its own drop file, as BBS nodes do, and both run in
    // the door's directory.
    auto oa = SocketCall(GRAFFITO_BINARY, dir.path() / "a", 1, "Alice Node", 10);
    auto ob = SocketCall(GRAFFITO_BINARY, dir.path() / "b", 1, "Bob Node", 10);
    oa.work_dir = ob.work_dir = dir.path();
    DoorProcess a(oa);
    DoorProcess b(ob);
    const std::string ma = "Alice was here, round " + std::to_string(round);
    const std::string mb = "Bob was here, round " + std::to_string(round);
    TypeMessage(a, ma);
    TypeMessage(b, mb);
    if (HasFatalFailure()) return;
    a.Send("\r");
    b.Send("\r");
    AWAIT(a, "Returning to: ");
    AWAIT(b, "Returning to: ");
    EXPECT_EQ(a.WaitExit(10s), 0);
    EXPECT_EQ(b.WaitExit(10s), 0);

    const auto now = ReadWall(dir.path());
    ASSERT_EQ(now.size(), wall.size() + 2);
    EXPECT_TRUE(std::equal(wall.begin(), wall.end(), now.begin()));
    const std::vector<WallFileEntry> added(now.end() - 2, now.end());
    const WallFileEntry ea{"Alice Node", ma}, eb{"Bob Node", mb};
    EXPECT_TRUE((added == std::vector{ea, eb}) || (added == std::vector{eb, ea}));
    wall = now;

    logged.push_back(ma);
    logged.push_back(mb);
    std::vector<std::string> in_log;
    for (const auto& r : ReadLog(dir.path())) in_log.push_back(r.message);
    std::sort(in_log.begin(), in_log.end());
    auto want = logged;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(in_log, want);
  }
}

// Blocks until WALL.DAT is replaced in `dir` (the rename that ends a
// rewrite), or the timeout passes; true when it was.
bool WaitForWallReplaced(int inotify_fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{inotify_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    alignas(inotify_event) char buf[4096];
    const ssize_t n = ::read(inotify_fd, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->len > 0 && std::string(e->name) == "WALL.DAT") return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

TEST(ConcurrencyEndToEnd, DoorKilledAtRandomMomentsWhilePostingLeavesAWholeWall) {
  TempDir dir;
  CopyExamples(dir.path());
  // An ASCII caller: plain questions, so a post is a few keys.
  const auto options = SocketCall(GRAFFITO_BINARY, dir.path(), 0, "Killed Caller", 10);
  struct Watch {
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ~Watch() { ::close(fd); }
  } watcher;
  const int watch = watcher.fd;
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_TO), 0);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kCalibrationRounds = 3;
  constexpr int kRounds = 60;
  // Times from the last key to the new wall in the unkilled rounds; kills
  // are spread over twice their median.
  std::vector<Clock::duration> store_times;
  Clock::duration store_time{};
  int kept_old = 0, stored_new = 0, killed_mid_write = 0;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto old_wall = ReadWall(dir.path());
    if (HasFailure()) return;
    // A full wall loses its oldest entry on disk when shown, before the post.
    auto base = old_wall;
    if (base.size() > 9) base.erase(base.begin());
    const std::string message = "post number " + std::to_string(round);

    DoorProcess door(options);
    AWAIT(door, "Do you Want to Post a Message (Y/n): ");
    door.Send("y" + message + "\r");
    AWAIT(door, "Show Who Wrote it (Y/n)");
    EXPECT_EQ(ReadWall(dir.path()), base);
    char drained[4096];
    while (::read(watch, drained, sizeof drained) > 0) {
    }
    const auto sent = Clock::now();
    door.Send("y");

    if (round < kCalibrationRounds) {
      // Unkilled rounds measure how long the store takes from the key on.
      ASSERT_TRUE(WaitForWallReplaced(watch, 10s));
      store_times.push_back(Clock::now() - sent);
      std::sort(store_times.begin(), store_times.end());
      store_time = store_times[store_times.size() / 2];
      EXPECT_EQ(door.WaitExit(10s), 0);
    } else {
      // Kill anywhere from the key to well past the rename.
      std::uniform_int_distribution<long> pick(
          0, std::chrono::duration_cast<std::chrono::microseconds>(store_time).count() * 2);
      std::this_thread::sleep_until(sent + std::chrono::microseconds(pick(random)));
      door.Kill(SIGKILL);
      door.WaitExit(10s);
      // A temporary file left behind means the kill fell inside a rewrite.
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".tmp") {
          ++killed_mid_write;
          break;
        }
    }

    auto with_post = base;
    with_post.push_back({"Killed Caller", message});
    const auto now = ReadWall(dir.path());
    if (now == base) {
      ++kept_old;
    } else {
      EXPECT_EQ(now, with_post) << "neither the old wall nor the new one";
      ++stored_new;
    }
    // The log, when there is one, holds whole records only.
    if (std::filesystem::exists(dir.path() / "Graffito.Log")) ReadLog(dir.path());
    if (HasFailure()) return;
  }
  RecordProperty("kept_old", kept_old);
  RecordProperty("stored_new", stored_new);
  RecordProperty("killed_mid_write", killed_mid_write);
  RecordProperty("store_us",
                 std::chrono::duration_cast<std::chrono::microseconds>(store_time).count());
  // Kills fell both before and after the store, so both outcomes were seen.
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(stored_new, kCalibrationRounds);
}

}  // namespace
}  // namespace graffito::testing
