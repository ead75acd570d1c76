// A whole file written and synced in a folder before it gets its name
// there, so that no reader ever sees part of it.
//
// The contents go to a file of the folder that has no name yet (O_TMPFILE),
// so nothing of the door's shows in the folder while it is written, and a
// kill leaves nothing behind. Where the file system cannot make such a
// file, a hidden temporary named after the door's process is written
// instead (".graffito-<pid>-<start>-<n>.tmp", its start in clock ticks after
// boot, or ".<name>.<pid>-<n>.tmp" when the name is known), removed again
// on every way out but a kill.
//
// Naming it either replaces what the name stood for (Replace: the name
// itself, so a symbolic link or a hard link there is replaced by the new
// file and the file it led to is left alone), or takes only a free name
// (PutNew). A folder the door does not own (the web server's) is written
// this way: no lock file and no temporary of the door's stays in it.
// Each step returns a Status; a failed one leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "files/file_calls.h"
#include "system/status.h"

namespace graffito::files {

class PendingFile {
 public:
  // Writes `bytes` into `dir` through `calls` and syncs them, the file
  // coming back in `file`; `mode` (less the umask) is the new file's
  // permissions, unless Replace keeps an older file's. `for_name`, the
  // name the file is for when known (empty: not said), names it in
  // failures and in its hidden temporary (".<for_name>.<pid>-<n>.tmp").
  // On a failure nothing is left behind.
  static Status Write(std::filesystem::path dir, std::string_view bytes, mode_t mode,
                      FileCalls& calls, std::string_view for_name,
                      std::unique_ptr<PendingFile>* file);
  // Removes the file when it never got its name.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Gives the file `name` in the folder, replacing whatever had it (a
  // regular file's permissions are kept); the folder is synced. A name
  // that is a directory, or any other failure, leaves the name as it was.
  Status Replace(std::string_view name);
  // Gives the file `name` unless the name is taken (`put` false: the file
  // is still pending, to be tried under another name).
  Status PutNew(std::string_view name, bool* put);
  // Gives the file exactly these permissions, whatever the umask (for a
  // file another user's program must read).
  void SetMode(mode_t mode);

 private:
  PendingFile(std::filesystem::path dir, FileCalls& calls, std::string_view for_name);
  // The file made and written (the work of Write).
  Status Make(std::string_view bytes, mode_t mode);
  // Gives the unnamed file the name `name`; `linked` false when it is taken.
  Status Link(const std::string& name, bool* linked);
  // Writes a hidden temporary with the unnamed file's contents, for a
  // system that can make such a file and not name it (no /proc).
  Status NameTemporarily();

  // The file's path for failures: the folder, and the name when known.
  std::filesystem::path Named() const;

  std::filesystem::path dir_;
  FileCalls& calls_;
  std::string for_name_;
  int dir_fd_ = -1;
  int fd_ = -1;       // the contents, open while unnamed
  std::string temp_;  // the hidden temporary's name, when there is one
  bool named_ = false;
};

// A file to put in a folder: its name and its bytes.
struct FolderCopy {
  std::string_view name;
  std::string_view bytes;
};

// Replaces each copy's name in `dir` with a file holding its bytes (see
// PendingFile::Replace), in order, stopping at the first failure. The
// hidden temporaries of earlier writes there whose process is gone (killed
// between writing and renaming one) are removed first, in one look at the
// folder for all the copies.
Status ReplaceInFolder(const std::filesystem::path& dir, std::span<const FolderCopy> copies,
                       FileCalls& calls = FileCalls::System());

// The same for the one name `name`.
inline Status ReplaceInFolder(const std::filesystem::path& dir, std::string_view name,
                              std::string_view bytes, FileCalls& calls = FileCalls::System()) {
  const FolderCopy copy{name, bytes};
  return ReplaceInFolder(dir, std::span<const FolderCopy>(&copy, 1), calls);
}

}  // namespace graffito::files
