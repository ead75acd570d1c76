// Opening, removing, emptying and moving files other programs name.
#include "files/mail_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "system/write_all.h"

namespace graffito::files {

namespace fs = std::filesystem;

namespace {

// Inode numbers repeat from one file system to the next, so the device number has to go with them.
FileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Whether `path` (not followed) is the file `id` now.
bool Names(const fs::path& path, FileId id) {
  struct stat st {};
  // A link put under the name has an inode of its own and so does not match. A failed lstat counts
  // as not naming the file.
  return ::lstat(path.c_str(), &st) == 0 && IdOf(st) == id;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Close() {
    const int fd = fd_;
    // Forgotten before the close, so that the destructor does not close the number a second time
    // when another open may already have it.
    fd_ = -1;
    return ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// Copies what `from` holds from its start into `to`.
Status CopyBytes(int from, int to, const fs::path& what) {
  char buffer[65536];
  // Reading at an offset of its own leaves the position of `from` alone. A file of 100000 bytes
  // comes as 65536, then 34464, then 0, which ends the loop.
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno(what.string() + ": cannot be read");
    if (n == 0) return {};
    if (Status s = WriteAll(to, std::string_view(buffer, static_cast<size_t>(n))); !s.ok()) {
      return s;
    }
    at += n;
  }
}

}  // namespace

MailFile::MailFile(fs::path path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    // Kept at once, since the lstat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    if (err == ENOENT || err == ENOTDIR) {
      kind_ = Kind::kMissing;
    } else if (err == ELOOP && ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // ELOOP can also come from links in the folders leading here, so the lstat must confirm that
      // the last part itself is a link.
      kind_ = Kind::kLink;
    } else {
      kind_ = Kind::kUnreadable;
    }
    why_ = Status::FromErrno(path_.string() + ": cannot open", err);
    return;
  }
  struct stat st {};
  // Asks the descriptor, not the path, so kind, id and size all belong to the file that was
  // opened.
  if (::fstat(fd_, &st) != 0) {
    kind_ = Kind::kUnreadable;
    why_ = Status::FromErrno(path_.string() + ": cannot be examined");
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    kind_ = Kind::kNotRegular;
    why_ = Status::Failed(path_.string() + ": not a regular file");
    return;
  }
  kind_ = Kind::kOpen;
  id_ = IdOf(st);
  size_ = static_cast<uint64_t>(st.st_size);
  modified_ns_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  links_ = static_cast<uint64_t>(st.st_nlink);
}

MailFile::~MailFile() {
  Unmap();
  if (fd_ >= 0) ::close(fd_);
}

MailFile::MailFile(MailFile&& other) noexcept
    : path_(std::move(other.path_)),
      kind_(other.kind_),
      why_(std::move(other.why_)),
      fd_(other.fd_),
      id_(other.id_),
      size_(other.size_),
      modified_ns_(other.modified_ns_),
      links_(other.links_),
      map_(other.map_),
      mapped_(other.mapped_) {
  // With descriptor and mapping given up here, only the new object closes and unmaps them. The
  // mapping keeps its address, so views from MapWhole now last as long as the new object.
  other.fd_ = -1;
  other.map_ = nullptr;
  other.kind_ = Kind::kMissing;
}

void MailFile::Unmap() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
  map_ = nullptr;
  mapped_ = 0;
}

Status MailFile::ReadHead(size_t n, std::string& out) const {
  out.clear();
  if (!IsOpen()) return why_;
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Status::FromErrno(path_.string() + ": cannot be read");
    // The file ended early: asking for 64 bytes of a 20-byte file leaves `out` 20 long, with
    // success.
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return {};
}

Status MailFile::MapWhole(uint64_t max_bytes, std::string_view& bytes) {
  bytes = {};
  if (!IsOpen()) return why_;
  if (size_ > max_bytes) {
    return Status::Failed(path_.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  // mmap refuses a length of zero, so an empty file gives an empty view and no mapping.
  if (size_ == 0) return {};
  // A later call hands out the same mapping again until Unmap.
  if (map_ == nullptr) {
    void* p = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) return Status::FromErrno(path_.string() + ": cannot be read");
    map_ = p;
    mapped_ = static_cast<size_t>(size_);
  }
  bytes = std::string_view(static_cast<const char*>(map_), mapped_);
  return {};
}

Status RemoveIfSame(const fs::path& path, FileId id) {
  if (!Names(path, id)) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Status::FromErrno(path.string() + ": cannot be removed");
  }
  return {};
}

Status TruncateIfSame(const fs::path& path, FileId id) {
  // Opened without O_TRUNC, which would empty the file before the checks below had seen it.
  Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {};
    return Status::FromErrno(path.string() + ": cannot be truncated");
  }
  struct stat st {};
  // Checked on the descriptor that ftruncate then uses, so a name swapped after this point cannot
  // change which file is emptied.
  if (::fstat(fd.get(), &st) != 0 || !(IdOf(st) == id) || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1) {
    return Status::Failed(path.string() + ": changed meanwhile: not truncated");
  }
  if (::ftruncate(fd.get(), 0) != 0)
    return Status::FromErrno(path.string() + ": cannot be truncated");
  return {};
}

Status MoveIntoFolder(const fs::path& file, FileId id, const fs::path& dir, bool copy,
                      fs::path& moved) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return Status::FromErrno(dir.string() + ": cannot make the folder");
  }
  // mkdir's EEXIST may stand for a plain file or a link; this open refuses both. Targets are then
  // resolved from the descriptor, so they stay in this folder even if its name is changed.
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return Status::FromErrno(dir.string() + ": cannot open the folder");
  if (!Names(file, id)) return Status::Failed(file.string() + ": changed meanwhile: not moved");
  const std::string name = file.filename().string();
  bool across = copy;
  // For "a.pkt" the names tried are "a.pkt", "a.pkt.1" and so on up to "a.pkt.999".
  for (int n = 0; n < 1000; ++n) {
    const std::string target = n == 0 ? name : name + "." + std::to_string(n);
    if (!across) {
      // RENAME_NOREPLACE makes a taken name fail with EEXIST, where a plain rename would replace
      // the file there.
      if (::renameat2(AT_FDCWD, file.c_str(), folder.get(), target.c_str(), RENAME_NOREPLACE) ==
          0) {
        moved = dir / target;
        return {};
      }
      if (errno == EEXIST) continue;
      if (errno != EXDEV)
        return Status::FromErrno(file.string() + ": cannot be moved into " + dir.string());
      // Falls through to copy under the same `target`, and later rounds go straight to copying.
      across = true;
    }
    // O_EXCL claims the name in one step, as the rename does, so an existing file is not written
    // over.
    Fd out(::openat(folder.get(), target.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0 && errno == EEXIST) continue;
    if (out.get() < 0) {
      return Status::FromErrno(file.string() + ": cannot be copied into " + dir.string());
    }
    Fd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    Status done;
    // The name may have changed since the check before the loop, so the file opened for copying is
    // compared again.
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !(IdOf(st) == id)) {
      done = Status::Failed(file.string() + ": changed meanwhile: not copied");
    } else {
      done = CopyBytes(in.get(), out.get(), file);
    }
    // Synced before the original may be removed, so that the bytes do not exist only in unwritten
    // cache.
    if (done.ok() && ::fsync(out.get()) != 0)
      done = Status::FromErrno(dir.string() + ": cannot sync the copy");
    // Closes after a failure too, but the close's error counts only when nothing failed earlier.
    if (const int err = out.Close(); done.ok() && err != 0) {
      done = Status::FromErrno(dir.string() + ": cannot write the copy", err);
    }
    if (!done.ok()) {
      ::unlinkat(folder.get(), target.c_str(), 0);
      return done;
    }
    moved = dir / target;
    // `moved` is already set here: if removing the original fails, the error comes back while the
    // finished copy stays.
    if (!copy) return RemoveIfSame(file, id);
    return {};
  }
  return Status::Failed(dir.string() + ": no free name for " + name);
}

bool SameDirectory(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return IdOf(sa) == IdOf(sb);
  std::error_code ec;
  // Appending an empty part gives both names a trailing slash, so "/in/x/.." and "/in" both become
  // "/in/".
  const fs::path na = (fs::absolute(a, ec) / "").lexically_normal();
  const fs::path nb = (fs::absolute(b, ec) / "").lexically_normal();
  return na == nb;
}

}  // namespace graffito::files
