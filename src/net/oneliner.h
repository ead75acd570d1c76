// What one echomail message of the network gives the wall (pure): whether
// it is a oneliner of the door's area, the key it is known by against
// dupes, and its wall entries, cleaned as the wall stores text.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.h"
#include "net/entries.h"
#include "net/packet.h"

namespace graffito::net {

// The longest author and text a network entry takes on the wall: the
// author fills the wall's name line (73 columns), the text is a post's 70.
inline constexpr size_t kMaxEntryAuthor = 73;
inline constexpr size_t kMaxEntryText = 70;
inline constexpr size_t kMaxEntryBbs = 36;
// The most entries one message gives (the wall keeps ten anyway).
inline constexpr size_t kMaxLinesPerMessage = 10;

struct ImportRules {
  FtnAddress address;   // the door's own
  std::string area;     // the area tag, any letter case
  std::time_t now = 0;  // the arrival time
  // Names whose entries never reach the wall, compared with the entries'
  // cleaned BBS and author names whatever the letter case.
  std::vector<std::string> blocked_boards;
  std::vector<std::string> blocked_authors;
  // Whether a message key is known already (empty: none is): a message
  // known by its MSGID is passed over before any of its text is cleaned.
  std::function<bool(const std::string& key)> seen;
};

enum class Verdict {
  kTaken,        // entries for the wall
  kOtherArea,    // netmail, or echomail of another area
  kNotOneliner,  // not to IBBS1LINE, another subject, or no Oneliner: line
  kOwn,          // one of the door's own posts come back
  kBlocked,      // from a board or an author the sysop keeps off the wall
  kSeen,         // known already by its MSGID (ImportRules::seen)
};

struct MessageEntries {
  Verdict verdict = Verdict::kNotOneliner;
  std::string key;  // the MSGID, else author, text and date: what a dupe shares
  std::vector<NetworkEntry> entries;
};

MessageEntries ReadOnelinerMessage(const PackedMessage& message, const ImportRules& rules);

// A network text as the wall may store it: terminal escape sequences
// dropped whole (CSI to its final byte, OSC, DCS, SOS, PM and APC to BEL or
// ST, the other ESC sequences with their final byte), and the colour codes
// other BBSes write (Ctrl-A and a character, Ctrl-C and a digit, "|" and
// two digits, "@X" and two hexadecimal digits); UTF-8 turned into code page
// 437 when `utf8` (characters it lacks become "?"), the other control bytes
// dropped, blanks at either end trimmed, cut to `limit`.
std::string CleanNetworkText(std::string_view text, bool utf8, size_t limit);

// The UTC time of an FTS-0001 date ("DD MMM YY  HH:MM:SS") with a TZUTC
// value ("0100", "-0500"; empty: the door's local time). nullopt when it
// is not such a date.
std::optional<std::time_t> MessageTime(std::string_view date, std::string_view tzutc);

}  // namespace graffito::net
