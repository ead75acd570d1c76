// Spawning the real door with a caller line.
#include "support/door_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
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

// A listening socket on 127.0.0.1, on a port of the system's choosing.
int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("cannot listen on the loopback address");
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A listening UNIX stream socket at `path`.
int ListenOnUnixSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof a.sun_path) {
    throw std::runtime_error("cannot make a UNIX socket at " + path);
  }
  path.copy(a.sun_path, path.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    throw std::runtime_error("cannot listen on " + path);
  }
  return fd;
}

void ReplaceWord(std::string& s, const std::string& word, const std::string& value) {
  for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + value.size())) {
    s.replace(at, word.size(), value);
  }
}

void ReplacePort(std::string& s, int port) { ReplaceWord(s, "{port}", std::to_string(port)); }

// A descriptor that turns readable when process `pid` ends (Linux 5.3 on;
// called through syscall() for C libraries without the wrapper).
int OpenPidFd(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) throw std::runtime_error(std::string("pidfd_open failed: ") + std::strerror(errno));
  return static_cast<int>(fd);
}

}  // namespace

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

ProgramResult RunToEnd(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& prefix) {
  TempDir tmp;
  const std::string out_path = (tmp.path() / "out").string();
  const std::string err_path = (tmp.path() / "err").string();
  std::vector<std::string> words = prefix;
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (null < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out_path),
          ReadFileBytes(err_path)};
}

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
  int bbs_child_fd = -1;
  if (o.bbs_socket_fd >= 0) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw std::runtime_error("socketpair failed");
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    bbs_socket_ = sv[0];
    bbs_child_fd = sv[1];
  }
  int listener = -1;
  if (o.line == LineType::kListen) {
    int port = 0;
    listener = ListenOnLoopback(port);
    for (auto& a : o.args) ReplacePort(a, port);
    for (auto& [k, v] : o.env) ReplacePort(v, port);
  } else if (o.line == LineType::kListenUnix) {
    const std::string path = (o.work_dir / "bbs.sock").string();
    listener = ListenOnUnixSocket(path);
    for (auto& a : o.args) ReplaceWord(a, "{path}", path);
    for (auto& [k, v] : o.env) ReplaceWord(v, "{path}", path);
  }

  // The minimal environment's values give way to the test's own.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : std::map<std::string, std::string>{
           {"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}, {"HOME", "/tmp"}}) {
    if (!o.env.contains(k)) env_strings.push_back(k + "=" + v);
  }
  for (const auto& [k, v] : o.env) env_strings.push_back(k + "=" + v);
  if (o.line == LineType::kPty && !o.standard_io_on_pty) {
    env_strings.push_back(o.pty_env + "=" + pty_name);
  }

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
    if (o.line == LineType::kPty && o.standard_io_on_pty) {
      // Opened after setsid: the pty becomes the door's controlling terminal.
      const int tty = ::open(pty_name.c_str(), O_RDWR);
      if (tty < 0) ::_exit(125);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(tty, fd);
      if (tty > 2) ::close(tty);
    }
    if (child_fd >= 0) {
      if (child_fd != o.child_socket_fd) {
        ::dup2(child_fd, o.child_socket_fd);
        ::close(child_fd);
      } else {
        ::fcntl(child_fd, F_SETFD, 0);
      }
    }
    if (bbs_child_fd >= 0) {
      if (bbs_child_fd != o.bbs_socket_fd) {
        ::dup2(bbs_child_fd, o.bbs_socket_fd);
      } else {
        ::fcntl(bbs_child_fd, F_SETFD, 0);
      }
    }
    if (::chdir(o.work_dir.c_str()) != 0) ::_exit(126);
    if (o.file_size_limit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{o.file_size_limit, o.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
    }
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
  if (child_fd >= 0 && o.keep_door_socket) {
    door_socket_ = child_fd;
  } else if (child_fd >= 0) {
    ::close(child_fd);
  }
  if (bbs_child_fd >= 0) ::close(bbs_child_fd);
  try {
    pid_fd_ = OpenPidFd(pid_);
  } catch (...) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw;
  }
  pty_path_ = pty_name;
  if (listener >= 0) {
    // The door calls back; a door that never does (or ends first) leaves
    // no caller line.
    pollfd p[2] = {{listener, POLLIN, 0}, {pid_fd_, POLLIN, 0}};
    if (::poll(p, 2, 10000) > 0 && (p[0].revents & POLLIN) != 0) {
      caller_fd_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    ::close(listener);
  }
}

DoorProcess::~DoorProcess() {
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (pid_fd_ >= 0) ::close(pid_fd_);
  if (slave_opens_ >= 0) ::close(slave_opens_);
  if (caller_fd_ >= 0) ::close(caller_fd_);
  if (bbs_socket_ >= 0) ::close(bbs_socket_);
  if (door_socket_ >= 0) ::close(door_socket_);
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

void DoorProcess::Reap() {
  int st = 0;
  if (!exited_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
    exited_ = true;
    status_ = st;
  }
}

void DoorProcess::ReadLine() {
  char buf[4096];
  const ssize_t n = ::read(caller_fd_, buf, sizeof buf);
  if (n > 0) {
    received_.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    LineHungUp();  // end of file on a socket, EIO on a pseudo-terminal
  }
}

void DoorProcess::LineHungUp() {
  line_dry_ = true;
  if (pty_path_.empty()) return;  // a socket's end of file is for good
  // A pseudo-terminal's master reports a hang-up for as long as no one has
  // the slave open; the door may open it (again) later, which the watch
  // reports. Checked once more after the watch is set, so an open between
  // the hang-up and the watch is not missed.
  if (slave_opens_ < 0) {
    slave_opens_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (slave_opens_ < 0 || ::inotify_add_watch(slave_opens_, pty_path_.c_str(), IN_OPEN) < 0)
      throw std::runtime_error("cannot watch " + pty_path_ + " for opens");
  }
  pollfd p{caller_fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) == 0 || (p.revents & POLLHUP) == 0) line_dry_ = false;
}

bool DoorProcess::WaitForEvent(Clock::time_point deadline) {
  pollfd p[2];
  nfds_t n = 0;
  if (LineReadable()) {
    p[n++] = {caller_fd_, POLLIN, 0};
  } else if (caller_fd_ >= 0 && slave_opens_ >= 0) {
    p[n++] = {slave_opens_, POLLIN, 0};
  }
  if (!exited_) p[n++] = {pid_fd_, POLLIN, 0};
  if (n == 0) return false;  // ended, and its line is dry
  const int r = ::poll(p, n, RemainingMs(deadline));
  if (r < 0 && errno == EINTR) return true;
  if (r <= 0) return false;
  for (nfds_t i = 0; i < n; ++i) {
    if (p[i].revents == 0) continue;
    if (p[i].fd == pid_fd_) {
      Reap();
    } else if (p[i].fd == slave_opens_) {
      alignas(inotify_event) char events[4096];
      while (::read(slave_opens_, events, sizeof events) > 0) {
      }
      line_dry_ = false;
    } else {
      ReadLine();
    }
  }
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
    if (exited_) {
      // Nothing more can come once the door has ended and the line is dry.
      while (ReadSome(0) && !found()) {
      }
      return found();
    }
    if (!WaitForEvent(deadline)) return false;
  }
  return true;
}

bool DoorProcess::Await(const std::string& needle, std::chrono::milliseconds timeout) {
  if (!WaitForFrom(needle, awaited_, timeout)) return false;
  awaited_ = received_.find(needle, awaited_) + needle.size();
  return true;
}

std::string DoorProcess::Unawaited() const { return Printable(received_.substr(awaited_)); }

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
  // The line is read meanwhile, so the door never stalls on a full buffer.
  while (!exited_) {
    if (!WaitForEvent(deadline)) return -1;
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
    if (!e.is_regular_file()) continue;  // the example door's sources
    std::filesystem::copy_file(e.path(), dir / e.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

std::filesystem::path WriteDoorSysFile(const std::filesystem::path& dir, const std::string& port,
                                       const std::string& user, int security, int minutes,
                                       bool ansi) {
  // Lines 1, 2, 10, 15, 19 and 20 are the ones the door reads; line 4,
  // the node, goes into its event log.
  std::vector<std::string> lines(20, "x");
  lines[0] = port;
  lines[1] = "38400";
  lines[3] = "1";
  lines[9] = user;
  lines[14] = std::to_string(security);
  lines[18] = std::to_string(minutes);
  lines[19] = ansi ? "GR" : "NG";
  const auto p = dir / "DOOR.SYS";
  std::ofstream out(p, std::ios::binary);
  for (const auto& l : lines) out << l << "\r\n";
  return p;
}

DoorProcess::Options SocketCall(const std::filesystem::path& binary,
                                const std::filesystem::path& dir, int emulation,
                                const std::string& user, int security) {
  DoorProcess::Options o;
  o.binary = binary;
  o.work_dir = dir;
  o.line = DoorProcess::LineType::kSocket;
  o.child_socket_fd = 5;
  o.args = {WriteDoor32(dir, 2, o.child_socket_fd, emulation, user, security).string()};
  return o;
}

DoorProcess::Options PtyCall(const std::filesystem::path& binary, const std::filesystem::path& dir,
                             const std::string& user, int security) {
  DoorProcess::Options o;
  o.binary = binary;
  o.work_dir = dir;
  o.line = DoorProcess::LineType::kPty;
  o.pty_env = "GRAFFITO_COM1";
  o.args = {WriteDoorSysFile(dir, "COM1:", user, security).string()};
  return o;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// Cuts bytes into CR LF lines; fails on a missing last line end and on any
// other control byte (a lone CR or LF included).
std::optional<std::vector<std::string>> StrictLines(const std::string& bytes, std::string* why) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      lines.push_back(line);
      line.clear();
      ++i;
    } else if (c < 32 || c == 127) {
      *why = "control byte " + std::to_string(c) + " in line " + std::to_string(lines.size() + 1);
      return std::nullopt;
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) {
    *why = "the last line has no CR LF";
    return std::nullopt;
  }
  return lines;
}

// A count line: optional blanks, digits, optional blanks.
std::optional<int> CountLine(const std::string& line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  const size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits || i - digits > 4) return std::nullopt;
  if (line.find_first_not_of(' ', i) != std::string::npos) return std::nullopt;
  return std::stoi(line.substr(digits, i - digits));
}

bool IsDigits(const std::string& s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

std::optional<std::vector<WallFileEntry>> ParseWallFile(const std::string& bytes,
                                                        std::string* why) {
  const auto lines = StrictLines(bytes, why);
  if (!lines) return std::nullopt;
  if (lines->empty()) {
    *why = "no count line";
    return std::nullopt;
  }
  const auto count = CountLine(lines->front());
  if (!count) {
    *why = "count line '" + lines->front() + "' is not a number";
    return std::nullopt;
  }
  if (*count > 10) {
    *why = "count " + std::to_string(*count) + " is above ten";
    return std::nullopt;
  }
  if (lines->size() != 1 + 2 * static_cast<size_t>(*count)) {
    *why = "count " + std::to_string(*count) + " but " + std::to_string(lines->size() - 1) +
           " lines of entries";
    return std::nullopt;
  }
  std::vector<WallFileEntry> entries;
  for (int i = 0; i < *count; ++i) entries.push_back({(*lines)[1 + 2 * i], (*lines)[2 + 2 * i]});
  return entries;
}

std::optional<std::vector<LogFileRecord>> ParseLogFile(const std::string& bytes, std::string* why) {
  const auto lines = StrictLines(bytes, why);
  if (!lines) return std::nullopt;
  const std::string head = "\xC4\xC4\xCD\xCD Log Opened at ";
  const std::string tail = " \xCD\xCD\xC4\xC4";
  std::vector<LogFileRecord> records;
  size_t i = 0;
  auto fail = [&](const std::string& what) {
    *why = "line " + std::to_string(i + 1) + ": " + what;
    return std::nullopt;
  };
  while (i < lines->size()) {
    LogFileRecord r;
    // "<head>hh:mm:ss on mm-dd-yyyy<tail>"
    const std::string& h = (*lines)[i];
    const size_t at = head.size();
    if (h.size() != at + 8 + 4 + 10 + tail.size() || h.compare(0, at, head) != 0 ||
        !IsDigits(h, at, 2) || h[at + 2] != ':' || !IsDigits(h, at + 3, 2) || h[at + 5] != ':' ||
        !IsDigits(h, at + 6, 2) || h.compare(at + 8, 4, " on ") != 0 || !IsDigits(h, at + 12, 2) ||
        h[at + 14] != '-' || !IsDigits(h, at + 15, 2) || h[at + 17] != '-' ||
        !IsDigits(h, at + 18, 4) || h.compare(at + 22, tail.size(), tail) != 0)
      return fail("not a record header: " + Printable(h));
    r.time = h.substr(at, 8);
    r.date = h.substr(at + 12, 10);
    ++i;
    const std::string wrote = " Wrote a Message";
    if (i >= lines->size() || !(*lines)[i].ends_with(wrote)) return fail("no 'Wrote a Message'");
    r.name = (*lines)[i].substr(0, (*lines)[i].size() - wrote.size());
    ++i;
    if (i < lines->size() && (*lines)[i] == r.name + "'s Message did not Display Author") {
      r.author_hidden = true;
      ++i;
    }
    if (i < lines->size() &&
        (*lines)[i] == "Graffito has Dected a word that is in REPLACE.DAT, Replaceing") {
      r.filtered = true;
      ++i;
    }
    if (i >= lines->size() || (*lines)[i] != "The Message Is:") return fail("no 'The Message Is:'");
    ++i;
    if (i >= lines->size()) return fail("no message line");
    r.message = (*lines)[i++];
    if (i >= lines->size() || !(*lines)[i].empty()) return fail("no empty line after the message");
    ++i;
    records.push_back(r);
  }
  return records;
}

}  // namespace graffito::testing
