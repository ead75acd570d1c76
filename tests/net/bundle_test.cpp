// The bundle reader: the packets of a ZIP bundle come out whole and in
// order; any entry that is not a plain packet (a path, "..", another kind
// of file, other content) refuses the whole bundle; every bound holds
// whatever the archive's headers claim, ZIP bombs included.
#include "net/bundle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "net/bundle_fixture.h"
#include "net/net_fixture.h"

namespace graffito::net {
namespace {

using graffito::testing::TempDir;

std::string OnePacket(const std::string& text = "hello from B") {
  Incoming in;
  in.lines = {text};
  return PacketFor({IncomingMessage(in)});
}

// The little-endian 32-bit field at `at`, set to `v`.
void PutLong(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Every size field of the archive's single entry made to claim `size`:
// the local header's and the central directory's.
std::string ClaimingSize(std::string zip, uint32_t size) {
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos;
       at = zip.find("PK\x03\x04", at + 4)) {
    PutLong(zip, at + 22, size);
  }
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    PutLong(zip, at + 24, size);
  }
  return zip;
}

TEST(BundleReader, GivesEachPacketWholeInTheArchivesOrder) {
  const std::string first = OnePacket("first");
  const std::string second = OnePacket("second");
  std::vector<BundledPacket> packets;
  const Status r =
      ReadBundle(ZipArchive({{"0000a001.pkt", first}, {"0000A002.PKT", second}}), packets);
  ASSERT_TRUE(r.ok()) << r.reason();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].name, "0000a001.pkt");
  EXPECT_EQ(packets[0].bytes, first);
  EXPECT_EQ(packets[1].name, "0000A002.PKT");
  EXPECT_EQ(packets[1].bytes, second);
}

TEST(BundleReader, RefusesTheWholeBundleForAnyEntryThatIsNotAPlainPacket) {
  const std::string pkt = OnePacket();
  struct Case {
    std::vector<ZipEntry> entries;
    std::string reason;  // a part of the refusal
  };
  const Case cases[] = {
      {{{"../up.pkt", pkt}}, "has a directory part"},
      {{{"good.pkt", pkt}, {"../../etc/cron.d/x.pkt", pkt}}, "has a directory part"},
      {{{"sub/a.pkt", pkt}}, "has a directory part"},
      {{{"/abs.pkt", pkt}}, "has a directory part"},
      {{{"..\\dos.pkt", pkt}}, "has a directory part"},
      {{{"C:a.pkt", pkt}}, "has a directory part"},
      {{{"good.pkt", pkt}, {"readme.txt", pkt}}, "is not named as a packet"},
      {{{"a.pkt.exe", pkt}}, "is not named as a packet"},
      {{{"a.pkt", "not a packet at all"}}, "is not a packet"},
      {{{"sub/", "", AE_IFDIR}}, "is not a plain file"},
      {{{"link.pkt", "/etc/passwd", AE_IFLNK}}, "is not a plain file"},
      {{}, "holds no packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.empty() ? "(empty)" : c.entries.back().name);
    std::vector<BundledPacket> packets;
    const Status r = ReadBundle(ZipArchive(c.entries), packets);
    EXPECT_TRUE(packets.empty());
    EXPECT_TRUE(r.IsCorruption()) << r.reason();
    EXPECT_NE(r.reason().find(c.reason), std::string::npos) << r.reason();
  }
}

TEST(BundleReader, RefusesOtherArchiversAndDamagedArchives) {
  const std::string zip = ZipArchive({{"a.pkt", OnePacket()}, {"b.pkt", OnePacket("two")}});
  std::string bad_crc = zip;
  bad_crc[bad_crc.find("PK\x01\x02") + 16] ^= 0x55;  // the central directory's CRC
  struct Case {
    std::string name, bytes, reason;
  };
  const Case cases[] = {
      {"LHA", std::string("\x24\x8a-lh5-", 7) + std::string(64, 'x'), "not a ZIP archive"},
      {"ARJ", std::string("\x60\xea", 2) + std::string(64, 'x'), "not a ZIP archive"},
      {"a plain packet", OnePacket(), "not a ZIP archive"},
      {"cut short", zip.substr(0, zip.size() / 2), ""},
      {"a wrong checksum", bad_crc, "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BundledPacket> packets;
    const Status r = ReadBundle(c.bytes, packets);
    EXPECT_TRUE(packets.empty());
    EXPECT_TRUE(r.IsCorruption()) << r.reason();
    EXPECT_NE(r.reason().find(c.reason), std::string::npos) << r.reason();
  }
}

TEST(BundleReader, KeepsEveryBound) {
  BundleLimits small;
  small.max_bundle_bytes = 64 * 1024;
  small.max_packets = 2;
  small.max_packet_bytes = 4096;
  small.max_unpacked_bytes = 6000;
  // A packet of about 3,000 bytes: two of them pass each packet's bound,
  // not the bound of all together.
  const std::string mid = OnePacket(std::string(3000, 'm'));
  ASSERT_GT(mid.size(), 3000u);
  ASSERT_LT(mid.size(), 4096u);
  const std::string big = OnePacket(std::string(5000, 'b'));
  std::string noise(70 * 1024, '\0');
  uint32_t x = 1;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  struct Case {
    std::string name, bytes, reason;
  };
  const Case cases[] = {
      {"one packet too big", ZipArchive({{"a.pkt", big}}), "entry \"a.pkt\" unpacks to more than"},
      {"too much together", ZipArchive({{"a.pkt", mid}, {"b.pkt", mid}}), "in all (a ZIP bomb?)"},
      {"too many entries",
       ZipArchive({{"a.pkt", OnePacket()}, {"b.pkt", OnePacket()}, {"c.pkt", OnePacket()}}),
       "more than 2 entries"},
      {"the archive too big", ZipArchive({{"a.pkt", OnePacket()}, {"n.pkt", noise}}),
       "larger than 65536 bytes"},
      // The headers claim 100 bytes; the entry inflates to far more, and
      // the reader stops at the bound.
      {"a lying size", ClaimingSize(ZipArchive({{"a.pkt", mid + std::string(1 << 20, '\0')}}), 100),
       "unpacks to more than 4096 bytes (a ZIP bomb?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BundledPacket> packets;
    const Status r = ReadBundle(c.bytes, small, packets);
    EXPECT_TRUE(packets.empty());
    EXPECT_TRUE(r.IsCorruption()) << r.reason();
    EXPECT_NE(r.reason().find(c.reason), std::string::npos) << r.reason();
  }
  // Within every bound the same limits let a bundle through.
  std::vector<BundledPacket> packets;
  EXPECT_TRUE(
      ReadBundle(ZipArchive({{"a.pkt", mid}, {"b.pkt", OnePacket()}}), small, packets).ok());
  EXPECT_EQ(packets.size(), 2u);
}

TEST(BundleReader, SetsAsideAZipBombAtTheDefaultBounds) {
  // 80 MiB of one byte deflates to well under a megabyte.
  const std::string bomb = ZipArchive({{"bomb.pkt", OnePacket() + std::string(80 << 20, 'A')}});
  ASSERT_LT(bomb.size(), 1u << 20);
  std::vector<BundledPacket> packets;
  const Status r = ReadBundle(bomb, packets);
  EXPECT_TRUE(packets.empty());
  EXPECT_TRUE(r.IsCorruption());
  EXPECT_NE(r.reason().find("unpacks to more than 64 MiB (a ZIP bomb?)"), std::string::npos)
      << r.reason();
}

TEST(BundleReader, ReadsAFileAndSaysWhenItCannot) {
  TempDir dir;
  const std::string pkt = OnePacket();
  std::ofstream(dir.path() / "0000a001.su0", std::ios::binary)
      << ZipArchive({{"0000a001.pkt", pkt}});
  std::vector<BundledPacket> packets;
  const Status r = ReadBundleFile(dir.path() / "0000a001.su0", packets);
  ASSERT_TRUE(r.ok()) << r.reason();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].bytes, pkt);

  // Nothing known of a file that is not there or not a file: left alone,
  // not refused.
  for (const auto& p : {dir.path() / "gone.su0", dir.path()}) {
    const Status gone = ReadBundleFile(p, packets);
    EXPECT_FALSE(gone.ok()) << p;
    EXPECT_FALSE(gone.IsCorruption()) << p;
    EXPECT_TRUE(packets.empty());
  }
  BundleLimits tiny;
  tiny.max_bundle_bytes = 16;
  const Status big = ReadBundleFile(dir.path() / "0000a001.su0", tiny, packets);
  EXPECT_TRUE(big.IsCorruption());
  EXPECT_NE(big.reason().find("larger than 16 bytes"), std::string::npos) << big.reason();
}

}  // namespace
}  // namespace graffito::net
