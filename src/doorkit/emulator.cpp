// The local screen emulator: plain controls, ANSI cursor and colour codes,
// ANSI music (swallowed), and AVATAR/0+ commands including repeated
// patterns, interpreted byte by byte into the text page. The parser is one
// explicit state (EmulatorState) and a handler per state, so any text may be
// cut anywhere between two calls.
#include "doorkit/emulator.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace graffito {
namespace {

constexpr uint8_t kCtrlN = 14;
constexpr uint8_t kCtrlV = 22;
constexpr uint8_t kCtrlY = 25;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kBlank = ' ';

constexpr int kRowBytes = VideoMemory::kRowBytes;

// What the ordinary rules do with each byte value.
enum class ByteKind : uint8_t {
  kPrint,
  kAvatarLead,
  kRepeatChar,
  kFormFeed,
  kEscape,
  kReturn,
  kLineFeed,
  kBackspace,
  kTab,
};

constexpr std::array<ByteKind, 256> MakeByteKinds() {
  std::array<ByteKind, 256> kinds{};
  kinds.fill(ByteKind::kPrint);
  kinds[8] = ByteKind::kBackspace;
  kinds[9] = ByteKind::kTab;
  kinds[10] = ByteKind::kLineFeed;
  kinds[12] = ByteKind::kFormFeed;
  kinds[13] = ByteKind::kReturn;
  kinds[kCtrlV] = ByteKind::kAvatarLead;
  kinds[kCtrlY] = ByteKind::kRepeatChar;
  kinds[kEscape] = ByteKind::kEscape;
  return kinds;
}
constexpr std::array<ByteKind, 256> kByteKinds = MakeByteKinds();
constexpr bool OnlyControlsAct() {
  for (size_t c = 0x20; c < kByteKinds.size(); ++c) {
    if (kByteKinds[c] != ByteKind::kPrint) return false;
  }
  return true;
}
static_assert(OnlyControlsAct(), "every byte from 20h up is shown as a character");
static_assert(kByteKinds[0] == ByteKind::kPrint && kByteKinds[7] == ByteKind::kPrint &&
                  kByteKinds[kCtrlN] == ByteKind::kPrint && kByteKinds[255] == ByteKind::kPrint,
              "NUL, BEL, ^N and 255 are shown as characters");

// The first byte from p on (before stop) that the ordinary rules act on.
// Bytes from 20h up all print, so sixteen at a time are checked for a byte
// below 20h; such a byte is then looked up in the table.
const uint8_t* SkipPrintable(const uint8_t* p, const uint8_t* stop) {
#if defined(__SSE2__)
  const __m128i controls_end = _mm_set1_epi8(0x1F);
  while (stop - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte is below 20h when the smaller of it and 1Fh is itself.
    const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, controls_end), bytes));
    if (low == 0) {
      p += 16;
      continue;
    }
    p += __builtin_ctz(static_cast<unsigned>(low));
    if (kByteKinds[*p] != ByteKind::kPrint) return p;
    ++p;
  }
#endif
  while (p < stop && (*p >= 0x20 || kByteKinds[*p] == ByteKind::kPrint)) ++p;
  return p;
}

// ANSI colour numbers 0..7 (black, red, green, yellow, blue, magenta, cyan,
// white) to PC colour numbers.
constexpr std::array<uint8_t, 8> kAnsiToPcColor = {0, 4, 2, 6, 1, 5, 3, 7};
static_assert(kAnsiToPcColor[1] == 4 && kAnsiToPcColor[3] == 6 && kAnsiToPcColor[4] == 1,
              "ANSI red, yellow and blue are PC red, brown and blue");

// What an ANSI colour value does to the attribute: keep these bits, then
// set those. Values past the table, and those it leaves alone, change
// nothing; 7 (reverse) swaps the colours instead.
struct SgrEffect {
  uint8_t keep = 0xFF;
  uint8_t set = 0;
};
constexpr size_t kSgrReverse = 7;

constexpr std::array<SgrEffect, 48> MakeSgrEffects(bool mono) {
  std::array<SgrEffect, 48> e{};
  e[0] = {0x00, 0x07};  // light grey on black, no bright, no blink
  e[1] = {0xFF, 0x08};  // bright foreground
  e[5] = {0xFF, 0x80};  // blink
  if (mono) return e;   // a monochrome screen keeps its colours
  for (size_t i = 0; i < 8; ++i) {
    e[30 + i] = {0xF8, kAnsiToPcColor[i]};
    e[40 + i] = {0x8F, static_cast<uint8_t>(kAnsiToPcColor[i] * 16)};
  }
  return e;
}
constexpr std::array<SgrEffect, 48> kSgrColour = MakeSgrEffects(false);
constexpr std::array<SgrEffect, 48> kSgrMono = MakeSgrEffects(true);
static_assert(kSgrColour[33].keep == 0xF8 && kSgrColour[33].set == 6 &&
                  kSgrColour[44].keep == 0x8F && kSgrColour[44].set == 0x10,
              "yellow foreground is brown 6, blue background is 1 in bits 4-6");
static_assert(kSgrMono[31].keep == 0xFF && kSgrMono[31].set == 0 && kSgrMono[1].set == 0x08,
              "a monochrome screen ignores colours but keeps bright");
static_assert(kSgrColour[kSgrReverse].keep == 0xFF && kSgrColour[kSgrReverse].set == 0,
              "reverse is handled apart");

// The attribute after one ANSI colour value, by the table of the screen
// (colour or monochrome). Both the fast and the byte-wise path colour
// through here.
constexpr int ApplyColourValue(int attribute, int value, const std::array<SgrEffect, 48>& effects) {
  if (value == static_cast<int>(kSgrReverse)) {
    return (attribute & 0x88) | ((attribute & 0x07) * 16) | ((attribute & 0x70) / 16);
  }
  if (value >= 0 && static_cast<size_t>(value) < effects.size()) {
    const SgrEffect e = effects[static_cast<size_t>(value)];
    return (attribute & e.keep) | e.set;
  }
  return attribute;
}

// What the collected AVATAR bytes are for. The values 1..25 are the ^V
// command bytes themselves; the rest are the jobs of ^Y and of the stages of
// ^V^Y.
enum class AvatarJob : int16_t {
  kNone = 0,
  kSetAttribute = 1,
  kBlink = 2,
  kUp = 3,
  kDown = 4,
  kLeft = 5,
  kRight = 6,
  kClearToEnd = 7,
  kGoTo = 8,
  kInsertMode = 9,
  kScrollUp = 10,
  kScrollDown = 11,
  kClearArea = 12,
  kFillArea = 13,
  kDeleteChar = 14,
  kPatternLength = 25,
  kRepeatChar = 100,
  kPatternBody = 101,
  kPatternCount = 102,
};

struct AvatarCommandInfo {
  AvatarJob job;
  int8_t arguments;  // argument bytes that follow the command byte
};

// The ^V commands by command byte; kNone marks an unlisted byte.
constexpr std::array<AvatarCommandInfo, 26> kAvatarCommands = {{
    {AvatarJob::kNone, 0},           // 0
    {AvatarJob::kSetAttribute, 1},   // ^A attribute
    {AvatarJob::kBlink, 0},          // ^B
    {AvatarJob::kUp, 0},             // ^C
    {AvatarJob::kDown, 0},           // ^D
    {AvatarJob::kLeft, 0},           // ^E
    {AvatarJob::kRight, 0},          // ^F
    {AvatarJob::kClearToEnd, 0},     // ^G
    {AvatarJob::kGoTo, 2},           // ^H row column
    {AvatarJob::kInsertMode, 0},     // ^I
    {AvatarJob::kScrollUp, 5},       // ^J lines top left bottom right
    {AvatarJob::kScrollDown, 5},     // ^K lines top left bottom right
    {AvatarJob::kClearArea, 3},      // ^L attribute lines columns
    {AvatarJob::kFillArea, 4},       // ^M attribute character lines columns
    {AvatarJob::kDeleteChar, 0},     // ^N
    {AvatarJob::kNone, 0},           // 15
    {AvatarJob::kNone, 0},           // 16
    {AvatarJob::kNone, 0},           // 17
    {AvatarJob::kNone, 0},           // 18
    {AvatarJob::kNone, 0},           // 19
    {AvatarJob::kNone, 0},           // 20
    {AvatarJob::kNone, 0},           // 21
    {AvatarJob::kNone, 0},           // 22
    {AvatarJob::kNone, 0},           // 23
    {AvatarJob::kNone, 0},           // 24
    {AvatarJob::kPatternLength, 1},  // ^Y length
}};
constexpr bool AvatarCommandsInOrder() {
  for (size_t i = 1; i < kAvatarCommands.size(); ++i) {
    const auto job = kAvatarCommands[i].job;
    if (job != AvatarJob::kNone && static_cast<size_t>(job) != i) return false;
  }
  return true;
}
static_assert(AvatarCommandsInOrder(), "each listed command sits at its own command byte");
static_assert(kAvatarCommands[13].arguments == 4 && kAvatarCommands[10].arguments == 5 &&
                  kAvatarCommands[12].arguments == 3 && kAvatarCommands[8].arguments == 2,
              "argument counts of fill, scroll, clear and go-to");

// Bytes inside an ANSI sequence other than digits.
enum class AnsiOp : uint8_t {
  kOther,  // not part of a supported sequence: shown
  kSeparator,
  kUp,
  kDown,
  kRight,
  kLeft,
  kGoTo,
  kClearWindow,
  kClearToEnd,
  kMusic,
  kAttributes,
  kStatusQuery,
  kSavePosition,
  kRestorePosition,
};

struct AnsiFinal {
  char byte;
  AnsiOp op;
};

// Sorted by byte.
constexpr std::array<AnsiFinal, 14> kAnsiFinals = {{
    {';', AnsiOp::kSeparator},
    {'A', AnsiOp::kUp},
    {'B', AnsiOp::kDown},
    {'C', AnsiOp::kRight},
    {'D', AnsiOp::kLeft},
    {'H', AnsiOp::kGoTo},
    {'J', AnsiOp::kClearWindow},
    {'K', AnsiOp::kClearToEnd},
    {'M', AnsiOp::kMusic},
    {'f', AnsiOp::kGoTo},
    {'m', AnsiOp::kAttributes},
    {'n', AnsiOp::kStatusQuery},
    {'s', AnsiOp::kSavePosition},
    {'u', AnsiOp::kRestorePosition},
}};
constexpr bool AnsiFinalsSorted() {
  for (size_t i = 1; i < kAnsiFinals.size(); ++i) {
    if (kAnsiFinals[i - 1].byte >= kAnsiFinals[i].byte) return false;
  }
  return true;
}
static_assert(AnsiFinalsSorted(), "ANSI final bytes are sorted and unique");

constexpr std::array<AnsiOp, 256> MakeAnsiOps() {
  std::array<AnsiOp, 256> ops{};
  ops.fill(AnsiOp::kOther);
  for (const auto& f : kAnsiFinals) ops[static_cast<uint8_t>(f.byte)] = f.op;
  return ops;
}
constexpr std::array<AnsiOp, 256> kAnsiOps = MakeAnsiOps();

// A digit is still taken while the number is below this; so the largest
// value is 1999 and a fourth 9 after 199 ends the sequence.
constexpr int kDigitLimit = 199;
constexpr size_t kMaxStoredParams = 10;
static_assert(kMaxStoredParams < std::tuple_size_v<decltype(EmulatorState::params)>,
              "stored parameters fit");
// Music is never played; this much of its text is kept.
constexpr size_t kMaxMusicText = 255;

// Ends one parameter of an ANSI sequence: a number with digits goes into
// the next free one of the first kMaxStoredParams slots and the next number
// starts from nothing; true when it was stored. Without digits, or with the
// slots full, nothing changes. The fast path keeps the counters in int
// locals and the byte-wise path in the int16 state, hence the template.
template <typename Int>
bool StoreParameter(decltype(EmulatorState::params)& params, Int& number, Int& have_digits,
                    Int& count) {
  if (count >= static_cast<Int>(kMaxStoredParams) || !have_digits) return false;
  params[static_cast<size_t>(count)] = static_cast<int16_t>(number);
  ++count;
  number = 0;
  have_digits = 0;
  return true;
}

}  // namespace

Emulator::Emulator(VideoMemory& video) : video_(video) {}

void Emulator::ResetEmulator() {
  s_.attribute = 7;
  s_.esc_state = 0;
  s_.music_state = 0;
  s_.music_text.clear();
  SetWindow(1, 1, 80, window_bottom_);
}

void Emulator::EmulateChar(uint8_t c) {
  switch (s_.esc_state) {
    case 0:
      Ordinary(c);
      return;
    case 1:
      AfterEscape(c);
      return;
    default:
      if (s_.music_state > 0) {
        MusicByte(c);
      } else if (s_.avatar_count != 0) {
        if (s_.avatar_count < 0) {
          AvatarCommandByte(c);
        } else {
          AvatarArgumentByte(c);
        }
      } else {
        AnsiByte(c);
      }
      return;
  }
}

void Emulator::Feed(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const int esc = s_.esc_state;
    if (esc == 0) {
      if (s_.insert_mode == 0) {
        p = NormalRun(p, end);
        if (p == end || s_.esc_state != 0) continue;
      }
      Ordinary(*p++);
    } else if (esc == 2 && s_.avatar_count == 0 && s_.music_state == 0) {
      p = ParameterRun(p, end, s_.number, s_.have_digits, s_.param_count);
    } else {
      EmulateChar(*p++);
    }
  }
  PlaceHardwareCursor();
}

const uint8_t* Emulator::NormalRun(const uint8_t* p, const uint8_t* end) {
  // The cursor and attribute live in locals for the whole loop: every cell
  // written goes through a byte pointer, after which state fields would be
  // reloaded. The window does not change here.
  VideoMemory& video = video_;
  const int left = s_.left_column, top = s_.top_row, right = s_.right_column,
            bottom = s_.bottom_row;
  const auto& effects = mono_ ? kSgrMono : kSgrColour;
  int col = s_.column, row = s_.row, offset = s_.cell_offset, attr = s_.attribute;
  auto move = [&](int to_col, int to_row) {
    col = std::clamp(to_col, left, right);
    row = std::clamp(to_row, top, bottom);
    offset = (row - 1) * kRowBytes + col * 2 - 2;
  };
  auto scroll_up = [&] {
    video.Scroll(true, 1, static_cast<uint8_t>(attr), top - 1, left - 1, bottom - 1, right - 1);
  };
  while (p < end) {
    const uint8_t c = *p;
    if (kByteKinds[c] == ByteKind::kPrint) {
      const int room = right - col + 1;
#if defined(__SSE2__)
      // Most runs are short: one look at 16 bytes finds where the run ends
      // when that is before the window's edge.
      if (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i controls_end = _mm_set1_epi8(0x1F);
        const auto low = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, controls_end), bytes)));
        const int n = __builtin_ctz(low | 0x10000u);
        if (n > 0 && n < 16 && n < room && kByteKinds[p[n]] != ByteKind::kPrint) {
          video.WriteShortRun(offset, p, n, static_cast<uint8_t>(attr));
          p += n;
          col += n;
          offset += n * 2;
          continue;
        }
      }
#endif
      const uint8_t* stop = end - p > room ? p + room : end;
      const uint8_t* q = SkipPrintable(p + 1, stop);
      const auto written = static_cast<int>(q - p);
      video.WriteCells(offset, p, written, static_cast<uint8_t>(attr));
      p = q;
      if (written < room) {
        col += written;
        offset += written * 2;
      } else if (row < bottom) {
        // The wrap is immediate: the last column sends the cursor on.
        move(left, row + 1);
      } else {
        scroll_up();
        move(left, row);
      }
      continue;
    }
    if (c == '\r') {
      move(left, row);
      ++p;
      continue;
    }
    if (c == '\n') {
      if (row < bottom) {
        move(col, row + 1);
      } else {
        scroll_up();
      }
      ++p;
      continue;
    }
    if (c != kEscape || end - p < 2 || p[1] != '[') break;

    // ESC [ and its parameters, as StartSequence and ParameterRun take
    // them. The colours they would make are worked out on the way, in
    // case the final byte is 'm'.
    s_.avatar_count = 0;
    StartSequence();
    const uint8_t* q = p + 2;
    int number = 0, have_digits = 0, count = 0;
    int coloured = attr;
    auto store = [&] {
      const int value = number;
      if (StoreParameter(s_.params, number, have_digits, count)) {
        coloured = ApplyColourValue(coloured, value, effects);
      }
    };
    for (; q < end; ++q) {
      const uint8_t d = *q;
      if (d >= '0' && d <= '9') {
        if (number >= kDigitLimit) break;
        number = number * 10 + (d - '0');
        have_digits = 1;
      } else if (d == ';') {
        store();
      } else {
        break;
      }
    }
    const AnsiOp op = q < end ? kAnsiOps[*q] : AnsiOp::kOther;
    const bool taken = op == AnsiOp::kAttributes || op == AnsiOp::kGoTo || op == AnsiOp::kUp ||
                       op == AnsiOp::kDown || op == AnsiOp::kRight || op == AnsiOp::kLeft ||
                       op == AnsiOp::kSavePosition || op == AnsiOp::kRestorePosition;
    if (!taken) {
      // Cut off by the end of the text, a number too long, or a final
      // byte left to AnsiByte: ParameterRun goes on from here.
      s_.number = static_cast<int16_t>(number);
      s_.have_digits = static_cast<int16_t>(have_digits);
      s_.param_count = static_cast<int16_t>(count);
      p = q;
      break;
    }
    // Saving and restoring the position leave the last number unstored.
    if (op != AnsiOp::kSavePosition && op != AnsiOp::kRestorePosition) store();
    s_.number = static_cast<int16_t>(number);
    s_.have_digits = static_cast<int16_t>(have_digits);
    s_.esc_state = 0;
    p = q + 1;
    // A stored 0 reads as 1 where the value is a count or a position.
    const int first = s_.params[0], second = s_.params[1];
    const int n = first == 0 ? 1 : first;
    switch (op) {
      case AnsiOp::kAttributes:
        if (count == 0) {
          s_.params[0] = 0;
          count = 1;
          coloured = ApplyColourValue(coloured, 0, effects);
        }
        attr = coloured;
        break;
      case AnsiOp::kGoTo:
        move((second == 0 ? 1 : second) + left - 1, n + top - 1);
        break;
      case AnsiOp::kUp:
        move(col, row - n);
        break;
      case AnsiOp::kDown:
        move(col, row + n);
        break;
      case AnsiOp::kRight:
        move(col + n, row);
        break;
      case AnsiOp::kLeft:
        move(col - n, row);
        break;
      case AnsiOp::kSavePosition:
        s_.saved_column = static_cast<int16_t>(col);
        s_.saved_row = static_cast<int16_t>(row);
        break;
      default:  // restore
        move(s_.saved_column, s_.saved_row);
        break;
    }
    s_.param_count = static_cast<int16_t>(count);
  }
  s_.column = static_cast<int16_t>(col);
  s_.row = static_cast<int16_t>(row);
  s_.cell_offset = static_cast<int16_t>(offset);
  s_.attribute = static_cast<int16_t>(attr);
  return p;
}

const uint8_t* Emulator::ParameterRun(const uint8_t* p, const uint8_t* end, int number,
                                      int have_digits, int count) {
  // The digits and separators of an ANSI sequence, exactly as AnsiByte
  // takes them; any other byte goes to AnsiByte. The counters stay in
  // locals: the input bytes may alias the state, so state fields would be
  // stored and reloaded at every byte.
  for (; p < end; ++p) {
    const uint8_t c = *p;
    if (c >= '0' && c <= '9' && number < kDigitLimit) {
      number = number * 10 + (c - '0');
      have_digits = 1;
    } else if (c == ';') {
      StoreParameter(s_.params, number, have_digits, count);
    } else {
      break;
    }
  }
  if (p < end && *p == 'm') {
    // Colours are most of what art sends: the final byte is taken here,
    // as AnsiByte would take it.
    StoreParameter(s_.params, number, have_digits, count);
    s_.number = static_cast<int16_t>(number);
    s_.have_digits = static_cast<int16_t>(have_digits);
    s_.param_count = static_cast<int16_t>(count);
    s_.esc_state = 0;
    ApplyAttributes();
    return p + 1;
  }
  s_.number = static_cast<int16_t>(number);
  s_.have_digits = static_cast<int16_t>(have_digits);
  s_.param_count = static_cast<int16_t>(count);
  if (p < end) AnsiByte(*p++);
  return p;
}

void Emulator::Ordinary(uint8_t c) {
  switch (kByteKinds[c]) {
    case ByteKind::kAvatarLead:
      if (avatar_enabled_) {
        s_.avatar_count = -1;
        s_.avatar_args.clear();
        s_.esc_state = 2;
      }
      return;
    case ByteKind::kRepeatChar:
      if (avatar_enabled_) {
        s_.avatar_count = 2;
        s_.avatar_args.clear();
        s_.avatar_command = static_cast<int16_t>(AvatarJob::kRepeatChar);
        s_.esc_state = 2;
      }
      return;
    case ByteKind::kFormFeed:
      s_.attribute = 3;
      ClearWindow();
      return;
    case ByteKind::kEscape:
      s_.esc_state = 1;
      s_.avatar_count = 0;
      return;
    case ByteKind::kReturn:
      MoveCursor(s_.left_column, s_.row);
      return;
    case ByteKind::kLineFeed:
      if (s_.row < s_.bottom_row) {
        MoveCursor(s_.column, s_.row + 1);
      } else {
        ScrollWindowUp();
      }
      return;
    case ByteKind::kBackspace:
      if (s_.column > s_.left_column) {
        MoveCursor(s_.column - 1, s_.row);
        video_.WriteCell(s_.cell_offset, kBlank, Attribute());
      }
      return;
    case ByteKind::kTab:
      // Stops fall on columns 8, 16, ... 80 of the 1-based screen.
      MoveCursor(std::min<int>((s_.column / 8) * 8 + 8, s_.right_column), s_.row);
      return;
    case ByteKind::kPrint:
      if (s_.insert_mode) InsertCell();
      PutGlyph(c);
      return;
  }
}

void Emulator::AfterEscape(uint8_t c) {
  if (c == '[') {
    StartSequence();
    return;
  }
  s_.esc_state = 0;
  Ordinary(c);
}

void Emulator::StartSequence() {
  s_.esc_state = 2;
  // Every parameter reads 1 until one is stored.
  s_.params.fill(1);
  s_.number = 0;
  s_.param_count = 0;
  s_.have_digits = 0;
}

void Emulator::MusicByte(uint8_t c) {
  if (s_.music_state == 1) {
    if (c == 'F') {
      s_.music_state = 2;
      s_.music_text.clear();
      return;
    }
    s_.music_state = 0;
    s_.esc_state = 0;
    Ordinary(c);
    return;
  }
  if (c == kCtrlN || c == kEscape) {
    s_.music_text.clear();
    s_.music_state = 0;
    s_.esc_state = 0;
    if (c == kEscape) Ordinary(c);
    return;
  }
  if (s_.music_text.size() < kMaxMusicText) s_.music_text.push_back(static_cast<char>(c));
}

int Emulator::FinishParameter() {
  StoreParameter(s_.params, s_.number, s_.have_digits, s_.param_count);
  return s_.params[0] == 0 ? 1 : s_.params[0];
}

void Emulator::AnsiByte(uint8_t c) {
  if (c >= '0' && c <= '9') {
    if (s_.number < kDigitLimit) {
      s_.number = static_cast<int16_t>(s_.number * 10 + (c - '0'));
      s_.have_digits = 1;
      return;
    }
    s_.esc_state = 0;
    Ordinary(c);
    return;
  }
  const AnsiOp op = kAnsiOps[c];
  switch (op) {
    case AnsiOp::kOther:
      s_.esc_state = 0;
      Ordinary(c);
      return;
    case AnsiOp::kMusic:
      s_.music_state = 1;
      return;
    case AnsiOp::kSeparator:
      FinishParameter();
      return;
    default:
      break;
  }
  s_.esc_state = 0;
  switch (op) {
    case AnsiOp::kGoTo: {
      const int row = FinishParameter();
      const int col = s_.params[1] == 0 ? 1 : s_.params[1];
      MoveCursor(col + s_.left_column - 1, row + s_.top_row - 1);
      return;
    }
    case AnsiOp::kUp:
      MoveCursor(s_.column, s_.row - FinishParameter());
      return;
    case AnsiOp::kDown:
      MoveCursor(s_.column, s_.row + FinishParameter());
      return;
    case AnsiOp::kRight:
      MoveCursor(s_.column + FinishParameter(), s_.row);
      return;
    case AnsiOp::kLeft:
      MoveCursor(s_.column - FinishParameter(), s_.row);
      return;
    case AnsiOp::kSavePosition:
      s_.saved_column = s_.column;
      s_.saved_row = s_.row;
      return;
    case AnsiOp::kRestorePosition:
      MoveCursor(s_.saved_column, s_.saved_row);
      return;
    case AnsiOp::kClearWindow:
      ClearWindow();
      return;
    case AnsiOp::kClearToEnd:
      BlankToRightEdge();
      return;
    case AnsiOp::kAttributes:
      SetAttributes();
      return;
    default:  // the status query: no answer is ever sent
      return;
  }
}

void Emulator::SetAttributes() {
  FinishParameter();
  ApplyAttributes();
}

void Emulator::ApplyAttributes() {
  if (s_.param_count == 0) {
    s_.params[0] = 0;
    s_.param_count = 1;
  }
  const auto& effects = mono_ ? kSgrMono : kSgrColour;
  int a = s_.attribute;
  for (size_t i = 0; i < static_cast<size_t>(s_.param_count); ++i) {
    a = ApplyColourValue(a, s_.params[i], effects);
  }
  s_.attribute = static_cast<int16_t>(a);
}

void Emulator::AvatarCommandByte(uint8_t c) {
  s_.avatar_count = 0;
  const AvatarCommandInfo info =
      c < kAvatarCommands.size() ? kAvatarCommands[c] : AvatarCommandInfo{AvatarJob::kNone, 0};
  if (info.job == AvatarJob::kNone) {
    s_.esc_state = 0;
    Ordinary(c);
    return;
  }
  if (info.job != AvatarJob::kInsertMode && info.job != AvatarJob::kPatternLength) {
    s_.insert_mode = 0;
  }
  if (info.arguments > 0) {
    s_.avatar_command = static_cast<int16_t>(info.job);
    s_.avatar_count = info.arguments;
    s_.avatar_args.clear();
    return;
  }
  s_.esc_state = 0;
  switch (info.job) {
    case AvatarJob::kBlink:
      s_.attribute = static_cast<int16_t>(s_.attribute | 0x80);
      return;
    case AvatarJob::kUp:
      MoveCursor(s_.column, s_.row - 1);
      return;
    case AvatarJob::kDown:
      MoveCursor(s_.column, s_.row + 1);
      return;
    case AvatarJob::kLeft:
      MoveCursor(s_.column - 1, s_.row);
      return;
    case AvatarJob::kRight:
      MoveCursor(s_.column + 1, s_.row);
      return;
    case AvatarJob::kClearToEnd:
      BlankToRightEdge();
      return;
    case AvatarJob::kInsertMode:
      s_.insert_mode = 1;
      return;
    case AvatarJob::kDeleteChar:
      DeleteCell();
      return;
    default:
      return;
  }
}

void Emulator::AvatarArgumentByte(uint8_t c) {
  s_.avatar_args.push_back(static_cast<char>(c));
  if (s_.avatar_args.size() < static_cast<size_t>(s_.avatar_count)) return;
  s_.avatar_count = 0;
  RunAvatarArguments();
}

void Emulator::RunAvatarArguments() {
  auto arg = [this](size_t n) { return static_cast<uint8_t>(s_.avatar_args[n - 1]); };
  const auto job = static_cast<AvatarJob>(s_.avatar_command);
  switch (job) {
    case AvatarJob::kPatternLength: {
      const uint8_t length = arg(1);
      s_.avatar_args.clear();
      if (length == 0) {
        // An empty pattern ends the sequence; the next byte is read afresh.
        s_.esc_state = 0;
        s_.avatar_command = 0;
        return;
      }
      s_.avatar_command = static_cast<int16_t>(AvatarJob::kPatternBody);
      s_.avatar_count = length;
      return;
    }
    case AvatarJob::kPatternBody:
      s_.repeat_pattern = s_.avatar_args;
      s_.avatar_args.clear();
      s_.avatar_command = static_cast<int16_t>(AvatarJob::kPatternCount);
      s_.avatar_count = 1;
      return;
    default:
      break;
  }
  s_.esc_state = 0;
  switch (job) {
    case AvatarJob::kRepeatChar:
      for (int i = 0; i < arg(2); ++i) PutGlyph(arg(1));
      break;
    case AvatarJob::kSetAttribute:
      s_.attribute = arg(1);
      break;
    case AvatarJob::kGoTo:
      MoveCursor(arg(2), arg(1));
      break;
    case AvatarJob::kScrollUp:
    case AvatarJob::kScrollDown: {
      int16_t left = arg(3), top = arg(2), right = arg(5), bottom = arg(4);
      ClampToWindow(left, top);
      ClampToWindow(right, bottom);
      ScrollArea(job == AvatarJob::kScrollUp ? 0 : 1, top, left, bottom, right, arg(1),
                 Attribute());
      break;
    }
    case AvatarJob::kClearArea:
      ClearArea(arg(1), arg(2), arg(3));
      break;
    case AvatarJob::kFillArea:
      FillArea(arg(1), arg(2), arg(3), arg(4));
      break;
    case AvatarJob::kPatternCount: {
      const uint8_t times = arg(1);
      std::string pattern = std::move(s_.repeat_pattern);
      s_.repeat_pattern.clear();
      s_.avatar_args.clear();
      s_.avatar_command = 0;
      PlayPattern(pattern, times);
      return;
    }
    default:
      break;
  }
  s_.avatar_args.clear();
  s_.avatar_command = 0;
}

void Emulator::PutGlyph(uint8_t c) {
  video_.WriteCell(s_.cell_offset, c, Attribute());
  if (s_.column < s_.right_column) {
    ++s_.column;
    s_.cell_offset = static_cast<int16_t>(s_.cell_offset + 2);
    return;
  }
  // The wrap is immediate: the last column sends the cursor to the next row.
  WrapToNextRow();
}

void Emulator::WrapToNextRow() {
  if (s_.row < s_.bottom_row) {
    MoveCursor(s_.left_column, s_.row + 1);
  } else {
    ScrollWindowUp();
    MoveCursor(s_.left_column, s_.row);
  }
}

void Emulator::MoveCursor(int column, int row) {
  column = std::clamp<int>(column, s_.left_column, s_.right_column);
  row = std::clamp<int>(row, s_.top_row, s_.bottom_row);
  s_.column = static_cast<int16_t>(column);
  s_.row = static_cast<int16_t>(row);
  UpdateCellOffset();
}

void Emulator::BlankToRightEdge() {
  const int row_start = (s_.row - 1) * kRowBytes;
  for (int col = s_.column; col <= s_.right_column; ++col) {
    video_.WriteCell(row_start + (col - 1) * 2, kBlank, Attribute());
  }
}

void Emulator::InsertCell() {
  const int row_start = (s_.row - 1) * kRowBytes;
  for (int col = s_.right_column; col > s_.column; --col) {
    const int from = row_start + (col - 2) * 2;
    video_.WriteCell(from + 2, video_.ReadByte(from), video_.ReadByte(from + 1));
  }
}

void Emulator::DeleteCell() {
  const int row_start = (s_.row - 1) * kRowBytes;
  for (int col = s_.column; col < s_.right_column; ++col) {
    const int to = row_start + (col - 1) * 2;
    video_.WriteCell(to, video_.ReadByte(to + 2), video_.ReadByte(to + 3));
  }
  video_.WriteCell(row_start + (s_.right_column - 1) * 2, kBlank, Attribute());
}

void Emulator::AreaCorner(int lines, int cols, int16_t& right, int16_t& bottom) const {
  right = static_cast<int16_t>(s_.column + cols);
  bottom = static_cast<int16_t>(s_.row + lines);
  ClampToWindow(right, bottom);
}

void Emulator::ClearArea(uint8_t attribute, int lines, int cols) {
  int16_t right = 0, bottom = 0;
  AreaCorner(lines, cols, right, bottom);
  // A BIOS count of 0 blanks the rectangle whatever its height.
  video_.Scroll(true, 0, attribute, s_.row - 1, s_.column - 1, bottom - 1, right - 1);
}

void Emulator::FillArea(uint8_t attribute, uint8_t ch, int lines, int cols) {
  int16_t right = 0, bottom = 0;
  AreaCorner(lines, cols, right, bottom);
  for (int row = s_.row; row <= bottom; ++row) {
    for (int col = s_.column; col <= right; ++col) {
      video_.WriteCell((row - 1) * kRowBytes + (col - 1) * 2, ch, attribute);
    }
  }
}

void Emulator::SetWindow(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  // Columns and rows below 1 are off the page: they count as 1.
  left = std::max<int16_t>(left, 1);
  top = std::max<int16_t>(top, 1);
  if (left <= right && top <= bottom && right <= VideoMemory::kCols &&
      bottom <= VideoMemory::kRows) {
    s_.left_column = left;
    s_.top_row = top;
    s_.right_column = right;
    s_.bottom_row = bottom;
  } else {
    s_.left_column = 1;
    s_.top_row = 1;
    s_.right_column = VideoMemory::kCols;
    s_.bottom_row = VideoMemory::kRows;
  }
  s_.column = s_.saved_column = s_.left_column;
  s_.row = s_.saved_row = s_.top_row;
  UpdateCellOffset();
}

void Emulator::ClearWindow() {
  video_.Scroll(true, 0, Attribute(), s_.top_row - 1, s_.left_column - 1, s_.bottom_row - 1,
                s_.right_column - 1);
  MoveCursor(s_.left_column, s_.top_row);
}

void Emulator::ScrollWindowUp() {
  video_.Scroll(true, 1, Attribute(), s_.top_row - 1, s_.left_column - 1, s_.bottom_row - 1,
                s_.right_column - 1);
}

void Emulator::ScrollArea(int direction, int16_t top, int16_t left, int16_t bottom, int16_t right,
                          int16_t lines, uint8_t attribute) {
  if (lines == 0) lines = window_bottom_;
  video_.Scroll(direction == 0, lines, attribute, top - 1, left - 1, bottom - 1, right - 1);
}

void Emulator::UpdateCellOffset() {
  s_.cell_offset = static_cast<int16_t>((s_.row - 1) * kRowBytes + s_.column * 2 - 2);
}

void Emulator::ClampToWindow(int16_t& column, int16_t& row) const {
  column = std::clamp(column, s_.left_column, s_.right_column);
  row = std::clamp(row, s_.top_row, s_.bottom_row);
}

void Emulator::PlaceHardwareCursor() { video_.SetCursor(s_.row - 1, s_.column - 1); }

void Emulator::ShowPendingAvatarLead() {
  if (s_.avatar_count != -1) return;
  s_.avatar_count = 0;
  s_.esc_state = 0;
  PutGlyph(kCtrlV);
}

void Emulator::PlayPattern(const std::string& pattern, int times) {
  // Patterns are expanded before they play, so no byte of a playback can
  // complete another ^V^Y; this guard keeps that true for any caller.
  if (playing_pattern_) return;
  playing_pattern_ = true;
  const ExpandedPattern expanded = ExpandPattern(pattern);
  const auto* bytes = reinterpret_cast<const uint8_t*>(expanded.bytes.data());
  size_t budget = kMaxPatternOutput;
  for (int pass = 0; pass < times && budget > 0; ++pass) {
    size_t i = 0;
    for (; i < expanded.literal_from && budget > 0; ++i, --budget) EmulateChar(bytes[i]);
    // A ^V left waiting at the end of a pass would take the next pass's
    // first byte as its command: it is shown instead.
    ShowPendingAvatarLead();
    for (; i < expanded.bytes.size() && budget > 0; ++i, --budget) PutGlyph(bytes[i]);
  }
  playing_pattern_ = false;
}

ExpandedPattern ExpandPattern(std::string_view pattern) {
  // The bytes still to scan are kept reversed, so that replacing the
  // embedded ^V^Y at the scan position by its copies is a cheap change at
  // the back; scanning resumes at the first copied byte, so copies that
  // hold a ^V^Y of their own are expanded as well.
  ExpandedPattern out;
  std::string todo(pattern.rbegin(), pattern.rend());
  size_t copied = 0;
  while (!todo.empty()) {
    const size_t n = todo.size();
    if (static_cast<uint8_t>(todo[n - 1]) != kCtrlV || n < 2 ||
        static_cast<uint8_t>(todo[n - 2]) != kCtrlY) {
      out.bytes.push_back(todo.back());
      todo.pop_back();
      continue;
    }
    // Front to back: ^V ^Y length body... count.
    if (n < 3) break;  // cut off by the pattern's end
    const size_t length = static_cast<uint8_t>(todo[n - 3]);
    if (length == 0) {
      todo.resize(n - 3);
      continue;
    }
    if (n < 4 + length) break;
    size_t count = static_cast<uint8_t>(todo[n - 4 - length]);
    count = std::min(count, (kMaxPatternOutput - copied) / length);
    copied += count * length;
    const std::string body = todo.substr(n - 3 - length, length);
    todo.resize(n - 4 - length);
    for (size_t i = 0; i < count; ++i) todo += body;
  }
  out.literal_from = out.bytes.size();
  out.bytes.append(todo.rbegin(), todo.rend());
  return out;
}

}  // namespace graffito
