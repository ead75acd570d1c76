// Echomail text and the oneliner convention.
#include "net/echomail.h"

#include <algorithm>

#include "text/text.h"

namespace graffito::net {

namespace {

constexpr char kKludge = '\x01';
constexpr std::string_view kTearPrefix = "--- ";
constexpr std::string_view kOriginPrefix = " * Origin: ";

bool StartsWithLabel(std::string_view line, std::string_view label) {
  return line.size() >= label.size() &&
         UpperAscii(line.substr(0, label.size())) == UpperAscii(label);
}

// A body line as written: one that would read as something else (a
// kludge, a tear, an origin, a SEEN-BY or AREA line) gets a blank in front.
std::string SafeBodyLine(std::string_view line) {
  std::string s;
  for (char c : line) {
    if (c != '\r' && c != '\n' && c != '\0') s.push_back(c);
  }
  if (s.starts_with(kKludge) || s.starts_with("---") || s.starts_with(kOriginPrefix) ||
      s.starts_with("SEEN-BY:") || s.starts_with("AREA:")) {
    s.insert(s.begin(), ' ');
  }
  return s;
}

std::string Bounded(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

}  // namespace

std::string WriteEchoText(const EchoText& t) {
  std::string out;
  const auto line = [&out](std::string_view s) {
    out.append(s);
    out.push_back('\r');
  };
  if (!t.area.empty()) line("AREA:" + t.area);
  const auto kludge = [&](std::string_view name, const std::string& value) {
    if (!value.empty()) line(std::string(1, kKludge) + std::string(name) + ": " + value);
  };
  kludge("MSGID", t.msgid);
  kludge("PID", t.pid);
  kludge("CHRS", t.chrs);
  kludge("TZUTC", t.tzutc);
  for (const std::string& b : t.body) line(SafeBodyLine(b));
  line(std::string(kTearPrefix) + t.tear);
  if (!t.origin.empty()) line(std::string(kOriginPrefix) + t.origin);
  return out;
}

EchoText ReadEchoText(std::string_view text) {
  EchoText t;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    if (first && line.starts_with("AREA:")) {
      t.area = Bounded(TrimBlanks(line.substr(5)), kMaxLineBytes);
      first = false;
      continue;
    }
    first = false;
    if (line.starts_with(kKludge)) {
      const std::string_view k = line.substr(1);
      const auto value = [&](std::string_view name) {
        return Bounded(TrimBlanks(k.substr(name.size())), kMaxLineBytes);
      };
      if (k.starts_with("MSGID:")) {
        t.msgid = value("MSGID:");
      } else if (k.starts_with("PID:")) {
        t.pid = value("PID:");
      } else if (k.starts_with("CHRS:")) {
        t.chrs = value("CHRS:");
      } else if (k.starts_with("CHARSET:") && t.chrs.empty()) {
        t.chrs = value("CHARSET:");
      } else if (k.starts_with("TZUTC:")) {
        t.tzutc = value("TZUTC:");
      }
      continue;
    }
    if (line.starts_with("SEEN-BY:")) continue;
    if (line == "---" || line.starts_with(kTearPrefix)) {
      t.tear = Bounded(line.substr(std::min<size_t>(line.size(), 4)), kMaxLineBytes);
      continue;
    }
    if (line.starts_with(kOriginPrefix)) {
      t.origin = Bounded(line.substr(kOriginPrefix.size()), kMaxLineBytes);
      continue;
    }
    // Once the origin is read only SEEN-BY and PATH (a kludge) lines follow.
    if (!t.origin.empty()) continue;
    if (t.body.size() < kMaxBodyLines) t.body.push_back(Bounded(line, kMaxLineBytes));
  }
  return t;
}

std::vector<std::string> OnelinerBody(const Oneliner& o) {
  std::vector<std::string> body{"Author: " + o.author, "Source: " + o.source};
  for (const std::string& l : o.lines) body.push_back("Oneliner: " + l);
  return body;
}

Oneliner ReadOnelinerBody(const std::vector<std::string>& body) {
  Oneliner o;
  for (const std::string& line : body) {
    const std::string_view l = TrimBlanks(line);
    if (StartsWithLabel(l, "Author:")) {
      if (o.author.empty()) o.author = std::string(TrimBlanks(l.substr(7)));
    } else if (StartsWithLabel(l, "Source:")) {
      if (o.source.empty()) o.source = std::string(TrimBlanks(l.substr(7)));
    } else if (StartsWithLabel(l, "Oneliner:")) {
      const std::string_view text = TrimBlanks(l.substr(9));
      if (!text.empty()) o.lines.emplace_back(text);
    }
  }
  return o;
}

}  // namespace graffito::net
