// The sysop's interactive shell on a terminal, and the shell banner for a
// terminal that no longer shows the door's page.
#include "system/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "text/cp437.h"

namespace graffito {
namespace {

int DosErrorFor(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kDosErrorNotFound;
    case EACCES:
    case EPERM:
      return kDosErrorAccessDenied;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return kDosErrorNoMemory;
    default:
      return kDosErrorGeneral;
  }
}

// Gives the terminal's foreground back to the door's process group (an
// interactive shell takes it for its own jobs).
void TakeBackTerminal(int fd) {
  if (::tcgetpgrp(fd) == ::getpgrp()) return;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &block, &old);
  ::tcsetpgrp(fd, ::getpgrp());
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

// In the child, between fork and exec: signals back to their defaults, the
// console on descriptors 0-2, every other descriptor closed (the caller's
// line must not outlive the door in a program the sysop starts), then the
// shell. Only async-signal-safe calls.
[[noreturn]] void ExecShell(char* const argv[], int in_fd, int out_fd, int error_fd) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD, SIGHUP, SIGTERM,
                  SIGWINCH, SIGALRM, SIGUSR1, SIGUSR2}) {
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int err = ::fcntl(error_fd, F_DUPFD_CLOEXEC, 10);
  const int in_copy = ::fcntl(in_fd, F_DUPFD, 11);
  const int out_copy = ::fcntl(out_fd, F_DUPFD, 11);
  ::dup2(in_copy, 0);
  ::dup2(out_copy, 1);
  ::dup2(out_copy, 2);
  ::close_range(3, static_cast<unsigned>(err - 1), 0);
  ::close_range(static_cast<unsigned>(err + 1), ~0U, 0);
  ::execvp(argv[0], argv);
  const int e = errno;
  [[maybe_unused]] const ssize_t n = ::write(err, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

std::string ShellBannerText(const std::vector<std::string>& rows, bool utf8) {
  std::string text;
  for (const std::string& row : rows) {
    if (utf8) {
      text += Cp437ToUtf8(row);
    } else {
      for (char c : row) {
        const AsciiGlyph g = kCp437Ascii[static_cast<uint8_t>(c)];
        text.push_back(g.acs ? '#' : g.ch);
      }
    }
    text += "\n";
  }
  return text;
}

// --- The sysop's shell -----------------------------------------------------------

int RunShellOnTerminal(int in_fd, int out_fd) {
  const char* shell_env = std::getenv("SHELL");
  std::string shell = shell_env != nullptr && *shell_env != '\0' ? shell_env : "/bin/sh";
  std::string interactive = "-i";
  char* const argv[] = {shell.data(), interactive.data(), nullptr};

  int result = 0;
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    result = DosErrorFor(errno);
  } else {
    // While the shell runs, Ctrl-C and Ctrl-\ at the terminal are the
    // shell's business, not the door's.
    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    const pid_t pid = ::fork();
    if (pid == 0) ExecShell(argv, in_fd, out_fd, error_pipe[1]);
    ::close(error_pipe[1]);
    if (pid < 0) {
      result = kDosErrorNoMemory;
    } else {
      int child_errno = 0;
      ssize_t got;
      do {
        got = ::read(error_pipe[0], &child_errno, sizeof child_errno);
      } while (got < 0 && errno == EINTR);
      for (;;) {
        int status = 0;
        const pid_t w = ::waitpid(pid, &status, WUNTRACED);
        if (w < 0 && errno == EINTR) continue;
        if (w == pid && WIFSTOPPED(status)) {
          ::kill(pid, SIGCONT);  // nobody is there to resume a stopped shell
          continue;
        }
        break;
      }
      if (got == static_cast<ssize_t>(sizeof child_errno)) result = DosErrorFor(child_errno);
    }
    ::close(error_pipe[0]);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
  }

  TakeBackTerminal(in_fd);
  return result;
}

}  // namespace graffito
