// The call's signals become pollable events and never kill the door.
#include "serial/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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
  const Handler before[] = {Disposition(SIGHUP), Disposition(SIGTERM), Disposition(SIGPIPE)};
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
