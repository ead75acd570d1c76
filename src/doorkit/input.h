// The kit's input, one of the objects behind the Door facade: keys from the
// caller's line and the local keyboard merged, the caller's cursor and
// editing sequences, the line editor and the option bar, and the purges.
// It works through the facade's output and call monitor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "doorkit/doorkit.h"

namespace graffito {

class DoorInput {
 public:
  DoorInput(Door& door, Machine& machine, SerialPort& line)
      : door_(door), machine_(machine), line_(line) {}

  int16_t KeyWaiting();
  std::string PollKey();
  std::string WaitKey();
  std::string GetNavKey();
  std::string EditLine(std::string_view prompt, int fg, int bg, int maximum, bool upper);
  int ChoicePrompt(std::string_view options, int initial);
  void FlushInput();
  void PurgeOutput();
  // After an ESC from the caller: waits as WaitForSequence does, then takes
  // a complete cursor or editing key sequence that follows on the line;
  // true when one was there (nothing is taken otherwise).
  bool TakeCursorSequence();

 private:
  // After an ESC from the caller: waits until the next tick, or until the
  // caller's bytes after the ESC (up to 16) satisfy `settled`, or a local
  // key arrives, whichever is first.
  void WaitForSequence(bool (*settled)(std::string_view rest));

  Door& door_;
  Machine& machine_;
  SerialPort& line_;
  // Whether the key PollKey returned last came from the caller's line.
  bool last_key_remote_ = false;
};

}  // namespace graffito
