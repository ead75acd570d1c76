// Network messages into wall entries.
#include "net/oneliner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/echomail.h"
#include "net/packet.h"
#include "text/cp437.h"
#include "text/text.h"
#include "text/utf8.h"

namespace graffito::net {

namespace {

std::string Utf8ToCp437(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const Utf8Sequence seq = ReadUtf8(s);
    s.remove_prefix(std::max<size_t>(seq.length, 1));
    if (seq.kind != Utf8Sequence::Kind::kCharacter) {
      out.push_back('?');
    } else if (seq.cp < 0x80) {
      out.push_back(static_cast<char>(seq.cp));
    } else if (const auto b = UnicodeToCp437(seq.cp)) {
      out.push_back(static_cast<char>(*b));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool InRange(char c, int low, int high) {
  const auto b = static_cast<unsigned char>(c);
  return b >= low && b <= high;
}

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
constexpr char kCtrlA = '\x01';  // a colour pair: Ctrl-A and one character
constexpr char kHeart = '\x03';  // a colour pair: Ctrl-C and one digit

// Where the escape sequence at `s[i]` (an ESC) ends: one past its last
// byte. CSI runs to its final byte; OSC, DCS, SOS, PM and APC run to BEL or
// ST (ESC \); the others are ESC, intermediates and one final byte. A
// sequence cut off by the end of the text runs to the end; one broken by a
// byte that cannot belong to it ends before that byte, and a lone ESC is
// one byte long.
size_t EscapeEnd(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j == s.size()) return j;
  const char kind = s[j++];
  if (kind == '[') {
    while (j < s.size() && InRange(s[j], 0x30, 0x3F)) ++j;  // parameters
    while (j < s.size() && InRange(s[j], 0x20, 0x2F)) ++j;  // intermediates
    return j < s.size() && InRange(s[j], 0x40, 0x7E) ? j + 1 : j;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    for (; j < s.size(); ++j) {
      if (s[j] == kBel) return j + 1;
      if (s[j] == kEsc && j + 1 < s.size() && s[j + 1] == '\\') return j + 2;
    }
    return j;
  }
  if (InRange(kind, 0x20, 0x2F)) {
    while (j < s.size() && InRange(s[j], 0x20, 0x2F)) ++j;
    return j < s.size() && InRange(s[j], 0x30, 0x7E) ? j + 1 : j;
  }
  return InRange(kind, 0x30, 0x7E) ? j : j - 1;
}

// The text without its terminal escape sequences and without the colour
// pairs led by a control byte: Ctrl-A and a printable character, Ctrl-C
// and a digit. Other control bytes stay for the cleaning after it.
std::string DropControlCodes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == kEsc) {
      i = EscapeEnd(s, i);
    } else if (s[i] == kCtrlA && i + 1 < s.size() && InRange(s[i + 1], 0x20, 0x7E)) {
      i += 2;
    } else if (s[i] == kHeart && i + 1 < s.size() && IsDigit(s[i + 1])) {
      i += 2;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// How long the printable colour code at `s[i]` is: "|" and two digits,
// "@X" and two hexadecimal digits; 0 when none starts there.
size_t ColourCodeLength(std::string_view s, size_t i) {
  if (i + 2 < s.size() && s[i] == '|' && IsDigit(s[i + 1]) && IsDigit(s[i + 2])) return 3;
  if (i + 3 < s.size() && s[i] == '@' && s[i + 1] == 'X' && IsHexDigit(s[i + 2]) &&
      IsHexDigit(s[i + 3])) {
    return 4;
  }
  return 0;
}

// Drops the printable colour codes until none is left (a drop may join
// the bytes around it into a new one).
std::string DropColourCodes(std::string s) {
  for (bool changed = true; changed;) {
    changed = false;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (const size_t n = ColourCodeLength(s, i); n > 0) {
        i += n - 1;
        changed = true;
        continue;
      }
      out.push_back(s[i]);
    }
    s = std::move(out);
  }
  return s;
}

// The origin line's text without the address in brackets at its end.
std::string OriginName(std::string_view origin) {
  const size_t open = origin.rfind('(');
  if (open != std::string_view::npos && origin.ends_with(')')) origin = origin.substr(0, open);
  return std::string(origin);
}

// The address of a MSGID value ("21:1/100.7 0a1b2c3d" or "21:1/100.7@net ...").
std::optional<FtnAddress> MsgidAddress(std::string_view msgid) {
  return ParseAddress(msgid.substr(0, msgid.find(' ')));
}

// FNV-1a, for keys of a fixed size however long the text they stand for.
std::string KeyOf(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (char c : text) {
    h ^= static_cast<uint8_t>(c);
    h *= 1099511628211ull;
  }
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
  return buffer;
}

}  // namespace

std::string CleanNetworkText(std::string_view text, bool utf8, size_t limit) {
  // The codes are ASCII, so they are found before UTF-8 is read.
  const std::string plain = DropControlCodes(text);
  std::string s = utf8 ? Utf8ToCp437(plain) : plain;
  s = DropColourCodes(PrintableText(s));
  s = TrimBlanks(s);
  if (s.size() > limit) s = TrimBlanks(std::string_view(s).substr(0, limit));
  return s;
}

std::optional<std::time_t> MessageTime(std::string_view date, std::string_view tzutc) {
  const std::string d(date.substr(0, 40));
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month_name[4] = {};
  if (std::sscanf(d.c_str(), "%2d %3s %2d %2d:%2d:%2d", &day, month_name, &year, &hour, &minute,
                  &second) != 6) {
    return std::nullopt;
  }
  int month = -1;
  for (int i = 0; i < 12; ++i) {
    if (SameLettersAnyCase(month_name, kMonthNames[static_cast<size_t>(i)])) month = i;
  }
  if (month < 0 || day < 1 || day > 31 || year < 0 || hour > 23 || minute > 59 || second > 60 ||
      hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  std::tm t{};
  t.tm_year = (year < 80 ? 2000 + year : 1900 + year) - 1900;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  const std::string_view z = tzutc.substr(0, tzutc.find(' '));
  const bool west = z.starts_with('-');
  const std::string_view digits = z.substr(west || z.starts_with('+') ? 1 : 0);
  if (digits.size() == 4 && std::all_of(digits.begin(), digits.end(), IsDigit)) {
    const int hh = (digits[0] - '0') * 10 + (digits[1] - '0');
    const int mm = (digits[2] - '0') * 10 + (digits[3] - '0');
    const long offset = (hh * 60L + mm) * 60L;
    return timegm(&t) - (west ? -offset : offset);
  }
  t.tm_isdst = -1;
  return std::mktime(&t);
}

MessageEntries ReadOnelinerMessage(const PackedMessage& m, const ImportRules& rules) {
  MessageEntries r;
  const EchoText t = ReadEchoText(m.text);
  if (t.area.empty() || !SameLettersAnyCase(t.area, rules.area)) {
    r.verdict = Verdict::kOtherArea;
    return r;
  }
  if (!SameLettersAnyCase(TrimBlanks(m.to), kOnelinerTo) ||
      !SameLettersAnyCase(TrimBlanks(m.subject), kOnelinerSubject)) {
    return r;
  }
  const Oneliner o = ReadOnelinerBody(t.body);
  if (o.lines.empty()) return r;
  if (const auto from = MsgidAddress(t.msgid); from && *from == rules.address) {
    r.verdict = Verdict::kOwn;
    return r;
  }
  // A MSGID names a message network-wide; without one, the same author,
  // text and date make a dupe.
  const std::string msgid_key = t.msgid.empty() ? "" : KeyOf("MSGID " + UpperAscii(t.msgid));
  if (!msgid_key.empty() && rules.seen && rules.seen(msgid_key)) {
    r.verdict = Verdict::kSeen;
    r.key = msgid_key;
    return r;
  }
  const bool utf8 =
      UpperAscii(t.chrs).starts_with("UTF-8") || UpperAscii(t.chrs).starts_with("UTF8");
  std::string bbs =
      CleanNetworkText(o.source.empty() ? OriginName(t.origin) : o.source, utf8, kMaxEntryBbs);
  if (bbs.empty()) bbs = "?";
  std::string name = CleanNetworkText(o.author.empty() ? m.from : o.author, utf8,
                                      kMaxEntryAuthor - 1 - bbs.size());
  if (name.empty()) name = "?";
  const auto listed = [](const std::vector<std::string>& names, const std::string& n) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& b) { return SameLettersAnyCase(b, n); });
  };
  if (listed(rules.blocked_boards, bbs) || listed(rules.blocked_authors, name)) {
    r.verdict = Verdict::kBlocked;
    return r;
  }
  const std::string author = name + "@" + bbs;
  std::time_t date = MessageTime(m.date_time, t.tzutc).value_or(rules.now);
  if (date > rules.now) date = rules.now;

  std::string lines_joined;
  for (const std::string& line : o.lines) {
    if (r.entries.size() == kMaxLinesPerMessage) break;
    const std::string text = CleanNetworkText(line, utf8, kMaxEntryText);
    lines_joined += text + "\n";
    if (text.empty()) continue;
    r.entries.push_back(NetworkEntry{author, text, bbs, date, ""});
  }
  if (r.entries.empty()) return r;
  r.verdict = Verdict::kTaken;
  r.key = !msgid_key.empty() ? msgid_key : KeyOf(author + "\n" + lines_joined + m.date_time);
  return r;
}

}  // namespace graffito::net
