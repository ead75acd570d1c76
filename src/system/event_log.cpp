// The system log and standard error as the sysop's event log.
#include "system/event_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "system/write_all.h"

namespace graffito {

namespace {

int Priority(LogEvent event) {
  // A lost carrier or a time limit is part of a BBS's day, and how the
  // line was taken is for the sysop to know; the rest needs the sysop.
  return event == LogEvent::kAbnormalEnd || event == LogEvent::kLineChoice ? LOG_NOTICE : LOG_ERR;
}

}  // namespace

// Standard error may be a terminal the door shares with a foreground job:
// with SIGTTOU held back the write is made even when that terminal stops
// background writers (tostop), instead of stopping the door.
void WriteToStandardError(const std::string& text) {
  sigset_t block, old;
  ::sigemptyset(&block);
  ::sigaddset(&block, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  (void)WriteAll(STDERR_FILENO, text);  // nowhere left to tell of a failure
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::string_view LogEventName(LogEvent event) {
  switch (event) {
    case LogEvent::kStartupError:
      return "start-up error";
    case LogEvent::kLineProblem:
      return "line problem";
    case LogEvent::kFailureScreen:
      return "failure screen";
    case LogEvent::kNetwork:
      return "network";
    case LogEvent::kAbnormalEnd:
      return "abnormal end";
    case LogEvent::kWebCopy:
      return "web copy";
    case LogEvent::kLineChoice:
      return "line";
  }
  return "event";
}

SyslogEventLog::SyslogEventLog(Options options) : options_(std::move(options)) {
  // openlog keeps the pointer: the string lives as long as this log. The
  // system log's socket is connected by the first line written, so a call
  // that logs nothing never opens it.
  ::openlog(options_.ident.c_str(), LOG_PID, LOG_USER);
}

void SyslogEventLog::ForCall(std::string node, bool copy_to_stderr) {
  options_.node = std::move(node);
  options_.copy_to_stderr = copy_to_stderr;
}

SyslogEventLog::~SyslogEventLog() { ::closelog(); }

std::string SyslogEventLog::Line(LogEvent event, const std::string& text) const {
  return "node " + (options_.node.empty() ? std::string("?") : options_.node) + ", data " +
         options_.data_dir.string() + ": " + std::string(LogEventName(event)) + ": " + text;
}

void SyslogEventLog::Write(LogEvent event, const std::string& text) {
  const std::string line = Line(event, text);
  ::syslog(Priority(event), "%s", line.c_str());
  if (!options_.copy_to_stderr) return;
  // A pipe on standard error leads to the BBS, whose log names the door on
  // each line itself.
  struct stat st {};
  const bool pipe = ::fstat(STDERR_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
  WriteToStandardError((pipe ? std::string() : options_.ident + ": ") + line + "\n");
}

}  // namespace graffito
