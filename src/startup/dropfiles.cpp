// The drop-file readers and the text rules they share.
#include "startup/dropfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "serial/line_kind.h"
#include "text/text.h"

namespace graffito {

namespace {

// Nothing a BBS writes comes near this; the rest of a larger file is never
// looked at (everything after the last field a reader takes is ignored).
constexpr size_t kMaxDropFileBytes = size_t{1} << 20;

// The fixed part of a PCBOARD.SYS record that the reader takes fields from.
constexpr size_t kPcboardRecordBytes = 127;

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

std::string LastCharacter(const std::string& line) {
  return line.empty() ? std::string() : line.substr(line.size() - 1);
}

// A fixed-width field with its padding (blanks or NULs) removed from the end.
std::string StripPadding(std::string_view field) {
  size_t end = field.size();
  while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  return std::string(field.substr(0, end));
}

bool IsBlankOnly(const std::string& text) {
  return text.find_first_not_of(" \t") == std::string::npos;
}

// The lines of one text drop file, taken by number. The first thing found
// wrong (a missing used line, a number that does not fit) is kept as the
// reader's error; later takes then give empty texts and zeros.
class TextDropFile {
 public:
  TextDropFile(const std::string& path, std::string_view bytes)
      : path_(path), lines_(SplitLines(bytes, EndOfFileMark::kFirst)) {}

  // Line n, whose content the reader uses: the file must reach it.
  std::string Take(int n, std::string_view what) {
    if (!Has(n)) {
      MissingLine(n, what);
      return {};
    }
    return lines_[static_cast<size_t>(n - 1)];
  }

  // Number line n, rounded, in 16 bits. A line the reader only reads past
  // (`used` false) may be missing, but when present it must still fit.
  int16_t Number16(int n, std::string_view what, bool used) {
    if (!Has(n)) {
      if (used) MissingLine(n, what);
      return 0;
    }
    const std::optional<int16_t> value = RoundTo16Bits(ReadNumberValue(Line(n)));
    if (!value) {
      OutOfRange(n, what, "-32768..32767");
      return 0;
    }
    return *value;
  }

  // Number line n, rounded, in 32 bits; the reader uses it.
  int32_t Number32(int n, std::string_view what) {
    if (!Has(n)) {
      MissingLine(n, what);
      return 0;
    }
    const std::optional<int32_t> value = RoundTo32Bits(ReadNumberValue(Line(n)));
    if (!value) {
      OutOfRange(n, what, "-2147483648..2147483647");
      return 0;
    }
    return *value;
  }

  // Line n when the file has it, else "": for lines the format may leave out.
  std::string Peek(int n) const { return Has(n) ? Line(n) : std::string(); }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  bool Has(int n) const { return n >= 1 && static_cast<size_t>(n) <= lines_.size(); }
  const std::string& Line(int n) const { return lines_[static_cast<size_t>(n - 1)]; }

  void MissingLine(int n, std::string_view what) {
    if (!ok()) return;
    const size_t count = lines_.size();
    error_ = path_ + (count == 0   ? " has no lines"
                      : count == 1 ? " has only 1 line"
                                   : " has only " + std::to_string(count) + " lines");
    error_ += "; line " + std::to_string(n) + " (" + std::string(what) + ") is missing";
  }

  void OutOfRange(int n, std::string_view what, std::string_view range) {
    if (!ok()) return;
    error_ = path_ + " line " + std::to_string(n) + " (" + std::string(what) + ") holds \"" +
             Line(n) + "\", a number outside " + std::string(range);
  }

  std::string path_;
  std::vector<std::string> lines_;
  std::string error_;
};

// A node number: a whole number 1..65535 at the start of the text, else 0.
int NodeNumber(std::string_view text) {
  const double value = ReadNumberValue(text);
  return value >= 1 && value <= 65535 && value == static_cast<int>(value) ? static_cast<int>(value)
                                                                          : 0;
}

// The n of a DORINFOn.DEF file name (letter case aside), 0 without one.
int DorinfoNode(const std::string& path) {
  const std::string name = UpperAscii(std::filesystem::path(path).filename().string());
  const size_t at = name.find("DORINFO");
  if (at == std::string::npos) return 0;
  const std::string_view rest = std::string_view(name).substr(at + 7);
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') return 0;
  return NodeNumber(rest);
}

void ReadDorinfo(TextDropFile& f, CallRecord& r) {
  f.Take(1, "BBS name");
  r.port = LastCharacter(f.Take(4, "serial port"));
  r.connection = f.Take(5, "speed");
  const std::string first = f.Take(7, "first name");
  const std::string last = f.Take(8, "last name");
  r.caller_name = first + " " + last;
  r.graphics = f.Take(10, "graphics");
  r.security = f.Take(11, "security level");
  r.minutes_allowed = f.Take(12, "minutes left");
}

void ReadDoorSys(TextDropFile& f, CallRecord& r) {
  const std::string port = f.Take(1, "serial port");
  r.port = port.size() >= 4 ? port.substr(3, 1) : std::string();
  r.connection = f.Take(2, "speed") + " Baud";
  r.caller_name = f.Take(10, "caller's name");
  r.security = f.Take(15, "security level");
  r.minutes_allowed = f.Take(19, "minutes left");
  const std::string graphics = f.Take(20, "graphics");
  r.graphics = graphics == "GR" || graphics == "RIP" ? "1" : "";
  r.node = NodeNumber(f.Peek(4));
}

void ReadInfoBbs(TextDropFile& f, CallRecord& r) {
  r.caller_name = f.Take(1, "caller's name");
  r.connection = f.Take(2, "speed");
  r.port = f.Take(3, "serial port");
  r.security = f.Take(4, "security level");
  if (f.Take(5, "local flag") == "TRUE") r.port = "0";
  r.minutes_allowed = f.Take(7, "minutes left");
  r.graphics = f.Take(8, "graphics") == "TRUE" ? "1" : "";
}

// The speed code's own texts; any other value stands for itself.
std::string CallinfoSpeed(int16_t code) {
  switch (code) {
    case 1:
      return "300 Baud";
    case 2:
      return "1200 Baud";
    case 3:
      return "9600 Baud";
    case 4:
      return "2400 Baud";
    default:
      return std::to_string(code);
  }
}

void ReadCallinfo(TextDropFile& f, CallRecord& r) {
  r.caller_name = f.Take(1, "caller's name");
  r.connection = CallinfoSpeed(f.Number16(2, "speed code", true));
  r.minutes_allowed = f.Take(5, "minutes left");
  r.graphics = f.Take(6, "graphics") == "MONO" ? "" : "1";
  const std::string local = f.Take(28, "local marker");
  r.port = LastCharacter(f.Take(29, "serial port"));
  if (local == "LOCAL") r.port = "0";
}

void ReadSfDat(TextDropFile& f, CallRecord& r) {
  r.caller_name = f.Take(2, "caller's name");
  r.connection = f.Take(5, "speed") + " Baud";
  r.port = f.Take(6, "serial port");
  r.minutes_allowed = f.Take(7, "minutes left");
  r.graphics = f.Take(10, "graphics") == "TRUE" ? "1" : "";
}

void ReadChainTxt(TextDropFile& f, CallRecord& r) {
  f.Take(2, "alias");
  r.caller_name = f.Take(3, "caller's name");
  r.security = f.Take(11, "security level");
  r.graphics = f.Take(14, "graphics");
  f.Take(15, "colour flag");
  r.minutes_allowed = MinutesTruncated(f.Number32(16, "seconds left"));
  r.connection = f.Take(20, "speed");
  r.port = f.Take(21, "serial port");
}

void ReadDobbsBat(TextDropFile& f, CallRecord& r) {
  const std::vector<std::string> words = SplitWords(f.Take(1, "door command"), 3, ' ');
  r.caller_name = "Unknown";
  r.caller_location.clear();
  r.connection = words[1];
  r.port = words[2];
  r.graphics = "1";
  r.minutes_allowed = "180";
  r.security = "0";
}

void ReadXtrnDat(TextDropFile& f, CallRecord& r) {
  r.caller_name = f.Take(1, "caller's name");
  f.Number16(7, "number", false);
  f.Number16(8, "number", false);
  r.minutes_allowed = MinutesRoundedDown(f.Number16(9, "seconds left", true));
  r.graphics = f.Take(10, "graphics") == "Yes" ? "1" : "";
  f.Number16(11, "number", false);
  r.security = f.Take(13, "security level");
  f.Number16(17, "number", false);
  r.port = f.Take(19, "serial port");
  // Synchronet writes COM port 0 for a call on standard I/O as well: on a
  // pseudo-terminal made for the door that terminal is the caller's, so
  // the call is remote there (port 1 is standard I/O unless the sysop's
  // GRAFFITO_COM1 says otherwise).
  if (ReadNumberValue(r.port) == 0 && StartedOnOwnTerminal()) r.port = "1";
  r.connection = f.Take(22, "speed") + " Baud";
  // Line 32 counts the lines of a block that follows; nothing after line 22
  // is used, so only the count itself is checked.
  f.Number16(32, "count of lines that follow", false);
}

// DOOR32.SYS emulation codes: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP and 4 Max
// Graphics (both with ANSI underneath); anything else is plain text.
std::string Door32Graphics(int16_t emulation) {
  switch (emulation) {
    case 0:
      return "0";
    case 1:
    case 3:
    case 4:
      return "1";
    case 2:
      return "2";
    default:
      return "0";
  }
}

void ReadDoor32Sys(TextDropFile& f, DropFileRead& out) {
  CallRecord& r = out.record;
  const int16_t comm_type = f.Number16(1, "comm type", true);
  const int32_t handle = f.Number32(2, "comm or socket handle");
  r.connection = f.Take(3, "speed") + " Baud";
  const std::string real_name = f.Take(6, "real name");
  const std::string alias = f.Take(7, "alias");
  r.caller_name = IsBlankOnly(alias) ? real_name : alias;
  r.security = f.Take(8, "security level");
  r.minutes_allowed = f.Take(9, "minutes left");
  // WWIV writes the time left in seconds there (60 times the minutes); its
  // name on line 4 tells its files apart. Minutes as from its CHAIN.TXT.
  if (f.ok() && f.Peek(4).rfind("WWIV", 0) == 0) {
    r.minutes_allowed = MinutesTruncated(f.Number32(9, "seconds left"));
  }
  r.graphics = Door32Graphics(f.Number16(10, "emulation", true));
  r.node = NodeNumber(f.Peek(11));
  if (!f.ok()) return;
  // Synchronet's socket is a link to its own relay, not the caller's
  // connection; its name opens line 4.
  const bool relayed = f.Peek(4).rfind("Synchronet", 0) == 0;
  // The descriptor itself decides; the line layer opens port 1 on it.
  const LineKind kind = ClassifyDoor32Line(comm_type, handle);
  out.hint = LineHint{.from_door32 = true,
                      .comm_type = comm_type,
                      .handle = handle,
                      .line = {},
                      .relayed = relayed,
                      .kind = kind};
  r.port = kind == LineKind::kLocal ? "0" : "1";
}

DropFileRead ReadPcboardSys(const std::string& path, std::string_view bytes) {
  DropFileRead out;
  if (bytes.size() < kPcboardRecordBytes) {
    out.error = path + " holds only " + std::to_string(bytes.size()) +
                " bytes; a PCBOARD.SYS record needs " + std::to_string(kPcboardRecordBytes);
    return out;
  }
  CallRecord& r = out.record;
  r.graphics = bytes[11] == 'Y' ? "1" : "";
  r.connection = StripPadding(bytes.substr(18, 5));
  r.caller_name = StripPadding(bytes.substr(84, 25));
  // Minutes remaining is a 16-bit little-endian integer; its high byte
  // matters for calls of more than 255 minutes.
  const auto low = static_cast<uint8_t>(bytes[109]);
  const auto high = static_cast<uint8_t>(bytes[110]);
  const auto minutes = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  r.minutes_allowed = std::to_string(minutes);
  r.port = StripPadding(bytes.substr(125, 1));
  return out;
}

// The format code the words in `p` (upper-cased) name; the highest matching
// code wins. 0 when none matches.
int16_t MatchDropFileWords(std::string_view p) {
  int16_t type = kNoDropFile;
  if (Contains(p, "DORINFO")) type = kDorinfo;
  if (Contains(p, "DOOR.SYS")) type = kDoorSys;
  if (p.size() >= 8 && p.compare(p.size() - 8, 8, "INFO.BBS") == 0) type = kInfoBbs;
  if (Contains(p, "CALLINF")) type = kCallinfo;
  if (Contains(p, "SF") && Contains(p, ".DAT")) type = kSfDat;
  if (Contains(p, "CHAIN.TXT")) type = kChainTxt;
  if (Contains(p, "PCBOARD")) type = kPcboardSys;
  if (Contains(p, "DOBBS.BAT")) type = kDobbsBat;
  if (Contains(p, "XTRN.DAT")) type = kXtrnDat;
  if (Contains(p, "DOOR32.SYS")) type = kDoor32Sys;
  return type;
}

}  // namespace

int16_t ChooseDropFileType(std::string_view path) {
  const std::string p = UpperAscii(path);
  // The file's own name decides; a directory's name (a DOOR.SYS kept in
  // "pcboard") must not turn it into another format. Only a name that
  // names nothing lets the directories count (C:\SF\DOOR.DAT).
  const size_t slash = p.find_last_of("/\\");
  const std::string_view name =
      slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
  const int16_t by_name = MatchDropFileWords(name);
  return by_name != kNoDropFile ? by_name : MatchDropFileWords(p);
}

std::vector<std::string> SplitWords(std::string_view text, int n, char delimiter) {
  std::vector<std::string> words;
  if (n <= 0) return words;
  const auto wanted = static_cast<size_t>(n);
  size_t start = 0;
  while (words.size() < wanted) {
    const size_t found = text.find(delimiter, start);
    if (found == std::string_view::npos) break;
    words.emplace_back(text.substr(start, found - start));
    start = found + 1;
  }
  if (words.size() < wanted && !text.empty()) words.emplace_back(text.substr(start));
  words.resize(wanted);
  return words;
}

std::optional<int16_t> RoundTo16Bits(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double r = std::round(value);
  if (r < -32768.0 || r > 32767.0) return std::nullopt;
  return static_cast<int16_t>(r);
}

std::optional<int32_t> RoundTo32Bits(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double r = std::round(value);
  if (r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
  return static_cast<int32_t>(r);
}

std::string MinutesTruncated(int32_t seconds) { return SignedNumberText(seconds / 60); }

std::string MinutesRoundedDown(int32_t seconds) {
  int32_t minutes = seconds / 60;
  if (seconds % 60 != 0 && seconds < 0) --minutes;
  return SignedNumberText(minutes);
}

DropFileRead ParseDropFile(const std::string& path, int16_t type, std::string_view bytes) {
  if (type == kPcboardSys) return ReadPcboardSys(path, bytes);
  DropFileRead out;
  TextDropFile f(path, bytes);
  switch (type) {
    case kDorinfo:
      ReadDorinfo(f, out.record);
      out.record.node = DorinfoNode(path);
      break;
    case kDoorSys:
      ReadDoorSys(f, out.record);
      break;
    case kInfoBbs:
      ReadInfoBbs(f, out.record);
      break;
    case kCallinfo:
      ReadCallinfo(f, out.record);
      break;
    case kSfDat:
      ReadSfDat(f, out.record);
      break;
    case kChainTxt:
      ReadChainTxt(f, out.record);
      break;
    case kDobbsBat:
      ReadDobbsBat(f, out.record);
      break;
    case kXtrnDat:
      ReadXtrnDat(f, out.record);
      break;
    case kDoor32Sys:
      ReadDoor32Sys(f, out);
      break;
    default:
      out.error = path + " is of no known drop-file format";
      return out;
  }
  if (!f.ok()) {
    // Only the node survives, when the file reached its line: it names the
    // node that stopped in the sysop's log.
    const int node = out.record.node;
    out.error = f.error();
    out.record = CallRecord{};
    out.record.node = node;
    out.hint = LineHint{};
  }
  return out;
}

DropFileRead ReadDropFile(const std::string& path, int16_t type) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    DropFileRead out;
    out.error = path + " cannot be opened: " + std::generic_category().message(errno);
    return out;
  }
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < kMaxDropFileBytes) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      DropFileRead out;
      out.error = path + " cannot be read: " + std::generic_category().message(err);
      return out;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (bytes.size() > kMaxDropFileBytes) bytes.resize(kMaxDropFileBytes);
  return ParseDropFile(path, type, bytes);
}

}  // namespace graffito
