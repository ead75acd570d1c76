// The drop-file readers: choosing the format from the drop file's path,
// reading the ten formats BBSes leave for a door into a CallRecord, and the
// small rules they share (words, 16- and 32-bit values, seconds); lines,
// numbers and letter case follow text/text.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/call_record.h"
#include "serial/serial.h"

namespace graffito {

// Drop-file type codes: -1 not chosen yet, 0 no drop file, 1..10 the formats.
inline constexpr int16_t kDropFileNotChosen = -1;
inline constexpr int16_t kNoDropFile = 0;
inline constexpr int16_t kDorinfo = 1;     // DORINFOn.DEF, 12 lines
inline constexpr int16_t kDoorSys = 2;     // DOOR.SYS, 20 lines
inline constexpr int16_t kInfoBbs = 3;     // ...INFO.BBS, 9 lines
inline constexpr int16_t kCallinfo = 4;    // CALLINFO.BBS, 29 lines
inline constexpr int16_t kSfDat = 5;       // an SF...DAT file, 11 lines
inline constexpr int16_t kChainTxt = 6;    // CHAIN.TXT, 32 lines
inline constexpr int16_t kPcboardSys = 7;  // PCBOARD.SYS, binary
inline constexpr int16_t kDobbsBat = 8;    // DOBBS.BAT, 1 line
inline constexpr int16_t kXtrnDat = 9;     // XTRN.DAT, 44 lines and a counted block
inline constexpr int16_t kDoor32Sys = 10;  // DOOR32.SYS, 11 lines

// The format a drop file's path names, from the path with a-z upper-cased:
// every test that matches sets its code, so the highest matching code wins.
// The tests are made on the file's own name (after the last / or \) first,
// and on the whole path, directories included, only when the name matches
// none. 0 when neither matches.
int16_t ChooseDropFileType(std::string_view path);

// Cuts `text` into at most `n` words at `delimiter`: two delimiters in a row
// give an empty word, and once n words are taken the rest is dropped. The
// result always has n entries; missing words are empty.
std::vector<std::string> SplitWords(std::string_view text, int n, char delimiter);

// A value rounded to the nearest whole number (halves away from zero) when
// that fits 16 (or 32) signed bits; nothing when it does not.
std::optional<int16_t> RoundTo16Bits(double value);
std::optional<int32_t> RoundTo32Bits(double value);

// Seconds left turned into minutes text: dropping the remainder (toward
// zero), or rounding down (toward minus infinity). 2730 gives " 45".
std::string MinutesTruncated(int32_t seconds);
std::string MinutesRoundedDown(int32_t seconds);

// What a reader made of a drop file.
struct DropFileRead {
  // What was wrong, starting with the file's path as given; empty when the
  // file was read.
  std::string error;
  bool ok() const { return error.empty(); }
  // The call; after an error only its node, when the file reached it.
  CallRecord record;
  // DOOR32.SYS only: the comm type and handle it names, for the line layer.
  LineHint hint;
};

// Reads the drop file at `path` (opened by the path exactly as given) in
// format `type` (1..10). A file that ends before a line the format uses,
// a PCBOARD.SYS shorter than 127 bytes, or a number line outside 16 bits is
// an error; lines after the last used one may be missing.
DropFileRead ReadDropFile(const std::string& path, int16_t type);

// The readers over bytes already in memory (`path` only names the file in
// error texts).
DropFileRead ParseDropFile(const std::string& path, int16_t type, std::string_view bytes);

}  // namespace graffito
