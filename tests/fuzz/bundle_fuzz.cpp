// The bundle reader on any bytes, and on ZIP archives the input builds
// entry by entry: it never faults, everything it gives is within its
// bounds and a plain packet by name and content, a refused bundle gives
// nothing, the file gives what the bytes give, and a built archive is
// taken exactly when every entry is a plain packet within the bounds, with
// the very bytes that were packed. A ZIP archive tossed as a bundle is
// either taken whole (and removed) or set aside into bad, and the wall
// stays whole.
#include <string>
#include <string_view>
#include <vector>

#include "files/datafile.h"
#include "fuzz/fuzz_support.h"
#include "net/bundle.h"
#include "net/bundle_fixture.h"
#include "net/net_fixture.h"
#include "net/packet.h"
#include "net/toss.h"
#include "support/recording_event_log.h"
#include "system/event_log.h"
#include "text/text.h"
#include "wall/wallfile.h"

namespace {

using namespace graffito::net;

// Small bounds, so that the fuzzer meets each of them.
BundleLimits Limits() {
  BundleLimits l;
  l.max_bundle_bytes = 48 * 1024;
  l.max_packets = 4;
  l.max_packet_bytes = 8 * 1024;
  l.max_unpacked_bytes = 12 * 1024;
  return l;
}

// A verdict and the packets it came with.
struct Read {
  graffito::Status verdict;
  std::vector<BundledPacket> packets;
};

Read FromBytes(std::string_view bytes, const BundleLimits& l) {
  Read r;
  r.verdict = ReadBundle(bytes, l, r.packets);
  return r;
}

void CheckRead(const Read& r, const BundleLimits& l) {
  // Bytes at hand are read or refused: never left unread.
  FUZZ_CHECK(r.verdict.ok() || r.verdict.IsCorruption());
  if (!r.verdict.ok()) {
    FUZZ_CHECK(r.packets.empty());
    return;
  }
  FUZZ_CHECK(!r.packets.empty() && r.packets.size() <= l.max_packets);
  uint64_t total = 0;
  for (const BundledPacket& p : r.packets) {
    FUZZ_CHECK(IsBundledPacketName(p.name));
    FUZZ_CHECK(p.name.find('/') == std::string::npos && p.name != "..");
    FUZZ_CHECK(p.bytes.size() <= l.max_packet_bytes);
    FUZZ_CHECK(PacketReader(p.bytes).Error().empty());
    total += p.bytes.size();
  }
  FUZZ_CHECK(total <= l.max_unpacked_bytes);
}

// The same bytes through a file read the same.
void CheckFile(std::string_view bytes, const Read& from_bytes, const BundleLimits& l) {
  graffito::fuzz::ScratchDir dir;
  Read r;
  r.verdict = ReadBundleFile(dir.Write("b.su0", bytes), l, r.packets);
  FUZZ_CHECK(r.verdict.ok() == from_bytes.verdict.ok() &&
             (r.verdict.ok() || r.verdict.IsCorruption()));
  FUZZ_CHECK(r.packets.size() == from_bytes.packets.size());
  for (size_t i = 0; i < r.packets.size(); ++i) {
    FUZZ_CHECK(r.packets[i].name == from_bytes.packets[i].name);
    FUZZ_CHECK(r.packets[i].bytes == from_bytes.packets[i].bytes);
  }
}

// The bytes as a bundle in the door's receive directory, tossed.
void CheckToss(std::string_view bytes) {
  namespace fs = std::filesystem;
  graffito::fuzz::ScratchDir dir;
  const NetSettings s = graffito::net::DoorSettings(dir.path());
  const graffito::files::DataDir files(dir.path());
  dir.Write("receive/0000a001.su0", bytes);
  graffito::RecordingEventLog log;
  const TossReport r = Toss(s, files, log, 1798143330, TossLimits{});
  FUZZ_CHECK(r.bundles + r.set_aside == 1 && r.bad == 0);
  FUZZ_CHECK(r.problems.empty());
  FUZZ_CHECK(!fs::exists(s.receive_dir / "0000a001.su0"));
  FUZZ_CHECK(fs::exists(s.receive_dir / "bad" / "0000a001.su0") == (r.set_aside == 1));
  if (r.set_aside == 1) FUZZ_CHECK(r.packets == 0 && r.entries == 0);
  const std::string wall_bytes = graffito::fuzz::ReadBytes(dir.path() / "WALL.DAT");
  FUZZ_CHECK(graffito::fuzz::WholeLines(wall_bytes));
  const auto w = graffito::fuzz::StoredWall(wall_bytes);
  FUZZ_CHECK(static_cast<int>(w.entries.size()) == r.entries);
}

// An archive of entries the input chooses, and whether the reader must
// take it.
void CheckBuilt(FuzzedDataProvider& in, const BundleLimits& l) {
  static constexpr const char* kDirs[] = {"", "", "", "../", "sub/", "/", "..\\", "C:"};
  static constexpr const char* kBases[] = {"0000a001", "A", "x y", "..", "0000a002", ""};
  static constexpr const char* kExtensions[] = {".pkt", ".PKT", ".pkt", ".txt", "", ".pkt.gz"};
  std::vector<ZipEntry> entries;
  bool acceptable = true;
  uint64_t total = 0;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < count; ++i) {
    ZipEntry e;
    e.name = std::string(in.PickValueInArray(kDirs)) + in.PickValueInArray(kBases) +
             in.PickValueInArray(kExtensions);
    if (e.name.empty()) e.name = "a";
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    e.type = kind < 240 ? AE_IFREG : kind < 248 ? AE_IFDIR : AE_IFLNK;
    if (in.ConsumeBool()) {
      PacketHeader h;
      h.orig = {21, 1, 100, 0};
      h.dest = {21, 1, 100, 7};
      e.bytes = WritePacketHeader(h);
    }
    e.bytes += in.ConsumeRandomLengthString(l.max_packet_bytes + 64);
    if (in.ConsumeBool()) e.bytes.append(in.ConsumeIntegralInRange<size_t>(0, 16 * 1024), '\0');
    if (e.type == AE_IFLNK) e.bytes = e.bytes.substr(0, 40).c_str();
    total += e.bytes.size();
    acceptable = acceptable && e.type == AE_IFREG && IsBundledPacketName(e.name) &&
                 e.bytes.size() <= l.max_packet_bytes && total <= l.max_unpacked_bytes &&
                 PacketReader(e.bytes).Error().empty();
    entries.push_back(std::move(e));
  }
  const std::string zip = ZipArchive(entries);
  acceptable = acceptable && !entries.empty() && entries.size() <= l.max_packets &&
               zip.size() <= l.max_bundle_bytes;
  const Read r = FromBytes(zip, l);
  CheckRead(r, l);
  CheckToss(zip);
  if (!acceptable) {
    FUZZ_CHECK(!r.verdict.ok());
    return;
  }
  FUZZ_CHECK(r.verdict.ok() && r.packets.size() == entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    FUZZ_CHECK(r.packets[i].name == entries[i].name);
    FUZZ_CHECK(r.packets[i].bytes == entries[i].bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const BundleLimits l = Limits();
  // An odd first byte builds an archive from the rest; an even one reads
  // the rest as a bundle's bytes.
  if (data[0] % 2 == 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    CheckBuilt(in, l);
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Read r = FromBytes(bytes, l);
  CheckRead(r, l);
  CheckFile(bytes, r, l);
  if (LooksLikeZip(bytes)) CheckToss(bytes);
  return 0;
}
