// Small text rules below start-up and the applications: reading numbers out
// of texts, writing them in the number form the door shows and the data
// files hold, ASCII upper case, and cleaning texts of control bytes before
// they reach a data file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace graffito {

// A whole number read from the start of a text: blanks (and tabs) skipped,
// an optional sign, then digits. `found` is false when no digit follows.
// Values beyond the 64-bit range saturate; callers check their own range.
struct WholeNumber {
  bool found = false;
  int64_t value = 0;
};
WholeNumber ReadWholeNumber(std::string_view text);

// The leading numeric part of a text as a decimal value: blanks skipped, an
// optional sign, digits with at most one decimal point ('.5', '1.', '12').
// Text without one reads as 0.
double ReadNumberValue(std::string_view text);

// Rounds to the nearest whole number, a half going to the even neighbour.
double RoundHalfEven(double v);

// The number form shown on screen: one blank before a non-negative value,
// "-" before a negative one (" 9", "-3").
std::string SignedNumberText(int32_t n);
// The number form of a data file line or list item: SignedNumberText
// followed by one blank (" 9 ", "-3 ").
std::string NumberItem(int32_t n);

// Letters a-z turned to A-Z; every other byte unchanged.
std::string UpperAscii(std::string_view text);

// The text as it may be stored in a data file: a tab becomes a blank, every
// other control byte (0-31 and 127) is dropped. Bytes 128-255 (code page
// 437) are kept.
std::string PrintableText(std::string_view text);

}  // namespace graffito
