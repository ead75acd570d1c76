// The real program on data files a sysop may have set up wrongly or
// shared: a FIFO under a data file's name fails at once instead of hanging
// the node, a wall shared between door directories through symbolic links
// stays one wall, and another node's lock is waited for with the caller
// still watched, ten seconds at most.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "support/open_watch.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The example files with the author question switched off, so the Enter
// that ends a message stores it.
void SetUpDoorDirectory(const fs::path& dir) {
  CopyExamples(dir);
  std::ofstream(dir / "Graffito.cfg", std::ios::binary)
      << " 0 \r\nSYSOP\r\nSHARED BOARD\r\nNO\r\nYES\r\nNO\r\nNO\r\n 90 \r\n 9 , 14 , 7 , 12 ,>\r\n";
}

// From the main menu to a stored post: view, accept, type, Enter.
void ViewAndPost(DoorProcess& door, const std::string& message) {
  ASSERT_NO_FATAL_FAILURE(TypeMessage(door, message));
  door.Send("\r");
}

std::string FailureScreen(int code, int context) {
  return "Unknown Error, The Internal Error Was:  " + std::to_string(code) +
         "\r\n               The Program Error Was:  " + std::to_string(context);
}

TEST(DataFileEndToEnd, AFifoUnderADataFileNameIsTheFailureScreenAtOnce) {
  struct Case {
    std::string file;
    int context;
    // The caller's way to the failure screen.
    std::function<void(DoorProcess&)> steps;
  };
  const Case cases[] = {
      {"Graffito.cfg", 1, [](DoorProcess&) {}},
      {"WALL.DAT", 2,
       [](DoorProcess& door) {
         AWAIT(door, "iew Wall");
         door.Send("V");
       }},
      {"REPLACE.DAT", 4, [](DoorProcess& door) { ViewAndPost(door, "Lost to a FIFO?"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    SetUpDoorDirectory(dir.path());
    const std::string wall_before = ReadFileBytes(dir.path() / "WALL.DAT");
    fs::remove(dir.path() / c.file);
    ASSERT_EQ(::mkfifo((dir.path() / c.file).c_str(), 0666), 0);

    DoorProcess door(SocketCall(GRAFFITO_BINARY, dir.path(), 1));
    c.steps(door);
    if (HasFatalFailure()) return;
    AWAIT(door, FailureScreen(57, c.context));
    AWAIT(door, "Press any Key to Return to the BBS.");
    door.Send(" ");
    AWAIT(door, "Returning to: ");
    EXPECT_EQ(door.WaitExit(10s), 0);
    EXPECT_TRUE(fs::is_fifo(dir.path() / c.file));
    if (c.file != "WALL.DAT") {
      EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), wall_before);
    }
  }
}

TEST(DataFileEndToEnd, TwoDoorDirectoriesShareOneWallThroughLinks) {
  TempDir root;
  const fs::path shared = root.path() / "shared";
  const fs::path node1 = root.path() / "node1";
  const fs::path node2 = root.path() / "node2";
  for (const fs::path& d : {shared, node1, node2}) {
    fs::create_directories(d);
    SetUpDoorDirectory(d);
  }
  for (const fs::path& d : {node1, node2}) {
    fs::remove(d / "WALL.DAT");
    fs::create_symlink("../shared/WALL.DAT", d / "WALL.DAT");
  }
  const std::pair<fs::path, std::string> posts[] = {{node1, "Posted on node one"},
                                                    {node2, "Posted on node two"}};
  for (const auto& [node, message] : posts) {
    DoorProcess door(SocketCall(GRAFFITO_BINARY, node, 1, "Link Caller"));
    ViewAndPost(door, message);
    AWAIT(door, "Returning to: ");
    EXPECT_EQ(door.WaitExit(10s), 0);
  }
  // Node two's caller saw node one's post before writing beside it.
  EXPECT_EQ(ReadWall(shared), (std::vector<WallFileEntry>{{"Link Caller", "Posted on node one"},
                                                          {"Link Caller", "Posted on node two"}}));
  EXPECT_TRUE(fs::is_symlink(node1 / "WALL.DAT"));
  EXPECT_TRUE(fs::is_symlink(node2 / "WALL.DAT"));
  EXPECT_TRUE(fs::exists(shared / ".WALL.DAT.lock"));
  EXPECT_FALSE(fs::exists(node1 / ".WALL.DAT.lock"));
}

// A file-size limit reached half-way through a log record, with SIGXFSZ
// at its default: the append fails instead of killing the door, the record
// is taken back, and the caller sees the failure screen and gets back to
// the BBS.
TEST(DataFileEndToEnd, ALogRecordPastTheFileSizeLimitIsTheFailureScreenWithTheLogWhole) {
  TempDir dir;
  SetUpDoorDirectory(dir.path());
  {
    DoorProcess door(SocketCall(GRAFFITO_BINARY, dir.path(), 1, "Limit Caller"));
    ViewAndPost(door, "Logged in full");
    AWAIT(door, "Returning to: ");
    ASSERT_EQ(door.WaitExit(10s), 0);
  }
  const std::string log_before = ReadFileBytes(dir.path() / "Graffito.Log");
  ASSERT_EQ(ReadLog(dir.path()).size(), 1u);

  DoorProcess::Options limited = SocketCall(GRAFFITO_BINARY, dir.path(), 1, "Limit Caller");
  limited.file_size_limit = log_before.size() + 10;
  DoorProcess door(limited);
  ViewAndPost(door, "Cut off in the log");
  AWAIT(door, "The Internal Error Was:  61");
  AWAIT(door, "Press any Key to Return to the BBS.");
  door.Send(" ");
  AWAIT(door, "Returning to: ");
  EXPECT_EQ(door.WaitExit(10s), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "Graffito.Log"), log_before);
}

// Another node holding WALL.DAT's lock alone (a writer), until released.
class HeldWallLock {
 public:
  explicit HeldWallLock(const fs::path& dir)
      : fd_(::open((dir / ".WALL.DAT.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldWallLock() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The processor time a process has used so far (user and system).
std::chrono::milliseconds CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis; utime and stime are
  // the 12th and 13th of them.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i >= 12) ticks += std::stol(field);
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// The ten seconds and the failure screen are the wall tests' (in virtual
// time); here the real program's wait blocks in the kernel.
TEST(DataFileEndToEnd, AnotherNodesLockIsWaitedForWithoutSpinning) {
  TempDir dir;
  SetUpDoorDirectory(dir.path());
  HeldWallLock other(dir.path());
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir.path(), 1));
  AWAIT(door, "iew Wall");
  const auto cpu_before = CpuTime(door.pid());
  // The caller views the wall, and keeps typing while the door waits.
  door.Send("V");
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(500ms);
    door.Send("typed meanwhile ");
  }
  const auto cpu = CpuTime(door.pid()) - cpu_before;
  // Blocked in the kernel, not looping: a small fraction of the wait.
  EXPECT_LT(cpu, 300ms);
  other.Release();
  // Nothing typed during the wait answered the question that follows it.
  AWAIT(door, "Do you want to Post a Message ");
  door.Drain(300ms);
  EXPECT_EQ(door.Unawaited().find("Input your Message"), std::string::npos);
  door.HangUpCaller();
  EXPECT_EQ(door.WaitExit(10s), 0);
}

TEST(DataFileEndToEnd, WhileALockIsAwaitedTheCallerAndTheSignalsAreWatched) {
  struct Case {
    std::string what;
    std::function<void(DoorProcess&, HeldWallLock&)> act;
    bool call_goes_on;  // the lock came free: the call carries on
  };
  const Case cases[] = {
      {"the caller hangs up", [](DoorProcess& d, HeldWallLock&) { d.HangUpCaller(); }, false},
      {"SIGTERM", [](DoorProcess& d, HeldWallLock&) { d.Kill(SIGTERM); }, false},
      {"SIGHUP", [](DoorProcess& d, HeldWallLock&) { d.Kill(SIGHUP); }, false},
      {"the lock is released", [](DoorProcess&, HeldWallLock& l) { l.Release(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SetUpDoorDirectory(dir.path());
    const std::string wall_before = ReadFileBytes(dir.path() / "WALL.DAT");
    HeldWallLock other(dir.path());
    DoorProcess door(SocketCall(GRAFFITO_BINARY, dir.path(), 1));
    AWAIT(door, "iew Wall");
    OpenWatch lock_opened(dir.path() / ".WALL.DAT.lock");
    door.Send("V");
    // The door opens the lock's file to take the lock; the wait follows.
    ASSERT_TRUE(lock_opened.Wait(10s)) << "the door never went for WALL.DAT's lock";
    const auto acted = Clock::now();
    c.act(door, other);
    if (c.call_goes_on) {
      AWAIT(door, "Do you want to Post a Message ");
      EXPECT_LT(Clock::now() - acted, 2s);
      door.HangUpCaller();
    }
    EXPECT_EQ(door.WaitExit(5s), 0);
    EXPECT_LT(Clock::now() - acted, 4s);
    EXPECT_EQ(door.Received().find("Unknown Error"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), wall_before);
  }
}

}  // namespace
}  // namespace graffito::testing
