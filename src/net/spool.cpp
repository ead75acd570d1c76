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

fs::path StateDir(const fs::path& data_dir) {
  const fs::path dir = data_dir / kStateDirName;
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    ThrowFileError(errno, dir, "cannot make the folder");
  return dir;
}

std::string PacketName(uint32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x.pkt", number);
  return name;
}

fs::path PutPacket(const fs::path& dir, std::string_view bytes, uint32_t number,
                   files::FileCalls& calls) {
  files::PendingFile packet(dir, bytes, 0644, calls);
  // A packet is read by the tosser, which may run as another user.
  packet.SetMode(0644);
  for (uint32_t n = number, tries = 0; tries < 4096; ++n, ++tries) {
    if (packet.PutNew(PacketName(n))) return dir / PacketName(n);
  }
  ThrowFileError(EEXIST, dir, "no free packet name");
}

std::string ReadWholeFile(const fs::path& file) {
  return files::ReadWholeFile(file, kMaxPacketBytes);
}

}  // namespace graffito::net
