// Busy marks made with the process's pid and leftovers taken back.
#include "files/busy_mark.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <string_view>

#include "system/write_all.h"

namespace graffito::files {

namespace fs = std::filesystem;

namespace {

// The pid a mark's text starts with (spaces before it allowed); 0 when
// there is none.
pid_t PidIn(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  long pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || pid <= 0 || pid > INT32_MAX) return 0;
  const std::string_view rest(end, static_cast<size_t>(text.data() + text.size() - end));
  if (!rest.empty() && rest.front() != '\r' && rest.front() != '\n' && rest.front() != ' ') {
    return 0;
  }
  return static_cast<pid_t>(pid);
}

// Nanoseconds of a moment.
int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// When the running process `pid` started, in nanoseconds of the system
// clock: its start in clock ticks after boot (the 22nd field of
// /proc/PID/stat) on the boot time the clocks give now. False when it
// cannot be told (no such process, /proc not readable).
bool StartOf(pid_t pid, int64_t& start_ns) {
  const std::string file = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return false;
  std::string_view stat(text, static_cast<size_t>(n));
  // The command's name, in parentheses as the second field, may hold
  // blanks and parentheses itself: the fields after it follow its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return false;
  stat.remove_prefix(close + 1);
  // The third field (the state) is the first after the name; the start
  // is the 22nd.
  for (int field = 3; field < 22; ++field) {
    const size_t first = stat.find_first_not_of(' ');
    if (first == std::string_view::npos) return false;
    const size_t end = stat.find(' ', first);
    if (end == std::string_view::npos) return false;
    stat.remove_prefix(end);
  }
  while (!stat.empty() && stat.front() == ' ') stat.remove_prefix(1);
  uint64_t ticks = 0;
  if (std::from_chars(stat.data(), stat.data() + stat.size(), ticks).ec != std::errc()) {
    return false;
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  timespec real{};
  timespec boot{};
  if (hz <= 0 || ::clock_gettime(CLOCK_REALTIME, &real) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
    return false;
  }
  const auto after_boot_ns =
      static_cast<int64_t>(ticks / static_cast<uint64_t>(hz)) * 1'000'000'000 +
      static_cast<int64_t>(ticks % static_cast<uint64_t>(hz)) * (1'000'000'000 / hz);
  start_ns = Ns(real) - Ns(boot) + after_boot_ns;
  return true;
}

// Whether the running process `pid` started after `made` (a mark's
// modification time), so that it cannot have made the mark: its number
// was given again after the mark's maker ended. A file's time is not the
// process clock's to the second: FAT keeps it to two seconds, a file
// server stamps it with its own clock, and the clock may have been set
// since. A minute's margin allows for them; a number is given again only
// once the numbers have gone round, long after.
bool StartedAfter(pid_t pid, const timespec& made) {
  constexpr int64_t kMarginNs = int64_t{60} * 1'000'000'000;
  int64_t start_ns = 0;
  return StartOf(pid, start_ns) && start_ns > Ns(made) + kMarginNs;
}

}  // namespace

bool MakerGone(pid_t pid, const timespec& made) {
  if (pid <= 0) return false;
  // A file with this process's own number may be one it made itself: only
  // a start after the file tells it from one of an earlier process of
  // that number.
  if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) return true;
  return StartedAfter(pid, made);
}

fs::path BusyMark::For(const fs::path& flow_file) {
  return flow_file.parent_path() / (flow_file.stem().string() + ".bsy");
}

BusyMark::BusyMark(fs::path path, std::time_t now) : path_(std::move(path)) {
  // Twice at most: a leftover taken back frees the name for the second try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd =
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      struct stat st {};
      (void)::fstat(fd, &st);
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      const std::string pid = std::to_string(::getpid()) + "\n";
      const Status wrote = WriteAll(fd, pid);
      if (!wrote.ok()) {
        // A mark without its pid would look live for an hour after a kill.
        ::unlink(path_.c_str());
        ::close(fd);
        state_ = State::kFailed;
        why_ = Status::Failed(path_.string() + ": cannot write the busy mark: " + wrote.reason(),
                              wrote.error());
        return;
      }
      fd_ = fd;
      state_ = State::kHeld;
      return;
    }
    if (errno != EEXIST) {
      state_ = State::kFailed;
      why_ = Status::FromErrno(path_.string() + ": cannot make the busy mark");
      return;
    }
    dev_t dev = 0;
    ino_t ino = 0;
    int judged = -1;
    std::string why;
    const bool stale = attempt == 0 && Stale(now, judged, dev, ino, why);
    const bool removed = stale && Remove(dev, ino);
    if (judged >= 0) ::close(judged);
    if (!removed) break;
    if (dev != 0 || ino != 0) taken_back_ = why;
  }
  state_ = State::kBusy;
}

BusyMark::~BusyMark() {
  if (state_ != State::kHeld) return;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
  ::close(fd_);
}

BusyMark::BusyMark(BusyMark&& other) noexcept
    : path_(std::move(other.path_)),
      state_(other.state_),
      why_(std::move(other.why_)),
      taken_back_(std::move(other.taken_back_)),
      fd_(other.fd_),
      dev_(other.dev_),
      ino_(other.ino_) {
  other.state_ = State::kBusy;
  other.fd_ = -1;
}

bool BusyMark::Stale(std::time_t now, int& judged, dev_t& dev, ino_t& ino, std::string& why) const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Gone meanwhile: the next try makes it. A link or anything else that
    // cannot be read is another program's business.
    if (errno != ENOENT) return false;
    dev = 0;
    ino = 0;
    why = "gone meanwhile";
    return true;
  }
  struct stat st {};
  char text[32];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, text, sizeof text);
  if (n < 0) {
    ::close(fd);
    return false;
  }
  // Held open until it is removed, so that its number cannot pass to a
  // mark made in its place meanwhile.
  judged = fd;
  dev = st.st_dev;
  ino = st.st_ino;
  const pid_t pid = PidIn(std::string_view(text, static_cast<size_t>(n)));
  if (MakerGone(pid, st.st_mtim)) {
    why = "of process " + std::to_string(pid) + ", which is gone";
    return true;
  }
  const int64_t age = static_cast<int64_t>(now) - static_cast<int64_t>(st.st_mtime);
  if (age > kStaleBusyMarkSeconds) {
    why = (pid != 0 ? "of process " + std::to_string(pid) + ", " : std::string()) + "made " +
          std::to_string(age / 60) + " minutes ago";
    return true;
  }
  return false;
}

bool BusyMark::Remove(dev_t dev, ino_t ino) const {
  if (dev == 0 && ino == 0) return true;  // already gone
  // Moved out of the way first and removed only when it is still the mark
  // that was judged: another program may have taken it back and made a
  // fresh one of its own in between.
  const fs::path aside =
      path_.parent_path() / ("." + path_.filename().string() + "." + std::to_string(::getpid()));
  if (::rename(path_.c_str(), aside.c_str()) != 0) return errno == ENOENT;
  struct stat st {};
  if (::lstat(aside.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
    ::unlink(aside.c_str());
    return true;
  }
  // A live mark: put back unless yet another took the name meanwhile.
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
    ::unlink(aside.c_str());
  }
  return false;
}

}  // namespace graffito::files
