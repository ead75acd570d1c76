// Line splitting, number reading and writing, ASCII letter case and
// control-byte cleaning.
#include "text/text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace graffito {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where a number's digits start: after leading blanks and an optional sign.
size_t NumberStart(std::string_view text, bool& negative) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  return i;
}

}  // namespace

size_t LineEndLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  if (bytes[0] == '\n') return 1;
  if (bytes[0] != '\r') return 0;
  return bytes.size() > 1 && bytes[1] == '\n' ? 2 : 1;
}

std::vector<std::string> SplitLines(std::string_view bytes, EndOfFileMark mark) {
  if (mark == EndOfFileMark::kFirst) {
    bytes = bytes.substr(0, bytes.find(kEndOfFileMark));
  } else if (!bytes.empty() && bytes.back() == kEndOfFileMark) {
    bytes.remove_suffix(1);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t end = LineEndLength(bytes.substr(i));
    if (end == 0) {
      ++i;
      continue;
    }
    lines.emplace_back(bytes.substr(start, i - start));
    i += end;
    start = i;
  }
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

WholeNumber ReadWholeNumber(std::string_view text) {
  WholeNumber result;
  bool negative = false;
  size_t i = NumberStart(text, negative);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t magnitude = 0;
  while (i < text.size() && IsDigit(text[i])) {
    result.found = true;
    const int digit = text[i] - '0';
    magnitude = magnitude > (kMax - digit) / 10 ? kMax : magnitude * 10 + digit;
    ++i;
  }
  result.value = negative ? -magnitude : magnitude;
  return result;
}

double ReadNumberValue(std::string_view text) {
  bool negative = false;
  size_t i = NumberStart(text, negative);
  const size_t start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  if (i == start) return 0.0;
  double value = 0.0;
  const auto result =
      std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) {
    value = HUGE_VAL;
  } else if (result.ec != std::errc()) {
    value = 0.0;  // a lone "."
  }
  return negative ? -value : value;
}

double RoundHalfEven(double v) {
  if (!std::isfinite(v)) return v;
  const double lower = std::floor(v);
  const double diff = v - lower;
  if (diff < 0.5) return lower;
  if (diff > 0.5) return lower + 1;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::string SignedNumberText(int32_t n) {
  if (n < 0) return "-" + std::to_string(-static_cast<int64_t>(n));
  return " " + std::to_string(n);
}

std::string NumberItem(int32_t n) { return SignedNumberText(n) + " "; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

bool SameLettersAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      out += ' ';
    } else if (!IsControlByte(c)) {
      out += c;
    }
  }
  return out;
}

}  // namespace graffito
