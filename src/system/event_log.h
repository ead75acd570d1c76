// What the door tells the sysop outside the caller's screen: start-up
// errors, line problems, failure screens, abnormal ends of a call and
// unwritten web copies of the wall, one line each. A headless node's only
// screen is the caller's, so these go to the system log as well:
// SyslogEventLog (the system log, and standard error where that is safe).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace graffito {

enum class LogEvent {
  // Found at start-up: the door stopped before it opened the line, or runs
  // without its watch socket or with data files it cannot write.
  kStartupError,
  kLineProblem,    // the caller's line could not be driven
  kFailureScreen,  // the caller was shown a failure and sent back to the BBS
  kAbnormalEnd,    // the call ended other than by returning to the BBS
  // The network wall: a packet queued, set aside or refused.
  kNetwork,
  kWebCopy,  // the wall's copy for the web server could not be written
  // How the door took the line the BBS gave it, where that is not what the
  // drop file or the command line seems to say.
  kLineChoice,
};

// The event's name as it appears in the log ("start-up error", ...).
std::string_view LogEventName(LogEvent event);

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Records one event; `text` is one line saying what happened.
  virtual void Write(LogEvent event, const std::string& text) = 0;
};

// The system log (facility user), each line naming the node and the data
// directory, with an optional copy on standard error.
class SyslogEventLog : public EventLog {
 public:
  struct Options {
    std::string ident = "graffito";        // the program's name in the log
    std::string node = "";                 // the node as the drop file gives it; "" when unknown
    std::filesystem::path data_dir = ".";  // where the door's data files are
    // Copy every line to standard error (only when that is neither the
    // caller's line nor the sysop's console), after the program's name
    // unless standard error is a pipe: a BBS that logs a door's standard
    // error names the door itself.
    bool copy_to_stderr = false;
  };
  explicit SyslogEventLog(Options options);
  ~SyslogEventLog() override;
  SyslogEventLog(const SyslogEventLog&) = delete;
  SyslogEventLog& operator=(const SyslogEventLog&) = delete;

  // What start-up learns once the drop file is read and the line chosen:
  // the node, and whether standard error may carry the log.
  void ForCall(std::string node, bool copy_to_stderr);
  void Write(LogEvent event, const std::string& text) override;
  // The line as logged: node, data directory, event name and text.
  std::string Line(LogEvent event, const std::string& text) const;

 private:
  Options options_;
};

// Writes all of `text` on standard error; a background job of the terminal
// there is not stopped for it (the terminal's tostop setting).
void WriteToStandardError(const std::string& text);

}  // namespace graffito
