// The call's signals become pollable events and never kill the door.
#include "serial/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace graffito {
namespace {

using Handler = void (*)(int);

Handler Disposition(int sig) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(LineSignals, HangUpAndTerminateArriveThroughThePipe) {
  const Handler before[] = {Disposition(SIGHUP), Disposition(SIGTERM), Disposition(SIGPIPE),
                            Disposition(SIGXFSZ)};
  {
    LineSignals signals;
    ASSERT_TRUE(signals.Active());
    EXPECT_FALSE(Readable(signals.Descriptor()));
    ::raise(SIGHUP);
    EXPECT_TRUE(Readable(signals.Descriptor()));
    signals.Collect();
    EXPECT_TRUE(signals.HangUpSeen());
    EXPECT_FALSE(signals.TerminateSeen());
    EXPECT_FALSE(Readable(signals.Descriptor()));
    ::raise(SIGTERM);
    signals.Collect();
    EXPECT_TRUE(signals.TerminateSeen());

    LineSignals second;  // the handlers are taken
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(second.Descriptor(), -1);
  }
  EXPECT_EQ(Disposition(SIGHUP), before[0]);
  EXPECT_EQ(Disposition(SIGTERM), before[1]);
  EXPECT_EQ(Disposition(SIGPIPE), before[2]);
  EXPECT_EQ(Disposition(SIGXFSZ), before[3]);
  LineSignals again;  // free once more after the first one is gone
  EXPECT_TRUE(again.Active());
}

TEST(LineSignals, WriteToAClosedPipeFailsInsteadOfKilling) {
  LineSignals signals;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  signals.Collect();
  EXPECT_FALSE(signals.HangUpSeen());
  EXPECT_FALSE(signals.TerminateSeen());
}

// Under a file-size limit, with SIGXFSZ at its default as a BBS may start
// the door, a write past the limit fails with EFBIG instead of killing.
TEST(LineSignals, WritePastTheFileSizeLimitFailsInsteadOfKilling) {
  char path[] = "/tmp/graffito-fsize-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{10, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    LineSignals signals;
    // The first write stops short at the limit, the second fails.
    if (::write(fd, "0123456789abcdef", 16) != 10) ::_exit(3);
    errno = 0;
    if (::write(fd, "abcdef", 6) != -1 || errno != EFBIG) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(fd);
  ::unlink(path);
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A hang-up after the line's handlers are gone (the door on its way out)
// leaves the exit code alone once the program asked for that.
TEST(LineSignals, AHangUpAfterTheLineIsClosedIsDroppedUntilExit) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CatchHangUpUntilExit();
    { LineSignals signals; }
    ::raise(SIGHUP);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A hang-up during start-up, before the line's handlers are there, is the
// line's first signal once they are: the call ends the orderly way.
TEST(LineSignals, AHangUpBeforeTheLineIsKeptForIt) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CatchHangUpUntilExit();
    ::raise(SIGHUP);
    LineSignals signals;
    if (!Readable(signals.Descriptor())) ::_exit(3);
    signals.Collect();
    if (!signals.HangUpSeen()) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LineSignals, ASecondTerminateEndsTheProgram) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    LineSignals signals;
    ::raise(SIGTERM);
    signals.Collect();
    if (!signals.TerminateSeen()) ::_exit(1);
    ::raise(SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace graffito
