// The network wall's folder and the whole-packet writes.
#include "net/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/datafile.h"
#include "files/pending_file.h"
#include "net/toss.h"
#include "system/write_all.h"

namespace graffito::net {

namespace fs = std::filesystem;

namespace {}  // namespace

Status StateDir(const fs::path& data_dir, fs::path* dir) {
  *dir = data_dir / kStateDirName;
  if (::mkdir(dir->c_str(), 0777) != 0 && errno != EEXIST)
    return FileError(errno, *dir, "cannot make the folder");
  return Status();
}

std::string PacketName(uint32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x.pkt", number);
  return name;
}

Status PutPacket(const fs::path& dir, std::string_view bytes, uint32_t number,
                 files::FileCalls& calls, fs::path* packet) {
  std::unique_ptr<files::PendingFile> file;
  if (Status s = files::PendingFile::Write(dir, bytes, 0644, calls, {}, &file); !s.ok()) return s;
  // A packet is read by the tosser, which may run as another user.
  file->SetMode(0644);
  for (uint32_t n = number, tries = 0; tries < 4096; ++n, ++tries) {
    bool put = false;
    if (Status s = file->PutNew(PacketName(n), &put); !s.ok()) return s;
    if (put) {
      if (packet != nullptr) *packet = dir / PacketName(n);
      return Status();
    }
  }
  return FileError(EEXIST, dir, "no free packet name");
}

Status ReadWholeFile(const fs::path& file, std::string* bytes) {
  return files::ReadWholeFile(file, kMaxPacketBytes, bytes);
}

}  // namespace graffito::net
