// FTN addresses (zone:net/node.point), as the settings name them and as
// packets, MSGID lines and origin lines carry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace graffito::net {

struct FtnAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  bool operator==(const FtnAddress&) const = default;
};

// "ZONE:NET/NODE" or "ZONE:NET/NODE.POINT", an "@DOMAIN" after it allowed
// and dropped; zone 1..65535, the others 0..65535. nullopt for anything
// else, blanks included.
std::optional<FtnAddress> ParseAddress(std::string_view text);
// The 4D form, ".POINT" only for a point: "21:1/100", "21:1/100.7".
std::string FormatAddress(const FtnAddress& address);

}  // namespace graffito::net
