// What an operation at the system's edge gave, when it can fail without
// ending anything: success, or the reason for the sysop's log and the
// system's error number behind it.
//
// The console, the watch socket, the Linux machine and line, and the
// network wall's operations that never throw all answer this way; what an
// operation makes comes back through its last parameter. The kit's own
// failures go to the application's failure handler, and the data files'
// operations throw FileFailure (src/files/datafile.h) instead.
#pragma once

#include <cerrno>
#include <string>

namespace graffito {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // A failure for `reason` (never empty), with the system's error number
  // `error` when one caused it (0 when none did).
  static Status Failed(std::string reason, int error = 0);
  // A failure of `what`, said as "`what`: <the system's text for error>".
  static Status FromErrno(const std::string& what, int error = errno);

  bool ok() const { return reason_.empty(); }
  // Empty on success.
  const std::string& reason() const { return reason_; }
  // The system's error number, 0 on success or when none caused it.
  int error() const { return error_; }

 private:
  std::string reason_;
  int error_ = 0;
};

}  // namespace graffito
