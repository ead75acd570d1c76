// A listening Unix socket whose queue of connections is full and never
// taken: what a door stopped with SIGSTOP, or busy elsewhere, looks like to
// anyone connecting to its watch socket.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace graffito::testing {

class StalledSocket {
 public:
  explicit StalledSocket(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok_ = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listen_fd_, 0) == 0;
    // Connections the listener never accepts, until the kernel takes no more.
    while (ok_ && fillers_.size() < 64) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        break;
      }
      fillers_.push_back(fd);
    }
  }
  ~StalledSocket() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
  }
  StalledSocket(const StalledSocket&) = delete;
  StalledSocket& operator=(const StalledSocket&) = delete;
  // Listening, with its queue full.
  bool ok() const { return ok_ && !fillers_.empty(); }

 private:
  int listen_fd_ = -1;
  bool ok_ = false;
  std::vector<int> fillers_;
};

}  // namespace graffito::testing
