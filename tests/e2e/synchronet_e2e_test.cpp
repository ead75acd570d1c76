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

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAnsiClear = "\x1b[0m\x1b[2J\x1b[H";

std::filesystem::path Sample(const std::string& io_method) {
  return SharedDir() / "dropfiles" / "samples" / "synchronet-3.22a" / io_method / "DOOR32.SYS";
}

// The sample copied into `dir`, with line `line` (1-based) replaced when
// `value` is given.
std::filesystem::path CopySample(const std::string& io_method, const std::filesystem::path& dir,
                                 int line = 0, const std::string& value = "") {
  std::string text = ReadFileBytes(Sample(io_method));
  if (line > 0) {
    size_t start = 0;
    for (int i = 1; i < line; ++i) start = text.find('\n', start) + 1;
    text.replace(start, text.find('\n', start) - start, value);
  }
  const auto to = dir / "DOOR32.SYS";
  std::ofstream(to, std::ios::binary) << text;
  return to;
}

// Standard I/O: the door leads a new session on a pseudo-terminal whose
// slave is its standard input, output and error (what forkpty does), under
// `term`. No shell can be started (SHELL names nothing), and Alt-J as a
// terminal sends it (ESC j) must not even try one: the caller gets the
// caller's screen, never the sysop's console.
void ExpectTheCallersScreenOnStandardIo(const std::string& term) {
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
  o.args = {CopySample("stdio", dir.path()).string()};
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
// be drawn there.
TEST(SynchronetEndToEnd, StandardIoIsTheCallersTerminalAndItsKeysAreNoSysopsHotKeys) {
  GRAFFITO_SKIP_WITHOUT_SHARED("dropfiles");
  for (const char* term : {"pc3", "xterm"}) {
    SCOPED_TRACE(term);
    ExpectTheCallersScreenOnStandardIo(term);
  }
}

}  // namespace
}  // namespace graffito::testing
