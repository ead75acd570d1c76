// ArcMail bundles: the ZIP archives of packets that tossers send echomail
// to their links in (named for the day of the week, `*.su0` ... `*.sa9`).
// The reader takes a bundle's bytes (or its file) and gives back the
// packets inside, each as bytes, and its verdict as a Status: why the
// bundle cannot be taken whole, when it cannot. It knows nothing of the wall or the receive
// directory.
//
// Bundles come from strangers, so everything is bounded: the archive's
// size, how many entries it holds, each packet's size and all packets
// together (counted as they are unpacked, whatever the archive's headers
// claim, so a ZIP bomb costs no more than the bound). Only entries that
// are plain packets are taken, by name (`NAME.pkt`, no directory part) and
// by content (a packet header); any other entry refuses the whole bundle,
// so that nothing of a bundle reaches the wall unless all of it can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "system/status.h"

namespace graffito::net {

// The largest bundle file read; a bigger one is refused.
inline constexpr uint64_t kMaxBundleBytes = 64ull << 20;
// The most packets one bundle may hold.
inline constexpr size_t kMaxBundlePackets = 256;
// What all packets of one bundle may unpack to, together: the same bound
// as one plain packet, so a bundle costs the toss no more memory than one.
inline constexpr uint64_t kMaxBundleUnpackedBytes = 64ull << 20;

struct BundleLimits {
  uint64_t max_bundle_bytes = kMaxBundleBytes;            // the archive itself
  size_t max_packets = kMaxBundlePackets;                 // entries in it
  uint64_t max_packet_bytes = kMaxBundleUnpackedBytes;    // one packet unpacked
  uint64_t max_unpacked_bytes = kMaxBundleUnpackedBytes;  // all packets unpacked
};

struct BundledPacket {
  std::string name;   // the entry's name, a plain file name ending in .pkt
  std::string bytes;  // the packet as it was packed
};

// True for a name a bundle entry may have: one file name (no directory
// part, no "..", no drive) ending in ".pkt", letter case aside.
bool IsBundledPacketName(std::string_view name);

// True when the bytes begin as a ZIP archive does (a local file header,
// or the end record of an empty archive).
bool LooksLikeZip(std::string_view head);

// Reads a bundle from its bytes into `packets`, in the archive's order.
// The verdict: success with the packets; a corruption (IsCorruption())
// when the bundle is refused, to be set aside (not a ZIP archive, damaged,
// an entry that is not a plain packet, a bound passed); any other failure
// when it could not be read at all (the ZIP reader cannot start), so that
// nothing is known of it and it is left where it is. `packets` is empty
// unless the bundle was read whole.
Status ReadBundle(std::string_view bytes, const BundleLimits& limits,
                  std::vector<BundledPacket>& packets);
Status ReadBundle(std::string_view bytes, std::vector<BundledPacket>& packets);

// The same of the bundle file `file`, opened without following a link and
// regular only (files::MailFile); one longer than limits.max_bundle_bytes
// is refused unread. A file that cannot be opened or read is a failure
// naming it.
Status ReadBundleFile(const std::filesystem::path& file, const BundleLimits& limits,
                      std::vector<BundledPacket>& packets);
Status ReadBundleFile(const std::filesystem::path& file, std::vector<BundledPacket>& packets);

}  // namespace graffito::net
