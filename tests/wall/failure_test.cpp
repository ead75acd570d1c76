// The failure handler in each error_context: missing files created and the
// operation repeated, the configuration-missing screen, the failure screen
// for everything else, failed writes that keep the old files, and failures
// the door kit reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "doorkit/door_internal.h"
#include "machine/machine_waits.h"
#include "support/faulty_file_calls.h"
#include "support/file_size_limit.h"
#include "support/recording_event_log.h"
#include "wall/lock_wait.h"
#include "wall_fixture.h"

namespace graffito::wall {
namespace {

using graffito::testing::FileSizeLimit;

using Entry = RecordingEventLog::Entry;

// The event log's line for a failure screen.
Entry FailureLogged(const std::string& shown, int code, int context, const std::string& detail) {
  return {LogEvent::kFailureScreen, shown + ": internal error " + std::to_string(code) +
                                        ", program error " + std::to_string(context) + ": " +
                                        detail};
}

std::string FailureScreen(int code, int context) {
  return "Unknown Error, The Internal Error Was: " + std::string(code < 0 ? "" : " ") +
         std::to_string(code) +
         "\r\n               The Program Error Was:  " + std::to_string(context) + "\r\n\r\n";
}

TEST_F(WallFlow, MissingConfigEndsTheCallBeforeAnyMenu) {
  Open("1");
  Type("x");
  const std::string sent = RunCall();
  // Light red, an empty line, then white.
  EXPECT_NE(sent.find("\x1b[1m\x1b[31mGraffito.cfg Not Found or Bad Format\r\n\x1b[37m\r\n"
                      "Press Any Key to Return to the BBS"),
            std::string::npos)
      << sent;
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  EXPECT_EQ(sent.find("Graffito v4.6"), std::string::npos);
  EXPECT_EQ(rig.line.CharsWaiting(), 0);  // the key was taken
  EXPECT_EQ(
      log.entries,
      std::vector<Entry>{FailureLogged(
          "Graffito.cfg Not Found or Bad Format", kFileNotFound, kConfigContext,
          (dir.path() / "Graffito.cfg").string() +
              ": cannot open: No such file or directory; example data files to start from are "
              "in " GRAFFITO_EXAMPLES_DIR)});
  // The handler went out of the door with the call.
  rig.door.Kit().failures.Report(DoorFailureCode::kDisplayReadFailed, {});
  EXPECT_EQ(rig.line.TakeSent(), "");
}

TEST_F(WallFlow, ShortConfigShowsProgramErrorOne) {
  dir.Write("Graffito.cfg", "0\r\nSYSOP\r\nBBS\r\n");
  Open("1");
  const std::string sent = RunCall();
  EXPECT_NE(sent.find(FailureScreen(kInputPastEnd, kConfigContext)), std::string::npos) << sent;
  EXPECT_NE(sent.find("Press any Key to Return to the BBS."), std::string::npos);
  EXPECT_EQ(sent.find("Graffito v4.6"), std::string::npos);
}

TEST_F(WallFlow, MissingWallIsCreatedAndShownEmpty) {
  WriteConfig(TestConfig());
  Open("1");
  Type("V\x1b[C\r");
  const std::string sent = RunCall();
  EXPECT_NE(sent.find("The Wall is Blank, Why Don't you Post a Message?"), std::string::npos);
  EXPECT_EQ(sent.find("Unknown Error"), std::string::npos);
  EXPECT_EQ(FileBytes("WALL.DAT"), "0\r\n");
  EXPECT_TRUE(log.entries.empty()) << "a created file is no failure";
}

TEST_F(WallFlow, ShortWallShowsProgramErrorTwo) {
  WriteConfig(TestConfig());
  WriteFile("WALL.DAT", {" 5 ", "Ann", "One", "Bob", "Two"});
  const std::string before = FileBytes("WALL.DAT");
  Open("1");
  Type("V ");
  const std::string sent = RunCall();
  EXPECT_NE(sent.find(FailureScreen(kInputPastEnd, kWallContext)), std::string::npos) << sent;
  EXPECT_NE(sent.find("Press any Key to Return to the BBS."), std::string::npos);
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].event, LogEvent::kFailureScreen);
  EXPECT_TRUE(log.entries[0].text.starts_with("Unknown Error: internal error " +
                                              std::to_string(kInputPastEnd) +
                                              ", program error 2: WALL.DAT"))
      << log.entries[0];
  EXPECT_EQ(sent.find("Do you want to Post"), std::string::npos);
  EXPECT_EQ(FileBytes("WALL.DAT"), before);
}

TEST_F(WallFlow, MissingReplaceListIsCreatedAndThePostGoesUnfiltered) {
  WriteConfig(TestConfig());
  Open("1");
  Type("V\rdarn\r\r");
  const std::string sent = RunCall();
  EXPECT_EQ(sent.find("Unknown Error"), std::string::npos);
  EXPECT_EQ(FileBytes("REPLACE.DAT"), "0\r\n");
  EXPECT_EQ(FileBytes("WALL.DAT"), " 1 \r\nTest Caller\r\ndarn\r\n");
}

TEST_F(WallFlow, UnwritableDirectoryKeepsTheOldWallAndShowsTheFailure) {
  WriteConfig(TestConfig());
  WriteFile("REPLACE.DAT", {"0"});
  WriteFile("WALL.DAT", {" 1 ", "Ann", "Hi"});
  const std::string before = FileBytes("WALL.DAT");
  Open("1");
  Type("V\rMine\r\r ");
  ::chmod(dir.path().c_str(), 0555);
  // Root writes anywhere: the call then runs in a child as an ordinary user.
  // The child reports through its exit status what it saw on the line.
  const bool as_child = ::geteuid() == 0;
  const pid_t pid = as_child ? ::fork() : 0;
  if (pid == 0) {
    if (as_child && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    WallApp app(rig.door, caller, dir.path(), log);
    bool ended = false;
    try {
      app.Run();
    } catch (const DoorEnded&) {
      ended = true;
    }
    const std::string sent = rig.line.TakeSent();
    const bool screen =
        sent.find(FailureScreen(kPermissionDenied, kWallContext)) != std::string::npos;
    if (as_child) ::_exit(ended && screen ? 0 : 1);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(screen) << sent;
  } else {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(FileBytes("WALL.DAT"), before);
}

TEST_F(WallFlow, UnwritableDataFilesAreLoggedOnceAtTheStartAndTheCallGoesOn) {
  WriteConfig(TestConfig());
  WriteFile("REPLACE.DAT", {"0"});
  WriteFile("WALL.DAT", {" 1 ", "Ann", "Hi"});
  Open("1");
  Type("V");
  ::chmod(dir.path().c_str(), 0555);
  // Root writes anywhere: the call then runs in a child as an ordinary user,
  // which reports through its exit status what it saw.
  const bool as_child = ::geteuid() == 0;
  const pid_t pid = as_child ? ::fork() : 0;
  if (pid == 0) {
    if (as_child && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    WallApp app(rig.door, caller, dir.path(), log);
    try {
      app.Run();
    } catch (const DoorEnded&) {
    }
    const std::string sent = rig.line.TakeSent();
    const std::string user = ::getpwuid(::geteuid()) != nullptr ? ::getpwuid(::geteuid())->pw_name
                                                                : std::to_string(::geteuid());
    const std::string d = dir.path().string();
    const bool viewed = sent.find("Ann") != std::string::npos;
    const bool one_line =
        log.entries.size() >= 1 && log.entries[0].event == LogEvent::kStartupError &&
        log.entries[0].text.starts_with("data directory " + d + " not writable by user " + user +
                                        " (uid " + std::to_string(::geteuid()) + ")") &&
        log.entries[0].text.ends_with("(chown -R " + user + " " + d + ")") &&
        std::count_if(log.entries.begin(), log.entries.end(),
                      [](const Entry& e) { return e.event == LogEvent::kStartupError; }) == 1;
    if (as_child) ::_exit(viewed && one_line ? 0 : 1);
    EXPECT_TRUE(viewed) << sent;
    EXPECT_TRUE(one_line) << (log.entries.empty() ? "" : log.entries[0].text);
  } else {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::chmod(dir.path().c_str(), 0755);
}

// A full disk at each file step of a post: the failure screen's program
// error and the event log name the file that could not be written, and no
// file is left half-written.
struct PostStep {
  const char* name;
  bool replace_list;  // REPLACE.DAT there before the post
  bool log;           // a long Graffito.Log there before the post
  bool room;          // room for the files there, not for a grown one; else none at all
  int context;
  const char* file;
  bool posted;  // the post reached WALL.DAT
};
void PrintTo(const PostStep& step, std::ostream* os) { *os << step.name; }

class FullDiskDuringAPost : public WallFlow, public ::testing::WithParamInterface<PostStep> {};

TEST_P(FullDiskDuringAPost, NamesTheFileOfTheStep) {
  const PostStep& step = GetParam();
  const std::string long_text(60, 'x');
  const std::string old_log(4000, 'L');
  WriteConfig(TestConfig());
  if (step.replace_list) WriteFile("REPLACE.DAT", {"0"});
  if (step.log) dir.Write("Graffito.Log", old_log);
  WriteFile("WALL.DAT", {" 1 ", "Ann", long_text});
  const std::string before = FileBytes("WALL.DAT");
  Open("1");
  Type("V\r" + long_text + "\r\r ");
  std::string sent;
  {
    FileSizeLimit limit(step.room ? std::max(before.size(), step.log ? old_log.size() : 0) + 10
                                  : 1);
    sent = RunCall();
  }
  EXPECT_NE(sent.find(FailureScreen(kDiskFull, step.context)), std::string::npos) << sent;
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_NE(log.entries[0].text.find("internal error " + std::to_string(kDiskFull) +
                                     ", program error " + std::to_string(step.context) + ": " +
                                     (dir.path() / step.file).string()),
            std::string::npos)
      << log.entries[0];
  if (step.posted) {
    EXPECT_EQ(FileBytes("WALL.DAT"),
              files::JoinLines({" 2 ", "Ann", long_text, "Test Caller", long_text}));
  } else {
    EXPECT_EQ(FileBytes("WALL.DAT"), before);
    // No success: the stored-entry dots and their line end never came.
    EXPECT_EQ(sent.find("Saving Message" + std::string(61, '.')), std::string::npos);
  }
  if (step.log) {
    EXPECT_EQ(FileBytes("Graffito.Log"), old_log) << "the record is taken back whole";
  } else {
    EXPECT_FALSE(FileExists("Graffito.Log"));
  }
}

const PostStep kPostSteps[] = {
    {"creating_REPLACE_DAT", false, false, false, kReplaceContext, "REPLACE.DAT", false},
    {"writing_WALL_DAT", true, false, true, kWallContext, "WALL.DAT", false},
    // The program error is the wall's, not 0 after the handled REPLACE.DAT.
    {"writing_WALL_DAT_after_REPLACE_DAT_was_made", false, false, true, kWallContext, "WALL.DAT",
     false},
    {"appending_to_the_log", true, true, true, kLogContext, "Graffito.Log", true},
};
INSTANTIATE_TEST_SUITE_P(Steps, FullDiskDuringAPost, ::testing::ValuesIn(kPostSteps),
                         [](const ::testing::TestParamInfo<PostStep>& info) {
                           return std::string(info.param.name);
                         });

// The disk's other faults during a post, through the files' system calls:
// an I/O error on the rename that would put the new wall in place, writes
// that take a few bytes at a time, and a disk that fills up in the middle
// of the log's record. Whatever fails, no file is left half-written.
struct DiskFault {
  const char* name;
  int failing_renames;
  size_t write_limit;
  size_t space_after_wall;  // room left once the new wall is written (0: no limit)
  int code;                 // the failure screen's code (0: none)
  int context;              // and its program error
  bool posted;              // the post reached WALL.DAT
  bool logged;              // and the log
};
void PrintTo(const DiskFault& fault, std::ostream* os) { *os << fault.name; }

class DiskFaultDuringAPost : public WallFlow, public ::testing::WithParamInterface<DiskFault> {};

TEST_P(DiskFaultDuringAPost, LeavesWholeFiles) {
  const DiskFault& c = GetParam();
  const std::string text(60, 'x');
  const std::string old_log(400, 'L');
  const std::string new_wall = files::JoinLines({" 2 ", "Ann", text, "Test Caller", text});
  WriteConfig(TestConfig());
  WriteFile("REPLACE.DAT", {"0"});
  dir.Write("Graffito.Log", old_log);
  WriteFile("WALL.DAT", {" 1 ", "Ann", text});
  const std::string before = FileBytes("WALL.DAT");
  graffito::testing::FaultyFileCalls faulty;
  faulty.failing_renames = c.failing_renames;
  faulty.write_limit = c.write_limit;
  if (c.space_after_wall != 0) faulty.space_left = new_wall.size() + c.space_after_wall;
  calls = &faulty;
  Open("1");
  Type("V\r" + text + "\r\r ");
  const std::string sent = RunCall();
  if (c.code != 0) {
    EXPECT_NE(sent.find(FailureScreen(c.code, c.context)), std::string::npos) << sent;
  } else {
    EXPECT_TRUE(log.entries.empty()) << log.entries[0];
  }
  EXPECT_EQ(FileBytes("WALL.DAT"), c.posted ? new_wall : before);
  const std::string log_now = FileBytes("Graffito.Log");
  if (c.logged) {
    EXPECT_TRUE(log_now.starts_with(old_log) && log_now.size() > old_log.size());
    EXPECT_NE(log_now.find(text), std::string::npos);
  } else {
    EXPECT_EQ(log_now, old_log) << "the record is taken back whole";
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

const DiskFault kDiskFaults[] = {
    {"EIO_on_the_rename", 1, 0, 0, kDeviceError, kWallContext, false, false},
    {"writes_of_3_bytes", 0, 3, 0, 0, 0, true, true},
    {"a_disk_full_within_the_logs_record", 0, 7, 20, kDiskFull, kLogContext, true, false},
};
INSTANTIATE_TEST_SUITE_P(Faults, DiskFaultDuringAPost, ::testing::ValuesIn(kDiskFaults),
                         [](const ::testing::TestParamInfo<DiskFault>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WallFlow, EmptyFileThatCannotBeCreatedIsReported) {
  WriteConfig(TestConfig());
  Open("1");
  Type("V ");
  std::string sent;
  {
    FileSizeLimit limit(1);
    sent = RunCall();
  }
  EXPECT_NE(sent.find(FailureScreen(kDiskFull, kWallContext)), std::string::npos) << sent;
  EXPECT_FALSE(FileExists("WALL.DAT"));
}

TEST_F(WallFlow, FailureOfTheDoorKitReachesTheHandler) {
  WriteConfig(TestConfig());
  Open("1");
  rig.machine.shell_result = 3;
  rig.machine.PushAltKey(0x24);  // Alt-J: the sysop's shell, which cannot start
  Type(" ");
  const std::string sent = RunCall();
  EXPECT_EQ(rig.machine.shell_runs, 1);
  // error_context is still that of the configuration load.
  EXPECT_NE(sent.find(FailureScreen(3, kConfigContext)), std::string::npos) << sent;
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  EXPECT_EQ(log.entries, std::vector<Entry>{FailureLogged("Unknown Error", 3, kConfigContext,
                                                          "the command interpreter")});
}

// The door's own lock wait, on the fake machine's virtual clock, watched:
// when it first blocked, when its last block ended and how often it blocked.
class WatchedDoorLockWait : public DoorLockWait {
 public:
  using DoorLockWait::DoorLockWait;
  void Block(int notice_fd, int64_t deadline_ms) override {
    if (first_ms < 0) first_ms = NowMs();
    ++blocks;
    DoorLockWait::Block(notice_fd, deadline_ms);
    last_ms = NowMs();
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
    graffito::testing::TestCall call;
    call.user = caller.caller_name;
    call.graphics = "1";
    call.identity = WallIdentity();
    fresh.Open(call);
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
    void Block(int notice_fd, int64_t deadline_ms) override {
      if (first_tick == 0) first_tick = pc_.ElapsedTicks();
      if (blocks == 100000) release_();
      WatchedDoorLockWait::Block(notice_fd, deadline_ms);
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
    graffito::testing::TestCall call;
    call.user = caller.caller_name;
    call.graphics = "1";
    call.identity = WallIdentity();
    fresh.Open(call);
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
