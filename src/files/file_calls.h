// The system calls through which the files room puts bytes on disk and
// names files, behind one interface so that a test can make them fail the
// way a disk does (full, an I/O error on a rename, a short write) and see
// that nothing is lost or left half done.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace graffito::files {

class FileCalls {
 public:
  virtual ~FileCalls() = default;
  // As write(2), fsync(2) and renameat(2): -1 with errno set on failure.
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual int Fsync(int fd);
  virtual int RenameAt(int from_dir, const char* from, int to_dir, const char* to);

  // The system's own calls (stateless, shared).
  static FileCalls& System();
};

// Writes every byte of `bytes` to `fd` through `calls`, going on after
// interrupted and short writes: 0, or the system's error (EIO when a write
// takes nothing and says nothing).
int WriteWhole(FileCalls& calls, int fd, std::string_view bytes);

}  // namespace graffito::files
