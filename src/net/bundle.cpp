// Reading ArcMail bundles through libarchive's ZIP reader, within bounds.
#include "net/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "net/packet.h"
#include "text/text.h"

namespace graffito::net {

namespace {

// Bytes unpacked per read: small enough that no bound is passed by more.
constexpr size_t kChunkBytes = 64 * 1024;

std::string MiB(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// An entry's name as the log may show it: printable, and not too long.
std::string Shown(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, 64)) out.push_back(IsControlByte(c) ? '?' : c);
  if (name.size() > 64) out += "...";
  return "\"" + out + "\"";
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

BundleRead Refused(std::string why) {
  BundleRead r;
  r.refused = std::move(why);
  return r;
}

// A read-only mapping of a whole file.
class Mapping {
 public:
  Mapping(int fd, size_t size) : size_(size) {
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) data_ = p;
  }
  ~Mapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool Ok() const { return data_ != nullptr || size_ == 0; }
  std::string_view Bytes() const {
    return data_ == nullptr ? std::string_view{}
                            : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

bool IsBundledPacketName(std::string_view name) {
  if (name.size() <= 4 || name.size() > 255) return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  for (char c : name) {
    if (IsControlByte(c)) return false;
  }
  return LowerAscii(name.substr(name.size() - 4)) == ".pkt";
}

bool LooksLikeZip(std::string_view head) {
  return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' &&
         ((head[2] == '\x03' && head[3] == '\x04') || (head[2] == '\x05' && head[3] == '\x06'));
}

BundleRead ReadBundle(std::string_view bytes, const BundleLimits& limits) {
  if (bytes.size() > limits.max_bundle_bytes) {
    return Refused("larger than " + MiB(limits.max_bundle_bytes));
  }
  // Other archivers' bundles (ARC, ARJ, LHA, ...) are not read; libarchive
  // is asked for ZIP alone, so nothing else is even tried.
  if (!LooksLikeZip(bytes)) return Refused("not a ZIP archive");
  const std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return Refused("the ZIP reader cannot start");
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    const char* why = archive_error_string(a.get());
    return Refused(std::string("not a ZIP archive that can be read") + (why ? ": " : "") +
                   (why ? why : ""));
  }
  const auto damaged = [&](const std::string& where) {
    const char* why = archive_error_string(a.get());
    return Refused("damaged" + where + (why ? ": " : "") + (why ? why : ""));
  };

  BundleRead out;
  uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return damaged("");
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    if (out.packets.size() == limits.max_packets) {
      return Refused("holds more than " + std::to_string(limits.max_packets) + " entries");
    }
    if (archive_entry_filetype(entry) != AE_IFREG) {
      return Refused("entry " + Shown(name) + " is not a plain file");
    }
    if (name.find_first_of("/\\:") != std::string::npos || name == "..") {
      return Refused("entry " + Shown(name) + " has a directory part: a bundle holds packets only");
    }
    if (!IsBundledPacketName(name)) {
      return Refused("entry " + Shown(name) + " is not named as a packet (NAME.pkt)");
    }
    if (archive_entry_is_encrypted(entry)) return Refused("entry " + Shown(name) + " is encrypted");
    // What the archive says of the size is checked first, and what the
    // entry really unpacks to as it comes: the headers may lie.
    const auto too_big = [&](uint64_t size) -> std::string {
      if (size > limits.max_packet_bytes) {
        return "entry " + Shown(name) + " unpacks to more than " + MiB(limits.max_packet_bytes);
      }
      if (unpacked + size > limits.max_unpacked_bytes) {
        return "unpacks to more than " + MiB(limits.max_unpacked_bytes) + " in all";
      }
      return "";
    };
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
      if (std::string why = too_big(static_cast<uint64_t>(archive_entry_size(entry)));
          !why.empty()) {
        return Refused(why + " (a ZIP bomb?)");
      }
    }
    BundledPacket packet{name, {}};
    // Room for the size the archive gives (within the bounds, checked
    // above), so that a large packet is not copied as it grows.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      packet.bytes.reserve(static_cast<size_t>(archive_entry_size(entry)));
    }
    char chunk[kChunkBytes];
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) return damaged(" in entry " + Shown(name));
      if (std::string why = too_big(packet.bytes.size() + static_cast<uint64_t>(n)); !why.empty()) {
        return Refused(why + " (a ZIP bomb?)");
      }
      packet.bytes.append(chunk, static_cast<size_t>(n));
    }
    if (const PacketReader reader(packet.bytes); !reader.Error().empty()) {
      return Refused("entry " + Shown(name) + " is not a packet: " + reader.Error());
    }
    unpacked += packet.bytes.size();
    out.packets.push_back(std::move(packet));
  }
  if (out.packets.empty()) return Refused("holds no packet");
  return out;
}

BundleRead ReadBundleFile(const std::filesystem::path& file, const BundleLimits& limits) {
  BundleRead r;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    r.unreadable = "cannot open: " + std::string(std::strerror(errno));
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    r.unreadable = "not a regular file";
    return r;
  }
  if (static_cast<uint64_t>(st.st_size) > limits.max_bundle_bytes) {
    ::close(fd);
    return Refused("larger than " + MiB(limits.max_bundle_bytes));
  }
  const Mapping map(fd, static_cast<size_t>(st.st_size));
  const int err = errno;
  ::close(fd);
  if (!map.Ok()) {
    r.unreadable = "cannot be read: " + std::string(std::strerror(err));
    return r;
  }
  return ReadBundle(map.Bytes(), limits);
}

}  // namespace graffito::net
