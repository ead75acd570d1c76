// The sysop's console: the PC text page drawn on a real terminal with
// ncurses (code page 437 glyphs as Unicode, PC attributes as the 16 colours
// with blink), redrawing only rows that changed, the hardware cursor
// placed, on 80 x 24 the status row in place of the title bar, a notice
// line when the terminal is smaller still, resizes followed, and the
// terminal's input bytes read without blocking. The colour choice and the
// layout are pure functions so they can be checked without a terminal.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "machine/video.h"
#include "system/status.h"

struct screen;  // ncurses' SCREEN

namespace graffito {

// How many colours the terminal offers the console.
enum class ColorMode {
  kNone,     // monochrome: bright as bold, a coloured background as reverse
  kEight,    // eight colours: bright foregrounds as bold
  kSixteen,  // sixteen colours: bright foregrounds as colours 8-15
};

// The curses colour number of each PC colour 0-7 (PC blue is curses 4).
inline constexpr std::array<short, 8> kPcToCursesColor = {0, 4, 2, 6, 1, 5, 3, 7};

// How one PC attribute byte is drawn: a colour pair and the extra
// attributes. Pair 0 is light grey on black.
struct CellStyle {
  short pair = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool operator==(const CellStyle&) const = default;
};
CellStyle StyleForAttribute(uint8_t attr, ColorMode mode);
// The curses foreground and background of a pair made by StyleForAttribute.
struct PairColors {
  short fg = 7;
  short bg = 0;
};
PairColors ColorsOfPair(short pair, ColorMode mode);
// Number of colour pairs a mode uses (pair 0 included).
int PairsNeeded(ColorMode mode);

// The notice for a terminal too small for the PC screen ("" when it is at
// least 80 x 24).
std::string SmallTerminalNotice(int rows, int cols);
// The terminal row (from 0) that shows page row `page_row` (1-25) on a
// terminal of `rows` x `cols`, or -1 when none does: on 80 x 24 the status
// row 25 goes on the last row in place of the title bar (row 24); anywhere
// else the page's first rows as far as they fit.
int TerminalRowOf(int page_row, int rows, int cols);

// True when the terminal on `fd` is this process's controlling terminal and
// this process's group is its foreground group: only then can the process
// change the terminal's mode, read it and draw on it without being stopped
// by it or taking it from the job the sysop is working in.
bool InTerminalForeground(int fd);

class Console {
 public:
  // Starts ncurses on the terminal (input and output descriptors), which
  // must be in this process's foreground (InTerminalForeground), into
  // `console`; fails, saying why, when the terminal cannot be driven. Until
  // the console ends, a signal that ends the process (one left at its
  // default action) puts the terminal's settings and screen back first.
  static Status Start(int in_fd, int out_fd, std::unique_ptr<Console>& console);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  int InputFd() const { return in_fd_; }
  int OutputFd() const { return out_fd_; }
  // Readable when the terminal was resized (SIGWINCH, held for this
  // descriptor while the console has the terminal and given back to its
  // handler while suspended), for the door's wait; -1 when it could not be
  // set up.
  int ResizeFd() const { return resize_fd_; }
  // Takes the resizes ResizeFd reported; the next Draw follows the size.
  void TakeResizes();

  // Reads what the terminal has sent, without waiting.
  enum class Input { kNone, kData, kGone };
  Input Read(std::string& bytes);

  // Brings the terminal up to date with the text page and its cursor.
  void Draw(const VideoMemory& video);
  // A message line kept on the notice row (start-up reports).
  void SetMessage(const std::string& text);

  // Hands the terminal back for a program of its own (the shell), and
  // takes it again afterwards; the next Draw repaints everything.
  void Suspend();
  void Resume();

  ColorMode Colors() const { return colors_; }
  bool Utf8() const { return utf8_; }
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }

 private:
  Console() = default;
  // Has the signals that end the process put the terminal back as it was
  // `before` the console, until EndGuard.
  void GuardTerminal(const termios& before);
  void EndGuard();
  void FollowTerminalSize();
  // SIGWINCH held back from its handler and read through ResizeFd, and
  // given back (a shell run meanwhile inherits it as usual).
  void WatchResizes();
  void ReleaseResizes();
  void DrawCell(int row0, int col0, uint8_t ch, uint8_t attr);

  screen* screen_ = nullptr;
  FILE* in_fp_ = nullptr;
  FILE* out_fp_ = nullptr;
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool utf8_ = true;
  ColorMode colors_ = ColorMode::kNone;
  int rows_ = 0;
  int cols_ = 0;
  bool full_redraw_ = true;
  int cursor_shown_ = -1;  // -1 unknown, 0 hidden, 1 shown
  std::string message_;
  std::string notice_drawn_;
  int notice_row_drawn_ = -1;
  std::array<uint64_t, VideoMemory::kRows> drawn_version_{};
  int resize_fd_ = -1;
  bool resize_blocked_here_ = false;  // SIGWINCH was not held before WatchResizes
  bool rescuing_ = false;
  std::array<bool, 9> rescued_signals_{};
};

}  // namespace graffito
