// Spawning the real door with a caller line.
#include "support/door_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/paths.h"

namespace graffito::testing {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

DoorProcess::DoorProcess(Options o) {
  int child_fd = -1;
  std::string pty_name;
  if (o.line == LineType::kSocket) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw std::runtime_error("socketpair failed");
    caller_fd_ = sv[0];
    child_fd = sv[1];
  } else if (o.line == LineType::kPty) {
    int master = -1, slave = -1;
    char name[256] = {0};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    // The caller's terminal passes bytes through untouched.
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::close(slave);  // the door opens it by name
    caller_fd_ = master;
    pty_name = name;
  }
  if (caller_fd_ >= 0) ::fcntl(caller_fd_, F_SETFL, ::fcntl(caller_fd_, F_GETFL) | O_NONBLOCK);

  std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin", "TERM=dumb", "HOME=/tmp"};
  for (const auto& [k, v] : o.env) env_strings.push_back(k + "=" + v);
  if (o.line == LineType::kPty) env_strings.push_back(o.pty_env + "=" + pty_name);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setsid();
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    // Standard error goes to a file in the working directory for tests to read.
    const int err =
        ::open((o.work_dir / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(err >= 0 ? err : devnull, 2);
    if (child_fd >= 0) {
      if (child_fd != o.child_socket_fd) {
        ::dup2(child_fd, o.child_socket_fd);
        ::close(child_fd);
      } else {
        ::fcntl(child_fd, F_SETFD, 0);
      }
    }
    if (::chdir(o.work_dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    std::string bin = o.binary.string();
    argv.push_back(bin.data());
    for (auto& a : o.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (child_fd >= 0) ::close(child_fd);
}

DoorProcess::~DoorProcess() {
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (caller_fd_ >= 0) ::close(caller_fd_);
}

void DoorProcess::Send(const std::string& bytes) {
  size_t off = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (off < bytes.size() && caller_fd_ >= 0) {
    const ssize_t n = ::write(caller_fd_, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{caller_fd_, POLLOUT, 0};
      ::poll(&p, 1, RemainingMs(deadline));
      if (Clock::now() > deadline) break;
    } else {
      break;
    }
  }
}

bool DoorProcess::ReadSome(int timeout_ms) {
  if (caller_fd_ < 0) return false;
  pollfd p{caller_fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::read(caller_fd_, buf, sizeof buf);
  if (n <= 0) return false;
  received_.append(buf, static_cast<size_t>(n));
  return true;
}

bool DoorProcess::WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
  return WaitForFrom(needle, 0, timeout);
}

bool DoorProcess::WaitForFrom(const std::string& needle, size_t from,
                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto found = [&] {
    return received_.size() >= from && received_.find(needle, from) != std::string::npos;
  };
  while (!found()) {
    const int left = RemainingMs(deadline);
    if (left == 0) return false;
    if (!ReadSome(left)) {
      // Nothing more can come once the door has ended and the line is dry.
      int st = 0;
      if (!exited_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status_ = st;
      }
      if (exited_ && !ReadSome(0)) return found();
    }
  }
  return true;
}

void DoorProcess::Drain(std::chrono::milliseconds quiet) {
  while (ReadSome(static_cast<int>(quiet.count()))) {
  }
}

void DoorProcess::HangUpCaller() {
  if (caller_fd_ >= 0) {
    ::close(caller_fd_);
    caller_fd_ = -1;
  }
}

int DoorProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!exited_) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      status_ = st;
      break;
    }
    if (RemainingMs(deadline) == 0) return -1;
    // Keep the line drained so the door never stalls on a full buffer.
    if (!ReadSome(20)) ::usleep(10000);
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return -2;
}

void DoorProcess::Kill(int sig) {
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

std::filesystem::path WriteDoor32(const std::filesystem::path& dir, int comm_type, int fd,
                                  int emulation, const std::string& user, int security,
                                  int minutes) {
  const auto p = dir / "DOOR32.SYS";
  std::ofstream out(p, std::ios::binary);
  out << comm_type << "\r\n"
      << fd << "\r\n"
      << "38400\r\n"
      << "Test BBS\r\n"
      << "1\r\n"
      << user << "\r\n"
      << user << "\r\n"
      << security << "\r\n"
      << minutes << "\r\n"
      << emulation << "\r\n"
      << "1\r\n";
  return p;
}

void CopyExamples(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(SourceDir() / "examples")) {
    std::filesystem::copy_file(e.path(), dir / e.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace graffito::testing
