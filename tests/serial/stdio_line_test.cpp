// A door whose line is its own standard input and output, run as a separate
// program: on a pseudo-terminal (raw for the call, the terminal's settings
// back afterwards, hang-up and signals as carrier loss) and on pipes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace graffito {
namespace {

const char* const kTool = GRAFFITO_BUILD_DIR "/serial_stdio_line_tool";

[[noreturn]] void ExecTool() {
  char* const argv[] = {const_cast<char*>(kTool), nullptr};
  char* const envp[] = {nullptr};  // no GRAFFITO_COM1: standard I/O
  ::execve(kTool, argv, envp);
  ::_exit(127);
}

// Reads from `fd` until `needle` has arrived (true) or 5 s passed.
bool ReadUntil(int fd, const std::string& needle, std::string& got) {
  for (;;) {
    if (got.find(needle) != std::string::npos) return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got.find(needle) != std::string::npos;
    got.append(buf, static_cast<size_t>(n));
  }
}

void Write(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The program's exit code; -1 when it had to be killed after 10 s, -2 when
// a signal ended it.
int WaitExit(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) ::kill(pid, SIGKILL);
    ::close(pidfd);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? -1 : -2;
  return WEXITSTATUS(status);
}

enum class Ending { kQuit, kTerminate, kHangUpSignal, kCloseTerminal };

struct Case {
  const char* name;
  Ending ending;
  int code;
  bool settings_back;  // the terminal is usable and cooked again afterwards
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StdioTerminal : public ::testing::TestWithParam<Case> {};

TEST_P(StdioTerminal, RawForTheCallAndGivenBack) {
  const Case& c = GetParam();
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) ExecTool();

  std::string got;
  ASSERT_TRUE(ReadUntil(master, "ready\r\n", got)) << got;
  termios t{};
  ASSERT_EQ(::tcgetattr(master, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // ^C is a key like any other, and nothing is echoed by the terminal.
  Write(master, "a\x03\r");
  EXPECT_TRUE(ReadUntil(master, "[a][\x03][\r]", got)) << got;
  EXPECT_EQ(got, "ready\r\n[a][\x03][\r]");

  switch (c.ending) {
    case Ending::kQuit:
      Write(master, "q");
      break;
    case Ending::kTerminate:
      ::kill(pid, SIGTERM);
      break;
    case Ending::kHangUpSignal:
      ::kill(pid, SIGHUP);
      break;
    case Ending::kCloseTerminal:
      ::close(master);
      master = -1;
      break;
  }
  if (c.settings_back) {
    // Output processing is back (LF goes out as CR LF) and so is echo.
    EXPECT_TRUE(ReadUntil(master, "closed\r\n", got)) << got;
    Write(master, "z\n");
    EXPECT_TRUE(ReadUntil(master, "z\r\n", got)) << got;
  }
  EXPECT_EQ(WaitExit(pid), c.code);
  if (master >= 0) ::close(master);
}

INSTANTIATE_TEST_SUITE_P(Endings, StdioTerminal,
                         ::testing::Values(Case{"Quit", Ending::kQuit, 3, true},
                                           Case{"Terminate", Ending::kTerminate, 4, true},
                                           Case{"HangUpSignal", Ending::kHangUpSignal, 4, true},
                                           Case{"CloseTerminal", Ending::kCloseTerminal, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StdioPipes, BytesFlowAndEndOfInputIsCarrierLoss) {
  int to_door[2], from_door[2];
  ASSERT_EQ(::pipe(to_door), 0);
  ASSERT_EQ(::pipe(from_door), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(to_door[0], STDIN_FILENO);
    ::dup2(from_door[1], STDOUT_FILENO);
    for (int fd : {to_door[0], to_door[1], from_door[0], from_door[1]}) ::close(fd);
    ExecTool();
  }
  ::close(to_door[0]);
  ::close(from_door[1]);
  std::string got;
  ASSERT_TRUE(ReadUntil(from_door[0], "ready\r\n", got));
  Write(to_door[1], "xy\n");  // a lone LF is an Enter
  EXPECT_TRUE(ReadUntil(from_door[0], "[x][y][\r]", got)) << got;
  ::close(to_door[1]);
  EXPECT_TRUE(ReadUntil(from_door[0], "closed\n", got)) << got;
  EXPECT_EQ(got, "ready\r\n[x][y][\r]closed\n");
  EXPECT_EQ(WaitExit(pid), 4);
  ::close(from_door[0]);
}

}  // namespace
}  // namespace graffito
