// The real program under Synchronet's two ways of starting a door, with the
// drop files Synchronet 3.22a wrote: on a pseudo-terminal it makes for the
// door (forkpty, DOOR32.SYS comm type 0 and handle -1), where the terminal
// is the caller's and never the sysop's console; and on its passthru
// socket, which carries telnet already decoded and stays Synchronet's for
// the rest of the call.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_support.h"
#include "watch/watch_protocol.h"
#include "watch/watch_server.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAnsiClear = "\x1b[0m\x1b[2J\x1b[H";

std::filesystem::path Sample(const std::string& io_method, const std::string& name) {
  return SharedDir() / "dropfiles" / "samples" / "synchronet-3.22a" / io_method / name;
}

// The sample `name` copied into `dir`, with line `line` (1-based) replaced
// when `value` is given.
std::filesystem::path CopySample(const std::string& io_method, const std::filesystem::path& dir,
                                 int line = 0, const std::string& value = "",
                                 const std::string& name = "DOOR32.SYS") {
  std::string text = ReadFileBytes(Sample(io_method, name));
  if (line > 0) {
    size_t start = 0;
    for (int i = 1; i < line; ++i) start = text.find('\n', start) + 1;
    text.replace(start, text.find('\n', start) - start, value);
  }
  const auto to = dir / name;
  std::ofstream(to, std::ios::binary) << text;
  return to;
}

// Standard I/O: the door leads a new session on a pseudo-terminal whose
// slave is its standard input, output and error (what forkpty does), under
// `term`, with the drop file `name`. No shell can be started (SHELL names
// nothing), and Alt-J as a terminal sends it (ESC j) must not even try one:
// the caller gets the caller's screen, never the sysop's console.
void ExpectTheCallersScreenOnStandardIo(const std::string& term, const std::string& name) {
  TempDir dir;
  CopyExamples(dir.path());
  DoorProcess::Options o;
  o.binary = GRAFFITO_BINARY;
  o.work_dir = dir.path();
  o.line = DoorProcess::LineType::kPty;
  o.standard_io_on_pty = true;
  o.env = {{"TERM", term},
           {"SHELL", (dir.path() / "no-such-shell").string()},
           {"SBBSNODE", "/sbbs/node1/"},
           {"SBBSNNUM", "1"}};
  o.args = {CopySample("stdio", dir.path(), 0, "", name).string()};
  DoorProcess door(o);
  AWAIT(door, "iew Wall");
  door.Send("\x1bj");
  // The caller's next key is served as a caller's: the wall.
  door.Send("V");
  AWAIT(door, "Do you want to Post a Message ");
  EXPECT_EQ(door.Received().rfind(kAnsiClear, 0), 0u) << Printable(door.Received());
  for (const char* local : {"Local Mode", "shelled", "Shell Function"}) {
    EXPECT_EQ(door.Received().find(local), std::string::npos)
        << local << " in: " << Printable(door.Received());
  }
  door.HangUpCaller();
  EXPECT_EQ(door.WaitExit(10s), 0);
}

// Synchronet's TERM for ANSI callers, and xterm, for which a console could
// be drawn there. DOOR32.SYS says comm type 0 there, XTRN.DAT COM port 0:
// both look like a local call.
TEST(SynchronetEndToEnd, StandardIoIsTheCallersTerminalAndItsKeysAreNoSysopsHotKeys) {
  GRAFFITO_SKIP_WITHOUT_SHARED("dropfiles");
  const struct {
    const char* term;
    const char* drop_file;
  } cases[] = {{"pc3", "DOOR32.SYS"}, {"xterm", "DOOR32.SYS"}, {"xterm", "XTRN.DAT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + ", " + c.drop_file);
    ExpectTheCallersScreenOnStandardIo(c.term, c.drop_file);
  }
}

// Socket: the door inherits Synchronet's passthru socket on descriptor 14,
// whose other end Synchronet keeps open as well.
DoorProcess::Options PassthruCall(const std::filesystem::path& dir,
                                  const std::filesystem::path& door32) {
  DoorProcess::Options o;
  o.binary = GRAFFITO_BINARY;
  o.work_dir = dir;
  o.line = DoorProcess::LineType::kSocket;
  o.child_socket_fd = 14;
  o.keep_door_socket = true;
  o.args = {door32.string()};
  return o;
}

// How often `needle` occurs in `text`.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Synchronet has taken telnet off already and doubles 0xFF itself: a code
// page 437 no-break space on the wall goes out once, with the default
// GRAFFITO_TELNET. So it is with DOOR32.SYS, which names Synchronet, and
// with the DOOR.SYS of its Socket I/O method, whose socket the command line
// names (--line fd:%H) and whose environment says Synchronet started the
// door. The event log says once how the socket was taken.
TEST(SynchronetEndToEnd, ThePassthruSocketCarriesDecodedTelnet) {
  GRAFFITO_SKIP_WITHOUT_SHARED("dropfiles");
  const struct {
    const char* drop_file;
    const char* logged;
  } cases[] = {
      {"DOOR32.SYS", "DOOR32.SYS names Synchronet"},
      {"DOOR.SYS", "started by Synchronet (SBBSNODE is set): the socket --line fd:14 names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drop_file);
    TempDir dir;
    CopyExamples(dir.path());
    std::ofstream(dir.path() / "WALL.DAT", std::ios::binary) << "1\r\nAlice Caller\r\nno\xff"
                                                                "break\r\n";
    DoorProcess::Options o =
        PassthruCall(dir.path(), CopySample("socket", dir.path(), 0, "", c.drop_file));
    if (std::string(c.drop_file) == "DOOR.SYS") {
      o.args.insert(o.args.begin(), {"--line", "fd:14"});
      o.env = {{"SBBSNODE", "/sbbs/node1/"}, {"SBBSNNUM", "1"}};
    }
    DoorProcess door(o);
    AWAIT(door, kAnsiClear);
    AWAIT(door, "iew Wall");
    door.Send("V");
    AWAIT(door, "Do you want to Post a Message ");
    EXPECT_NE(door.Received().find("no\xff"
                                   "break"),
              std::string::npos)
        << Printable(door.Received());
    EXPECT_EQ(door.Received().find("\xff\xff"), std::string::npos) << Printable(door.Received());
    door.HangUpCaller();
    EXPECT_EQ(door.WaitExit(10s), 0);
    const std::string log = ReadFileBytes(dir.path() / "stderr.log");
    EXPECT_EQ(Count(log, c.logged), 1u) << log;
    EXPECT_EQ(Count(log, "telnet already decoded"), 1u) << log;
  }
}

// The sysop's Alt-H, typed at a watcher of the node; the watcher stays
// attached (its descriptor, for the caller to close).
int SysopHangsUp(const std::filesystem::path& dir) {
  const int fd = watch::ConnectWatchSocket(dir / ".graffito-nodes" / "1", 5000);
  if (fd < 0) return fd;
  const std::string frames =
      watch::Encode(watch::Type::kHello, watch::HelloPayload(watch::kVersion, watch::Mode::kKeys)) +
      watch::Encode(watch::Type::kKeys, watch::KeysPayload({ConsoleKey{BiosKey{0, 35}, true}}));
  EXPECT_EQ(::write(fd, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
  return fd;
}

// The door cannot hang up on a Synchronet caller: Alt-H or the time limit
// (here none left on line 9) ends the door, but Synchronet's socket is not
// shut down, so its passthru still carries the rest of the call both ways.
void ExpectThePassthruWorkingAfterTheDoorsEnd(bool alt_h) {
  TempDir dir;
  CopyExamples(dir.path());
  DoorProcess door(PassthruCall(dir.path(), alt_h ? CopySample("socket", dir.path())
                                                  : CopySample("socket", dir.path(), 9, "0")));
  int watcher = -1;
  if (alt_h) {
    AWAIT(door, "iew Wall");
    watcher = SysopHangsUp(dir.path());
    ASSERT_GE(watcher, 0);
  } else {
    AWAIT(door, "Time Limit Exceeded");
  }
  EXPECT_EQ(door.WaitExit(15s), 0);
  if (watcher >= 0) ::close(watcher);
  door.Drain();
  // Synchronet's side (the caller's descriptor here) still writes to its
  // end and reads what its end is sent.
  ASSERT_EQ(::send(door.caller_fd(), "k", 1, MSG_NOSIGNAL), 1);
  char got = 0;
  EXPECT_EQ(::recv(door.door_socket(), &got, 1, MSG_DONTWAIT), 1);
  ASSERT_EQ(::send(door.door_socket(), "m", 1, MSG_NOSIGNAL), 1);
  got = 0;
  EXPECT_EQ(::recv(door.caller_fd(), &got, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(got, 'm');
  const std::string log = ReadFileBytes(dir.path() / "stderr.log");
  EXPECT_NE(log.find(alt_h ? "the sysop hung up" : "time limit"), std::string::npos) << log;
}

TEST(SynchronetEndToEnd, TheDoorsHangUpLeavesThePassthruSocketWorking) {
  GRAFFITO_SKIP_WITHOUT_SHARED("dropfiles");
  for (const bool alt_h : {false, true}) {
    SCOPED_TRACE(alt_h ? "Alt-H" : "the time limit");
    ExpectThePassthruWorkingAfterTheDoorsEnd(alt_h);
  }
}

}  // namespace
}  // namespace graffito::testing
