// The sysop's console on a real terminal: the program inside a private tmux
// server of 80 x 25 cells, read back with capture-pane. In local mode the
// caller window shows the main menu above the status area and Alt-X ends
// the door; in a remote call on a pseudo-terminal the status area names the
// connection, the caller's keys drive the local screen too, and the
// caller's hang-up is shown before the door ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/door_process.h"
#include "support/paths.h"
#include "support/tmux.h"

extern char** environ;

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Opens a FIFO for reading without waiting for a writer and without ever
// seeing end of file (this process keeps a writer of its own).
int OpenFifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return -1;
  return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// Blocks until the FIFO has bytes or the deadline passes; appends them.
bool ReadFifo(int fd, Clock::time_point deadline, std::string* into) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[4096];
  bool got = false;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0; got = true)
    if (into) into->append(buf, n);
  return got;
}

// The program started by tmux in a working directory with the examples.
// The pane's output is copied into a FIFO, so waits for the screen sleep in
// poll until the screen may have changed; the program's exit status goes
// into another FIFO when it ends.
class ConsoleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyExamples(dir_.path());
    output_ = OpenFifo(dir_.path() / "output");
    ended_ = OpenFifo(dir_.path() / "ended");
    ASSERT_GE(output_, 0);
    ASSERT_GE(ended_, 0);
  }
  void TearDown() override {
    ::close(output_);
    ::close(ended_);
    if (caller_ >= 0) ::close(caller_);
  }

  // Starts the program with these arguments and environment settings in a
  // terminal of 80 x 25.
  void Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> cmd = {
        "new-session",        "-d", "-s",          "door", "-x", "80", "-y", "25", "-c",
        dir_.path().string(), "-e", "LANG=C.UTF-8"};
    for (const auto& e : env) {
      cmd.push_back("-e");
      cmd.push_back(e);
    }
    cmd.insert(cmd.end(),
               {"sh", "-c", "\"$0\" \"$@\"; echo \"$?\" > " + Quoted("ended"), GRAFFITO_BINARY});
    cmd.insert(cmd.end(), args.begin(), args.end());
    cmd.insert(cmd.end(), {";", "pipe-pane", "-t", "door", "cat > " + Quoted("output")});
    ASSERT_EQ(tmux_.Run(cmd), 0);
  }

  // Opens a pseudo-terminal for a caller and returns the slave's path; the
  // test keeps the caller's side.
  std::string OpenCallerLine() {
    int master = -1, slave = -1;
    char name[256] = {0};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return "";
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::close(slave);
    caller_ = master;
    return name;
  }

  // Waits until the screen shows what `ready` looks for (or 15 seconds
  // passed) and returns the 25 rows. Keeps the caller's line drained.
  template <typename Ready>
  std::vector<Row> WaitScreen(Ready ready) {
    const auto deadline = Clock::now() + 15s;
    for (;;) {
      auto rows = tmux_.Screen();
      rows.resize(25);
      if (ready(rows) || Clock::now() >= deadline) return rows;
      pollfd p[2] = {{output_, POLLIN, 0}, {caller_, POLLIN, 0}};
      ::poll(p, caller_ >= 0 ? 2 : 1, 500);
      char buf[4096];
      while (::read(output_, buf, sizeof buf) > 0) {
      }
      while (caller_ >= 0 && ::read(caller_, buf, sizeof buf) > 0) {
      }
    }
  }

  // The program's exit status once it has ended, "" after 15 seconds.
  std::string WaitEnded() {
    std::string status;
    const auto deadline = Clock::now() + 15s;
    while (status.find('\n') == std::string::npos && ReadFifo(ended_, deadline, &status)) {
    }
    return status;
  }

  std::string Quoted(const std::string& name) const {
    return "'" + (dir_.path() / name).string() + "'";
  }

  TempDir dir_;
  TmuxServer tmux_{dir_.path() / "tmux.sock"};
  int output_ = -1;
  int ended_ = -1;
  int caller_ = -1;
};

// The time field at row 25, column 72: the minutes left, then " min.".
int MinutesShown(const std::vector<Row>& rows) {
  const std::string field = TextAt(rows[24], 72, 9);
  const size_t digits = field.find_first_not_of(' ');
  const size_t unit = field.find(" min.");
  if (digits == std::string::npos || unit == std::string::npos || digits >= unit) return -1;
  return std::stoi(field.substr(digits, unit - digits));
}

TEST_F(ConsoleEndToEnd, LocalModeShowsTheCallerWindowAndStatusAreaAndAltXEnds) {
  Start({});
  const auto rows = WaitScreen([](const std::vector<Row>& r) {
    return MinutesShown(r) >= 0 && TextAt(r[9], 33, 14) == "Sysop Commands";
  });
  SCOPED_TRACE(Dump(rows));
  // Status area: the caller's name, "Local Mode" and the minutes on row 25;
  // the title bar with the emulation tag on row 24.
  EXPECT_EQ(TextAt(rows[24], 1, 9), " Unknown ");
  EXPECT_EQ(TextAt(rows[24], 42, 10), "Local Mode");
  EXPECT_LE(MinutesShown(rows), 180);
  EXPECT_GE(MinutesShown(rows), 170);
  EXPECT_EQ(TextAt(rows[23], 1, 40), " Graffito v4.6, A Hollowmere Development");
  EXPECT_EQ(TextAt(rows[23], 66, 7), "  (AVT)");
  // The caller window: the main menu centred on the longest entry, with
  // the sysop's fourth entry and the markers on the first.
  EXPECT_EQ(TextAt(rows[4], 31, 13), "Graffito v4.6");
  EXPECT_EQ(TextAt(rows[6], 31, 11), "> View Wall");
  EXPECT_EQ(TextAt(rows[6], 50, 1), "<");
  EXPECT_EQ(TextAt(rows[7], 33, 16), "Quit Back to BBS");
  EXPECT_EQ(TextAt(rows[8], 33, 14), "About Graffito");
  EXPECT_EQ(TextAt(rows[9], 33, 14), "Sysop Commands");
  // The frame and its shadow in their code page 437 glyphs.
  ASSERT_GE(rows[4].size(), 29u);
  EXPECT_EQ(rows[4][28], U'\u2552');  // the menu frame's top-left corner
  ASSERT_GE(rows[5].size(), 53u);
  EXPECT_EQ(rows[5][52], U'\u2588');  // the shadow's full block

  // Alt-X: the terminal sends ESC x; the door returns to the BBS.
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "door", "M-x"}), 0);
  EXPECT_EQ(WaitEnded(), "0\n");
}

TEST_F(ConsoleEndToEnd, RemoteCallShowsTheConnectionAndWhatTheCallerSees) {
  const std::string line = OpenCallerLine();
  ASSERT_FALSE(line.empty());
  const auto drop = WriteDoorSysFile(dir_.path(), "COM1:", "JANE CALLER", 10, 45);
  Start({drop.string()}, {"GRAFFITO_COM1=" + line});
  auto rows = WaitScreen([](const std::vector<Row>& r) {
    return MinutesShown(r) >= 0 && TextAt(r[8], 33, 14) == "About Graffito";
  });
  {
    SCOPED_TRACE(Dump(rows));
    EXPECT_EQ(TextAt(rows[24], 1, 13), " Jane Caller ");
    EXPECT_EQ(TextAt(rows[24], 42, 10), "38400 Baud");
    EXPECT_LE(MinutesShown(rows), 45);
    EXPECT_GE(MinutesShown(rows), 40);
    EXPECT_EQ(TextAt(rows[23], 66, 7), " (ANSI)");
    // Below the sysop level: three entries only.
    for (const auto& row : rows)
      EXPECT_EQ(TextAt(row, 1, 80).find("Sysop Commands"), std::string::npos);
  }

  // The caller's key drives the local screen too: the empty wall.
  const char key = 'V';
  ASSERT_EQ(::write(caller_, &key, 1), 1);
  rows = WaitScreen([](const std::vector<Row>& r) {
    return TextAt(r[4], 1, 48) == "The Wall is Blank, Why Don't you Post a Message?";
  });
  SCOPED_TRACE(Dump(rows));
  EXPECT_EQ(TextAt(rows[0], 1, 14), "Graffito v4.6 ");
  EXPECT_EQ(TextAt(rows[1], 1, 25), "A Hollowmere Development ");
  EXPECT_EQ(TextAt(rows[4], 1, 48), "The Wall is Blank, Why Don't you Post a Message?");
  EXPECT_EQ(TextAt(rows[24], 42, 10), "38400 Baud");

  // The caller hangs up: the sysop sees the carrier message while the door
  // pauses, then it ends with exit code 0.
  ::close(caller_);
  caller_ = -1;
  rows = WaitScreen([](const std::vector<Row>& r) {
    return TextAt(r[24], 24, 31) == "No Carrier, Communication Lost.";
  });
  EXPECT_EQ(TextAt(rows[24], 24, 31), "No Carrier, Communication Lost.") << Dump(rows);
  EXPECT_EQ(WaitEnded(), "0\n");
}

}  // namespace
}  // namespace graffito::testing
