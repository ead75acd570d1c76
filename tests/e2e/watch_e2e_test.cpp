// Watching a headless door from other terminals: a door on a socket line
// with no console, `graffito --watch` listing it, watchers in panes of a
// private tmux server showing its local screen and typing the sysop's
// keys (chat both ways, a minute more, hang-up), a read-only watcher, a
// killed one, a user who may not watch, and the sysop's shells' signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_process.h"
#include "support/open_watch.h"
#include "support/paths.h"
#include "support/tmux.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The time field at row 25, column 72: the minutes left, then " min.".
int MinutesShown(const std::vector<Row>& rows) {
  if (rows.size() < 25) return -1;
  const std::string field = TextAt(rows[24], 72, 9);
  const size_t digits = field.find_first_not_of(' ');
  const size_t unit = field.find(" min.");
  if (digits == std::string::npos || unit == std::string::npos || digits >= unit) return -1;
  return std::stoi(field.substr(digits, unit - digits));
}

bool ScreenHas(const std::vector<Row>& rows, const std::string& text) {
  for (const Row& r : rows)
    if (TextAt(r, 1, 80).find(text) != std::string::npos) return true;
  return false;
}

// Panes of a private tmux server in a data directory with the examples.
class WatchPanes : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyExamples(dir_.path());
    ::mkfifo((dir_.path() / "panes").c_str(), 0600);
    panes_ = ::open((dir_.path() / "panes").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(panes_, 0);
  }
  void TearDown() override { ::close(panes_); }

  // The program in its own tmux session of 80 x 25, with `shell` as the
  // sysop's shell; when it ends, the pane stays with what it printed last.
  // SHELL is set on the program's command line: tmux gives the commands it
  // starts its own default shell as SHELL, whatever -e says.
  void StartWatcher(const std::string& session, const std::vector<std::string>& args,
                    const std::string& shell = "/bin/sh") {
    std::string cmd = "cd '" + dir_.path().string() + "' && SHELL='" + shell + "' '" +
                      std::string(GRAFFITO_BINARY) + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    ASSERT_EQ(tmux_.Run({"new-session", "-d", "-s", session, "-x", "80", "-y", "25", "-e",
                         "LANG=C.UTF-8", "-e", "ENV=", cmd + "; echo \"exit=$?\"; sleep 60"}),
              0);
    ASSERT_EQ(tmux_.Run({"pipe-pane", "-t", session,
                         "cat >> '" + (dir_.path() / "panes").string() + "'"}),
              0);
  }

  // Waits until the session's screen satisfies `ready` (at most 15
  // seconds), sleeping until some pane or the caller's line has output.
  template <typename Ready>
  std::vector<Row> WaitScreen(const std::string& session, Ready ready) {
    const auto deadline = Clock::now() + 15s;
    for (;;) {
      auto rows = tmux_.Screen(session);
      rows.resize(25);
      if (ready(rows) || Clock::now() >= deadline) return rows;
      const int caller = door_ ? door_->caller_fd() : -1;
      pollfd p[2] = {{panes_, POLLIN, 0}, {caller, POLLIN, 0}};
      ::poll(p, caller >= 0 ? 2 : 1, 250);
      char buf[4096];
      while (::read(panes_, buf, sizeof buf) > 0) {
      }
      if (door_) door_->Drain(0ms);
    }
  }

  pid_t PanePid(const std::string& session) {
    std::string out;
    tmux_.Run({"display-message", "-p", "-t", session, "#{pane_pid}"}, &out);
    return static_cast<pid_t>(std::atoi(out.c_str()));
  }

  TempDir dir_;
  TmuxServer tmux_{dir_.path() / "tmux.sock"};
  std::unique_ptr<DoorProcess> door_;
  int panes_ = -1;
};

// A headless door on a socket line at the main menu.
class WatchEndToEnd : public WatchPanes {
 protected:
  void SetUp() override {
    WatchPanes::SetUp();
    door_ = std::make_unique<DoorProcess>(
        SocketCall(GRAFFITO_BINARY, dir_.path(), 1, "JANE CALLER", 10));
    ASSERT_TRUE(door_->Await("iew Wall")) << door_->Unawaited();
    door_->Drain(100ms);
  }
};

TEST_F(WatchEndToEnd, SysopWatchesChatsGivesAMinuteAndHangsUpFromAnotherTerminal) {
  const std::string dir = dir_.path().string();
  // The list: node 1 (DOOR32.SYS line 11) with the caller at the main menu.
  const ProgramResult list = RunToEnd(GRAFFITO_BINARY, {"--watch", dir});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("\n1 "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Jane Caller"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("ANSI"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("main menu"), std::string::npos) << list.out;

  // The watcher shows the caller window and the status area.
  StartWatcher("sysop", {"--watch", dir, "1"});
  auto rows = WaitScreen("sysop", [](const std::vector<Row>& r) {
    return MinutesShown(r) >= 0 && TextAt(r[6], 31, 11) == "> View Wall";
  });
  {
    SCOPED_TRACE(Dump(rows));
    EXPECT_EQ(TextAt(rows[4], 31, 13), "Graffito v4.6");
    EXPECT_EQ(TextAt(rows[6], 31, 11), "> View Wall");
    EXPECT_EQ(TextAt(rows[7], 33, 16), "Quit Back to BBS");
    EXPECT_EQ(TextAt(rows[24], 1, 13), " Jane Caller ");
    EXPECT_GE(MinutesShown(rows), 55);
    EXPECT_LE(MinutesShown(rows), 60);
    EXPECT_EQ(TextAt(rows[23], 66, 7), " (ANSI)");
  }
  // A second watcher, read-only, at the same time.
  StartWatcher("viewer", {"--watch", dir, "1", "--read-only"});
  WaitScreen("viewer", [](const std::vector<Row>& r) { return MinutesShown(r) >= 0; });

  // Alt-C: chat, seen by the caller; typing crosses both ways; ESC ends it.
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "M-c"}), 0);
  ASSERT_TRUE(door_->Await("Chat Mode Entered")) << door_->Unawaited();
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "-l", "hi from the sysop"}), 0);
  ASSERT_TRUE(door_->Await("hi from the sysop")) << door_->Unawaited();
  door_->Send("hello sysop");
  for (const std::string session : {"sysop", "viewer"}) {
    rows = WaitScreen(session, [](const auto& r) { return ScreenHas(r, "hello sysop"); });
    EXPECT_TRUE(ScreenHas(rows, "hello sysop")) << session << "\n" << Dump(rows);
  }
  // The read-only watcher's keys go nowhere.
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "viewer", "-l", "ignored text"}), 0);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "Escape"}), 0);
  ASSERT_TRUE(door_->Await("Chat Mode Ended")) << door_->Unawaited();
  EXPECT_EQ(door_->Received().find("ignored text"), std::string::npos);

  // Alt-= adds a minute on the status row.
  rows = WaitScreen("sysop", [](const auto& r) { return MinutesShown(r) >= 0; });
  const int before = MinutesShown(rows);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "M-="}), 0);
  rows = WaitScreen("sysop", [&](const auto& r) { return MinutesShown(r) == before + 1; });
  EXPECT_EQ(MinutesShown(rows), before + 1) << Dump(rows);

  // Alt-J: the shell runs in the watcher's terminal while the caller reads
  // the notices; the door goes on when it ends.
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "M-j"}), 0);
  ASSERT_TRUE(door_->Await("The Sysop has shelled to DOS...")) << door_->Unawaited();
  rows = WaitScreen("sysop", [](const auto& r) { return ScreenHas(r, "Type EXIT to return"); });
  EXPECT_TRUE(ScreenHas(rows, "Sysop DOS Shell Function:")) << Dump(rows);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "-l", "echo shell-$((6*7))"}), 0);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "Enter"}), 0);
  rows = WaitScreen("sysop", [](const auto& r) { return ScreenHas(r, "shell-42"); });
  EXPECT_TRUE(ScreenHas(rows, "shell-42")) << Dump(rows);
  EXPECT_EQ(door_->Received().find("Returned from DOS"), std::string::npos);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "-l", "exit"}), 0);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "Enter"}), 0);
  ASSERT_TRUE(door_->Await("Returned from DOS, Thanks for Waiting!")) << door_->Unawaited();
  rows = WaitScreen("sysop", [](const auto& r) { return TextAt(r[24], 1, 13) == " Jane Caller "; });
  EXPECT_EQ(TextAt(rows[24], 1, 13), " Jane Caller ") << Dump(rows);

  // Ctrl-] detaches a watcher and leaves the call running.
  StartWatcher("leaver", {"--watch", dir, "1"});
  WaitScreen("leaver", [](const std::vector<Row>& r) { return MinutesShown(r) >= 0; });
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "leaver", "C-]"}), 0);
  rows = WaitScreen("leaver", [](const auto& r) { return ScreenHas(r, "exit="); });
  EXPECT_TRUE(ScreenHas(rows, "Detached from node 1; the call goes on.")) << Dump(rows);
  EXPECT_TRUE(ScreenHas(rows, "exit=0")) << Dump(rows);

  // A watcher killed mid-stream leaves the call alone: the caller goes on
  // to the wall and both remaining watchers follow.
  StartWatcher("doomed", {"--watch", dir, "1"});
  WaitScreen("doomed", [](const std::vector<Row>& r) { return MinutesShown(r) >= 0; });
  ASSERT_EQ(::kill(PanePid("doomed"), SIGKILL), 0);
  door_->Send("V");
  ASSERT_TRUE(door_->Await("Post a Message")) << door_->Unawaited();
  rows = WaitScreen("viewer", [](const auto& r) { return ScreenHas(r, "Post a Message"); });
  EXPECT_TRUE(ScreenHas(rows, "Post a Message")) << Dump(rows);
  // The blank wall asks the caller to post: the list says so.
  const ProgramResult posting = RunToEnd(GRAFFITO_BINARY, {"--watch", dir});
  EXPECT_NE(posting.out.find("  posting\n"), std::string::npos) << posting.out;

  // Alt-H hangs up: the door ends with 0 and every watcher says so.
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "M-h"}), 0);
  EXPECT_EQ(door_->WaitExit(15s), 0);
  for (const std::string session : {"sysop", "viewer"}) {
    rows = WaitScreen(session, [](const auto& r) { return ScreenHas(r, "exit="); });
    EXPECT_TRUE(ScreenHas(rows, "Node 1: The call has ended.")) << session << "\n" << Dump(rows);
    EXPECT_TRUE(ScreenHas(rows, "exit=0")) << session << "\n" << Dump(rows);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".graffito-nodes" / "1"));
  EXPECT_EQ(RunToEnd(GRAFFITO_BINARY, {"--watch", dir}).out,
            "No nodes are running in " + dir + ".\n");
}

// While the sysop's shell runs in a watcher's terminal, the caller hanging
// up, SIGHUP or a first SIGTERM ends the call as at any other moment; the
// shell goes on in its terminal, and the watcher says the call has ended
// once it is left.
TEST_F(WatchEndToEnd, TheCallEndsWhileAWatchersShellRuns) {
  const std::string dir = dir_.path().string();
  const struct {
    std::string what;
    std::function<void(DoorProcess&)> act;
  } cases[] = {
      {"the caller hangs up", [](DoorProcess& d) { d.HangUpCaller(); }},
      {"SIGHUP", [](DoorProcess& d) { d.Kill(SIGHUP); }},
      {"SIGTERM", [](DoorProcess& d) { d.Kill(SIGTERM); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!door_) {
      door_ = std::make_unique<DoorProcess>(
          SocketCall(GRAFFITO_BINARY, dir_.path(), 1, "JANE CALLER", 10));
      ASSERT_TRUE(door_->Await("iew Wall")) << door_->Unawaited();
    }
    const std::string session = "sysop" + std::to_string(++n);
    StartWatcher(session, {"--watch", dir, "1"});
    WaitScreen(session, [](const std::vector<Row>& r) { return MinutesShown(r) >= 0; });
    ASSERT_EQ(tmux_.Run({"send-keys", "-t", session, "M-j"}), 0);
    ASSERT_TRUE(door_->Await("The Sysop has shelled to DOS...")) << door_->Unawaited();
    auto rows =
        WaitScreen(session, [](const auto& r) { return ScreenHas(r, "Type EXIT to return"); });
    ASSERT_TRUE(ScreenHas(rows, "Type EXIT to return")) << Dump(rows);
    c.act(*door_);
    EXPECT_EQ(door_->WaitExit(5s), 0);
    ASSERT_EQ(tmux_.Run({"send-keys", "-t", session, "-l", "exit"}), 0);
    ASSERT_EQ(tmux_.Run({"send-keys", "-t", session, "Enter"}), 0);
    rows = WaitScreen(session, [](const auto& r) { return ScreenHas(r, "exit="); });
    EXPECT_TRUE(ScreenHas(rows, "Node 1: The call has ended.")) << Dump(rows);
    door_.reset();
  }
}

// A door stopped with SIGSTOP takes no connections: ten listings of the
// nodes at once (its queue of connections full after a few, so the later
// ones are refused at the connect while the first ones wait for an
// answer) never hang and name it as not answering, and a new door for its
// node starts at once under its pid.
TEST_F(WatchEndToEnd, AStoppedDoorIsNotAnsweringAndANewDoorForItsNodeGoesByItsPid) {
  const std::string dir = dir_.path().string();
  door_->Kill(SIGSTOP);
  std::vector<std::future<ProgramResult>> lists;
  for (int i = 0; i < 10; ++i)
    lists.push_back(std::async(std::launch::async, [&dir] {
      return RunToEnd(GRAFFITO_BINARY, {"--watch", dir});
    }));
  for (size_t i = 0; i < lists.size(); ++i) {
    const ProgramResult list = lists[i].get();
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("\n1        (does not answer)\n"), std::string::npos) << i << list.out;
  }
  DoorProcess second(SocketCall(GRAFFITO_BINARY, dir_.path(), 1, "SECOND CALLER", 10));
  EXPECT_TRUE(second.Await("iew Wall")) << second.Unawaited();
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / ".graffito-nodes" /
                                      ("pid" + std::to_string(second.pid()))));
  door_->Kill(SIGCONT);
  second.HangUpCaller();
  EXPECT_EQ(second.WaitExit(10s), 0);
}

TEST_F(WatchEndToEnd, AnotherUserCannotWatchAndStaleSocketsAreCleared) {
  const std::string dir = dir_.path().string();
  if (::geteuid() == 0) {
    // The data directory is open to all; the socket folder is not.
    ::chmod(dir.c_str(), 0755);
    const ProgramResult other =
        RunToEnd(GRAFFITO_BINARY, {"--watch", dir, "1"},
                 {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(other.code, 1) << other.out << other.err;
    EXPECT_NE(other.err.find("cannot reach node 1: Permission denied"), std::string::npos)
        << other.err;
    // The list says why it shows nothing, instead of "No nodes are running".
    const ProgramResult list =
        RunToEnd(GRAFFITO_BINARY, {"--watch", dir},
                 {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(list.code, 1) << list.out << list.err;
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, "graffito: cannot read " + dir + "/.graffito-nodes: Permission denied\n");
  }
  // A door that dies leaves its socket; the list removes it.
  door_->Kill(SIGKILL);
  door_->WaitExit();
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / ".graffito-nodes" / "1"));
  const ProgramResult list = RunToEnd(GRAFFITO_BINARY, {"--watch", dir});
  EXPECT_EQ(list.out, "No nodes are running in " + dir + ".\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".graffito-nodes" / "1"));
  const ProgramResult gone = RunToEnd(GRAFFITO_BINARY, {"--watch", dir, "1"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.err, "graffito: no node 1 is running in " + dir + "\n");
}

// A door with its own console (local mode, in a pane) and a watcher: the
// watcher's Alt-J runs the shell in the watcher's terminal, not at the
// console, and the watcher's Alt-X ends the door.
TEST_F(WatchPanes, ShellGoesToTheWatcherThatAskedForItEvenBesideAConsole) {
  StartWatcher("door", {});
  auto rows = WaitScreen("door", [](const auto& r) { return ScreenHas(r, "Sysop Commands"); });
  ASSERT_TRUE(ScreenHas(rows, "Sysop Commands")) << Dump(rows);
  std::string node;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path() / ".graffito-nodes"))
    node = e.path().filename().string();
  ASSERT_TRUE(node.starts_with("pid")) << node;  // no drop file, no node number

  StartWatcher("sysop", {"--watch", ".", node});
  rows = WaitScreen("sysop", [](const auto& r) { return ScreenHas(r, "Sysop Commands"); });
  ASSERT_TRUE(ScreenHas(rows, "Sysop Commands")) << Dump(rows);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "M-j"}), 0);
  rows = WaitScreen("sysop", [](const auto& r) { return ScreenHas(r, "Type EXIT to return"); });
  EXPECT_TRUE(ScreenHas(rows, "Sysop DOS Shell Function:")) << Dump(rows);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "-l", "echo shell-$((6*7))"}), 0);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "Enter"}), 0);
  rows = WaitScreen("sysop", [](const auto& r) { return ScreenHas(r, "shell-42"); });
  EXPECT_TRUE(ScreenHas(rows, "shell-42")) << Dump(rows);
  // The console shows the door's page, not a shell.
  rows = tmux_.Screen("door");
  EXPECT_FALSE(ScreenHas(rows, "shell-42")) << Dump(rows);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "-l", "exit"}), 0);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "Enter"}), 0);
  rows = WaitScreen("door", [](const auto& r) { return ScreenHas(r, "Returned from DOS"); });
  EXPECT_TRUE(ScreenHas(rows, "Returned from DOS")) << Dump(rows);

  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "M-x"}), 0);
  rows = WaitScreen("door", [](const auto& r) { return ScreenHas(r, "exit="); });
  EXPECT_TRUE(ScreenHas(rows, "exit=0")) << Dump(rows);
  rows = WaitScreen("sysop", [](const auto& r) { return ScreenHas(r, "exit="); });
  EXPECT_TRUE(ScreenHas(rows, "The call has ended.")) << Dump(rows);
}

// The sysop's shell, at the door's console and in a watcher's terminal,
// starts with no signal blocked and none of the signals its parent ignores
// ignored (the door and the watcher block SIGWINCH, SIGINT and more for
// their own descriptors and ignore Ctrl-C and Ctrl-\ while the shell
// runs): otherwise Ctrl-C and job control would not work in it. The
// "shell" here writes its own and its parent's masks, one line a run.
TEST_F(WatchPanes, TheSysopsShellsStartWithNoSignalBlockedOrIgnored) {
  const std::filesystem::path record = dir_.path() / "signals";
  const std::filesystem::path shell = dir_.path() / "signal-shell";
  {
    std::ofstream out(shell);
    out << "#!/bin/sh\n"
        << "masks() { grep -E '^Sig(Blk|Ign):' \"/proc/$1/status\" | cut -f2 | tr '\\n' ' '; }\n"
        << "echo \"$(masks $$)$(masks $PPID)\" >> '" << record.string() << "'\n";
  }
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  // Each line: the shell's blocked and ignored signals, then its parent's.
  const auto runs = [&] {
    std::vector<std::array<uint64_t, 4>> got;
    std::istringstream lines(std::filesystem::exists(record) ? ReadFileBytes(record) : "");
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::array<uint64_t, 4> masks{};
      for (uint64_t& m : masks) words >> std::hex >> m;
      got.push_back(masks);
    }
    return got;
  };

  StartWatcher("door", {}, shell.string());
  auto rows = WaitScreen("door", [](const auto& r) { return ScreenHas(r, "Sysop Commands"); });
  ASSERT_TRUE(ScreenHas(rows, "Sysop Commands")) << Dump(rows);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "door", "M-j"}), 0);
  WaitScreen("door", [&](const auto&) { return runs().size() == 1; });
  ASSERT_EQ(runs().size(), 1u) << "the console's shell did not run";
  rows = WaitScreen("door", [](const auto& r) { return ScreenHas(r, "Returned from DOS"); });
  ASSERT_TRUE(ScreenHas(rows, "Returned from DOS")) << Dump(rows);

  std::string node;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path() / ".graffito-nodes"))
    node = e.path().filename().string();
  StartWatcher("sysop", {"--watch", ".", node}, shell.string());
  rows = WaitScreen("sysop", [](const auto& r) { return ScreenHas(r, "Returned from DOS"); });
  ASSERT_TRUE(ScreenHas(rows, "Returned from DOS")) << Dump(rows);
  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "M-j"}), 0);
  WaitScreen("sysop", [&](const auto&) { return runs().size() == 2; });
  const auto got = runs();
  ASSERT_EQ(got.size(), 2u) << "the watcher's shell did not run";
  // Signals 1 to 31: 32 and 33 are the C library's own, which it keeps out
  // of every program's hands.
  constexpr uint64_t kOrdinary = 0x7fffffff;
  const char* const where[] = {"at the console", "in the watcher's terminal"};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(where[i]);
    const auto [blocked, ignored, parent_blocked, parent_ignored] = got[i];
    EXPECT_EQ(blocked & kOrdinary, 0u) << std::hex << "its parent blocks " << parent_blocked;
    EXPECT_EQ(ignored & parent_ignored & kOrdinary, 0u)
        << std::hex << "its parent ignores " << parent_ignored;
  }
  // While its shell ran the watcher held its own signals back: the check
  // above looked at a parent that has something to pass on.
  EXPECT_NE(got[1][2], 0u);

  ASSERT_EQ(tmux_.Run({"send-keys", "-t", "sysop", "M-x"}), 0);
  rows = WaitScreen("door", [](const auto& r) { return ScreenHas(r, "exit="); });
  EXPECT_TRUE(ScreenHas(rows, "exit=0")) << Dump(rows);
}

// While a door waits for another node's lock it still serves its watch
// socket: the node list gets its answer at once, not once the wait ends.
TEST(WatchDuringLockWait, TheNodeListIsAnsweredWhileTheDoorWaitsForALock) {
  TempDir dir;
  CopyExamples(dir.path());
  const int lock =
      ::open((dir.path() / ".WALL.DAT.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir.path(), 1, "JANE CALLER", 10));
  ASSERT_TRUE(door.Await("iew Wall")) << door.Unawaited();
  OpenWatch lock_opened(dir.path() / ".WALL.DAT.lock");
  door.Send("V");
  // The door opens the lock's file to take the lock; the wait follows.
  ASSERT_TRUE(lock_opened.Wait(10s)) << "the door never went for WALL.DAT's lock";
  const auto asked = Clock::now();
  const ProgramResult list = RunToEnd(GRAFFITO_BINARY, {"--watch", dir.path().string()});
  EXPECT_LT(Clock::now() - asked, 1500ms);
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("Jane Caller"), std::string::npos) << list.out << list.err;
  EXPECT_EQ(list.out.find("does not answer"), std::string::npos) << list.out;
  ::close(lock);
  ASSERT_TRUE(door.Await("Do you want to Post a Message ")) << door.Unawaited();
  door.HangUpCaller();
  EXPECT_EQ(door.WaitExit(10s), 0);
}

}  // namespace
}  // namespace graffito::testing
