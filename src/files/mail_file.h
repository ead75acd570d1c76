// Files other programs name to the door: the packets, bundles and flow
// files a tosser leaves, and the files a flow file's lines point at, which
// may lie anywhere. Such a name is never trusted further than the file it
// names itself: it is opened without following a symbolic link at its last
// part, must be a regular file, and what is done to it afterwards (removal,
// truncation, a move into a folder) is done only while the name still
// stands for the very file that was read, so a name swapped for a link or
// another file meanwhile is left alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "system/status.h"

namespace graffito::files {

// Which file a name stood for when it was opened. Telling by it whether a
// name still stands for that file needs the file held open meanwhile (a
// MailFile): a removed file's number goes to the next new one.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

class MailFile {
 public:
  enum class Kind {
    kOpen,        // a regular file, open for reading
    kMissing,     // nothing under the name
    kLink,        // a symbolic link: not followed
    kNotRegular,  // a folder, FIFO, device or socket
    kUnreadable,  // there, but cannot be opened or read (Why() says why)
  };

  // Opens `path` for reading (without blocking on a FIFO or device).
  explicit MailFile(std::filesystem::path path);
  ~MailFile();
  MailFile(MailFile&& other) noexcept;
  MailFile(const MailFile&) = delete;
  MailFile& operator=(const MailFile&) = delete;
  MailFile& operator=(MailFile&&) = delete;

  Kind kind() const { return kind_; }
  bool IsOpen() const { return kind_ == Kind::kOpen; }
  const Status& Why() const { return why_; }
  const std::filesystem::path& Path() const { return path_; }
  FileId Id() const { return id_; }
  uint64_t Size() const { return size_; }
  // When the file was last modified, in nanoseconds since the epoch.
  int64_t ModifiedNs() const { return modified_ns_; }
  // The file's other names (hard links) beside this one.
  uint64_t OtherNames() const { return links_ > 1 ? links_ - 1 : 0; }

  // The first `n` bytes (fewer in a shorter file).
  Status ReadHead(size_t n, std::string& out) const;
  // The whole file, mapped read-only (valid while this object lives):
  // refused without reading when it holds more than `max_bytes`.
  Status MapWhole(uint64_t max_bytes, std::string_view& bytes);
  // Lets the mapping go; the file stays open.
  void Unmap();

 private:
  std::filesystem::path path_;
  Kind kind_ = Kind::kMissing;
  Status why_;
  int fd_ = -1;
  FileId id_;
  uint64_t size_ = 0;
  int64_t modified_ns_ = 0;
  uint64_t links_ = 0;
  void* map_ = nullptr;
  size_t mapped_ = 0;
};

// Removes `path` if it still names the file `id`; a name already gone is
// no failure.
Status RemoveIfSame(const std::filesystem::path& path, FileId id);
// Empties `path` if it still names the file `id` and that file has no
// other names.
Status TruncateIfSame(const std::filesystem::path& path, FileId id);
// Moves `file` (which must still be the file `id`) into the folder `dir`,
// made when missing, under its own name or with ".1", ".2", ... after it
// when that is taken; with `copy`, or across file systems, its bytes are
// copied (and the original removed unless `copy`). A `dir` that is a
// symbolic link is refused. `moved` gets the new path.
Status MoveIntoFolder(const std::filesystem::path& file, FileId id,
                      const std::filesystem::path& dir, bool copy, std::filesystem::path& moved);
// Whether two folder names stand for the same folder as the kernel
// resolves them (links and "..", bind mounts aside); names that do not
// resolve are compared as written, made absolute and normal.
bool SameDirectory(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace graffito::files
