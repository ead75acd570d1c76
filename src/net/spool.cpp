// The network wall's folder and the whole-packet writes.
#include "net/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/datafile.h"
#include "system/write_all.h"

namespace graffito::net {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(int err, const fs::path& path, std::string_view what) {
  throw Status::WithCode(CodeForErrno(err, false),
                         path.string() + ": " + std::string(what) + ": " + std::strerror(err), err);
}

// Renames without replacing: false when `to` exists.
bool RenameNew(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) Fail(errno, to, "cannot rename the packet into place");
  // A file system without the no-replace rename: a hard link fails the
  // same way on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    Fail(errno, to, "cannot link the packet into place");
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace

fs::path StateDir(const fs::path& data_dir) {
  const fs::path dir = data_dir / kStateDirName;
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    Fail(errno, dir, "cannot make the folder");
  return dir;
}

std::string PacketName(uint32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x.pkt", number);
  return name;
}

fs::path PutPacket(const fs::path& dir, std::string_view bytes, uint32_t number) {
  std::string temp = (dir / ".graffito-XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) Fail(errno, dir, "cannot create a packet");
  // mkostemp makes the file for its owner alone; a packet is read by the
  // tosser, which may run as another user.
  ::fchmod(fd, 0644);
  int err = WriteAll(fd, bytes).error();
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    Fail(err, dir, "cannot write a packet");
  }
  try {
    for (uint32_t n = number, tries = 0; tries < 4096; ++n, ++tries) {
      const fs::path target = dir / PacketName(n);
      if (RenameNew(temp, target)) return target;
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  ::unlink(temp.c_str());
  Fail(EEXIST, dir, "no free packet name");
}

std::string ReadWholeFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) Fail(errno, file, "cannot open");
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      Fail(err, file, "cannot read");
    }
  }
  ::close(fd);
  return out;
}

}  // namespace graffito::net
