// The lock wait as a source of a machine's one wait: another node's lock
// is waited for in the machine's time, the wait ends on the kernel's notice
// of its release, and a lock that never comes free is given up at the
// patience's end.
#include "files/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

#include "machine/fake_machine.h"
#include "support/failure_code.h"
#include "support/paths.h"

namespace graffito::files {
namespace {

using graffito::testing::TempDir;

TEST(WaiterLockWait, AnotherNodesLockIsWaitedForInTheMachinesTime) {
  struct Case {
    const char* what;
    int64_t released_after_ms;  // -1: never
    int64_t patience_ms;
    bool taken;
  };
  const Case cases[] = {
      {"released after 3 s", 3000, kLockWaitMs, true},
      {"held past the patience", -1, kLockWaitMs, false},
      {"no patience: no wait", -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto lock_file = dir.path() / ".WALL.DAT.lock";
    int other = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    FakeMachine machine;
    const int64_t start = machine.NowMicros();
    machine.on_tick = [&](uint64_t) {
      if (other >= 0 && c.released_after_ms >= 0 &&
          machine.NowMicros() - start >= c.released_after_ms * 1000) {
        ::close(other);  // the other node is done
        other = -1;
      }
    };
    WaiterLockWait wait(machine);
    std::unique_ptr<FileLock> lock;
    EXPECT_OK(FileLock::TryTake(lock_file, LockMode::kExclusive, &wait, &lock, c.patience_ms));
    const int64_t waited_ms = (machine.NowMicros() - start) / 1000;
    EXPECT_EQ(lock != nullptr, c.taken);
    if (c.taken) {
      // Taken on the release's notice (within a tick of it), not later.
      EXPECT_GE(waited_ms, c.released_after_ms);
      EXPECT_LT(waited_ms, c.released_after_ms + 60);
    } else {
      EXPECT_GE(waited_ms, c.patience_ms);
      EXPECT_LT(waited_ms, c.patience_ms + 60);
    }
    // The machine's wait blocked on the notice: a few wake-ups, no polling.
    EXPECT_LE(machine.wait_until_calls, 2);
    if (other >= 0) ::close(other);
  }
}

}  // namespace
}  // namespace graffito::files
