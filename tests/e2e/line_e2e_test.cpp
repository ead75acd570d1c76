// The real program started as a BBS starts it, over each kind of caller
// line: what the caller receives first, and that hanging up ends the door
// with exit code 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "support/door_process.h"
#include "support/paths.h"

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
  for (size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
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
  EXPECT_NE(err.find("ERROR: " + o.args[0] + " not found or BBS type not recognized"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace graffito::testing
