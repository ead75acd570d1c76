// The system log as the sysop's event log: the line each event becomes and
// its copy on standard error.
#include "system/event_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace graffito {
namespace {

TEST(SyslogEventLog, LinesNameTheNodeTheDataDirectoryAndTheEvent) {
  const struct {
    const char* node;
    LogEvent event;
    const char* expected;
  } cases[] = {
      {"3", LogEvent::kStartupError, "node 3, data /bbs/wall: start-up error: what happened"},
      {"", LogEvent::kLineProblem, "node ?, data /bbs/wall: line problem: what happened"},
      {"12", LogEvent::kFailureScreen, "node 12, data /bbs/wall: failure screen: what happened"},
      {"1", LogEvent::kAbnormalEnd, "node 1, data /bbs/wall: abnormal end: what happened"},
  };
  for (const auto& c : cases) {
    const SyslogEventLog log({.node = c.node, .data_dir = "/bbs/wall"});
    EXPECT_EQ(log.Line(c.event, "what happened"), c.expected);
  }
}

TEST(SyslogEventLog, CopiesToStandardErrorOnlyWhenAsked) {
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy);
    SyslogEventLog log({.node = "2", .data_dir = "/d", .copy_to_stderr = copy});
    ::testing::internal::CaptureStderr();
    log.Write(LogEvent::kLineProblem, "fd:7: fstat: Bad file descriptor");
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        copy ? "graffito: node 2, data /d: line problem: fd:7: fstat: Bad file descriptor\n" : "");
  }
}

// A BBS reads the door's standard error through a pipe and names the door
// on each line it logs: the copy there leaves the program's name out.
TEST(SyslogEventLog, LeavesItsNameOutOnAPipe) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(pipe_fds[1], STDERR_FILENO), STDERR_FILENO);
  SyslogEventLog log({.node = "1", .data_dir = "/d", .copy_to_stderr = true});
  log.Write(LogEvent::kLineChoice, "what the door did");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(pipe_fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  ::close(pipe_fds[0]);
  EXPECT_EQ(got, "node 1, data /d: line: what the door did\n");
}

}  // namespace
}  // namespace graffito
