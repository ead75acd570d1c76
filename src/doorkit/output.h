// The kit's output, one of the objects behind the Door facade: every text
// to the caller's line and through the local screen emulator, and the codes
// for colours, cursor moves and clears in the caller's emulation. It runs
// nothing else (DoorPrinter runs the call monitor after each print).
#pragma once

#include <string>
#include <string_view>

#include "doorkit/doorkit.h"
#include "doorkit/emulator.h"
#include "machine/video.h"
#include "serial/serial.h"

namespace graffito {

class DoorOutput {
 public:
  DoorOutput(SerialPort& line, VideoMemory& video) : line_(line), emulator_(video) {}

  // The caller's emulation, and whether the call is local (nothing is sent).
  void Configure(Emulation emulation, bool local);
  Emulation emulation() const { return emulation_; }
  bool local() const { return local_; }
  Emulator& screen() { return emulator_; }
  // The local screen's present colours.
  Color Foreground() const { return Color(emulator_.Attribute() % 16); }
  Color Background() const { return Color(emulator_.Attribute() / 16); }

  // To the caller only (form feeds become clear-and-home for ANSI callers).
  void Send(std::string_view text);
  // Through the local emulator only.
  void ShowLocally(std::string_view text) { emulator_.Feed(text); }
  // Both.
  void Print(std::string_view text) {
    Send(text);
    ShowLocally(text);
  }

  // The codes that clear the caller's screen and home the cursor.
  std::string ClearCode() const;
  // The codes that change the colour from the local screen's present one to
  // fg on bg ("" when nothing changes, and always for ASCII).
  std::string ColorCode(Color fg, Color bg) const;
  // The code that moves the cursor to row, col; "" for ASCII, which has none.
  std::string GotoCode(int row, int col) const;

 private:
  SerialPort& line_;
  Emulator emulator_;
  Emulation emulation_ = Emulation::kAscii;
  bool local_ = true;
};

}  // namespace graffito
