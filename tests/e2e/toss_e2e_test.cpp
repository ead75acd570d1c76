// graffito --toss as a tosser's hook or cron runs it, on a real process:
// ended half-way by a signal (or killed outright) it leaves nothing that
// keeps the next toss from the mail, and flow lines that name anything but
// the door's mail leave those files as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/net_fixture.h"
#include "support/open_watch.h"
#include "support/paths.h"

extern char** environ;

namespace graffito {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;

#ifdef GRAFFITO_BINARY

// A data directory whose Graffito.net makes the door 21:1/100.7, with the
// tosser's outbound for it (receive/) and its packet folder (pkt/).
class TossProgram : public ::testing::Test {
 protected:
  TossProgram() : receive(dir.path() / "receive"), pkt(dir.path() / "pkt") {
    fs::create_directories(receive);
    fs::create_directories(pkt);
    fs::create_directories(dir.path() / "send");
    dir.Write("Graffito.net",
              "[network]\naddress = 21:1/100.7\nuplink = 21:1/100\n"
              "area = FSX_GRAF\nbbs_name = Board A\nsend_dir = " +
                  (dir.path() / "send").string() + "\nreceive_dir = " + receive.string() + "\n");
  }

  // One oneliner packet from 21:1/200 for the door.
  static std::string Packet(const std::string& author, const std::string& text) {
    net::Incoming in;
    in.author = author;
    in.lines = {text};
    in.msgid = "21:1/200 " + author;
    return net::PacketFor({net::IncomingMessage(in)});
  }

  pid_t StartToss() {
    const std::string binary = GRAFFITO_BINARY;
    const std::string data = dir.path().string();
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("--toss"),
                               const_cast<char*>(data.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir.path() / "toss.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // The toss's end: its wait status.
  static int Await(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
  }

  int RunToss() { return Await(StartToss()); }

  std::string WallText() {
    const fs::path wall = dir.path() / "WALL.DAT";
    return fs::exists(wall) ? ReadFileBytes(wall) : std::string();
  }

  TempDir dir;
  fs::path receive, pkt;
};

// Each way a toss ends half-way, while it holds the node's busy mark and
// waits for the wall's lock another node keeps.
TEST_F(TossProgram, TossEndedHalfWayLeavesTheMailToTheNext) {
  for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string author = "Sig" + std::to_string(signal);
    std::ofstream(pkt / "a.pkt", std::ios::binary) << Packet(author, "after the end");
    std::ofstream(receive / "00000007.flo") << "^" << (pkt / "a.pkt").string() << "\r\n";
    const fs::path lock = dir.path() / ".WALL.DAT.lock";
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    testing::OpenWatch opened(lock);
    const pid_t toss = StartToss();
    ASSERT_GT(toss, 0);
    // The toss goes for the wall's lock once it has read the packet under
    // the node's mark.
    ASSERT_TRUE(opened.Wait(std::chrono::seconds(20)));
    ASSERT_TRUE(fs::exists(receive / "00000007.bsy"));
    ASSERT_EQ(::kill(toss, signal), 0);
    const int status = Await(toss);
    ::close(held);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << ": " << ReadFileBytes(dir.path() / "toss.out");
    EXPECT_EQ(WTERMSIG(status), signal);
    if (signal != SIGKILL) {
      // Asked to stop, it ends the orderly way: its mark is gone and the
      // mail untouched.
      EXPECT_FALSE(fs::exists(receive / "00000007.bsy"));
    }
    EXPECT_TRUE(fs::exists(pkt / "a.pkt"));
    const int next = RunToss();
    ASSERT_TRUE(WIFEXITED(next));
    EXPECT_EQ(WEXITSTATUS(next), 0) << ReadFileBytes(dir.path() / "toss.out");
    EXPECT_NE(WallText().find(author + "@Board B\r\nafter the end\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(pkt / "a.pkt"));
    EXPECT_FALSE(fs::exists(receive / "00000007.flo"));
    EXPECT_FALSE(fs::exists(receive / "00000007.bsy"));
  }
}

// Flow lines naming what is not the door's mail, reached by absolute and
// relative names, through a symbolic link and through a hard link to the
// wall itself, leave every one of those files as it was.
TEST_F(TossProgram, FlowLinesLeaveWhatIsNotMailAlone) {
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  dir.Write("WALL.DAT", "Local\r\nkeep me\r\n");
  const std::vector<std::pair<fs::path, std::string>> files = {
      {outside / "nohup.out", "nohup: ignoring input\n"},
      {outside / "go.mod", "module example.org/x\n"},
      {outside / "film.mov", std::string("\0\0\0\x18"
                                         "ftypqt  ",
                                         12)},
      {outside / "notes.out", "my notes\n"},
      {outside / "target.out", "a link's target\n"},
  };
  for (const auto& [path, bytes] : files) std::ofstream(path, std::ios::binary) << bytes;
  fs::create_symlink(outside / "target.out", receive / "link.out");
  fs::create_hard_link(dir.path() / "WALL.DAT", receive / "wall.pkt");
  std::ofstream(receive / "00000007.flo")
      << "^" << (outside / "nohup.out").string() << "\r\n^" << (outside / "go.mod").string()
      << "\r\n^../outside/film.mov\r\n#" << (outside / "notes.out").string()
      << "\r\n#link.out\r\n#wall.pkt\r\n";
  const int status = RunToss();
  ASSERT_TRUE(WIFEXITED(status));
  // Left alone, but said: the sysop should know what the flow file named.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string said = ReadFileBytes(dir.path() / "toss.out");
  EXPECT_NE(said.find("left where it is"), std::string::npos) << said;
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(ReadFileBytes(path), bytes);
  }
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), "Local\r\nkeep me\r\n");
  EXPECT_TRUE(fs::is_symlink(receive / "link.out"));
  EXPECT_FALSE(fs::exists(receive / "bad"));
}

#endif

}  // namespace
}  // namespace graffito
