// Small text rules below start-up, the door kit and the applications:
// cutting text files into lines, reading numbers out of texts, writing them
// in the number form the door shows and the data files hold, ASCII letter
// case, and cleaning texts of control bytes before they reach a data file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace graffito {

// The DOS end-of-file mark (Ctrl-Z).
inline constexpr char kEndOfFileMark = '\x1a';

// The length of the line end `bytes` starts with: 2 for CR LF, 1 for LF or
// CR alone, 0 when it starts with no line end.
size_t LineEndLength(std::string_view bytes);

// Which Ctrl-Z (the DOS end-of-file mark) ends a text file.
enum class EndOfFileMark {
  // The first one, wherever it is: drop files, which the BBS writes and
  // which never hold a typed byte.
  kFirst,
  // Only one that is the file's very last byte; one before it is a control
  // byte like any other, left to the reader's rules: the data files, whose
  // entries written by the DOS-era door may hold typed control bytes.
  kFinal,
};

// The lines of a text file. A line ends at CR LF, CR alone or LF alone (any
// mix in one file; none is kept); a final line without an end still counts.
// The text ends at its end-of-file mark as `mark` says.
std::vector<std::string> SplitLines(std::string_view bytes, EndOfFileMark mark);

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

// Letters a-z turned to A-Z (A-Z to a-z); every other byte unchanged.
char UpperAscii(char c);
char LowerAscii(char c);
std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);
// The same text whatever the case of its letters a-z (names of data files,
// areas, months).
bool SameLettersAnyCase(std::string_view a, std::string_view b);

// The text without the blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// A control byte: 0-31 and 127. Bytes 128-255 (code page 437) are not.
bool IsControlByte(char c);

// The text as it may be stored in a data file: a tab becomes a blank, every
// other control byte (0-31 and 127) is dropped. Bytes 128-255 (code page
// 437) are kept.
std::string PrintableText(std::string_view text);

}  // namespace graffito
