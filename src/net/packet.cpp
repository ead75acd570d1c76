// The packet header layout shared by writer and reader, and the packed
// messages.
#include "net/packet.h"

#include <algorithm>

namespace graffito::net {

namespace {

// Byte offsets of the header fields (two bytes each, low byte first,
// unless noted).
enum Offset : size_t {
  kOrigNode = 0,
  kDestNode = 2,
  kYear = 4,
  kMonth = 6,
  kDay = 8,
  kHour = 10,
  kMinute = 12,
  kSecond = 14,
  kBaud = 16,  // 2 in a type 2.2 header
  kPacketType = 18,
  kOrigNet = 20,  // 0xFFFF from a point in type 2+, the net then in kAuxNet
  kDestNet = 22,
  kProductLow = 24,     // one byte
  kRevisionMajor = 25,  // one byte
  kPassword = 26,       // eight bytes, NUL padded
  kQOrigZone = 34,
  kQDestZone = 36,
  kAuxNet = 38,
  kCapabilityCopy = 40,  // the capability word with its bytes swapped
  kProductHigh = 42,     // one byte
  kRevisionMinor = 43,   // one byte
  kCapability = 44,
  kOrigZone = 46,
  kDestZone = 48,
  kOrigPoint = 50,
  kDestPoint = 52,
  // Type 2.2 keeps the points at the front.
  kOrigPoint22 = 4,
  kDestPoint22 = 6,
};

uint16_t Word(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

void PutWord(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

void AppendWord(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}

// A header string as written: NULs dropped, cut to its limit, NUL ended.
void AppendString(std::string& b, std::string_view s, size_t limit) {
  size_t n = 0;
  for (char c : s) {
    if (n == limit) break;
    if (c == '\0') continue;
    b.push_back(c);
    ++n;
  }
  b.push_back('\0');
}

}  // namespace

std::string WritePacketHeader(const PacketHeader& h) {
  std::string b(kPacketHeaderSize, '\0');
  PutWord(b, kOrigNode, h.orig.node);
  PutWord(b, kDestNode, h.dest.node);
  PutWord(b, kYear, h.time.year);
  PutWord(b, kMonth, h.time.month);
  PutWord(b, kDay, h.time.day);
  PutWord(b, kHour, h.time.hour);
  PutWord(b, kMinute, h.time.minute);
  PutWord(b, kSecond, h.time.second);
  PutWord(b, kPacketType, 2);
  PutWord(b, kOrigNet, h.orig.point != 0 ? 0xFFFF : h.orig.net);
  PutWord(b, kDestNet, h.dest.net);
  b[kProductLow] = static_cast<char>(h.product & 0xFF);
  b[kProductHigh] = static_cast<char>(h.product >> 8);
  b[kRevisionMajor] = static_cast<char>(h.revision_major);
  b[kRevisionMinor] = static_cast<char>(h.revision_minor);
  for (size_t i = 0, n = 0; i < h.password.size() && n < kMaxPassword; ++i) {
    if (h.password[i] != '\0') b[kPassword + n++] = h.password[i];
  }
  PutWord(b, kQOrigZone, h.orig.zone);
  PutWord(b, kQDestZone, h.dest.zone);
  PutWord(b, kAuxNet, h.orig.point != 0 ? h.orig.net : 0);
  PutWord(b, kCapabilityCopy, 0x0100);
  PutWord(b, kCapability, 0x0001);
  PutWord(b, kOrigZone, h.orig.zone);
  PutWord(b, kDestZone, h.dest.zone);
  PutWord(b, kOrigPoint, h.orig.point);
  PutWord(b, kDestPoint, h.dest.point);
  return b;
}

std::string WritePackedMessage(const PackedMessage& m) {
  std::string b;
  b.reserve(kMessageHeaderSize + 160 + m.text.size());
  AppendWord(b, 2);
  AppendWord(b, m.orig_node);
  AppendWord(b, m.dest_node);
  AppendWord(b, m.orig_net);
  AppendWord(b, m.dest_net);
  AppendWord(b, m.attribute);
  AppendWord(b, m.cost);
  AppendString(b, m.date_time, kMaxDateTime);
  AppendString(b, m.to, kMaxUserName);
  AppendString(b, m.from, kMaxUserName);
  AppendString(b, m.subject, kMaxSubject);
  AppendString(b, m.text, m.text.size());
  return b;
}

std::string WritePacket(const PacketHeader& header, const std::vector<PackedMessage>& messages) {
  std::string b = WritePacketHeader(header);
  for (const PackedMessage& m : messages) b += WritePackedMessage(m);
  AppendWord(b, 0);
  return b;
}

PacketReader::PacketReader(std::string_view bytes) : bytes_(bytes) {
  if (bytes_.size() < kPacketHeaderSize) {
    Fail("the packet header is cut short");
    return;
  }
  if (Word(bytes_, kPacketType) != 2) {
    Fail("not a type 2 packet");
    return;
  }
  PacketHeader& h = header_;
  h.orig.node = Word(bytes_, kOrigNode);
  h.dest.node = Word(bytes_, kDestNode);
  h.orig.net = Word(bytes_, kOrigNet);
  h.dest.net = Word(bytes_, kDestNet);
  h.time = {Word(bytes_, kYear), Word(bytes_, kMonth),  Word(bytes_, kDay),
            Word(bytes_, kHour), Word(bytes_, kMinute), Word(bytes_, kSecond)};
  const std::string_view password = bytes_.substr(kPassword, kMaxPassword);
  h.password = std::string(password.substr(0, std::min(password.find('\0'), password.size())));
  h.revision_major = static_cast<uint8_t>(bytes_[kRevisionMajor]);
  h.product = static_cast<uint8_t>(bytes_[kProductLow]);
  h.orig.zone = Word(bytes_, kQOrigZone);
  h.dest.zone = Word(bytes_, kQDestZone);
  const uint16_t capability = Word(bytes_, kCapability);
  const uint16_t copy = Word(bytes_, kCapabilityCopy);
  if (Word(bytes_, kBaud) == 2) {
    // Type 2.2: points at the front, zones in the type 2 places.
    h.orig.point = Word(bytes_, kOrigPoint22);
    h.dest.point = Word(bytes_, kDestPoint22);
  } else if (capability == static_cast<uint16_t>((copy >> 8) | (copy << 8)) &&
             (capability & 1) != 0) {
    // Type 2+: zones and points of their own.
    h.product |= static_cast<uint16_t>(static_cast<uint8_t>(bytes_[kProductHigh]) << 8);
    h.revision_minor = static_cast<uint8_t>(bytes_[kRevisionMinor]);
    if (const uint16_t z = Word(bytes_, kOrigZone); z != 0) h.orig.zone = z;
    if (const uint16_t z = Word(bytes_, kDestZone); z != 0) h.dest.zone = z;
    h.orig.point = Word(bytes_, kOrigPoint);
    h.dest.point = Word(bytes_, kDestPoint);
    if (h.orig.point != 0 && h.orig.net == 0xFFFF) h.orig.net = Word(bytes_, kAuxNet);
  }
  at_ = kPacketHeaderSize;
}

bool PacketReader::Fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

bool PacketReader::ReadString(size_t limit, size_t keep, std::string& out, bool* cut) {
  const std::string_view rest = bytes_.substr(at_);
  const size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return Fail("a message is cut short");
  if (nul > limit) return Fail("a message header string is too long");
  out.assign(rest.data(), std::min(nul, keep));
  if (cut != nullptr) *cut = nul > keep;
  at_ += nul + 1;
  return true;
}

std::optional<PackedMessage> PacketReader::Next() {
  if (!error_.empty() || finished_) return std::nullopt;
  if (bytes_.size() - at_ < 2) {
    Fail("the packet's end is missing");
    return std::nullopt;
  }
  const uint16_t type = Word(bytes_, at_);
  if (type == 0) {
    // Some writers pad a packet after its end; anything else there is junk
    // that a careful reader does not guess at.
    const std::string_view after = bytes_.substr(at_ + 2);
    if (after.find_first_not_of('\0') != std::string_view::npos) {
      Fail("bytes after the packet's end");
      return std::nullopt;
    }
    finished_ = true;
    return std::nullopt;
  }
  if (type != 2) {
    Fail("a message of unknown type " + std::to_string(type));
    return std::nullopt;
  }
  if (bytes_.size() - at_ < kMessageHeaderSize) {
    Fail("a message header is cut short");
    return std::nullopt;
  }
  PackedMessage m;
  m.orig_node = Word(bytes_, at_ + 2);
  m.dest_node = Word(bytes_, at_ + 4);
  m.orig_net = Word(bytes_, at_ + 6);
  m.dest_net = Word(bytes_, at_ + 8);
  m.attribute = Word(bytes_, at_ + 10);
  m.cost = Word(bytes_, at_ + 12);
  at_ += kMessageHeaderSize;
  if (!ReadString(kMaxDateTime, kMaxDateTime, m.date_time, nullptr) ||
      !ReadString(kMaxUserName, kMaxUserName, m.to, nullptr) ||
      !ReadString(kMaxUserName, kMaxUserName, m.from, nullptr) ||
      !ReadString(kMaxSubject, kMaxSubject, m.subject, nullptr) ||
      !ReadString(bytes_.size(), kMaxKeptText, m.text, &m.text_cut)) {
    return std::nullopt;
  }
  return m;
}

}  // namespace graffito::net
