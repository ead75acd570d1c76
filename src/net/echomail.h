// The text of an echomail message: the AREA line, the kludge lines (a ^A
// first), the body, the tear line and the origin line, lines ended by CR.
// And the oneliner convention carried in that text: a message to
// IBBS1LINE, subject "InterBBS Oneliner", whose body holds "Author: NAME",
// "Source: BBS NAME" and one or more "Oneliner: TEXT" lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace graffito::net {

inline constexpr std::string_view kOnelinerTo = "IBBS1LINE";
inline constexpr std::string_view kOnelinerSubject = "InterBBS Oneliner";

// The most body lines, and bytes of each line, the reader keeps.
inline constexpr size_t kMaxBodyLines = 64;
inline constexpr size_t kMaxLineBytes = 256;

struct EchoText {
  std::string area;
  std::string msgid;  // "ADDRESS SERIAL"
  std::string pid;
  std::string chrs;   // "CP437 2", "UTF-8 4"
  std::string tzutc;  // "0100", "-0500"
  std::vector<std::string> body;
  std::string tear;    // after "--- "
  std::string origin;  // after " * Origin: "
  bool operator==(const EchoText&) const = default;
};

// The text as it goes into a packed message. Empty kludges are left out;
// a body line is never taken for a kludge, a tear or an origin line.
std::string WriteEchoText(const EchoText& text);
// The parts of a message's text, each bounded: at most kMaxBodyLines body
// lines of at most kMaxLineBytes. Lines end at CR (LF alone too; a soft
// CR, 8Dh, is kept as a character). SEEN-BY and PATH lines and unknown
// kludges are passed over.
EchoText ReadEchoText(std::string_view text);

struct Oneliner {
  std::string author;
  std::string source;
  std::vector<std::string> lines;
  bool operator==(const Oneliner&) const = default;
};

// The body lines of the convention for one oneliner.
std::vector<std::string> OnelinerBody(const Oneliner& oneliner);
// The convention's lines out of a body (other lines ignored; the label's
// letter case aside, blanks after the colon skipped). No "Oneliner:" line
// leaves `lines` empty.
Oneliner ReadOnelinerBody(const std::vector<std::string>& body);

}  // namespace graffito::net
