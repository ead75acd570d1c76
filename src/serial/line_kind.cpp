// Classifying the descriptor a DOOR32.SYS names.
#include "serial/line_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace graffito {

LineKind ClassifyDoor32Line(int comm_type, long handle) {
  bool is_socket = false;
  bool is_terminal = false;
  if (handle >= 0 && handle <= INT_MAX) {
    const int fd = static_cast<int>(handle);
    struct stat st {};
    if (::fcntl(fd, F_GETFD) != -1 && ::fstat(fd, &st) == 0) {
      is_socket = S_ISSOCK(st.st_mode);
      is_terminal = ::isatty(fd) == 1;
    }
  }
  if (is_socket) return LineKind::kTelnetSocket;
  if (comm_type == 1 || comm_type == 2) return is_terminal ? LineKind::kTerminal : LineKind::kStdio;
  return LineKind::kLocal;
}

}  // namespace graffito
