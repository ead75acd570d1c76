// A terminal line's settings for the call: raw 8-bit mode with the chosen
// flow control, and the settings found before, put back afterwards. Also the
// modem-control lines (DTR, DCD) where the device has them.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

namespace graffito {

class TerminalMode {
 public:
  TerminalMode() = default;
  ~TerminalMode() { Restore(); }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  // Saves the terminal's settings and switches it to raw mode: no echo, no
  // line editing, no signal keys, no output processing, reads return what
  // has arrived. Framing from the arguments (parity 0 none, 1 odd, 2 even;
  // stop bits 2 two, else one); speed 0 keeps the line's speed. Flow control
  // as Open's argument. Modem status is ignored by the kernel (CLOCAL:
  // the door watches DCD itself) and closing never drops DTR (no HUPCL).
  // False when the descriptor is no terminal or refuses the settings.
  bool Apply(int fd, int data_bits, int parity, int stop_bits, int32_t speed, int flow_control);
  // Puts the saved settings back (still without HUPCL, so giving the line
  // back does not hang up the caller). Nothing when nothing was applied.
  void Restore();

 private:
  int fd_ = -1;
  std::optional<termios> saved_;
};

// The device's modem lines (TIOCM_* bits), or nothing when it has none
// (pseudo-terminals, sockets, pipes).
std::optional<int> ReadModemLines(int fd);
// Raises or drops DTR; false when the device has no modem lines.
bool SetDtr(int fd, bool on);

}  // namespace graffito
