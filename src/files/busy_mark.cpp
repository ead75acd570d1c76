// Busy marks made with the process's pid and start, and leftovers taken back.
#include "files/busy_mark.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <optional>
#include <string_view>

#include "system/write_all.h"

namespace graffito::files {

namespace fs = std::filesystem;

namespace {

// What a mark's text says of its maker: the pid it starts with (spaces
// before it allowed; 0 when there is none) and, in the door's own marks,
// the maker's start after it ("123 start 4567", then the line end; the
// line end must be there, so that a mark read while it is written or cut
// short never gives a start that is not the maker's).
struct MarkText {
  pid_t pid = 0;
  std::optional<uint64_t> start;
};

MarkText ReadMark(std::string_view text) {
  MarkText mark;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  long pid = 0;
  const char* const last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, pid);
  if (ec != std::errc() || pid <= 0 || pid > INT32_MAX) return mark;
  std::string_view rest(end, static_cast<size_t>(last - end));
  if (!rest.empty() && rest.front() != '\r' && rest.front() != '\n' && rest.front() != ' ') {
    return mark;
  }
  mark.pid = static_cast<pid_t>(pid);
  constexpr std::string_view kStart = " start ";
  if (!rest.starts_with(kStart)) return mark;
  rest.remove_prefix(kStart.size());
  uint64_t ticks = 0;
  const auto [after, ticks_ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
  if (ticks_ec == std::errc() && after != rest.data() + rest.size() &&
      (*after == '\n' || *after == '\r')) {
    mark.start = ticks;
  }
  return mark;
}

// Nanoseconds of a moment.
int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Whether a process that started `ticks` clock ticks after boot started
// after `made` (a file's modification time), so that it cannot have made
// the file: its number was given again after the file's maker ended. The
// start goes onto the system clock by the boot time the clocks give now.
// A file's time is not the process clock's to the second: FAT keeps it to
// two seconds, a file server stamps it with its own clock, and the clock
// may have been set since. A minute's margin allows for them; a number is
// given again only once the numbers have gone round, long after.
bool StartedAfter(uint64_t ticks, const timespec& made) {
  constexpr int64_t kMarginNs = int64_t{60} * 1'000'000'000;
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
  return Ns(real) - Ns(boot) + after_boot_ns > Ns(made) + kMarginNs;
}

}  // namespace

bool StartTicks(pid_t pid, uint64_t& ticks) {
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
  return std::from_chars(stat.data(), stat.data() + stat.size(), ticks).ec == std::errc();
}

std::string SelfMaker(std::string_view between) {
  std::string maker = std::to_string(::getpid());
  if (uint64_t start = 0; StartTicks(::getpid(), start)) {
    maker += between;
    maker += std::to_string(start);
  }
  return maker;
}

bool MakerGone(pid_t pid, std::optional<uint64_t> start, const timespec& made) {
  if (pid <= 0) return false;
  // A file with this process's own number may be one it made itself: only
  // its start tells it from one of an earlier process of that number.
  if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) return true;
  uint64_t ticks = 0;
  if (!StartTicks(pid, ticks)) return false;
  // The recorded start is exact and never jumps; the file's time is on the
  // system clock, which a step since the file was made moves.
  if (start) return ticks != *start;
  return StartedAfter(ticks, made);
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
      // The pid, and the start that tells this process from a later one
      // of its number whatever the system clock does meanwhile.
      const Status wrote = WriteAll(fd, SelfMaker(" start ") + "\n");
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
  // Room for the longest of the door's own marks, and more.
  char text[64];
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
  const MarkText mark = ReadMark(std::string_view(text, static_cast<size_t>(n)));
  const pid_t pid = mark.pid;
  if (MakerGone(pid, mark.start, st.st_mtim)) {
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
