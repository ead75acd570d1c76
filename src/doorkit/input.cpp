// Key and line input (DoorInput): the key primitives that merge the caller's line with
// the local keyboard, the reader that turns the caller's ANSI cursor
// sequences into the local cursor-key codes, the line editor for typed
// answers, the inline option bar, and the input and output purges.
#include "doorkit/input.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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

void DoorInput::WaitForSequence(bool (*settled)(std::string_view rest)) {
  line_.FlushOutput();
  const uint32_t from = door_.ReadTicks();
  for (;;) {
    if (machine_.KeyAvailable()) return;
    if (!door_.IsLocal() && settled(line_.SerialPeek(kLongestSequence))) return;
    if ((door_.ReadTicks() + kTicksPerDay - from) % kTicksPerDay >= 1) return;
    // What has arrived is taken in by the peek, so the line wakes this wait
    // again only for more bytes.
    door_.WaitOnMachine(from, 1);
  }
}

bool DoorInput::TakeCursorSequence() {
  if (door_.IsLocal()) return false;
  WaitForSequence(CursorSequenceSettled);
  const int n = CursorSequenceLength(line_.SerialPeek(kLongestSequence));
  if (n <= 0) return false;
  for (int i = 0; i < n && line_.SerialCharsWaiting() != 0; ++i) line_.SerialReadChar();
  return true;
}

int16_t DoorInput::KeyWaiting() {
  door_.PollSysopKeys();
  // In local mode no port is open: only the keyboard can have a key.
  const int line_waiting = door_.IsLocal() ? 0 : line_.SerialCharsWaiting();
  if (machine_.KeyAvailable()) return 1;
  return static_cast<int16_t>(line_waiting != 0 ? 1 : 0);
}

std::string DoorInput::PollKey() {
  door_.CallMonitor();
  last_key_remote_ = false;
  if (auto key = machine_.TakeKey()) return LocalKeyText(*key);
  if (!door_.IsLocal() && line_.SerialCharsWaiting() != 0) {
    last_key_remote_ = true;
    return std::string(1, static_cast<char>(line_.SerialReadChar()));
  }
  return {};
}

std::string DoorInput::WaitKey() {
  door_.CallMonitor();
  for (;;) {
    door_.IdleUntilKey();
    std::string key = PollKey();
    if (!key.empty()) return key;
  }
}

std::string DoorInput::GetNavKey() {
  const std::string key = PollKey();
  if (key.size() == 1 && key[0] == kEscape) {
    // Give the rest of an ANSI cursor sequence time to arrive: until the
    // next tick, or until the bytes that decide it are here.
    WaitForSequence(NavKeySettled);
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

std::string DoorInput::EditLine(std::string_view prompt, int fg, int bg, int maximum, bool upper) {
  const int old_attribute = door_.Screen().Attribute();
  const int old_fg = old_attribute % 16;
  const int old_bg = old_attribute / 16;
  door_.DoorPrint(prompt);
  std::string result;

  maximum = std::max(maximum, 0);
  const size_t limit = static_cast<size_t>(maximum);

  door_.SetColor(fg, bg);
  // The field in its colour, then the cursor back to its start (an ANSI
  // code whatever the emulation).
  door_.DoorPrint(std::string(limit, ' ') + "\x1b[" + Door::NumberText(maximum) + "D");

  for (;;) {
    door_.IdleUntilKey();
    std::string key = WaitKey();
    if (upper) key = UpperAscii(key);
    const char c = key[0];
    if (c == kNul) continue;
    if (c == kReturn) {
      door_.SetColor(old_fg, old_bg);
      door_.NewLines(1);
      return result;
    }
    if (c == kEscape) {
      // A cursor or editing key of the caller's terminal starts with ESC
      // too: it is taken whole and changes nothing. An ESC alone clears.
      if (last_key_remote_ && TakeCursorSequence()) continue;
      door_.EraseBack(static_cast<int>(result.size()));
      result.clear();
      continue;
    }
    // Many terminals send DEL for the Backspace key.
    if (c == kBackspace || c == kDelete) {
      if (!result.empty()) {
        result.pop_back();
        door_.EraseBack(1);
      }
      continue;
    }
    // Other control bytes would break the line structure of the data
    // files the answer goes into, and could drive other callers' terminals.
    if (IsControlByte(c)) continue;
    if (result.size() < limit) {
      door_.DoorPrint(std::string_view(&c, 1));
      result.push_back(c);
    }
  }
}

int DoorInput::ChoicePrompt(std::string_view options, int initial) {
  int choice = initial;
  int shown = 0;
  const int c0 = door_.Screen().Column();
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
    door_.SetColor(7, 1);
    door_.DoorPrint("  " + item(i) + "  ");
    door_.SetColor(7, 0);
    door_.DoorPrint(" ");
  }

  door_.SetColor(15, 1);
  for (;;) {
    if (shown != choice && choice >= 1 && choice <= count) {
      if (shown != 0) {
        door_.SetColor(7, 1);
        door_.GotoXY(door_.Screen().Row(), c0 + 1 + offset(shown));
        door_.DoorPrint(" " + item(shown) + " ");
      }
      door_.GotoXY(door_.Screen().Row(), c0 + 1 + offset(choice));
      door_.SetColor(14, 1);
      door_.DoorPrint("[");
      door_.SetColor(15, 1);
      door_.DoorPrint(item(choice));
      door_.SetColor(14, 1);
      door_.DoorPrint("]");
      shown = choice;
    }

    std::string key;
    do {
      door_.IdleUntilKey();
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

void DoorInput::FlushInput() {
  if (!door_.IsLocal()) {
    if (door_.PortMode() == 0) {
      line_.FossilPurgeInput();
    } else if (door_.PortMode() == 1) {
      line_.SerialFlushInput();
    }
  }
  while (machine_.KeyAvailable()) {
    if (!machine_.TakeKey()) break;
  }
}

void DoorInput::PurgeOutput() {
  if (!door_.IsLocal() && door_.PortMode() == 0) line_.FossilPurgeOutput();
}

// The facade's input operations.

int16_t Door::KeyWaiting() { return input_->KeyWaiting(); }

std::string Door::PollKey() { return input_->PollKey(); }

std::string Door::WaitKey() { return input_->WaitKey(); }

std::string Door::GetNavKey() { return input_->GetNavKey(); }

std::string Door::EditLine(std::string_view prompt, int fg, int bg, int maximum, bool upper) {
  return input_->EditLine(prompt, fg, bg, maximum, upper);
}

int Door::ChoicePrompt(std::string_view options, int initial) {
  return input_->ChoicePrompt(options, initial);
}

void Door::FlushInput() { input_->FlushInput(); }

void Door::PurgeOutput() { input_->PurgeOutput(); }

}  // namespace graffito
