// The files' system calls with the faults of a real disk, for tests: a
// disk that fills up after so many bytes, an I/O error on the next
// renames, writes that take only a few bytes at a time. Everything else
// goes to the system.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>

#include "files/file_calls.h"

namespace graffito::testing {

class FaultyFileCalls : public files::FileCalls {
 public:
  // Bytes that still fit on the disk (nullopt: no limit); a write past
  // them writes what fits and then fails with ENOSPC.
  std::optional<size_t> space_left;
  // Renames that fail with EIO before the next one goes through.
  int failing_renames = 0;
  // The most bytes one write takes (0: all it is given).
  size_t write_limit = 0;
  // The one write (counted from 1 over all writes; 0: none) that fails
  // with ENOSPC, as a disk that is full for a moment (another program's
  // file removed just after).
  int failing_write = 0;
  // What was asked of the faulty calls.
  int writes = 0;
  int renames = 0;

  ssize_t Write(int fd, const void* data, size_t size) override {
    ++writes;
    if (writes == failing_write) {
      errno = ENOSPC;
      return -1;
    }
    if (write_limit != 0 && size > write_limit) size = write_limit;
    if (space_left) {
      if (*space_left == 0) {
        errno = ENOSPC;
        return -1;
      }
      if (size > *space_left) size = *space_left;
    }
    const ssize_t n = files::FileCalls::Write(fd, data, size);
    if (n > 0 && space_left) *space_left -= static_cast<size_t>(n);
    return n;
  }
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override {
    ++renames;
    if (failing_renames > 0) {
      --failing_renames;
      errno = EIO;
      return -1;
    }
    return files::FileCalls::RenameAt(from_dir, from, to_dir, to);
  }
};

}  // namespace graffito::testing
