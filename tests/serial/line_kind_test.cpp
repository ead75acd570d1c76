// Deciding what a DOOR32.SYS line really is from its descriptor, and from
// how the BBS started the door when it names a socket.
#include "serial/line_kind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace graffito {
namespace {

TEST(ClassifyDoor32Line, TheDescriptorDecidesNotTheCommType) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct Case {
    int comm_type;
    long handle;
    LineKind want;
  };
  const Case cases[] = {
      {0, sv[0], LineKind::kTelnetSocket},  // type 0 with a live socket
      {2, sv[0], LineKind::kTelnetSocket}, {1, sv[0], LineKind::kTelnetSocket},
      {1, slave, LineKind::kTerminal},     {2, slave, LineKind::kTerminal},
      {2, -1, LineKind::kStdio},  // type 2 with an unusable handle
      {2, 987, LineKind::kStdio},          {1, 1L << 40, LineKind::kStdio},
      {0, -1, LineKind::kLocal},           {0, slave, LineKind::kLocal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyDoor32Line(c.comm_type, c.handle), c.want)
        << "comm " << c.comm_type << " handle " << c.handle;
  }
  for (int fd : {sv[0], sv[1], master, slave}) ::close(fd);
}

// How a door process comes to be, on a fresh pseudo-terminal.
enum class Start {
  kForkpty,         // a new session whose controlling terminal is on standard I/O
  kForkptyScript,   // the same, the door run by a script that leads the session
  kShellJob,        // started by hand: a job of the shell that leads the session
  kPlainFork,       // forked by a BBS running in the foreground of that terminal
  kBelowLeader,     // forked by a BBS whose parent leads the session (tmux, screen)
  kDevNull,         // forked by a BBS running as a service
  kNotControlling,  // its own session, the terminal opened without becoming its own
};

char Letter(LineKind kind) {
  switch (kind) {
    case LineKind::kLocal:
      return 'L';
    case LineKind::kTelnetSocket:
      return 'S';
    case LineKind::kTerminal:
      return 'T';
    case LineKind::kStdio:
      return 'I';
  }
  return '?';
}

struct Probe {
  int comm_type;
  long handle;
};

// Forks, or waits for the child and passes on its exit status.
bool InChild() {
  const pid_t pid = ::fork();
  if (pid != 0) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) ::_exit(90);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 91);
  }
  return true;
}

// The classification of each probe in a process started as `start`, one
// letter each (L local, S socket, T terminal, I standard I/O).
std::string ClassifiedWhenStarted(Start start, const std::vector<Probe>& probes) {
  int master = -1, slave = -1;
  char name[256] = {0};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return "openpty failed";
  ::close(slave);
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::close(master);
    if (start == Start::kDevNull) {
      ::dup2(::open("/dev/null", O_RDWR), STDIN_FILENO);
    } else {
      ::setsid();
      const int tty = ::open(name, O_RDWR | (start == Start::kNotControlling ? O_NOCTTY : 0));
      if (tty < 0) ::_exit(92);
      ::dup2(tty, STDIN_FILENO);
      ::dup2(tty, STDOUT_FILENO);
      if (start == Start::kForkptyScript) InChild();
      if (start == Start::kShellJob || start == Start::kPlainFork) {
        // A shell puts its job in a group of its own, in the terminal's
        // foreground (ignoring SIGTTOU, as shells do, to be allowed to).
        InChild();
        ::setpgid(0, 0);
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        ::signal(SIGTTOU, SIG_DFL);
      }
      if (start == Start::kPlainFork || start == Start::kBelowLeader) {
        InChild();
        if (start == Start::kBelowLeader) InChild();
      }
    }
    std::string letters;
    for (const Probe& p : probes) letters += Letter(ClassifyDoor32Line(p.comm_type, p.handle));
    const bool written =
        ::write(report[1], letters.data(), letters.size()) == static_cast<ssize_t>(letters.size());
    ::_exit(written ? 0 : 93);
  }
  ::close(report[1]);
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    got += " (exit " + std::to_string(status) + ")";
  return got;
}

// WWIV writes comm type 0 and leaves the caller's socket open in the door
// in every mode; only in its socket mode (a plain fork) is that socket the
// line. Other BBSes write comm type 2 with a socket (socket mode) or with
// handle -1 (standard I/O); Synchronet writes comm type 0 and handle -1 on
// the pseudo-terminal it makes for the door, which is the caller's.
TEST(ClassifyDoor32Line, ASessionMadeForTheDoorCarriesTheCallOnStandardIo) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::vector<Probe> probes = {{0, sv[0]}, {2, sv[0]}, {2, -1}, {0, -1}};
  const struct {
    Start start;
    const char* label;
    const char* want;
  } cases[] = {
      {Start::kForkpty, "forkpty", "IIII"},
      {Start::kForkptyScript, "forkpty, a wrapper script", "IIII"},
      {Start::kShellJob, "a job of the sysop's shell", "SSIL"},
      {Start::kPlainFork, "a plain fork, BBS in the foreground", "SSIL"},
      {Start::kBelowLeader, "a plain fork, BBS below the session's leader", "SSIL"},
      {Start::kDevNull, "a plain fork, BBS as a service", "SSIL"},
      {Start::kNotControlling, "a terminal that is not the session's", "SSIL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifiedWhenStarted(c.start, probes), c.want) << c.label;
  }
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace
}  // namespace graffito
