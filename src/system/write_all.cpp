// Writing a whole buffer to a descriptor.
#include "system/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace graffito {

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno("cannot write", errno);
    if (n == 0) return Status::FromErrno("cannot write", EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

}  // namespace graffito
