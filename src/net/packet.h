// FTN mail packets as bytes: the packet header (the stone-age type 2 form,
// the type 2+ form with zones and points, and the type 2.2 form when read),
// the packed messages that follow it, and the two-byte end. Reading and
// writing share one header layout; nothing here touches a file or a clock.
//
// Packets come from strangers, so the reader keeps a bounded amount of
// every field (a message text beyond kMaxKeptText is cut, its rest
// skipped) and reads the messages one at a time: a packet of any size is
// read in constant memory beside its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.h"

namespace graffito::net {

inline constexpr size_t kPacketHeaderSize = 58;
inline constexpr size_t kMessageHeaderSize = 14;
// The longest header strings of a packed message, without their NUL.
inline constexpr size_t kMaxDateTime = 19;
inline constexpr size_t kMaxUserName = 35;
inline constexpr size_t kMaxSubject = 71;
inline constexpr size_t kMaxPassword = 8;
// The most of a message's text the reader keeps.
inline constexpr size_t kMaxKeptText = 16 * 1024;

// The packet's creation time as its header holds it (month 0..11).
struct PacketTime {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const PacketTime&) const = default;
};

struct PacketHeader {
  FtnAddress orig;
  FtnAddress dest;
  PacketTime time;
  std::string password;  // at most kMaxPassword bytes, no NUL
  uint16_t product = 0xFE;
  uint8_t revision_major = 0;
  uint8_t revision_minor = 0;
  bool operator==(const PacketHeader&) const = default;
};

// The month names of a message's date, January first.
inline constexpr std::array<std::string_view, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct PackedMessage {
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  uint16_t attribute = 0, cost = 0;
  std::string date_time;  // "DD MMM YY  HH:MM:SS", MMM from kMonthNames
  std::string to, from, subject;
  // Lines ended by CR; the first an "AREA:" line for echomail.
  std::string text;
  bool text_cut = false;  // the reader kept only kMaxKeptText bytes of it
  bool operator==(const PackedMessage&) const = default;
};

// The header's 58 bytes: type 2+ with the capability word set, a point's
// net in the auxiliary field.
std::string WritePacketHeader(const PacketHeader& header);
// One packed message (header strings cut to their limits, NULs dropped).
std::string WritePackedMessage(const PackedMessage& message);
// A whole packet: header, messages, the end.
std::string WritePacket(const PacketHeader& header, const std::vector<PackedMessage>& messages);

// Reads a packet's messages one at a time out of its bytes (which must
// outlive the reader).
class PacketReader {
 public:
  explicit PacketReader(std::string_view bytes);
  // Empty when the header was read; else why the packet is unreadable.
  const std::string& Error() const { return error_; }
  const PacketHeader& Header() const { return header_; }
  // The next message; nullopt at the packet's end or on damage (Error()
  // then says what, and no further message is read).
  std::optional<PackedMessage> Next();
  // True once the two-byte end was read with nothing but padding after it.
  bool Finished() const { return finished_; }

 private:
  bool Fail(std::string why);
  // A NUL-ended string at the cursor, at most `keep` bytes kept and at most
  // `limit` bytes before its NUL accepted.
  bool ReadString(size_t limit, size_t keep, std::string& out, bool* cut);

  std::string_view bytes_;
  size_t at_ = 0;
  PacketHeader header_;
  std::string error_;
  bool finished_ = false;
};

}  // namespace graffito::net
