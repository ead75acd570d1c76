// The wait for another node's data-file lock during a call, on the fake
// machine's virtual clock: ten seconds without the lock give the failure
// screen, the caller's hang-up and the sysop's keys end the wait at once, a
// release is noticed at once, typed keys are dropped, a restless line does
// not spin it, and a queue of nodes that moves is waited for.
#include "wall/lock_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "doorkit/door_internal.h"
#include "machine/machine_waits.h"
#include "wall_fixture.h"

namespace graffito::wall {
namespace {

// The door's own lock wait, on the fake machine's virtual clock, watched:
// when it first blocked, when its last block ended and how often it blocked.
class WatchedDoorLockWait : public DoorLockWait {
 public:
  using DoorLockWait::DoorLockWait;
  void Block(WaitSource& lock) override {
    if (first_ms < 0) first_ms = NowMicros() / 1000;
    ++blocks;
    DoorLockWait::Block(lock);
    last_ms = NowMicros() / 1000;
  }
  int64_t first_ms = -1;
  int64_t last_ms = -1;
  int blocks = 0;
};

// Another node writing WALL.DAT the whole time.
class WallLockedElsewhere : public WallFlow {
 protected:
  WallLockedElsewhere() {
    WriteConfig(TestConfig());
    WriteFile("WALL.DAT", {" 1 ", "Ann", "Hi"});
    lock_fd_ = ::open(LockPath().c_str(), O_RDWR | O_CREAT, 0666);
    EXPECT_EQ(::flock(lock_fd_, LOCK_EX), 0);
  }
  ~WallLockedElsewhere() override { ::close(lock_fd_); }
  std::filesystem::path LockPath() const { return dir.path() / ".WALL.DAT.lock"; }
  // The other node lets go of the lock.
  void Release() {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }

 private:
  int lock_fd_ = -1;
};

TEST_F(WallLockedElsewhere, TenSecondsWithoutTheLockShowTheFailureScreen) {
  WatchedDoorLockWait wait(rig.door);
  lock_wait = &wait;
  bool screen_waited = false;
  rig.machine.on_tick = [&](uint64_t) {
    if (screen_waited || rig.machine.Video().RowTextTrimmed(rig.machine.Video().CursorRow0() + 1) !=
                             "Press any Key to Return to the BBS.") {
      return;
    }
    screen_waited = true;
    Type(" ");
  };
  Open("1");
  // Keys typed during the wait are dropped: none may answer the failure
  // screen before the caller has seen it.
  Type("Vxyz");
  const std::string sent = RunCall();
  // Ten seconds of the machine's clock, to the tick.
  EXPECT_GE(wait.last_ms - wait.first_ms, files::kLockWaitMs);
  EXPECT_LT(wait.last_ms - wait.first_ms, files::kLockWaitMs + 60);
  // Blocked until the deadline, not woken tick by tick: once for the keys
  // typed, once for the rest.
  EXPECT_LE(wait.blocks, 3);
  EXPECT_NE(sent.find(FailureScreen(kDeviceError, kWallContext)), std::string::npos) << sent;
  EXPECT_TRUE(screen_waited);
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  EXPECT_EQ(FileBytes("WALL.DAT"), " 1 \r\nAnn\r\nHi\r\n");
}

TEST_F(WallLockedElsewhere, ACallerWhoHangsUpOrTheSysopsHotKeyEndsTheWaitAtOnce) {
  struct Case {
    const char* what;
    bool sysop_key;  // Alt-H at the console, else the caller hangs up
  };
  for (const Case c : {Case{"the caller hangs up", false}, Case{"the sysop's Alt-H", true}}) {
    SCOPED_TRACE(c.what);
    graffito::testing::DoorRig fresh;
    WatchedDoorLockWait wait(fresh.door);
    fresh.machine.on_tick = [&](uint64_t ticks) {
      if (wait.first_ms < 0 || fresh.machine.NowMicros() / 1000 < wait.first_ms + 2000) return;
      if (!c.sysop_key) {
        fresh.line.carrier = false;
      } else if (fresh.machine.PendingKeys() == 0) {
        fresh.machine.PushAltKey(35, ticks);
      }
    };
    OpenOn(fresh);
    fresh.line.PushInput("V");
    WallApp app(fresh.door, caller, dir.path(), log, &wait);
    EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
    const std::string sent = fresh.line.TakeSent();
    EXPECT_GE(wait.last_ms - wait.first_ms, 2000);
    EXPECT_LT(wait.last_ms - wait.first_ms, 2000 + 60);
    EXPECT_EQ(sent.find("Unknown Error"), std::string::npos) << sent;
    EXPECT_EQ(FileBytes("WALL.DAT"), " 1 \r\nAnn\r\nHi\r\n");
    EXPECT_FALSE(FileExists("Graffito.Log"));
  }
}

TEST_F(WallLockedElsewhere, TheReleaseNoticeEndsTheWaitAtOnce) {
  WatchedDoorLockWait wait(rig.door);
  lock_wait = &wait;
  rig.machine.on_tick = [&](uint64_t) {
    if (wait.first_ms >= 0 && rig.machine.NowMicros() / 1000 >= wait.first_ms + 3000) Release();
  };
  Open("1");
  Type("V");
  Type("N");  // no post
  const std::string sent = RunCall();
  EXPECT_LT(wait.last_ms - wait.first_ms, 3000 + 60) << "woken by the notice";
  EXPECT_EQ(sent.find("Unknown Error"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Do you want to Post a Message "), std::string::npos) << sent;
}

TEST_F(WallLockedElsewhere, AHeldFirstByteOfATypedCharacterIsDroppedWithTheOtherKeys) {
  WatchedDoorLockWait wait(rig.door);
  lock_wait = &wait;
  int64_t screen_ms = -1;
  rig.machine.on_tick = [&](uint64_t) {
    const int64_t now_ms = rig.machine.NowMicros() / 1000;
    if (screen_ms < 0 && rig.line.Sent().find("Press any Key to Return") != std::string::npos) {
      screen_ms = now_ms;
    }
    // The caller answers the failure screen a second after it is shown.
    if (screen_ms >= 0 && now_ms == screen_ms + 1000) Type(" ");
  };
  rig.line.decodes_typing = true;
  Open("1");
  // The first byte of a two-byte character, whose rest never comes: the
  // line holds it back, then lets it through as a key of its own.
  Type("V\xC3");
  const std::string sent = RunCall();
  ASSERT_GE(screen_ms, 0) << sent;
  EXPECT_GE(rig.machine.NowMicros() / 1000, screen_ms + 1000) << "answered before it was seen";
}

// A line whose descriptor keeps waking every wait without giving anything
// to read, as a hung-up line does while its carrier is not watched.
class RestlessLine final : public FakeSerialPort {
 public:
  RestlessLine() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::close(fds[1]);  // the read end reports the hang-up from now on
    fd_ = fds[0];
  }
  ~RestlessLine() override { ::close(fd_); }
  int PollDescriptor() const override { return fd_; }

 private:
  int fd_ = -1;
};

TEST_F(WallLockedElsewhere, ALineThatKeepsWakingTheWaitDoesNotTurnItIntoASpin) {
  FakeMachine machine;
  RestlessLine line;
  Door door{machine, line};
  machine.input_arrived = [&] { return line.InputOrHangUp(); };
  // Counts the wait's wake-ups against the machine's ticks; a wait that
  // spins without time passing is let go after many, so it fails instead of
  // running forever.
  class CountedWait final : public WatchedDoorLockWait {
   public:
    CountedWait(Door& door_in, FakeMachine& pc, std::function<void()> release)
        : WatchedDoorLockWait(door_in), pc_(pc), release_(std::move(release)) {}
    void Block(WaitSource& lock) override {
      if (first_tick == 0) first_tick = pc_.ElapsedTicks();
      if (blocks == 100000) release_();
      WatchedDoorLockWait::Block(lock);
      last_tick = pc_.ElapsedTicks();
    }
    uint64_t first_tick = 0;
    uint64_t last_tick = 0;

   private:
    FakeMachine& pc_;
    std::function<void()> release_;
  } wait(door, machine, [this] { Release(); });
  machine.on_tick = [&](uint64_t) {
    if (line.Sent().find("Press any Key to Return") != std::string::npos && !line.InputOrHangUp()) {
      line.PushInput(" ");
    }
  };
  graffito::testing::TestCall call;
  call.user = caller.caller_name;
  call.identity = WallIdentity();
  DoorConfig config = graffito::testing::DefaultDoorConfig(call);
  config.settings.watch_carrier = false;
  door.Open(config);
  line.PushInput("V");
  WallApp app(door, caller, dir.path(), log, &wait);
  EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
  // The whole ten seconds waited, in wake-ups the line's guard allows per tick.
  EXPECT_GE(wait.last_ms - wait.first_ms, files::kLockWaitMs);
  EXPECT_LE(wait.blocks,
            static_cast<int>(wait.last_tick - wait.first_tick + 1) * LineWait::kMaxWakesPerTick);
  EXPECT_NE(line.Sent().find(FailureScreen(kDeviceError, kWallContext)), std::string::npos);
}

// Nodes queued for the lock, each holding it for `hold_ms` of the
// machine's clock before the next takes it, as a door's operation does
// (taken, told, released by closing the lock file).
class LockQueue {
 public:
  LockQueue(std::filesystem::path lock_path, int nodes, int64_t hold_ms)
      : path_(std::move(lock_path)), left_(nodes), hold_ms_(hold_ms) {}
  ~LockQueue() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Moves the queue on to the machine's clock reading `now_ms`.
  void At(int64_t now_ms) {
    if (fd_ >= 0 && now_ms < taken_ms_ + hold_ms_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (left_ == 0) return;
    --left_;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    files::TellLockTaken(fd_);
    taken_ms_ = now_ms;
  }
  bool Done() const { return left_ == 0 && fd_ < 0; }

 private:
  std::filesystem::path path_;
  int left_;
  int64_t hold_ms_;
  int fd_ = -1;
  int64_t taken_ms_ = 0;
};

TEST_F(WallLockedElsewhere, AQueueOfNodesThatMovesIsWaitedForPastTenSeconds) {
  struct Case {
    int nodes;
    int64_t hold_ms;
    bool posted;
  };
  const Case cases[] = {
      {8, 3000, true},                       // 24 s in all, the lock changing hands every 3 s
      {2, files::kLockWaitMs + 500, false},  // the first holder keeps it past the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nodes) + " nodes holding " + std::to_string(c.hold_ms) + " ms");
    WriteFile("WALL.DAT", {" 1 ", "Ann", "Hi"});
    graffito::testing::DoorRig fresh;
    WatchedDoorLockWait wait(fresh.door);
    LockQueue queue(LockPath(), c.nodes, c.hold_ms);
    bool answered = false;
    fresh.machine.on_tick = [&](uint64_t) {
      if (wait.first_ms >= 0) queue.At(fresh.machine.NowMicros() / 1000);
      // The caller answers what the door asks once it is asked: keys typed
      // during the wait are dropped.
      const std::string& sent = fresh.line.Sent();
      if (answered) return;
      if (sent.find("Do you want to Post a Message ") != std::string::npos) {
        fresh.line.PushInput("\rHello\r\r");
        answered = true;
      } else if (sent.find("Press any Key to Return") != std::string::npos) {
        fresh.line.PushInput(" ");
        answered = true;
      }
    };
    OpenOn(fresh);
    fresh.line.PushInput("V");
    Release();
    queue.At(0);
    WallApp app(fresh.door, caller, dir.path(), log, &wait);
    EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
    const std::string sent = fresh.line.TakeSent();
    EXPECT_TRUE(answered) << sent;
    EXPECT_EQ(FileBytes("WALL.DAT").find("Hello") != std::string::npos, c.posted) << sent;
    EXPECT_EQ(sent.find(FailureScreen(kDeviceError, kWallContext)) == std::string::npos, c.posted)
        << sent;
    if (c.posted) {
      EXPECT_GE(wait.last_ms - wait.first_ms, (c.nodes - 1) * c.hold_ms);
    } else {
      EXPECT_LT(wait.last_ms - wait.first_ms, files::kLockWaitMs + 60);
    }
  }
}

}  // namespace
}  // namespace graffito::wall
