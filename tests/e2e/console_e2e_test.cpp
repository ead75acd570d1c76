// The sysop's console on a real terminal: the program inside a private tmux
// server of 80 x 25 cells, read back with capture-pane. In local mode the
// caller window shows the main menu above the status area and Alt-X ends
// the door; in a remote call on a pseudo-terminal the status area names the
// connection, the caller's keys drive the local screen too, and the
// caller's hang-up is shown before the door ends. Doors on lines started
// from a terminal (no console asked for), and doors in a background job
// there, leave it alone: nothing drawn, its settings as they were, never
// stopped by it.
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
#include <csignal>
#include <cstdio>
#include <filesystem>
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
    for (int fd : lines_) ::close(fd);
    for (int fd : slaves_) ::close(fd);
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

  // Starts `script` under sh in a terminal of 80 x 25; "$0" in it is the
  // program.
  void StartScript(const std::string& script) {
    ASSERT_EQ(tmux_.Run({"new-session",
                         "-d",
                         "-s",
                         "door",
                         "-x",
                         "80",
                         "-y",
                         "25",
                         "-c",
                         dir_.path().string(),
                         "-e",
                         "LANG=C.UTF-8",
                         "sh",
                         "-c",
                         script,
                         GRAFFITO_BINARY,
                         ";",
                         "pipe-pane",
                         "-t",
                         "door",
                         "cat > " + Quoted("output")}),
              0);
  }

  // Opens a pseudo-terminal for a caller and returns the slave's path; the
  // caller's side goes into `master` (closed at the end of the test).
  std::string OpenPty(int& master) {
    int slave = -1;
    char name[256] = {0};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return "";
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // The test keeps a slave open until it ends, so the master never reads
    // as hung up before the door has opened the line; closing the master
    // hangs the door up all the same.
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    slaves_.push_back(slave);
    lines_.push_back(master);
    return name;
  }
  std::string OpenCallerLine() {
    const std::string name = OpenPty(caller_);
    lines_.pop_back();
    return name;
  }

  // Reads a caller's line until `text` has come (true) or 15 seconds passed.
  static bool ReadUntil(int master, const std::string& text) {
    std::string got;
    const auto deadline = Clock::now() + 15s;
    while (got.find(text) == std::string::npos) {
      if (!ReadFifo(master, deadline, &got)) {
        ADD_FAILURE() << "the caller got: " << Printable(got);
        return false;
      }
    }
    return true;
  }

  // Everything the terminal was sent so far.
  std::string TerminalOutput() {
    char buf[4096];
    for (ssize_t n; (n = ::read(output_, buf, sizeof buf)) > 0;) output_seen_.append(buf, n);
    return output_seen_;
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
  std::vector<int> lines_;
  std::vector<int> slaves_;
  std::string output_seen_;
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

// The console follows a resize while the door waits for a key: on 80 x 24
// the status row takes the title bar's place at once. The door's next
// moment of its own is the minute on the status row, up to a minute away,
// so a door that woke only for that would miss the few seconds allowed.
TEST_F(ConsoleEndToEnd, AResizedTerminalIsDrawnAgainWithoutAKey) {
  Start({});
  auto rows = WaitScreen([](const std::vector<Row>& r) {
    return MinutesShown(r) >= 0 && TextAt(r[9], 33, 14) == "Sysop Commands";
  });
  ASSERT_EQ(TextAt(rows[23], 1, 40), " Graffito v4.6, A Hollowmere Development") << Dump(rows);
  ASSERT_EQ(tmux_.Run({"resize-window", "-t", "door", "-x", "80", "-y", "24"}), 0);
  const auto deadline = Clock::now() + 5s;
  for (;;) {
    rows = tmux_.Screen();
    rows.resize(25);
    if (TextAt(rows[23], 42, 10) == "Local Mode" || Clock::now() >= deadline) break;
    pollfd p{output_, POLLIN, 0};
    ::poll(&p, 1, 200);
    char buf[4096];
    while (::read(output_, buf, sizeof buf) > 0) {
    }
  }
  EXPECT_EQ(TextAt(rows[23], 1, 9), " Unknown ") << Dump(rows);
  EXPECT_EQ(TextAt(rows[23], 42, 10), "Local Mode") << Dump(rows);
  EXPECT_EQ(TextAt(rows[4], 31, 13), "Graffito v4.6") << Dump(rows);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "door", "M-x"}), 0);
  EXPECT_EQ(WaitEnded(), "0\n");
}

TEST_F(ConsoleEndToEnd, RemoteCallShowsTheConnectionAndWhatTheCallerSees) {
  const std::string line = OpenCallerLine();
  ASSERT_FALSE(line.empty());
  const auto drop = WriteDoorSysFile(dir_.path(), "COM1:", "JANE CALLER", 10, 45);
  Start({drop.string()}, {"GRAFFITO_COM1=" + line, "GRAFFITO_CONSOLE=on"});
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

// A signal that ends the door while its console is up (here SIGINT, left
// at its default) still gives the terminal its settings and screen back.
TEST_F(ConsoleEndToEnd, ASignalThatEndsTheDoorGivesTheTerminalBack) {
  StartScript("stty -g > " + Quoted("before") + "; sh -c \"echo \\$\\$ > " + Quoted("pid") +
              "; exec \\\"\\$0\\\"\" \"$0\"; r=$?; stty -g > " + Quoted("after") + "; echo $r > " +
              Quoted("ended"));
  const auto rows = WaitScreen([](const std::vector<Row>& r) { return MinutesShown(r) >= 0; });
  ASSERT_GE(MinutesShown(rows), 0) << Dump(rows);
  const std::string pid = ReadFileBytes(dir_.path() / "pid");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGINT), 0);
  EXPECT_EQ(WaitEnded(), "130\n");
  const std::string before = ReadFileBytes(dir_.path() / "before");
  EXPECT_NE(before.find(':'), std::string::npos) << before;
  EXPECT_EQ(ReadFileBytes(dir_.path() / "after"), before);
  // The terminal's own screen again, not the door's page.
  const auto after = tmux_.Screen();
  for (const auto& row : after) EXPECT_EQ(TextAt(row, 1, 80).find("Graffito"), std::string::npos);
}

// A BBS in the foreground of a terminal runs two nodes' doors on lines of
// their own, with the terminal as their standard input and output: neither
// draws there, and the terminal's settings are the same after the calls.
// Only GRAFFITO_CONSOLE=on asks for the console; the doors here are given
// values that merely look like it.
TEST_F(ConsoleEndToEnd, DoorsOnLinesLeaveTheTerminalTheyWereStartedFrom) {
  int callers[2] = {-1, -1};
  std::string script = "exec 3<&0; stty -g > " + Quoted("before") + "; ";
  for (int node = 1; node <= 2; ++node) {
    const std::string line = OpenPty(callers[node - 1]);
    ASSERT_FALSE(line.empty());
    const auto node_dir = dir_.path() / ("node" + std::to_string(node));
    std::filesystem::create_directory(node_dir);
    CopyExamples(node_dir);
    const auto drop =
        WriteDoorSysFile(node_dir, "COM1:", "CALLER NUMBER" + std::to_string(node), 10);
    // Standard input stays the terminal (sh would give a background list
    // /dev/null).
    const std::string console = node == 1 ? "ON" : "1";
    script += "(cd '" + node_dir.string() + "' && GRAFFITO_CONSOLE=" + console +
              " GRAFFITO_COM1=" + line + " exec \"$0\" '" + drop.string() + "' <&3) & p" +
              std::to_string(node) + "=$!; ";
  }
  script += "wait $p1; r1=$?; wait $p2; r2=$?; stty -g > " + Quoted("after") +
            "; echo \"$r1 $r2\" > " + Quoted("ended");
  StartScript(script);

  for (int fd : callers) EXPECT_TRUE(ReadUntil(fd, "Back to BBS"));
  // Both doors are at their main menus: the terminal shows neither.
  const auto rows = tmux_.Screen();
  for (const auto& row : rows) EXPECT_EQ(TextAt(row, 1, 80), std::string(80, ' ')) << Dump(rows);

  for (int& fd : callers) {
    ::close(fd);
    fd = -1;
  }
  lines_.clear();
  EXPECT_EQ(WaitEnded(), "0 0\n");
  // Nothing that draws reached the terminal (what did is the doors' log).
  EXPECT_EQ(TerminalOutput().find('\x1b'), std::string::npos) << TerminalOutput();
  const std::string before = ReadFileBytes(dir_.path() / "before");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(ReadFileBytes(dir_.path() / "after"), before);
}

// The state letter of a process in /proc ('T' when it is stopped), or '?'.
char ProcessState(const std::string& pid) {
  const std::string stat = ReadFileBytes("/proc/" + pid + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// Doors started as background jobs of the terminal (job control on, and
// the terminal stopping background writers): a local one, one on a line
// with the console asked for, and one whose line is that terminal. None is
// ever stopped and none draws: the local one answers the watcher and ends
// on SIGTERM, the caller on the second gets the menu and the wall, the
// third ends its call at once, and the terminal is as it was.
TEST_F(ConsoleEndToEnd, DoorsInABackgroundJobRunHeadlessAndAreNeverStopped) {
  int caller = -1;
  const std::string line = OpenPty(caller);
  ASSERT_FALSE(line.empty());
  const auto local_dir = dir_.path() / "local";
  const auto remote_dir = dir_.path() / "remote";
  const auto stdio_dir = dir_.path() / "stdio";
  for (const auto& d : {local_dir, remote_dir, stdio_dir}) {
    std::filesystem::create_directory(d);
    CopyExamples(d);
  }
  const auto drop = WriteDoorSysFile(remote_dir, "COM1:", "BACK GROUND", 10);
  const auto stdio_drop = WriteDoorSysFile(stdio_dir, "COM1:", "ON THE TERMINAL", 10);
  // The third door's line is its standard I/O, the terminal itself: it
  // cannot have it from the background, so its call ends at once.
  StartScript("set -m; stty tostop; stty -g > " + Quoted("before") + "; cd '" + local_dir.string() +
              "'; \"$0\" & l=$!; echo $l > " + Quoted("local.pid") + "; cd '" +
              remote_dir.string() + "'; GRAFFITO_CONSOLE=on GRAFFITO_COM1=" + line + " \"$0\" '" +
              drop.string() + "' & r=$!; echo $r > " + Quoted("remote.pid") + "; cd '" +
              stdio_dir.string() + "'; \"$0\" '" + stdio_drop.string() +
              "' & s=$!; wait $l; rl=$?; wait $r; rr=$?; wait $s; rs=$?; stty -g > " +
              Quoted("after") + "; echo \"$rl $rr $rs\" > " + Quoted("ended"));

  // The caller is served: the main menu, then the empty wall.
  ASSERT_TRUE(ReadUntil(caller, "Back to BBS"));
  ASSERT_EQ(::write(caller, "V", 1), 1);
  EXPECT_TRUE(ReadUntil(caller, "The Wall is Blank"));

  // The local door answers the watcher from its main menu.
  std::string local_pid = ReadFileBytes(dir_.path() / "local.pid");
  while (!local_pid.empty() && local_pid.back() == '\n') local_pid.pop_back();
  ASSERT_FALSE(local_pid.empty());
  // Nothing else ends a headless local door should the test stop early.
  struct EndAtExit {
    pid_t pid;
    ~EndAtExit() {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  } local_door{static_cast<pid_t>(std::stoi(local_pid))};
  std::string listing;
  const auto deadline = Clock::now() + 15s;
  while (listing.find("main menu") == std::string::npos && Clock::now() < deadline) {
    listing.clear();
    FILE* p =
        ::popen(("'" + std::string(GRAFFITO_BINARY) + "' --watch '" + local_dir.string() + "' 2>&1")
                    .c_str(),
                "r");
    ASSERT_NE(p, nullptr);
    char buf[1024];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) listing.append(buf, n);
    ::pclose(p);
    if (listing.find("main menu") == std::string::npos) ::poll(nullptr, 0, 100);
  }
  EXPECT_NE(listing.find("pid" + local_pid), std::string::npos) << listing;
  EXPECT_NE(listing.find("main menu"), std::string::npos) << listing;

  std::string remote_pid = ReadFileBytes(dir_.path() / "remote.pid");
  while (!remote_pid.empty() && remote_pid.back() == '\n') remote_pid.pop_back();
  EXPECT_NE(ProcessState(local_pid), 'T');
  EXPECT_NE(ProcessState(remote_pid), 'T');
  const auto rows = tmux_.Screen();
  for (const auto& row : rows) EXPECT_EQ(TextAt(row, 1, 80), std::string(80, ' ')) << Dump(rows);

  // A stopped door would not act on SIGTERM until continued.
  ASSERT_EQ(::kill(local_door.pid, SIGTERM), 0);
  ::close(caller);
  lines_.clear();
  const std::string ended = WaitEnded();
  EXPECT_EQ(ended, "0 0 0\n");
  if (!ended.empty()) local_door.pid = 0;
  EXPECT_EQ(TerminalOutput().find('\x1b'), std::string::npos) << TerminalOutput();
  const std::string before = ReadFileBytes(dir_.path() / "before");
  EXPECT_NE(before.find(':'), std::string::npos) << before;
  EXPECT_EQ(ReadFileBytes(dir_.path() / "after"), before);
}

}  // namespace
}  // namespace graffito::testing
