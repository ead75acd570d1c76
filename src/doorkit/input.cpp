// Key and line input: below the sysop's services, the raw input
// (DoorRawInput: the purges and the caller's cursor sequences taken whole);
// above them, the kit's input (DoorInput: the key primitives that merge the
// caller's line with the local keyboard and serve the sysop's hot keys, the
// idle wait for a key, the reader that turns the caller's ANSI cursor
// sequences into the local cursor-key codes, the line editor for typed
// answers and the inline option bar).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door_internal.h"
#include "text/text.h"

namespace graffito {

namespace {

constexpr char kNul = '\0';
constexpr char kBackspace = 8;
constexpr char kReturn = 13;
constexpr char kEscape = 27;
constexpr char kDelete = 127;

// A local BIOS key as key text: one character, or NUL + scan code.
std::string LocalKeyText(const BiosKey& key) {
  if (key.ch != 0) return std::string(1, static_cast<char>(key.ch));
  return std::string{kNul, static_cast<char>(key.scan)};
}

// Splits the ";"-separated option list into at most ten options, cut like
// words: the rest after the last ";" is one more option, even when empty.
std::vector<std::string> SplitOptions(std::string_view options) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() < 10) {
    size_t end = options.find(';', start);
    if (end == std::string_view::npos) {
      if (!options.empty()) out.emplace_back(options.substr(start));
      break;
    }
    out.emplace_back(options.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The caller's bytes after the two that start a cursor key (ESC [) are
// enough to decide it.
bool NavKeySettled(std::string_view rest) {
  return rest.size() >= 2 || (!rest.empty() && rest[0] != '[');
}

constexpr size_t kLongestSequence = 16;

// How the bytes after an ESC stand against the cursor and editing keys of
// terminals: ESC [ A..D, H, F, ESC [ n ~ (Home, Insert, Delete, End, Page
// Up and Down, function keys), each with the optional ";"-separated
// parameters modifier keys add, and ESC O A..D, H, F. Returns the length of
// the complete sequence after the ESC, 0 when the bytes cannot start one,
// or -1 while they are a beginning of one.
int CursorSequenceLength(std::string_view rest) {
  auto cursor_final = [](char c) { return (c >= 'A' && c <= 'D') || c == 'H' || c == 'F'; };
  if (rest.empty()) return -1;
  if (rest[0] == 'O') {
    if (rest.size() < 2) return -1;
    return cursor_final(rest[1]) ? 2 : 0;
  }
  if (rest[0] != '[') return 0;
  size_t i = 1;
  while (i < rest.size() && ((rest[i] >= '0' && rest[i] <= '9') || rest[i] == ';')) ++i;
  if (i >= kLongestSequence) return 0;
  if (i == rest.size()) return -1;
  const bool parameters = i > 1;
  if (cursor_final(rest[i]) || (rest[i] == '~' && parameters)) return static_cast<int>(i + 1);
  return 0;
}

bool CursorSequenceSettled(std::string_view rest) { return CursorSequenceLength(rest) >= 0; }

}  // namespace

void DoorRawInput::WaitForSequence(bool (*settled)(std::string_view rest)) {
  line_.FlushOutput();
  const uint32_t from = pc_.ReadTicks();
  for (;;) {
    if (machine_.KeyAvailable()) return;
    if (!output_.local() && settled(line_.Peek(kLongestSequence))) return;
    if ((pc_.ReadTicks() + kTicksPerDay - from) % kTicksPerDay >= 1) return;
    // What has arrived is taken in by the peek, so the line wakes this wait
    // again only for more bytes.
    TickDeadline next_tick(pc_.machine(), from, 1);
    pc_.WaitOnMachine(next_tick);
  }
}

bool DoorRawInput::TakeCursorSequence() {
  if (output_.local()) return false;
  WaitForSequence(CursorSequenceSettled);
  const int n = CursorSequenceLength(line_.Peek(kLongestSequence));
  if (n <= 0) return false;
  for (int i = 0; i < n && line_.CharsWaiting() != 0; ++i) line_.ReadChar();
  return true;
}

void DoorRawInput::FlushInput() {
  if (!output_.local()) {
    if (state_.port_mode == 0) {
      line_.FossilPurgeInput();
    } else if (state_.port_mode == 1) {
      line_.FlushInput();
    }
  }
  while (machine_.KeyAvailable()) {
    if (!machine_.TakeKey()) break;
  }
}

void DoorRawInput::PurgeOutput() {
  if (!output_.local() && state_.port_mode == 0) line_.FossilPurgeOutput();
}

int16_t DoorInput::KeyWaiting() {
  sysop_.PollSysopKeys();
  // In local mode no port is open: only the keyboard can have a key.
  const int line_waiting = output_.local() ? 0 : line_.CharsWaiting();
  if (machine_.KeyAvailable()) return 1;
  return static_cast<int16_t>(line_waiting != 0 ? 1 : 0);
}

std::string DoorInput::PollKey() {
  monitor_.Run();
  last_key_remote_ = false;
  if (auto key = machine_.TakeKey()) return LocalKeyText(*key);
  if (!output_.local() && line_.CharsWaiting() != 0) {
    last_key_remote_ = true;
    return std::string(1, static_cast<char>(line_.ReadChar()));
  }
  return {};
}

std::string DoorInput::WaitKey() {
  monitor_.Run();
  for (;;) {
    IdleUntilKey();
    std::string key = PollKey();
    if (!key.empty()) return key;
  }
}

void DoorInput::IdleUntilKey() {
  monitor_.RestartInactivityTimer();
  IdleMoments idle;
  for (;;) {
    if (KeyWaiting() != 0) return;
    pc_.IdleWait(monitor_.NextMoment(&idle));
    sysop_.PollSysopKeys();
    monitor_.Run();
    monitor_.WatchInactivity(idle);
  }
}

std::string DoorInput::GetNavKey() {
  const std::string key = PollKey();
  if (key.size() == 1 && key[0] == kEscape) {
    // Give the rest of an ANSI cursor sequence time to arrive: until the
    // next tick, or until the bytes that decide it are here.
    raw_.WaitForSequence(NavKeySettled);
    if (KeyWaiting() == 0) return {};
    if (WaitKey() != "[") return {};
    const std::string final_key = WaitKey();
    if (final_key == "A") return KeyUp;
    if (final_key == "B") return KeyDown;
    if (final_key == "C") return KeyRight;
    if (final_key == "D") return KeyLeft;
    if (final_key == "H") return KeyHome;
    if (final_key == "K") return KeyEnd;
    return {};
  }
  for (const std::string* nav :
       {&KeyUp, &KeyDown, &KeyRight, &KeyLeft, &KeyHome, &KeyEnd, &KeyDelete}) {
    if (key == *nav) return key;
  }
  if (key.size() >= 2) return {};
  return key;
}

std::string DoorInput::EditLine(std::string_view prompt, Color fg, Color bg, int maximum,
                                bool upper) {
  const Color old_fg = output_.Foreground();
  const Color old_bg = output_.Background();
  print_.Print(prompt);
  std::string result;

  maximum = std::max(maximum, 0);
  const size_t limit = static_cast<size_t>(maximum);

  print_.SetColor(fg, bg);
  // The field in its colour, then the cursor back to its start (an ANSI
  // code whatever the emulation).
  print_.Print(std::string(limit, ' ') + "\x1b[" + std::to_string(maximum) + "D");

  for (;;) {
    IdleUntilKey();
    std::string key = WaitKey();
    if (upper) key = UpperAscii(key);
    const char c = key[0];
    if (c == kNul) continue;
    if (c == kReturn) {
      print_.SetColor(old_fg, old_bg);
      print_.NewLines(1);
      return result;
    }
    if (c == kEscape) {
      // A cursor or editing key of the caller's terminal starts with ESC
      // too: it is taken whole and changes nothing. An ESC alone clears.
      if (last_key_remote_ && raw_.TakeCursorSequence()) continue;
      print_.EraseBack(static_cast<int>(result.size()));
      result.clear();
      continue;
    }
    // Many terminals send DEL for the Backspace key.
    if (c == kBackspace || c == kDelete) {
      if (!result.empty()) {
        result.pop_back();
        print_.EraseBack(1);
      }
      continue;
    }
    // Other control bytes would break the line structure of the data
    // files the answer goes into, and could drive other callers' terminals.
    if (IsControlByte(c)) continue;
    if (result.size() < limit) {
      print_.Print(std::string_view(&c, 1));
      result.push_back(c);
    }
  }
}

int DoorInput::ChoicePrompt(std::string_view options, int initial) {
  int choice = initial;
  int shown = 0;
  const int c0 = output_.screen().Column();
  const std::vector<std::string> items = SplitOptions(options);
  const int count = static_cast<int>(items.size());

  // Offset of option i's text from c0 + 2 (i is 1-based).
  auto offset = [&items](int i) {
    int p = 5 * (i - 1);
    for (int j = 1; j < i; ++j) p += static_cast<int>(items[static_cast<size_t>(j - 1)].size());
    return p;
  };
  auto item = [&items](int i) -> const std::string& { return items[static_cast<size_t>(i - 1)]; };

  for (int i = 1; i <= count; ++i) {
    print_.SetColor(Color::kLightGray, Color::kBlue);
    print_.Print("  " + item(i) + "  ");
    print_.SetColor(Color::kLightGray, Color::kBlack);
    print_.Print(" ");
  }

  print_.SetColor(Color::kWhite, Color::kBlue);
  for (;;) {
    if (shown != choice && choice >= 1 && choice <= count) {
      if (shown != 0) {
        print_.SetColor(Color::kLightGray, Color::kBlue);
        print_.GotoXY(output_.screen().Row(), c0 + 1 + offset(shown));
        print_.Print(" " + item(shown) + " ");
      }
      print_.GotoXY(output_.screen().Row(), c0 + 1 + offset(choice));
      print_.SetColor(Color::kYellow, Color::kBlue);
      print_.Print("[");
      print_.SetColor(Color::kWhite, Color::kBlue);
      print_.Print(item(choice));
      print_.SetColor(Color::kYellow, Color::kBlue);
      print_.Print("]");
      shown = choice;
    }

    std::string key;
    do {
      IdleUntilKey();
      key = GetNavKey();
    } while (key.empty());

    if (key == KeyRight || key == "6" || key == " " || key == KeyDown) {
      choice = choice >= count ? 1 : choice + 1;
    } else if (key == KeyLeft || key == "4" || key == KeyUp) {
      choice = choice <= 1 ? count : choice - 1;
    } else if (key == KeyHome || key == "7") {
      choice = 1;
    } else if (key == KeyEnd || key == "1") {
      choice = count;
    } else if (key == std::string(1, kReturn)) {
      break;
    }
  }
  return choice;
}

}  // namespace graffito
