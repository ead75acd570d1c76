// The failure handler in each ErrorContext: missing files created and the
// operation repeated, the configuration-missing screen, the failure screen
// for everything else, failed writes that keep the old files, and failures
// the door kit reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "support/file_size_limit.h"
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
  EXPECT_EQ(rig.line.SerialCharsWaiting(), 0);  // the key was taken
  EXPECT_EQ(log.entries, std::vector<Entry>{FailureLogged(
                             "Graffito.cfg Not Found or Bad Format", kFileNotFound, ConfigContext,
                             (dir.path() / "Graffito.cfg").string() +
                                 ": cannot open: No such file or directory")});
  // The handler went out of the door with the call.
  rig.door.ReportFailure(57);
  EXPECT_EQ(rig.line.TakeSent(), "");
}

TEST_F(WallFlow, ShortConfigShowsProgramErrorOne) {
  dir.Write("Graffito.cfg", "0\r\nSYSOP\r\nBBS\r\n");
  Open("1");
  const std::string sent = RunCall();
  EXPECT_NE(sent.find(FailureScreen(kInputPastEnd, ConfigContext)), std::string::npos) << sent;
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
  EXPECT_NE(sent.find(FailureScreen(kInputPastEnd, WallContext)), std::string::npos) << sent;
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
        sent.find(FailureScreen(kPermissionDenied, WallContext)) != std::string::npos;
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
              JoinLines({" 2 ", "Ann", long_text, "Test Caller", long_text}));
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
    {"creating_REPLACE_DAT", false, false, false, ReplaceContext, "REPLACE.DAT", false},
    {"writing_WALL_DAT", true, false, true, WallContext, "WALL.DAT", false},
    // The program error is the wall's, not 0 after the handled REPLACE.DAT.
    {"writing_WALL_DAT_after_REPLACE_DAT_was_made", false, false, true, WallContext, "WALL.DAT",
     false},
    {"appending_to_the_log", true, true, true, LogContext, "Graffito.Log", true},
};
INSTANTIATE_TEST_SUITE_P(Steps, FullDiskDuringAPost, ::testing::ValuesIn(kPostSteps),
                         [](const ::testing::TestParamInfo<PostStep>& info) {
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
  EXPECT_NE(sent.find(FailureScreen(kDiskFull, WallContext)), std::string::npos) << sent;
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
  // ErrorContext is still that of the configuration load.
  EXPECT_NE(sent.find(FailureScreen(3, ConfigContext)), std::string::npos) << sent;
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  EXPECT_EQ(log.entries, std::vector<Entry>{FailureLogged("Unknown Error", 3, ConfigContext,
                                                          "the command interpreter")});
}

// The door's own lock wait with its clock and its blocking in virtual time:
// each Block moves to the deadline, or to `event_at_ms` the first time and
// runs `event` there. Check is the door's.
class VirtualDoorLockWait : public DoorLockWait {
 public:
  VirtualDoorLockWait(Door& door, int64_t event_at_ms, std::function<void()> event)
      : DoorLockWait(door), event_at_(event_at_ms), event_(std::move(event)) {}
  int64_t NowMs() override { return now_; }
  void Block(int /*notice_fd*/, int64_t deadline_ms) override {
    if (event_ && event_at_ < deadline_ms) {
      now_ = event_at_;
      std::exchange(event_, nullptr)();
    } else {
      now_ = deadline_ms;
    }
  }

 private:
  int64_t now_ = 0;
  int64_t event_at_;
  std::function<void()> event_;
};

// Another node writing WALL.DAT the whole time.
class WallLockedElsewhere : public WallFlow {
 protected:
  WallLockedElsewhere() {
    WriteConfig(TestConfig());
    WriteFile("WALL.DAT", {" 1 ", "Ann", "Hi"});
    lock_fd_ = ::open((dir.path() / ".WALL.DAT.lock").c_str(), O_RDWR | O_CREAT, 0666);
    EXPECT_EQ(::flock(lock_fd_, LOCK_EX), 0);
  }
  ~WallLockedElsewhere() override { ::close(lock_fd_); }

 private:
  int lock_fd_ = -1;
};

TEST_F(WallLockedElsewhere, TenSecondsWithoutTheLockShowTheFailureScreen) {
  VirtualDoorLockWait wait(rig.door, -1, nullptr);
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
  EXPECT_EQ(wait.NowMs(), kLockWaitMs);
  EXPECT_NE(sent.find(FailureScreen(kDeviceError, WallContext)), std::string::npos) << sent;
  EXPECT_TRUE(screen_waited);
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  EXPECT_EQ(FileBytes("WALL.DAT"), " 1 \r\nAnn\r\nHi\r\n");
}

TEST_F(WallLockedElsewhere, ACallerWhoHangsUpDuringTheWaitEndsTheCallAtOnce) {
  VirtualDoorLockWait wait(rig.door, 2000, [&] { rig.line.carrier = false; });
  lock_wait = &wait;
  Open("1");
  Type("V");
  const std::string sent = RunCall();
  EXPECT_EQ(wait.NowMs(), 2000);
  EXPECT_EQ(sent.find("Unknown Error"), std::string::npos) << sent;
  EXPECT_EQ(FileBytes("WALL.DAT"), " 1 \r\nAnn\r\nHi\r\n");
  EXPECT_FALSE(FileExists("Graffito.Log"));
}

}  // namespace
}  // namespace graffito::wall
