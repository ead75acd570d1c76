// Reading ArcMail bundles through libarchive's ZIP reader, within bounds.
// libarchive is opened when the first bundle is read: linked to the
// program, it and the dozen libraries it needs would be loaded at every
// start of the door, bundle or not.
#include "net/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <memory>

#include "files/mail_file.h"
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

// The libarchive functions the reader uses, from the library opened once.
struct LibArchive {
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_format_zip) read_support_format_zip;
  decltype(&archive_read_open_memory) read_open_memory;
  decltype(&archive_read_next_header) read_next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_error_string) error_string;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_is_encrypted) entry_is_encrypted;
  decltype(&archive_entry_size_is_set) entry_size_is_set;
  decltype(&archive_entry_size) entry_size;
};

// Looks `name` up in `library` into `fn`; false when it is missing.
template <typename Fn>
bool Symbol(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(library, name));
  return fn != nullptr;
}

// libarchive, opened on the first call and kept for the rest of the
// program; nullptr (with `why`) when it cannot be opened.
const LibArchive* OpenLibArchive(std::string& why) {
  struct Loaded {
    LibArchive lib{};
    bool ok = false;
    std::string error;
  };
  static const Loaded loaded = [] {
    Loaded l;
    void* h = ::dlopen(GRAFFITO_LIBARCHIVE, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* e = ::dlerror();
      l.error = e != nullptr ? e : GRAFFITO_LIBARCHIVE " cannot be opened";
      return l;
    }
    LibArchive& a = l.lib;
    l.ok = Symbol(h, "archive_read_new", a.read_new) &&
           Symbol(h, "archive_read_free", a.read_free) &&
           Symbol(h, "archive_read_support_format_zip", a.read_support_format_zip) &&
           Symbol(h, "archive_read_open_memory", a.read_open_memory) &&
           Symbol(h, "archive_read_next_header", a.read_next_header) &&
           Symbol(h, "archive_read_data", a.read_data) &&
           Symbol(h, "archive_error_string", a.error_string) &&
           Symbol(h, "archive_entry_pathname", a.entry_pathname) &&
           Symbol(h, "archive_entry_filetype", a.entry_filetype) &&
           Symbol(h, "archive_entry_is_encrypted", a.entry_is_encrypted) &&
           Symbol(h, "archive_entry_size_is_set", a.entry_size_is_set) &&
           Symbol(h, "archive_entry_size", a.entry_size);
    if (!l.ok) l.error = std::string(GRAFFITO_LIBARCHIVE) + " lacks a function the reader uses";
    return l;
  }();
  if (!loaded.ok) why = loaded.error;
  return loaded.ok ? &loaded.lib : nullptr;
}

// A bundle refused for what it holds: a corruption, the kind a data file
// the door cannot take whole is given.
Status Refused(std::string why) { return Status::WithCode(kInputPastEnd, std::move(why)); }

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

namespace {

// ReadBundle's work: `out` may hold the packets read before a refusal.
Status ReadPackets(std::string_view bytes, const BundleLimits& limits,
                   std::vector<BundledPacket>& out) {
  if (bytes.size() > limits.max_bundle_bytes) {
    return Refused("larger than " + MiB(limits.max_bundle_bytes));
  }
  // Other archivers' bundles (ARC, ARJ, LHA, ...) are not read; libarchive
  // is asked for ZIP alone, so nothing else is even tried.
  if (!LooksLikeZip(bytes)) return Refused("not a ZIP archive");
  std::string no_reader;
  const LibArchive* lib = OpenLibArchive(no_reader);
  if (lib == nullptr) {
    // Nothing is known of the bundle: it is left for a toss that can read it.
    return Status::Failed("the ZIP reader cannot start: " + no_reader);
  }
  const auto free_archive = [lib](archive* p) { lib->read_free(p); };
  const std::unique_ptr<archive, decltype(free_archive)> a(lib->read_new(), free_archive);
  if (!a) return Refused("the ZIP reader cannot start");
  lib->read_support_format_zip(a.get());
  if (lib->read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    const char* why = lib->error_string(a.get());
    return Refused(std::string("not a ZIP archive that can be read") + (why ? ": " : "") +
                   (why ? why : ""));
  }
  const auto damaged = [&](const std::string& where) {
    const char* why = lib->error_string(a.get());
    return Refused("damaged" + where + (why ? ": " : "") + (why ? why : ""));
  };

  uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = lib->read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return damaged("");
    const char* raw_name = lib->entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    if (out.size() == limits.max_packets) {
      return Refused("holds more than " + std::to_string(limits.max_packets) + " entries");
    }
    if (lib->entry_filetype(entry) != AE_IFREG) {
      return Refused("entry " + Shown(name) + " is not a plain file");
    }
    if (name.find_first_of("/\\:") != std::string::npos || name == "..") {
      return Refused("entry " + Shown(name) + " has a directory part: a bundle holds packets only");
    }
    if (!IsBundledPacketName(name)) {
      return Refused("entry " + Shown(name) + " is not named as a packet (NAME.pkt)");
    }
    if (lib->entry_is_encrypted(entry)) return Refused("entry " + Shown(name) + " is encrypted");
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
    if (lib->entry_size_is_set(entry) && lib->entry_size(entry) >= 0) {
      if (std::string why = too_big(static_cast<uint64_t>(lib->entry_size(entry))); !why.empty()) {
        return Refused(why + " (a ZIP bomb?)");
      }
    }
    BundledPacket packet{name, {}};
    // Room for the size the archive gives (within the bounds, checked
    // above), so that a large packet is not copied as it grows.
    if (lib->entry_size_is_set(entry) && lib->entry_size(entry) > 0) {
      packet.bytes.reserve(static_cast<size_t>(lib->entry_size(entry)));
    }
    char chunk[kChunkBytes];
    for (;;) {
      const la_ssize_t n = lib->read_data(a.get(), chunk, sizeof chunk);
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
    out.push_back(std::move(packet));
  }
  if (out.empty()) return Refused("holds no packet");
  return {};
}

}  // namespace

Status ReadBundle(std::string_view bytes, std::vector<BundledPacket>& packets) {
  return ReadBundle(bytes, BundleLimits{}, packets);
}

Status ReadBundle(std::string_view bytes, const BundleLimits& limits,
                  std::vector<BundledPacket>& packets) {
  packets.clear();
  std::vector<BundledPacket> out;
  const Status read = ReadPackets(bytes, limits, out);
  if (read.ok()) packets = std::move(out);
  return read;
}

Status ReadBundleFile(const std::filesystem::path& file, std::vector<BundledPacket>& packets) {
  return ReadBundleFile(file, BundleLimits{}, packets);
}

Status ReadBundleFile(const std::filesystem::path& file, const BundleLimits& limits,
                      std::vector<BundledPacket>& packets) {
  packets.clear();
  files::MailFile f(file);
  if (!f.IsOpen()) return f.Why();
  if (f.Size() > limits.max_bundle_bytes)
    return Refused("larger than " + MiB(limits.max_bundle_bytes));
  std::string_view bytes;
  if (Status mapped = f.MapWhole(limits.max_bundle_bytes, bytes); !mapped.ok()) return mapped;
  return ReadBundle(bytes, limits, packets);
}

}  // namespace graffito::net
