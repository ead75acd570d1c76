// The data-file layer: case-insensitive lookup, locked reads, atomic
// rewrites, whole-record appends and deletes, with system errors returned
// as the application's failure codes.
#include "files/datafile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "files/file_calls.h"
#include "files/lock.h"
#include "files/pending_file.h"
#include "text/text.h"

namespace graffito::files {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes the held descriptor (if any) and takes `fd` instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the close's own error (0 when none).
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// The lock file of data-file name `name` in directory `dir`.
fs::path LockFilePath(const fs::path& dir, std::string_view name) {
  return dir / ("." + std::string(name) + ".lock");
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The directory a file lies in ("." for a bare name).
fs::path DirectoryOf(const fs::path& file) {
  fs::path dir = file.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// `path` with its folder resolved as the kernel resolves it: every link on
// the way followed, and a `..` taken after the link before it, not by
// dropping the name before it. The last name is kept as it is (it may be
// a link still, or name nothing yet). A folder that cannot be resolved
// leaves the path as it is, for the open to report.
fs::path ResolveFolder(const fs::path& path) {
  fs::path folder = path.parent_path();
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    folder = path;  // the path names a folder itself
    name.clear();
  }
  if (folder.empty()) folder = ".";
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  if (!real) return path;
  return name.empty() ? fs::path(real.get()) : fs::path(real.get()) / name;
}

// The file at the end of a chain of symbolic links, so that a data file
// several door directories share through links is rewritten where it lies
// and the links stay. A path that is no link (or names nothing) is itself.
// A chain longer than the kernel follows fails with `path` as far as it got.
Status LinkTarget(fs::path* path) {
  constexpr int kMaxHops = 40;  // the kernel's own limit
  for (int hop = 0; hop < kMaxHops; ++hop) {
    std::error_code ec;
    const fs::path next = fs::read_symlink(*path, ec);
    if (ec) return Status();
    *path = ResolveFolder(next.is_absolute() ? next : path->parent_path() / next);
  }
  return FileError(ELOOP, *path, "cannot follow the links", false);
}

// Opens a data file without blocking and accepts only a regular file: a
// FIFO, a device or a directory under a data file's name must never hold a
// node up (or make it wait for a writer). `fd` gets the descriptor; -1
// with errno set (and no failure) when the open itself fails, for the
// caller to tell a missing file from the others.
Status OpenDataFile(const fs::path& path, int flags, bool missing_means_not_found, Descriptor* fd) {
  fd->Reset(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
  if (fd->get() < 0) return Status();
  struct stat st {};
  const int err = ::fstat(fd->get(), &st) != 0 ? errno : 0;
  if (err != 0 || !S_ISREG(st.st_mode)) {
    fd->Reset();
    if (err != 0) return FileError(err, path, "cannot examine", missing_means_not_found);
    return Status::WithCode(kDeviceError, path.string() + ": not a regular file");
  }
  return Status();
}

// Reads a whole file of at most `max_bytes` into `bytes`; nullopt when it
// does not exist.
Status ReadBytes(const fs::path& path, std::optional<std::string>* bytes,
                 size_t max_bytes = kMaxDataFileBytes) {
  bytes->reset();
  Descriptor fd;
  if (Status s = OpenDataFile(path, O_RDONLY, true, &fd); !s.ok()) return s;
  if (fd.get() < 0) {
    if (errno == ENOENT) return Status();
    return FileError(errno, path, "cannot open", true);
  }
  std::string read;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileError(errno, path, "cannot read", true);
    }
    if (n == 0) break;
    if (read.size() + static_cast<size_t>(n) > max_bytes) {
      return Status::WithCode(kFileTooLarge, path.string() + ": larger than " +
                                                 std::to_string(max_bytes) +
                                                 " bytes, the most such a file may be");
    }
    read.append(buffer, static_cast<size_t>(n));
  }
  *bytes = std::move(read);
  return Status();
}

// The lines of a file read whole (nullopt: missing) into `lines`.
Status ReadLinesOf(const fs::path& path, std::optional<DataDir::Lines>* lines) {
  lines->reset();
  std::optional<std::string> bytes;
  if (Status s = ReadBytes(path, &bytes); !s.ok()) return s;
  if (bytes) *lines = SplitLines(*bytes, EndOfFileMark::kFinal);
  return Status();
}

void SyncDirectory(const fs::path& dir) {
  Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: the rename itself is done
}

// Replaces `target` (no link) by a file holding `bytes`, written whole
// and synced before it takes the name (files/pending_file.h) and given the
// old file's permissions. On any failure the old file is untouched and
// nothing is left behind. Call with the exclusive lock held.
Status ReplaceFile(FileCalls& calls, const fs::path& target, std::string_view bytes) {
  struct stat old {};
  if (::lstat(target.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) {
    return Status::WithCode(kDeviceError, target.string() + ": not a regular file");
  }
  const std::string name = target.filename().string();
  std::unique_ptr<PendingFile> pending;
  if (Status s = PendingFile::Write(DirectoryOf(target), bytes, 0666, calls, name, &pending);
      !s.ok()) {
    return s;
  }
  return pending->Replace(name);
}

}  // namespace

Status ReadWholeFile(const fs::path& path, size_t max_bytes, std::string* bytes) {
  bytes->clear();
  std::optional<std::string> read;
  if (Status s = ReadBytes(path, &read, max_bytes); !s.ok()) return s;
  if (!read) return FileError(ENOENT, path, "cannot open", true);
  *bytes = std::move(*read);
  return Status();
}

Status RenameIfThere(const fs::path& from, const fs::path& to, FileCalls& calls, bool* renamed) {
  if (renamed != nullptr) *renamed = false;
  if (calls.RenameAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) == 0) {
    if (renamed != nullptr) *renamed = true;
    return Status();
  }
  // The errno first: building the text may change it.
  const int err = errno;
  if (err == ENOENT) return Status();
  return FileError(err, to, "cannot rename " + from.string() + " to", false);
}

Status RemoveIfThere(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status();
  return FileError(errno, path, "cannot remove");
}

int ListFolder(int folder,
               const std::function<void(std::string_view name, unsigned char type)>& each) {
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t n = ::getdents64(folder, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
      unsigned char type = DT_UNKNOWN;
      std::memcpy(&type, buffer + at + offsetof(dirent64, d_type), sizeof type);
      each(std::string_view(buffer + at + offsetof(dirent64, d_name)), type);
      if (length == 0) break;
      at += length;
    }
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += PrintableText(line);
    bytes += "\r\n";
  }
  return bytes;
}

DataDir::DataDir(fs::path dir, LockWait* lock_wait, ChangeObserver* observer, FileCalls* calls)
    : dir_(std::move(dir)),
      names_(std::make_shared<std::optional<Listing>>()),
      lock_wait_(lock_wait),
      observer_(observer),
      calls_(calls != nullptr ? calls : &FileCalls::System()) {}

const DataDir::NameKinds& DataDir::Names() const {
  std::optional<Listing>& listing = *names_;
  if (!listing) {
    listing.emplace();
    NameKinds* names = &listing->names;
    // Read straight from the kernel's listing (ListFolder): the folder is
    // listed at every start. A folder that cannot be read lists nothing.
    const int folder =
        ::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (folder >= 0) {
      listing->whole = ListFolder(folder, [&](std::string_view file, unsigned char type) {
                         if (file != "." && file != "..") names->emplace(file, type);
                       }) == 0;
      ::close(folder);
    }
  }
  return listing->names;
}

fs::path DataDir::LockFor(std::string_view name, const fs::path& path) const {
  fs::path lock = LockFilePath(DirectoryOf(path), name);
  // Taking the lock makes the file when it is missing.
  Noted(lock, true);
  return lock;
}

bool DataDir::Unlisted(const fs::path& path) const {
  const std::optional<Listing>& listing = *names_;
  return listing && listing->whole && path.parent_path() == dir_ &&
         !listing->names.contains(path.filename().string());
}

void DataDir::ShareListing(const DataDir& other) {
  if (other.dir_ == dir_) names_ = other.names_;
}

void DataDir::Noted(const fs::path& path, bool exists) const {
  std::optional<Listing>& listing = *names_;
  if (!listing || path.parent_path() != dir_) return;
  if (exists) {
    // What it is now is for a look to say.
    listing->names.insert_or_assign(path.filename().string(), DT_UNKNOWN);
  } else {
    listing->names.erase(path.filename().string());
  }
}

void DataDir::RemoveStaleTemporaries(const fs::path& dir, std::string_view name,
                                     const std::string& spelled) const {
  // Only the holder of the exclusive lock makes a file's temporaries, so
  // under that lock any found are stale. The door's own folder is looked
  // at through its listing; a folder a link leads to is listed here.
  const std::string prefix = "." + std::string(name) + ".";
  const std::string own_prefix = "." + spelled + ".";
  const auto stale = [&](const std::string& file) {
    return (file.starts_with(prefix) || file.starts_with(own_prefix)) && file.ends_with(".tmp");
  };
  if (dir == dir_ || (dir == "." && dir_.empty())) {
    std::vector<std::string> found;
    for (const auto& [file, type] : Names()) {
      if (stale(file)) found.push_back(file);
    }
    for (const std::string& file : found) {
      ::unlink((dir_ / file).c_str());
      (*names_)->names.erase(file);
    }
    return;
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (stale(it->path().filename().string())) ::unlink(it->path().c_str());
  }
}

DataDir::Found DataDir::Find(std::string_view name) const {
  const fs::path exact = dir_ / fs::path(std::string(name));
  // One look at the exact spelling says most: a regular file there is the
  // file and no link, and nothing there needs no following either.
  struct stat st {};
  const bool seen = ::lstat(exact.c_str(), &st) == 0;
  const bool missing = !seen && errno == ENOENT;
  const auto followed = [](const fs::path& located, Found::Kind kind) {
    Found found{located, located, kind, Status()};
    found.followed = LinkTarget(&found.target);
    return found;
  };
  if (seen && S_ISREG(st.st_mode)) return {exact, exact, Found::kRegular, Status()};
  if (seen && S_ISLNK(st.st_mode) && IsRegularFile(exact)) return followed(exact, Found::kRegular);
  // Another spelling, from the folder's listing (made once).
  std::optional<fs::path> best;
  for (const auto& [file, type] : Names()) {
    if (!SameLettersAnyCase(file, name) || !IsRegularFile(dir_ / file)) continue;
    if (!best || file < best->filename()) best = dir_ / file;
  }
  if (best) return followed(*best, Found::kRegular);
  if (missing) return {exact, exact, Found::kMissing, Status()};
  return followed(exact, Found::kUnknown);
}

std::optional<DataDir::Found> DataDir::Listed(std::string_view name) const {
  // A folder that could not be read to its end tells nothing.
  const std::optional<Listing>& listing = *names_;
  if (!listing || !listing->whole) return std::nullopt;
  const fs::path exact = dir_ / fs::path(std::string(name));
  bool spelled = false;
  for (const auto& [file, type] : listing->names) {
    if (!SameLettersAnyCase(file, name)) continue;
    // The exact spelling as a regular file is the file, and no link.
    if (file == name && type == DT_REG) return Found{exact, exact, Found::kRegular, Status()};
    spelled = true;
  }
  if (!spelled) return Found{exact, exact, Found::kMissing, Status()};
  return std::nullopt;
}

fs::path DataDir::Locate(std::string_view name) const { return Find(name).located; }

std::optional<fs::path> DataDir::LocateExisting(std::string_view name) const {
  // A name that is often missing (Graffito.net on most boards) is looked
  // for in the folder's listing while that is still to be made: made now,
  // it says in one look whether any spelling is there, and it is the
  // listing the call's data files use afterwards.
  if (!*names_) {
    Names();
    if (const std::optional<Found> listed = Listed(name)) {
      if (listed->kind == Found::kMissing) return std::nullopt;
      return listed->located;
    }
  }
  const Found found = Find(name);
  if (found.kind == Found::kMissing) return std::nullopt;
  if (found.kind == Found::kRegular) return found.located;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(found.located, ec))) return std::nullopt;
  return found.located;
}

Status DataDir::Target(std::string_view name, fs::path* target) const {
  Found found = Find(name);
  *target = std::move(found.target);
  return found.followed;
}

Status DataDir::Rewrite(std::string_view name, const fs::path& path, std::string_view bytes) const {
  RemoveStaleTemporaries(DirectoryOf(path), name, path.filename().string());
  if (Status s = ReplaceFile(*calls_, path, bytes); !s.ok()) return s;
  Noted(path, true);
  return Status();
}

Status DataDir::Lock(std::string_view name, const fs::path& path, bool exclusive,
                     std::unique_ptr<FileLock>* lock) const {
  return FileLock::Take(LockFor(name, path), exclusive ? LockMode::kExclusive : LockMode::kShared,
                        lock_wait_, lock);
}

Status DataDir::ReadLock(std::string_view name, const Found& found,
                         std::unique_ptr<FileLock>* lock) const {
  lock->reset();
  // A file that is not there needs no lock file made for it: a node that
  // creates it renames it into place whole, so a reader finds all of it or
  // nothing. (A held read locks always: it keeps the file from changing.)
  const fs::path lock_file = LockFilePath(DirectoryOf(found.target), name);
  struct stat st {};
  if (found.kind != Found::kRegular &&
      (found.kind == Found::kMissing ||
       (::lstat(found.target.c_str(), &st) != 0 && errno == ENOENT)) &&
      ::lstat(lock_file.c_str(), &st) != 0 && errno == ENOENT) {
    return Status();
  }
  return Lock(name, found.target, false, lock);
}

Status DataDir::ReadLines(std::string_view name, Lines* lines) const {
  lines->clear();
  const Found found = Find(name);
  if (!found.followed.ok()) return found.followed;
  std::unique_ptr<FileLock> lock;
  if (Status s = ReadLock(name, found, &lock); !s.ok()) return s;
  std::optional<Lines> read;
  if (Status s = ReadLinesOf(found.target, &read); !s.ok()) return s;
  if (!read) return FileError(ENOENT, found.target, "cannot open", true);
  *lines = std::move(*read);
  return Status();
}

Status DataDir::ReadReplacedLines(std::string_view name, Lines* lines) const {
  lines->clear();
  const Found found = Find(name);
  if (!found.followed.ok()) return found.followed;
  std::optional<Lines> read;
  if (Status s = ReadLinesOf(found.target, &read); !s.ok()) return s;
  if (!read) return FileError(ENOENT, found.target, "cannot open", true);
  *lines = std::move(*read);
  return Status();
}

Status DataDir::CheckReadable(std::string_view name) const {
  const Found found = Find(name);
  if (!found.followed.ok()) return found.followed;
  std::unique_ptr<FileLock> lock;
  if (Status s = ReadLock(name, found, &lock); !s.ok()) return s;
  Descriptor fd;
  if (Status s = OpenDataFile(found.target, O_RDONLY, true, &fd); !s.ok()) return s;
  if (fd.get() < 0) return FileError(errno, found.target, "cannot open", true);
  return Status();
}

Status DataDir::WriteLines(std::string_view name, const Lines& lines) const {
  return WriteBytes(name, JoinLines(lines));
}

Status DataDir::ReadHeld(std::string_view name, const Use& use) const {
  fs::path path;
  if (Status s = Target(name, &path); !s.ok()) return s;
  std::unique_ptr<FileLock> lock;
  if (Status s = Lock(name, path, false, &lock); !s.ok()) return s;
  std::optional<Lines> current;
  if (Status s = ReadLinesOf(path, &current); !s.ok()) return s;
  return use(current);
}

Status DataDir::WriteBytes(std::string_view name, std::string_view bytes) const {
  fs::path path;
  if (Status s = Target(name, &path); !s.ok()) return s;
  {
    std::unique_ptr<FileLock> lock;
    if (Status s = Lock(name, path, true, &lock); !s.ok()) return s;
    if (Status s = Rewrite(name, path, bytes); !s.ok()) return s;
  }
  Changed(name);
  return Status();
}

Status DataDir::Update(std::string_view name, const Change& change) const {
  fs::path path;
  if (Status s = Target(name, &path); !s.ok()) return s;
  {
    std::unique_ptr<FileLock> lock;
    if (Status s = Lock(name, path, true, &lock); !s.ok()) return s;
    std::optional<Lines> current;
    if (Status s = ReadLinesOf(path, &current); !s.ok()) return s;
    std::optional<Lines> changed;
    if (Status s = change(current, &changed); !s.ok()) return s;
    if (!changed) return Status();
    if (Status s = Rewrite(name, path, JoinLines(*changed)); !s.ok()) return s;
  }
  Changed(name);
  return Status();
}

Status DataDir::CreateIfMissing(std::string_view name, const Lines& lines) const {
  fs::path path;
  if (Status s = Target(name, &path); !s.ok()) return s;
  {
    std::unique_ptr<FileLock> lock;
    if (Status s = Lock(name, path, true, &lock); !s.ok()) return s;
    // Anything there by now is kept, also what is no regular file: that is
    // reported when the file is used, never replaced behind the sysop's back.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return Status();
    if (Status s = Rewrite(name, path, JoinLines(lines)); !s.ok()) return s;
  }
  Changed(name);
  return Status();
}

Status DataDir::AppendLines(std::string_view name, const Lines& lines) const {
  fs::path path;
  if (Status s = Target(name, &path); !s.ok()) return s;
  std::unique_ptr<FileLock> lock;
  if (Status s = Lock(name, path, true, &lock); !s.ok()) return s;
  Descriptor fd;
  if (Status s = OpenDataFile(path, O_WRONLY | O_APPEND | O_CREAT, false, &fd); !s.ok()) return s;
  if (fd.get() < 0) return FileError(errno, path, "cannot open for appending", false);
  Noted(path, true);
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return FileError(errno, path, "cannot examine", false);
  int err = WriteWhole(*calls_, fd.get(), JoinLines(lines));
  if (err == 0 && calls_->Fsync(fd.get()) != 0) err = errno;
  if (err != 0) {
    // Take back a partly written record so that the log holds whole ones.
    if (::ftruncate(fd.get(), before.st_size) != 0) {
      // Nothing more can be done; the failure below is reported either way.
    }
    return FileError(err, path, "cannot append", false);
  }
  if (const int close_err = fd.Close(); close_err != 0)
    return FileError(close_err, path, "cannot close", false);
  return Status();
}

Status DataDir::CheckWritable(const std::vector<std::string_view>& names,
                              const std::vector<std::string_view>& appended) const {
  const auto denied = [](const fs::path& path, std::string_view what) {
    const int err = errno;
    return Status::FromErrno(path.string() + ": " + std::string(what), err);
  };
  // One look per folder the files lie in (usually one): every rewrite
  // makes a file there and renames it, and a missing lock file is made
  // there when its lock is first needed.
  std::vector<fs::path> dirs;
  std::vector<std::pair<std::string_view, Found>> looked;
  const auto find = [&](std::string_view name) -> const Found& {
    for (const auto& [n, f] : looked) {
      if (n == name) return f;
    }
    // The listing is this start's: what it tells needs no look again.
    std::optional<Found> listed = Listed(name);
    return looked.emplace_back(name, listed ? std::move(*listed) : Find(name)).second;
  };
  for (const std::string_view name : names) {
    const fs::path dir = DirectoryOf(find(name).target);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
      if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return denied(dir, "cannot create files");
      }
      dirs.push_back(dir);
    }
    // A lock file that is there must open (flock works on a descriptor
    // opened for reading); one that is not is left to its first use.
    // One the folder's listing does not hold is not there to look at: the
    // listing is this start's, and kept up to date with the locks taken.
    const fs::path lock = LockFilePath(dir, name);
    if (Unlisted(lock)) continue;
    if (::faccessat(AT_FDCWD, lock.c_str(), R_OK, AT_EACCESS) != 0 && errno != ENOENT) {
      return denied(lock, "cannot open the lock file");
    }
  }
  for (const std::string_view name : appended) {
    const Found& found = find(name);
    // Only a file that is there must take appends; a missing one is made.
    if (found.kind == Found::kMissing) continue;
    struct stat st {};
    if ((found.kind == Found::kRegular || ::stat(found.target.c_str(), &st) == 0) &&
        ::faccessat(AT_FDCWD, found.target.c_str(), W_OK, AT_EACCESS) != 0) {
      return denied(found.target, "cannot append");
    }
  }
  return Status();
}

Status DataDir::Remove(std::string_view name, const WorthKeeping& worth_keeping) const {
  fs::path path;
  if (Status s = Target(name, &path); !s.ok()) return s;
  {
    std::unique_ptr<FileLock> lock;
    if (Status s = Lock(name, path, true, &lock); !s.ok()) return s;
    bool keep = false;
    if (worth_keeping) {
      std::optional<Lines> current;
      const Status read = ReadLinesOf(path, &current);
      if (read.ok() && !current) return FileError(ENOENT, path, "cannot delete", true);
      // Too large to look at is still worth keeping; anything else stops.
      if (!read.ok() && read.code() != kFileTooLarge) return read;
      keep = !read.ok() || worth_keeping(*current);
    } else {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) return FileError(errno, path, "cannot delete", true);
      if (!S_ISREG(st.st_mode))
        return Status::WithCode(kDeviceError, path.string() + ": not a regular file");
    }
    if (keep) {
      const fs::path copy = path.string() + ".bak";
      if (calls_->RenameAt(AT_FDCWD, path.c_str(), AT_FDCWD, copy.c_str()) != 0) {
        return FileError(errno, path, "cannot rename", true);
      }
      SyncDirectory(DirectoryOf(path));
      Noted(copy, true);
    } else if (::unlink(path.c_str()) != 0) {
      return FileError(errno, path, "cannot delete", true);
    }
    Noted(path, false);
  }
  Changed(name);
  return Status();
}

}  // namespace graffito::files
