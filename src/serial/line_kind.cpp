// Classifying the descriptor a DOOR32.SYS names.
#include "serial/line_kind.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>

namespace graffito {

bool StartedOnOwnTerminal() {
  if (::isatty(STDIN_FILENO) != 1) return false;
  const pid_t session = ::getsid(0);
  if (session < 0 || ::tcgetsid(STDIN_FILENO) != session) return false;
  if (session == ::getpid()) return true;
  // A script run by the session's leader shares its process group; a job
  // an interactive shell started has a group of its own.
  return session == ::getppid() && ::getpgrp() == session;
}

LineKind ClassifyDoor32Line(int comm_type, long handle) {
  bool is_socket = false;
  bool is_terminal = false;
  if (handle >= 0 && handle <= INT_MAX) {
    const int fd = static_cast<int>(handle);
    // One look says whether the descriptor is open and what it is; only a
    // character device can be a terminal.
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      is_socket = S_ISSOCK(st.st_mode);
      is_terminal = S_ISCHR(st.st_mode) && ::isatty(fd) == 1;
    }
  }
  if (is_socket) return StartedOnOwnTerminal() ? LineKind::kStdio : LineKind::kTelnetSocket;
  if (comm_type == 1 || comm_type == 2) return is_terminal ? LineKind::kTerminal : LineKind::kStdio;
  return StartedOnOwnTerminal() ? LineKind::kStdio : LineKind::kLocal;
}

}  // namespace graffito
