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
#include "wall/post.h"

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

// Drops "|" and two digits until none is left (a drop may join a new one).
std::string DropPipeCodes(std::string s) {
  for (bool changed = true; changed;) {
    changed = false;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '|' && i + 2 < s.size() && IsDigit(s[i + 1]) && IsDigit(s[i + 2])) {
        i += 2;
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
  std::string s = utf8 ? Utf8ToCp437(text) : std::string(text);
  s = DropPipeCodes(PrintableText(s));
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
  const bool utf8 =
      UpperAscii(t.chrs).starts_with("UTF-8") || UpperAscii(t.chrs).starts_with("UTF8");
  std::string bbs =
      CleanNetworkText(o.source.empty() ? OriginName(t.origin) : o.source, utf8, kMaxEntryBbs);
  if (bbs.empty()) bbs = "?";
  std::string name = CleanNetworkText(o.author.empty() ? m.from : o.author, utf8,
                                      kMaxEntryAuthor - 1 - bbs.size());
  if (name.empty()) name = "?";
  const std::string author = name + "@" + bbs;
  std::time_t date = MessageTime(m.date_time, t.tzutc).value_or(rules.now);
  if (date > rules.now) date = rules.now;

  std::string lines_joined;
  for (const std::string& line : o.lines) {
    if (r.entries.size() == kMaxLinesPerMessage) break;
    const std::string text = CleanNetworkText(line, utf8, kMaxEntryText);
    lines_joined += text + "\n";
    if (text.empty()) continue;
    const std::string filtered = wall::FilterWords(text, rules.replace, nullptr).text;
    r.entries.push_back(NetworkEntry{author, filtered, bbs, date});
  }
  if (r.entries.empty()) return r;
  r.verdict = Verdict::kTaken;
  // A MSGID names a message network-wide; without one, the same author,
  // text and date make a dupe.
  r.key = !t.msgid.empty() ? KeyOf("MSGID " + UpperAscii(t.msgid))
                           : KeyOf(author + "\n" + lines_joined + m.date_time);
  return r;
}

}  // namespace graffito::net
