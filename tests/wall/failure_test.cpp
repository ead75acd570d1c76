// The failure handler in each error_context: missing files created and the
// operation repeated, the configuration-missing screen, the failure screen
// for everything else, failed writes that keep the old files, and failures
// the door kit reports. The wait for another node's lock is in
// lock_wait_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "doorkit/door_internal.h"
#include "support/faulty_file_calls.h"
#include "support/file_size_limit.h"
#include "support/recording_event_log.h"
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
  // A folder without the data files is left as it was: no lock files.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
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

// From the start's check of the folder to the failure screen, a WALL.DAT
// that is a link leading round in a circle is the wall's failure.
TEST_F(WallFlow, AWallLinkInACircleShowsTheFailureScreen) {
  WriteConfig(TestConfig());
  std::filesystem::create_symlink("WALL.DAT", dir.path() / "WALL.DAT");
  Open("1");
  Type("V ");
  const std::string sent = RunCall();
  EXPECT_NE(sent.find(FailureScreen(kDeviceError, kWallContext)), std::string::npos) << sent;
  EXPECT_NE(sent.find("Returning to: "), std::string::npos);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].event, LogEvent::kFailureScreen);
  EXPECT_TRUE(log.entries[0].text.starts_with("Unknown Error: internal error " +
                                              std::to_string(kDeviceError) + ", program error 2: "))
      << log.entries[0];
  EXPECT_NE(log.entries[0].text.find("cannot follow the links"), std::string::npos)
      << log.entries[0];
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "WALL.DAT"));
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

}  // namespace
}  // namespace graffito::wall
