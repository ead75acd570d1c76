// Whole files written unnamed, then named by a link or a rename.
#include "files/pending_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "files/busy_mark.h"
#include "files/datafile.h"
#include "files/file_calls.h"

namespace graffito::files {

namespace fs = std::filesystem;

namespace {

// This process as its hidden temporaries for `for_name` name it: its pid,
// and in those of ReplaceInFolder's (no name said), which a later copy
// removes once their maker is gone, its start too when it can be told
// ("<pid>-<start>"): a change of the system clock since the file was made
// cannot then make a live maker look gone.
std::string Maker(const std::string& for_name) {
  return for_name.empty() ? SelfMaker("-") : std::to_string(::getpid());
}

// The hidden temporary name number `n` of `maker` (Maker's), for a file
// that is to be named `for_name` (empty: not said).
std::string TemporaryName(const std::string& for_name, const std::string& maker, int n) {
  return "." + (for_name.empty() ? std::string("graffito-") : for_name + ".") + maker + "-" +
         std::to_string(n) + ".tmp";
}

// Who made a hidden temporary of ReplaceInFolder's
// (".graffito-<pid>-<start>-<n>.tmp", or ".graffito-<pid>-<n>.tmp" without
// the start); no pid for any other name.
struct TemporaryMaker {
  pid_t pid = 0;
  std::optional<uint64_t> start;
};

TemporaryMaker MakerOf(std::string_view name) {
  constexpr std::string_view kLead = ".graffito-";
  constexpr std::string_view kEnd = ".tmp";
  if (!name.starts_with(kLead) || !name.ends_with(kEnd)) return {};
  name.remove_prefix(kLead.size());
  name.remove_suffix(kEnd.size());
  // Two or three numbers between dashes, the last the temporary's own.
  std::string_view numbers[3];
  size_t count = 0;
  for (;;) {
    const size_t dash = name.find('-');
    const std::string_view number = name.substr(0, dash);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos ||
        count == 3) {
      return {};
    }
    numbers[count++] = number;
    if (dash == std::string_view::npos) break;
    name.remove_prefix(dash + 1);
  }
  if (count < 2) return {};
  TemporaryMaker maker;
  long pid = 0;
  const std::string_view p = numbers[0];
  if (std::from_chars(p.data(), p.data() + p.size(), pid).ec != std::errc() || pid <= 0 ||
      pid > INT32_MAX) {
    return {};
  }
  if (count == 3) {
    uint64_t start = 0;
    const std::string_view t = numbers[1];
    if (std::from_chars(t.data(), t.data() + t.size(), start).ec != std::errc()) return {};
    maker.start = start;
  }
  maker.pid = static_cast<pid_t>(pid);
  return maker;
}

// Removes the hidden temporaries of ReplaceInFolder's in `dir` whose
// process is gone: a kill between writing one and renaming it leaves it,
// and in a folder that is not the door's own nothing else ever would.
// Only regular files of this user are removed; what cannot be looked at
// is left for the next time.
void RemoveLeftovers(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)ListFolder(fd, [&](std::string_view name, unsigned char) {
    const TemporaryMaker maker = MakerOf(name);
    if (maker.pid == 0) return;
    const std::string file(name);
    struct stat st {};
    if (::fstatat(fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      return;
    }
    if (MakerGone(maker.pid, maker.start, st.st_mtim)) ::unlinkat(fd, file.c_str(), 0);
  });
  ::close(fd);
}

// Writes and syncs `bytes` on `fd`: 0, or the system's error.
int WriteSynced(FileCalls& calls, int fd, std::string_view bytes) {
  int err = WriteWhole(calls, fd, bytes);
  if (err == 0 && calls.Fsync(fd) != 0) err = errno;
  return err;
}

}  // namespace

PendingFile::PendingFile(fs::path dir, FileCalls& calls, std::string_view for_name)
    : dir_(std::move(dir)), calls_(calls), for_name_(for_name) {}

Status PendingFile::Write(fs::path dir, std::string_view bytes, mode_t mode, FileCalls& calls,
                          std::string_view for_name, std::unique_ptr<PendingFile>* file) {
  file->reset();
  // What a failed write made goes with the object.
  std::unique_ptr<PendingFile> made(new PendingFile(std::move(dir), calls, for_name));
  if (Status s = made->Make(bytes, mode); !s.ok()) return s;
  *file = std::move(made);
  return Status();
}

Status PendingFile::Make(std::string_view bytes, mode_t mode) {
  dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return FileError(errno, dir_, "cannot open the folder");
  fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files here: a hidden temporary instead.
    const std::string maker = Maker(for_name_);
    for (int n = 0; fd_ < 0; ++n) {
      temp_ = TemporaryName(for_name_, maker, n);
      fd_ = ::openat(dir_fd_, temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     mode);
      if (fd_ < 0 && (errno != EEXIST || n > 100)) {
        const int err = errno;
        temp_.clear();
        return FileError(err, Named(), "cannot create a file");
      }
    }
  }
  if (fd_ < 0) {
    const int err = errno;
    return FileError(err, Named(), "cannot create a file");
  }
  if (const int err = WriteSynced(calls_, fd_, bytes); err != 0) {
    return FileError(err, Named(), "cannot write a file");
  }
  return Status();
}

fs::path PendingFile::Named() const { return for_name_.empty() ? dir_ : dir_ / for_name_; }

PendingFile::~PendingFile() {
  if (!named_ && !temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  ::close(fd_);
  ::close(dir_fd_);
}

Status PendingFile::NameTemporarily() {
  // The contents are read back from the unnamed file into a named one.
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      return FileError(err, Named(), "cannot read a file back");
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  struct stat st {};
  const mode_t mode = ::fstat(fd_, &st) == 0 ? (st.st_mode & 07777) : 0644;
  int named = -1;
  const std::string maker = Maker(for_name_);
  for (int n = 0; named < 0; ++n) {
    temp_ = TemporaryName(for_name_, maker, n);
    named = ::openat(dir_fd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     mode);
    if (named < 0 && (errno != EEXIST || n > 100)) {
      const int err = errno;
      temp_.clear();
      return FileError(err, Named(), "cannot create a file");
    }
  }
  ::fchmod(named, mode);
  int err = WriteSynced(calls_, named, bytes);
  if (::close(named) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir_fd_, temp_.c_str(), 0);
    temp_.clear();
    return FileError(err, Named(), "cannot write a file");
  }
  ::close(fd_);
  fd_ = ::openat(dir_fd_, temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  return Status();
}

Status PendingFile::Link(const std::string& name, bool* linked) {
  *linked = false;
  // Each failure's errno is kept before anything else runs: building a
  // path, or the look at /proc, may change it.
  const auto failed = [&](int err) { return FileError(err, dir_ / name, "cannot name a file"); };
  if (temp_.empty()) {
    // The file system's own way needs a privilege; /proc's link to the
    // descriptor does not.
    if (::linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0) {
      *linked = true;
      return Status();
    }
    if (errno == EEXIST) return Status();
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      *linked = true;
      return Status();
    }
    const int err = errno;
    if (err == EEXIST) return Status();
    if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return failed(err);
    if (Status s = NameTemporarily(); !s.ok()) return s;
  }
  if (::renameat2(dir_fd_, temp_.c_str(), dir_fd_, name.c_str(), RENAME_NOREPLACE) == 0) {
    temp_.clear();
    *linked = true;
    return Status();
  }
  if (const int err = errno; err == EEXIST) {
    return Status();
  } else if (err != EINVAL && err != ENOSYS) {
    return failed(err);
  }
  // A file system without the no-replace rename: a hard link fails the
  // same way on a name that is taken.
  if (::linkat(dir_fd_, temp_.c_str(), dir_fd_, name.c_str(), 0) != 0) {
    const int err = errno;
    return err == EEXIST ? Status() : failed(err);
  }
  ::unlinkat(dir_fd_, temp_.c_str(), 0);
  temp_.clear();
  *linked = true;
  return Status();
}

Status PendingFile::PutNew(std::string_view name, bool* put) {
  *put = false;
  if (named_) return FileError(EEXIST, dir_ / name, "already named");
  if (Status s = Link(std::string(name), &named_); !s.ok()) return s;
  if (named_) ::fsync(dir_fd_);  // best effort: the name is there
  *put = named_;
  return Status();
}

Status PendingFile::Replace(std::string_view name) {
  if (named_) return FileError(EEXIST, dir_ / name, "already named");
  const std::string target(name);
  struct stat old {};
  if (::fstatat(dir_fd_, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    ::fchmod(fd_, old.st_mode & 07777);
  }
  // A rename replaces a name atomically, and only the name: the unnamed
  // file gets a hidden one first.
  if (temp_.empty()) {
    const std::string maker = Maker(for_name_);
    for (int n = 0;; ++n) {
      const std::string temp = TemporaryName(for_name_, maker, n);
      bool linked = false;
      if (Status s = Link(temp, &linked); !s.ok()) return s;
      if (linked) {
        temp_ = temp;
        break;
      }
      if (n > 100) return FileError(EEXIST, dir_, "no free temporary name");
    }
  }
  if (calls_.RenameAt(dir_fd_, temp_.c_str(), dir_fd_, target.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir_fd_, temp_.c_str(), 0);
    temp_.clear();
    return FileError(err, dir_ / target, "cannot replace");
  }
  temp_.clear();
  named_ = true;
  ::fsync(dir_fd_);  // best effort: the rename itself is done
  return Status();
}

void PendingFile::SetMode(mode_t mode) { ::fchmod(fd_, mode); }

Status ReplaceInFolder(const fs::path& dir, std::span<const FolderCopy> copies, FileCalls& calls) {
  RemoveLeftovers(dir);
  for (const FolderCopy& copy : copies) {
    std::unique_ptr<PendingFile> file;
    if (Status s = PendingFile::Write(dir, copy.bytes, 0666, calls, {}, &file); !s.ok()) return s;
    if (Status s = file->Replace(copy.name); !s.ok()) return s;
  }
  return Status();
}

}  // namespace graffito::files
