// FTN addresses: the forms read, those refused, and how they are written.
#include "net/address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace graffito::net {
namespace {

TEST(FtnAddress, FormsReadAndWritten) {
  struct Case {
    std::string text;
    std::optional<FtnAddress> address;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"21:1/100", FtnAddress{21, 1, 100, 0}, "21:1/100"},
      {"21:1/100.7", FtnAddress{21, 1, 100, 7}, "21:1/100.7"},
      {"2:5020/1042.0@fidonet", FtnAddress{2, 5020, 1042, 0}, "2:5020/1042"},
      {"65535:65535/65535.65535", FtnAddress{65535, 65535, 65535, 65535},
       "65535:65535/65535.65535"},
      {"21:1/65536", std::nullopt, ""},
      {"21:1", std::nullopt, ""},
      {"21:1/100.", std::nullopt, ""},
      {" 21:1/100", std::nullopt, ""},
      {"21:1/100@", std::nullopt, ""},
      {"21:-1/100", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAddress(c.text), c.address);
    if (c.address) {
      EXPECT_EQ(FormatAddress(*c.address), c.written);
    }
  }
}

}  // namespace
}  // namespace graffito::net
