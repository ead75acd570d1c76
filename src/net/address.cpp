// Reading and writing FTN addresses.
#include "net/address.h"

#include <charconv>

namespace graffito::net {

namespace {

// Reads a decimal field up to `end` (a character or the end of the text);
// false when it is empty, not all digits or beyond 65535.
bool Field(std::string_view& text, char end, uint16_t& out) {
  const size_t stop = end == '\0' ? text.size() : text.find(end);
  if (stop == std::string_view::npos || stop == 0 || stop > 5) return false;
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + stop, value);
  if (ec != std::errc() || ptr != text.data() + stop || value > 65535) return false;
  out = static_cast<uint16_t>(value);
  text.remove_prefix(stop == text.size() ? stop : stop + 1);
  return true;
}

}  // namespace

std::optional<FtnAddress> ParseAddress(std::string_view text) {
  if (const size_t at = text.find('@'); at != std::string_view::npos) {
    const std::string_view domain = text.substr(at + 1);
    if (domain.empty() || domain.find_first_of(" \t@") != std::string_view::npos) {
      return std::nullopt;
    }
    text = text.substr(0, at);
  }
  FtnAddress a;
  if (!Field(text, ':', a.zone) || a.zone == 0 || !Field(text, '/', a.net)) return std::nullopt;
  if (text.find('.') != std::string_view::npos) {
    if (!Field(text, '.', a.node) || !Field(text, '\0', a.point)) return std::nullopt;
  } else if (!Field(text, '\0', a.node)) {
    return std::nullopt;
  }
  if (!text.empty()) return std::nullopt;
  return a;
}

std::string FormatAddress(const FtnAddress& a) {
  std::string s =
      std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

}  // namespace graffito::net
