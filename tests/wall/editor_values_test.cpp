// The configuration editor's rules for typed colours and levels.
#include <gtest/gtest.h>

#include <string>

#include "wall/sysop.h"

namespace graffito::wall {
namespace {

TEST(EditedColor, TypedValues) {
  struct Case {
    std::string typed;
    int16_t stored;
  };
  // The current colour is 9 in every case.
  const Case cases[] = {
      {"0", 9},   {"16", 9},  {"x", 9},   {"", 9},     {"7", 7},  {".5", 0},   {"1.", 1},
      {"15", 15}, {"2.5", 2}, {"3.5", 4}, {" 12", 12}, {"-3", 9}, {"15.5", 9}, {"4x", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(EditedColor(c.typed, Color(9)).value, c.stored) << c.typed;
}

TEST(EditedLevel, TypedValues) {
  struct Case {
    std::string typed;
    int16_t stored;
  };
  // The current level is 100 in every case.
  const Case cases[] = {
      {"1", 100},     {"0", 100},       {"-5", 100},  {"", 100},   {"2", 2},
      {"40000", 100}, {"32767", 32767}, {"abc", 100}, {" 50", 50},
  };
  for (const Case& c : cases) EXPECT_EQ(EditedLevel(c.typed, 100), c.stored) << c.typed;
}

}  // namespace
}  // namespace graffito::wall
