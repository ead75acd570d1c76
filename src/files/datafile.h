// The door's data files in a directory (the door's working directory, or a
// folder of its own inside it).
//
// Several nodes of a BBS run the door at once on the same files, so every
// operation here takes a lock (files/lock.h) on a hidden lock file beside
// the data file, ".<NAME>.lock". Readers share the lock; writers hold it
// alone. Every rewrite is atomic: the new contents go to a
// temporary file in the same directory, are synced, and are renamed over
// the old file, so a kill, a lost line or a full disk never leaves a
// truncated or missing file. Appends are one write of a whole record.
//
// A data file that is a symbolic link (a wall shared by several door
// directories) is used where the link leads: its lock file, its temporary
// files and its renames are beside the target, and the link stays a link.
// Data files are opened without blocking and must be regular files: a FIFO,
// a device or a directory under a data file's name fails at once with
// kDeviceError instead of holding the node up.
//
// A lock another node holds is waited for through the directory's
// LockWait until it has not changed hands for kLockWaitMs; a lock not had
// by then fails with kDeviceError and the files untouched.
//
// Names are looked up whatever their letter case (a sysop may keep
// "wall.dat"); a file that does not exist is created with the spelling the
// program gives. Lines may end in CR LF, LF or CR; the program writes CR LF,
// and never writes control bytes into a line.
//
// Every operation that can fail returns a Status (system/status.h) with
// the code the wall shows, and gives what it read through its last
// parameter; a file not found (IsNotFound, kFileNotFound) is the one the
// application acts on. A failed operation leaves the files as they were.
// Nothing here throws a Status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "system/status.h"
#include "text/text.h"

namespace graffito::files {

// The largest data file read whole; a bigger one is refused (kFileTooLarge).
inline constexpr size_t kMaxDataFileBytes = 16u << 20;

class LockWait;
class FileLock;
class FileCalls;

// The whole regular file `path` (opened without blocking), of at most
// `max_bytes`, into `bytes`: kFileTooLarge for a bigger one, kFileNotFound
// when missing.
Status ReadWholeFile(const std::filesystem::path& path, size_t max_bytes, std::string* bytes);

// Renames `from` to `to` in one step, replacing `to` (a queue's claim on a
// file). A `from` that is gone (another node took it first) is no
// failure: `renamed` (when given) says whether the rename was made.
Status RenameIfThere(const std::filesystem::path& from, const std::filesystem::path& to,
                     FileCalls& calls, bool* renamed = nullptr);
// Removes `path` (a queue's claim once its file is sent on); a name that
// is gone already is no failure.
Status RemoveIfThere(const std::filesystem::path& path);

// Lists the open folder `folder` straight from the kernel's listing (a
// directory stream would first examine the folder: one call more), giving
// `each` every name in it ("." and ".." too) with its kind (a DT_ value;
// DT_UNKNOWN where the file system does not say): 0 once the whole folder
// is listed, or the system's error.
int ListFolder(int folder,
               const std::function<void(std::string_view name, unsigned char type)>& each);

class DataDir;

// Told after a data file was changed (rewritten, created or deleted), once
// the change is on disk and its lock released. It must leave the operation
// that made the change as it is: a failure of its own is its own business.
class ChangeObserver {
 public:
  virtual ~ChangeObserver() = default;
  virtual void Changed(const DataDir& files, std::string_view name) = 0;
};

// The file form of lines: each cleaned by PrintableText and ended by CR LF
// (read back with SplitLines, text/text.h, where only a final Ctrl-Z is
// the end-of-file mark).
std::string JoinLines(const std::vector<std::string>& lines);

class DataDir {
 public:
  using Lines = std::vector<std::string>;
  // Computes a file's new lines from its current ones (nullopt: the file is
  // missing) into `changed`; leaving it nullopt leaves the file as it is,
  // and so does a failure, which the update returns.
  using Change =
      std::function<Status(const std::optional<Lines>& current, std::optional<Lines>* changed)>;
  // Uses a file's lines (nullopt: the file is missing); its failure is the
  // held read's.
  using Use = std::function<Status(const std::optional<Lines>& current)>;

  // `lock_wait` (not owned; nullptr: wait on the lock alone) serves every
  // wait for another node's lock. `observer` (not owned; nullptr: none)
  // hears of every rewrite, creation and deletion once its lock is
  // released (appends are not changes it hears of).
  // `calls` (not owned; nullptr: the system's) are the system calls that
  // put the files' bytes on disk and name them.
  explicit DataDir(std::filesystem::path dir, LockWait* lock_wait = nullptr,
                   ChangeObserver* observer = nullptr, FileCalls* calls = nullptr);

  const std::filesystem::path& Path() const { return dir_; }
  LockWait* Wait() const { return lock_wait_; }
  FileCalls& Calls() const { return *calls_; }
  // Tells the observer that the file `name` stands for has just changed
  // (the file operations below call it themselves).
  void Changed(std::string_view name) const {
    if (observer_ != nullptr) observer_->Changed(*this, name);
  }

  // The file a data-file name stands for: an existing regular file whose
  // name matches regardless of letter case (the exact spelling preferred,
  // then the first in name order), else the name as given. Other spellings
  // are found in the folder's listing, made the first time one is looked
  // for and kept up to date with the files this object makes and deletes
  // (not with other nodes').
  std::filesystem::path Locate(std::string_view name) const;
  // The same when something is there under that name (a regular file, a
  // link, anything else); nullopt when nothing is, whatever the case.
  std::optional<std::filesystem::path> LocateExisting(std::string_view name) const;
  // Shares `other`'s listing of the folder (when it is this one's folder)
  // from now on: made once for both and kept up to date by both, so a
  // start that looks at the folder through two objects lists it once.
  void ShareListing(const DataDir& other);

  // The whole file as lines into `lines`, under a shared lock.
  // kFileNotFound when missing.
  Status ReadLines(std::string_view name, Lines* lines) const;
  // The same without a lock, for a file that is only ever replaced whole
  // (rewritten or deleted, never appended to): every writer renames the
  // new file into place, so a reader finds the old file or the new one,
  // whole, as it finds a missing file or all of it (see ReadLines).
  Status ReadReplacedLines(std::string_view name, Lines* lines) const;
  // Opens the file for reading and closes it again: kFileNotFound when missing.
  Status CheckReadable(std::string_view name) const;
  // Replaces the file (or creates it) with these lines.
  Status WriteLines(std::string_view name, const Lines& lines) const;
  // Hands the file's lines (nullopt: missing) to `use` while a shared lock
  // is held, so no other node changes the file before `use` returns; the
  // failure of `use` is returned as the read's own.
  Status ReadHeld(std::string_view name, const Use& use) const;
  // Replaces the file (or creates it) with these bytes as they are, for
  // files other programs read: no line form and no cleaning.
  Status WriteBytes(std::string_view name, std::string_view bytes) const;
  // Reads, changes and rewrites the file under one exclusive lock, so no
  // other node's write can fall between the read and the write. A failure
  // of `change` is returned with the file untouched.
  Status Update(std::string_view name, const Change& change) const;
  // Creates the file holding these lines unless it exists by now.
  Status CreateIfMissing(std::string_view name, const Lines& lines) const;
  // Adds the lines at the end of the file (created when missing) in one
  // write; a write that fails is taken back, leaving the file as it was.
  Status AppendLines(std::string_view name, const Lines& lines) const;
  // Says whether the lines of a file about to be deleted are worth a copy.
  using WorthKeeping = std::function<bool(const Lines& current)>;
  // Deletes the file. With `worth_keeping` saying yes, it is moved to
  // "<file>.bak" beside it instead, replacing an older copy. kFileNotFound
  // when missing.
  Status Remove(std::string_view name, const WorthKeeping& worth_keeping = nullptr) const;

  // Whether this process can write the files `names` stand for (the
  // directory they lie in, after links, must take new files, and a lock
  // file there must open; none is made here) and append to the existing
  // files of `appended`; when it cannot, one text naming the path and the
  // reason. A check for a start: what the folder's listing, made at this
  // start, tells of a file is taken without another look.
  Status CheckWritable(const std::vector<std::string_view>& names,
                       const std::vector<std::string_view>& appended) const;

 private:
  // A name looked up: the file it stands for as found in the folder, the
  // same followed through symbolic links, and what the look saw there;
  // `followed` fails when the links cannot be followed to their end.
  struct Found {
    std::filesystem::path located;
    std::filesystem::path target;
    enum Kind { kRegular, kMissing, kUnknown } kind;
    Status followed;
  };
  Found Find(std::string_view name) const;
  // The file a name stands for, followed through symbolic links.
  Status Target(std::string_view name, std::filesystem::path* target) const;
  // The names in the folder, listed once, each with the kind of file the
  // listing says it is (a dirent d_type; DT_UNKNOWN for what this object
  // made since).
  using NameKinds = std::map<std::string, unsigned char>;
  struct Listing {
    NameKinds names;
    bool whole = false;  // the folder was read to its end
  };
  const NameKinds& Names() const;
  // What the listing, when made, says of `name` where that is all a look
  // would say: its exact spelling a regular file, or no spelling of it
  // there. nullopt: a look is needed (no listing yet, a link, another
  // spelling, a kind the listing does not tell).
  std::optional<Found> Listed(std::string_view name) const;
  // The lock file of `name`, whose file is `path`, noted in the listing as
  // the lock about to be taken makes it.
  std::filesystem::path LockFor(std::string_view name, const std::filesystem::path& path) const;
  // Whether `path` lies in this folder and its listing, read whole, is made
  // without it.
  bool Unlisted(const std::filesystem::path& path) const;
  // Keeps the listing up to date after this object made (or deleted) `path`.
  void Noted(const std::filesystem::path& path, bool exists) const;
  // Removes temporaries a writer of `name` (spelled `spelled` in `dir`)
  // killed mid-write left in `dir`.
  void RemoveStaleTemporaries(const std::filesystem::path& dir, std::string_view name,
                              const std::string& spelled) const;
  // Rewrites `path`, the file `name` stands for, with `bytes` (under its
  // exclusive lock).
  Status Rewrite(std::string_view name, const std::filesystem::path& path,
                 std::string_view bytes) const;
  // Takes the lock of `name`, whose file is `path`, into `lock`: shared,
  // or held alone when `exclusive`.
  Status Lock(std::string_view name, const std::filesystem::path& path, bool exclusive,
              std::unique_ptr<FileLock>* lock) const;
  // The shared lock for reading `found` into `lock` (nullptr: none needed).
  Status ReadLock(std::string_view name, const Found& found, std::unique_ptr<FileLock>* lock) const;

  std::filesystem::path dir_;
  std::shared_ptr<std::optional<Listing>> names_;
  LockWait* lock_wait_;
  ChangeObserver* observer_;
  FileCalls* calls_;
};

}  // namespace graffito::files
