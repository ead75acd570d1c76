// Output to the caller and the local screen: every text goes on the line and
// through the local emulator, colours, cursor moves and screen clears are
// encoded in the caller's emulation (ASCII, ANSI or AVATAR); and the
// prints that run the call monitor after each.
#include "doorkit/output.h"

#include <array>
#include <string>
#include <string_view>

#include "doorkit/door_internal.h"

namespace graffito {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kEraseOne = "\b \b";
constexpr std::string_view kAnsiReset = "\x1b[0m";
constexpr std::string_view kAnsiBright = "\x1b[1m";
// ESC[2J homes the cursor only on ANSI-BBS terminals; VT100-family terminals
// leave it where it was, so every clear sent to an ANSI caller homes it too.
constexpr std::string_view kAnsiClearHome = "\x1b[2J\x1b[H";
// A form feed clears in cyan on black (attribute 3), which is what the local
// screen, and with it the door's model of the caller's colour, is left with.
constexpr std::string_view kAnsiFormFeed = "\x1b[0m\x1b[36m\x1b[2J\x1b[H";
constexpr char kFormFeed = '\x0c';

// ANSI colour codes indexed by PC colour number (the PC order is not the
// ANSI order: PC 1 is blue, ANSI 1 is red).
constexpr std::array<std::string_view, 8> kAnsiForeground = {
    "\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m"};
constexpr std::array<std::string_view, 8> kAnsiBackground = {
    "\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m", "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};
static_assert(kAnsiForeground.size() == 8 && kAnsiBackground.size() == 8);

constexpr char kAvatarLead = 22;  // ^V
constexpr char kAvatarSetAttribute = 1;
constexpr char kAvatarGotoXY = 8;

}  // namespace

void DoorOutput::Configure(Emulation emulation, bool local) {
  emulation_ = emulation;
  local_ = local;
}

void DoorOutput::Send(std::string_view text) {
  if (local_ || text.empty()) return;
  if (emulation_ != Emulation::kAnsi || text.find(kFormFeed) == std::string_view::npos) {
    line_.SendText(text);
    return;
  }
  // A form feed is a line feed on VT100-family terminals: an ANSI caller gets
  // the colour and clear-and-home codes in its place.
  std::string sent;
  sent.reserve(text.size() + kAnsiFormFeed.size());
  for (const char c : text) {
    if (c == kFormFeed) {
      sent += kAnsiFormFeed;
    } else {
      sent += c;
    }
  }
  line_.SendText(sent);
}

std::string DoorOutput::ClearCode() const {
  if (emulation_ == Emulation::kAnsi) return std::string(kAnsiReset) + std::string(kAnsiClearHome);
  return std::string(1, kFormFeed);
}

std::string DoorOutput::ColorCode(Color fg_color, Color bg_color) const {
  const int fg = fg_color.value;
  const int bg = bg_color.value;
  const int attribute = emulator_.Attribute();
  std::string code;
  if (emulation_ == Emulation::kAvatar) {
    const int wanted = bg * 16 + fg;
    if (wanted != attribute) {
      code += kAvatarLead;
      code += kAvatarSetAttribute;
      code += static_cast<char>(wanted & 0xFF);
    }
    return code;
  }
  if (emulation_ != Emulation::kAnsi) return code;

  // ANSI can only switch brightness on with Bright and off with Reset, and
  // Reset also leaves the background black.
  const int current_fg = attribute % 16;
  int current_bg = attribute / 16;
  if (fg != current_fg) {
    if (current_fg <= 7 && fg > 7) {
      code += kAnsiBright;
    } else if (current_fg > 7 && fg <= 7) {
      code += kAnsiReset;
      current_bg = 0;
    }
    code += kAnsiForeground[static_cast<size_t>(fg & 7)];
  }
  if (bg != current_bg) code += kAnsiBackground[static_cast<size_t>(bg & 7)];
  return code;
}

std::string DoorOutput::GotoCode(int row, int col) const {
  if (emulation_ == Emulation::kAvatar) {
    const char code[] = {kAvatarLead, kAvatarGotoXY, static_cast<char>(row & 0xFF),
                         static_cast<char>(col & 0xFF)};
    return std::string(code, sizeof code);
  }
  if (emulation_ == Emulation::kAnsi) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
  }
  return "";
}

// The prints that run the call monitor after each.

void DoorPrinter::Print(std::string_view text) {
  output_.Print(text);
  monitor_.Run();
}

void DoorPrinter::PrintLine(std::string_view text) {
  std::string line(text);
  line += kCrLf;
  Print(line);
}

void DoorPrinter::ClearScreen() {
  Print(output_.ClearCode());
  monitor_.Run();
  DrawStatusLine();
}

void DoorPrinter::DrawStatusLine() {
  if (!config_.settings.status_shown) return;
  status_.Draw(output_.local());
  monitor_.Run();
}

void DoorPrinter::SetColor(Color fg, Color bg) { Print(output_.ColorCode(fg, bg)); }

void DoorPrinter::GotoXY(int row, int col) {
  if (output_.emulation() != Emulation::kAscii) {
    Print(output_.GotoCode(row, col));
    return;
  }
  // Plain text can only move down (line ends) and right (blanks).
  Emulator& screen = output_.screen();
  NewLines(row - screen.Row());
  const int blanks = col - screen.Column();
  if (blanks > 0) Print(std::string(static_cast<size_t>(blanks), ' '));
}

void DoorPrinter::CursorLeft(int n) { Print("\x1b[" + std::to_string(n) + "D"); }

void DoorPrinter::CursorRight(int n) { Print("\x1b[" + std::to_string(n) + "C"); }

void DoorPrinter::EraseBack(int n) {
  for (int i = 0; i < n; ++i) Print(kEraseOne);
}

void DoorPrinter::NewLines(int n) {
  for (int i = 0; i < n; ++i) Print(kCrLf);
}

}  // namespace graffito
