// The real program started as a BBS starts it, over each kind of caller
// line: what the caller receives first, that hanging up ends the door with
// exit code 0, and whole calls on a line the door connects back to.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_support.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAnsiClear = "\x1b[0m\x1b[2J\x1b[H";

// Starts the door, checks the caller's first bytes and the menu after them,
// hangs up and expects a clean end.
void ExpectCallThenHangUp(DoorProcess& door) {
  ASSERT_TRUE(door.WaitFor(kAnsiClear)) << "received: " << door.Received();
  EXPECT_EQ(door.Received().rfind(kAnsiClear, 0), 0u) << "the clear must come first";
  EXPECT_TRUE(door.WaitFor("iew Wall")) << door.Received();
  door.HangUpCaller();
  EXPECT_EQ(door.WaitExit(10s), 0);
}

TEST(LineEndToEnd, DoorSysOnAPseudoTerminal) {
  TempDir dir;
  CopyExamples(dir.path());
  DoorProcess door(PtyCall(GRAFFITO_BINARY, dir.path()));
  ExpectCallThenHangUp(door);
}

TEST(LineEndToEnd, Door32SysOnAnInheritedSocket) {
  TempDir dir;
  CopyExamples(dir.path());
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir.path(), 1));
  ExpectCallThenHangUp(door);
}

TEST(LineEndToEnd, DoorSysWithASocketNamedByTheEnvironment) {
  TempDir dir;
  CopyExamples(dir.path());
  DoorProcess::Options o;
  o.binary = GRAFFITO_BINARY;
  o.work_dir = dir.path();
  o.args = {WriteDoorSysFile(dir.path(), "COM2:", "Jane Caller", 10).string()};
  o.line = DoorProcess::LineType::kSocket;
  o.child_socket_fd = 6;
  o.env = {{"GRAFFITO_COM2", "fd:6"}};
  DoorProcess door(o);
  ExpectCallThenHangUp(door);
}

TEST(LineEndToEnd, ATelnetServerLineNegotiatesBeforeTheFirstScreen) {
  TempDir dir;
  CopyExamples(dir.path());
  DoorProcess::Options o = SocketCall(GRAFFITO_BINARY, dir.path(), 1);
  o.env = {{"GRAFFITO_TELNET", "server"}};
  DoorProcess door(o);
  const std::string opening("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00", 15);
  ASSERT_TRUE(door.WaitFor(kAnsiClear)) << Printable(door.Received());
  EXPECT_EQ(door.Received().rfind(opening + kAnsiClear, 0), 0u) << Printable(door.Received());
  // A client that agrees to everything.
  door.Send(std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00", 15));
  AWAIT(door, "iew Wall");
  door.Drain();
  EXPECT_EQ(door.Received().find('\xff', opening.size()), std::string::npos)
      << "agreement needs no answer";
  door.HangUpCaller();
  EXPECT_EQ(door.WaitExit(10s), 0);
}

// True once the process catches `sig` (its handler is installed).
bool Catches(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return ((mask >> (sig - 1)) & 1ULL) != 0;
    }
  }
  return false;
}

TEST(LineEndToEnd, TerminatingALocalDoorEndsItTheOrderlyWay) {
  for (int sig : {SIGTERM, SIGHUP}) {
    TempDir dir;
    CopyExamples(dir.path());
    DoorProcess::Options o;
    o.binary = GRAFFITO_BINARY;
    o.work_dir = dir.path();
    DoorProcess door(o);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Catches(door.pid(), sig) && std::chrono::steady_clock::now() < deadline) {
      door.WaitExit(20ms);
    }
    ASSERT_TRUE(Catches(door.pid(), sig)) << sig;
    door.Kill(sig);
    EXPECT_EQ(door.WaitExit(10s), 0) << sig;
  }
}

// The last colour sequence (ESC [ ... m) in `bytes`, or "" when none.
std::string LastColourSequence(const std::string& bytes) {
  std::string last;
  for (size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
    const size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && bytes[end] == 'm') last = bytes.substr(at, end + 1 - at);
  }
  return last;
}

TEST(LineEndToEnd, TerminatingACallResetsTheCallersColoursFirst) {
  for (const bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "socket" : "pseudo-terminal");
    TempDir dir;
    CopyExamples(dir.path());
    DoorProcess door(socket ? SocketCall(GRAFFITO_BINARY, dir.path(), 1)
                            : PtyCall(GRAFFITO_BINARY, dir.path()));
    ASSERT_TRUE(door.Await("iew Wall")) << door.Unawaited();
    door.Drain();
    ASSERT_NE(LastColourSequence(door.Received()), "\x1b[0m") << "the menu leaves colours set";
    const size_t before = door.Received().size();
    door.Kill(SIGTERM);
    EXPECT_EQ(door.WaitExit(10s), 0);
    door.Drain();
    EXPECT_EQ(LastColourSequence(door.Received().substr(before)), "\x1b[0m")
        << Printable(door.Received().substr(before));
  }
}

TEST(LineEndToEnd, AMissingDropFileEndsAtOnceWithExitCodeZero) {
  TempDir dir;
  DoorProcess::Options o;
  o.binary = GRAFFITO_BINARY;
  o.work_dir = dir.path();
  o.args = {(dir.path() / "nowhere" / "DOOR.SYS").string()};
  DoorProcess door(o);
  EXPECT_EQ(door.WaitExit(10s), 0);
  // Without a console the reason reaches the BBS's log on standard error.
  const std::string err = ReadFileBytes(dir.path() / "stderr.log");
  EXPECT_EQ(err, "graffito: node ?, data " + dir.path().string() + ": start-up error: ERROR: " +
                     o.args[0] + " not found or BBS type not recognized\n");
}

TEST(LineEndToEnd, ADropFileCutShortNamesTheNodeItGaveInTheLog) {
  TempDir dir;
  DoorProcess::Options o;
  o.binary = GRAFFITO_BINARY;
  o.work_dir = dir.path();
  o.args = {dir.Write("DOOR.SYS", "COM1:\r\n38400\r\n8\r\n3\r\n").string()};
  DoorProcess door(o);
  EXPECT_EQ(door.WaitExit(10s), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "stderr.log"),
            "graffito: node 3, data " + dir.path().string() + ": start-up error: ERROR: " +
                o.args[0] + " has only 4 lines; line 10 (caller's name) is missing\n");
}

// A BBS that runs the door on one pseudo-terminal for standard input,
// output and error: before the door knows its line that terminal may be
// the caller's, so a drop file that cannot be read shows its message there
// and nothing of the sysop's log (the data directory above all).
TEST(LineEndToEnd, AStartUpErrorOnATerminalShowsItsMessageAndNoLogLine) {
  TempDir dir;
  TempDir elsewhere;
  DoorProcess::Options o;
  o.binary = GRAFFITO_BINARY;
  o.work_dir = dir.path();
  o.line = DoorProcess::LineType::kPty;
  o.standard_io_on_pty = true;
  o.args = {(elsewhere.path() / "DOOR.SYS").string()};
  DoorProcess door(o);
  const std::string message = "ERROR: " + o.args[0] + " not found or BBS type not recognized";
  EXPECT_TRUE(door.WaitFor(message)) << Printable(door.Received());
  EXPECT_EQ(door.WaitExit(10s), 0);
  door.Drain();
  EXPECT_EQ(door.Received().find(dir.path().string()), std::string::npos)
      << Printable(door.Received());
  EXPECT_EQ(door.Received().find("start-up error"), std::string::npos)
      << Printable(door.Received());
}

// A line that cannot be opened ends the call at once; the BBS's log says why.
TEST(LineEndToEnd, ALineThatCannotBeOpenedIsLoggedWithTheReason) {
  TempDir dir;
  CopyExamples(dir.path());
  DoorProcess::Options o;
  o.binary = GRAFFITO_BINARY;
  o.work_dir = dir.path();
  o.args = {WriteDoorSysFile(dir.path(), "COM1:", "Jane Caller", 10).string()};
  const std::string device = (dir.path() / "no-such-tty").string();
  o.env = {{"GRAFFITO_COM1", device}};
  DoorProcess door(o);
  EXPECT_EQ(door.WaitExit(10s), 0);
  const std::string prefix = "graffito: node 1, data " + dir.path().string() + ": ";
  // The cause first, then the end it brought.
  EXPECT_EQ(ReadFileBytes(dir.path() / "stderr.log"),
            prefix + "line problem: GRAFFITO_COM1=" + device +
                ": open: No such file or directory\n" + prefix +
                "abnormal end: call of Jane Caller ended: carrier lost\n");
}

// A door that cannot serve its watch socket runs the call and says why.
TEST(LineEndToEnd, ACallWithoutItsWatchSocketIsLogged) {
  TempDir dir;
  CopyExamples(dir.path());
  TempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), dir.path() / ".graffito-nodes");
  DoorProcess door(PtyCall(GRAFFITO_BINARY, dir.path()));
  ASSERT_TRUE(door.WaitFor("iew Wall")) << door.Received();
  door.HangUpCaller();
  EXPECT_EQ(door.WaitExit(10s), 0);
  const std::string err = ReadFileBytes(dir.path() / "stderr.log");
  EXPECT_TRUE(err.starts_with("graffito: node 1, data " + dir.path().string() +
                              ": start-up error: running without a watch socket: "))
      << err;
}

// A failure screen goes to standard error when that is the BBS's log, and
// never onto the caller's line when a BBS gives the door one pseudo-terminal
// for all three.
TEST(LineEndToEnd, AFailureScreenIsLoggedOnStandardErrorUnlessThatIsTheCallersLine) {
  for (const bool stdio : {false, true}) {
    SCOPED_TRACE(stdio ? "standard I/O on the caller's pty" : "pty named by GRAFFITO_COM1");
    TempDir dir;  // no Graffito.cfg
    DoorProcess::Options o = PtyCall(GRAFFITO_BINARY, dir.path());
    if (stdio) {
      o.standard_io_on_pty = true;
      o.env = {{"GRAFFITO_COM1", "stdio"}};
    }
    DoorProcess door(o);
    ASSERT_TRUE(door.WaitFor("Press Any Key to Return to the BBS")) << door.Received();
    door.Send(" ");
    ASSERT_TRUE(door.WaitFor("Returning to: ")) << door.Received();
    EXPECT_EQ(door.WaitExit(10s), 0);
    door.Drain(100ms);
    EXPECT_EQ(door.Received().find("graffito:"), std::string::npos) << Printable(door.Received());
    const std::string err = ReadFileBytes(dir.path() / "stderr.log");
    const std::string logged = "graffito: node 1, data " + dir.path().string() +
                               ": failure screen: Graffito.cfg Not Found or Bad Format: internal "
                               "error 53, program error 1: ";
    if (stdio) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(err.starts_with(logged)) << err;
    }
  }
}

// A BBS that runs the door on a pseudo-terminal of its own (forkpty) and
// carries the caller there itself, yet leaves the caller's socket open in
// the door and names it in DOOR32.SYS with comm type 0, as WWIV does in its
// STDIO mode: the call is on standard I/O and the socket is never touched.
TEST(LineEndToEnd, Door32SysNamingASocketBesideTheDoorsOwnPseudoTerminal) {
  TempDir dir;
  CopyExamples(dir.path());
  const size_t before = ReadWall(dir.path()).size();
  DoorProcess::Options o = PtyCall(GRAFFITO_BINARY, dir.path());
  o.standard_io_on_pty = true;
  o.bbs_socket_fd = 6;
  o.args = {WriteDoor32(dir.path(), 0, 6, 1, "Alice Example").string()};
  DoorProcess door(o);
  // Keys the BBS has not passed on yet wait on the socket.
  ASSERT_EQ(::write(door.bbs_socket(), "Q", 1), 1);
  AWAIT(door, kAnsiClear);
  ASSERT_NO_FATAL_FAILURE(TypeMessage(door, "Keys reach the door"));
  ASSERT_NO_FATAL_FAILURE(PostShowingTheName(door));
  EXPECT_EQ(door.WaitExit(10s), 0);
  const auto wall = ReadWall(dir.path());
  ASSERT_EQ(wall.size(), before + 1);
  EXPECT_EQ(wall.back(), (WallFileEntry{"Alice Example", "Keys reach the door"}));
  char got = 0;
  EXPECT_EQ(::read(door.bbs_socket(), &got, 1), -1) << "the door wrote to the socket";
}

// --- Lines the door connects back to -------------------------------------------

TEST(ConnectBackEndToEnd, AWholeCallOverTcpOrAUnixSocketNamedByTheLineOption) {
  struct Case {
    const char* name;
    bool door32;
    bool unix_socket;
  };
  for (const Case c :
       {Case{"DOOR.SYS over tcp", false, false}, Case{"DOOR32.SYS over tcp", true, false},
        Case{"DOOR.SYS over a UNIX socket", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CopyExamples(dir.path());
    const size_t before = ReadWall(dir.path()).size();
    DoorProcess::Options o;
    o.binary = GRAFFITO_BINARY;
    o.work_dir = dir.path();
    o.line = c.unix_socket ? DoorProcess::LineType::kListenUnix : DoorProcess::LineType::kListen;
    // A BBS in socket mode writes DOOR32.SYS with handle -1 and a line that
    // has telnet taken off already; a UNIX socket never carries telnet.
    const std::string drop =
        c.door32 ? WriteDoor32(dir.path(), 2, -1, 1, "Dock Worker").string()
                 : WriteDoorSysFile(dir.path(), "COM1:", "Dock Worker", 10).string();
    o.args = {"--line", c.unix_socket ? "unix:{path}" : "tcp:127.0.0.1:{port}", drop};
    if (!c.unix_socket) o.env = {{"GRAFFITO_TELNET", "decoded"}};
    DoorProcess door(o);
    ASSERT_GE(door.caller_fd(), 0) << "the door never called back";
    AWAIT(door, kAnsiClear);
    ASSERT_NO_FATAL_FAILURE(TypeMessage(door, "Ship in at dawn"));
    ASSERT_NO_FATAL_FAILURE(PostShowingTheName(door));
    EXPECT_EQ(door.WaitExit(10s), 0);
    const auto wall = ReadWall(dir.path());
    ASSERT_EQ(wall.size(), before + 1);
    EXPECT_EQ(wall.back(), (WallFileEntry{"Dock Worker", "Ship in at dawn"}));
  }
}

// A drop file that names a local call decides over --line: the line is
// never opened, and the log says why nobody sees the call (here it ends at
// once, with no time left).
TEST(ConnectBackEndToEnd, ALocalDropFileLeavesTheLineOptionUnusedAndSaysSo) {
  TempDir dir;
  CopyExamples(dir.path());
  DoorProcess::Options o;
  o.binary = GRAFFITO_BINARY;
  o.work_dir = dir.path();
  o.line = DoorProcess::LineType::kListen;
  o.args = {"--line", "tcp:127.0.0.1:{port}",
            WriteDoorSysFile(dir.path(), "COM0:", "Jane Caller", 10, 0).string()};
  DoorProcess door(o);
  EXPECT_LT(door.caller_fd(), 0) << "the door called back";
  EXPECT_EQ(door.WaitExit(10s), 0);
  const std::string err = ReadFileBytes(dir.path() / "stderr.log");
  const std::string line =
      "graffito: node 1, data " + dir.path().string() + ": line: --line tcp:127.0.0.1:";
  ASSERT_TRUE(err.starts_with(line)) << err;
  EXPECT_NE(
      err.find(" is not used: the drop file names a local call, which runs without a screen\n"),
      std::string::npos)
      << err;
}

TEST(ConnectBackEndToEnd, ARefusedConnectionEndsAtOnceWithExitZeroAndTheReason) {
  // A port nothing listens on: bound and closed again.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(s);
  const std::string address = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  TempDir dir;
  CopyExamples(dir.path());
  const std::string wall_before = ReadFileBytes(dir.path() / "WALL.DAT");
  DoorProcess::Options o;
  o.binary = GRAFFITO_BINARY;
  o.work_dir = dir.path();
  o.args = {"--line", address, WriteDoorSysFile(dir.path(), "COM1:", "Dock Worker", 10).string()};
  const auto start = std::chrono::steady_clock::now();
  DoorProcess door(o);
  EXPECT_EQ(door.WaitExit(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "no waiting for a caller";
  const std::string err = ReadFileBytes(dir.path() / "stderr.log");
  EXPECT_NE(err.find("--line " + address + ": connect: Connection refused"), std::string::npos)
      << err;
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), wall_before);
}

}  // namespace
}  // namespace graffito::testing
