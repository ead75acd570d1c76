// Drawing the text page on the sysop's terminal with ncurses, and reading
// the terminal's bytes.
#include "console/console.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "machine/wait.h"
#include "text/cp437.h"

namespace graffito {
namespace {

short CursesColor(int pc_color) {
  return static_cast<short>(kPcToCursesColor[static_cast<size_t>(pc_color & 7)] +
                            (pc_color >= 8 ? 8 : 0));
}

constexpr uint64_t kNeverDrawn = std::numeric_limits<uint64_t>::max();

// The signals ncurses would take over when it starts; the door's own
// handling of them (or their defaults) is put back afterwards.
constexpr std::array<int, 4> kCursesSignals = {SIGINT, SIGTERM, SIGTSTP, SIGWINCH};

// --- Putting the terminal back when a signal ends the process -------------

// Signals whose default action ends the process.
constexpr std::array<int, 9> kEndingSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT,
                                               SIGBUS, SIGFPE, SIGILL,  SIGSEGV};

// The console's terminal as it was before ncurses took it, and the bytes
// that put its screen back (plain attributes, cursor shown, the normal
// screen), for the handler below. The console's one piece of process-wide
// state: a signal handler has nowhere else to look. The first console of
// the process keeps it (there is one in practice).
struct TerminalRescue {
  volatile std::sig_atomic_t fd = -1;
  termios settings{};
  std::array<char, 256> reset{};
  size_t reset_length = 0;
};
TerminalRescue g_rescue;

extern "C" void RescueTerminal(int number) {
  const int saved_errno = errno;
  const int fd = g_rescue.fd;
  if (fd >= 0) {
    g_rescue.fd = -1;
    [[maybe_unused]] const ssize_t n = ::write(fd, g_rescue.reset.data(), g_rescue.reset_length);
    ::tcsetattr(fd, TCSANOW, &g_rescue.settings);
  }
  // The signal's own action follows as soon as the handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(number, &dfl, nullptr);
  ::raise(number);
  errno = saved_errno;
}

void AppendCapability(const char* name, std::string& to) {
  std::string n = name;
  const char* value = tigetstr(n.data());
  if (value != nullptr && value != reinterpret_cast<char*>(-1)) to += value;
}

}  // namespace

bool InTerminalForeground(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground >= 0 && foreground == ::getpgrp();
}

// Pairs are numbered so that light grey on black, the PC's normal text,
// is pair 0 (which ncurses fixes to the assumed default colours).
CellStyle StyleForAttribute(uint8_t attr, ColorMode mode) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  CellStyle s;
  s.blink = (attr & 0x80) != 0;
  switch (mode) {
    case ColorMode::kSixteen:
      s.pair = static_cast<short>((bg * 16 + fg) ^ 7);
      break;
    case ColorMode::kEight:
      s.pair = static_cast<short>((bg * 8 + (fg & 7)) ^ 7);
      s.bold = fg >= 8;
      break;
    case ColorMode::kNone:
      s.bold = fg >= 8;
      s.reverse = bg != 0;
      break;
  }
  return s;
}

PairColors ColorsOfPair(short pair, ColorMode mode) {
  const int index = pair ^ 7;
  switch (mode) {
    case ColorMode::kSixteen:
      return {CursesColor(index % 16), CursesColor(index / 16)};
    case ColorMode::kEight:
      return {CursesColor(index % 8), CursesColor(index / 8)};
    case ColorMode::kNone:
      break;
  }
  return {};
}

int PairsNeeded(ColorMode mode) {
  switch (mode) {
    case ColorMode::kSixteen:
      return 128;
    case ColorMode::kEight:
      return 64;
    case ColorMode::kNone:
      break;
  }
  return 1;
}

std::string SmallTerminalNotice(int rows, int cols) {
  if (rows >= VideoMemory::kRows - 1 && cols >= VideoMemory::kCols) return "";
  return "Terminal " + std::to_string(cols) + "x" + std::to_string(rows) +
         " is smaller than 80x24: part of the door's screen is not shown";
}

int TerminalRowOf(int page_row, int rows, int cols) {
  if (page_row < 1 || page_row > VideoMemory::kRows) return -1;
  if (rows == VideoMemory::kRows - 1 && cols >= VideoMemory::kCols) {
    // One row short: the title bar (row 24) gives way to the status row.
    if (page_row == VideoMemory::kRows) return rows - 1;
    if (page_row == VideoMemory::kRows - 1) return -1;
  }
  return page_row - 1 < rows ? page_row - 1 : -1;
}

Status Console::Start(int in_fd, int out_fd, std::unique_ptr<Console>& console) {
  // A terminal this process does not have in its foreground belongs to the
  // job the sysop is working in (or to another session): taking it would
  // stop the door (SIGTTOU, SIGTTIN) or fight that job for it.
  termios before{};
  if (!InTerminalForeground(in_fd) || !InTerminalForeground(out_fd) ||
      ::tcgetattr(in_fd, &before) != 0) {
    return Status::Failed("the terminal is not this process's foreground terminal");
  }
  // ncursesw needs the locale to write anything but ASCII.
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  // Private descriptors for ncurses' streams, so closing them leaves the
  // door's own standard input and output alone.
  const int in_dup = ::fcntl(in_fd, F_DUPFD_CLOEXEC, 3);
  const int out_dup = ::fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
  FILE* in_fp = in_dup >= 0 ? ::fdopen(in_dup, "r") : nullptr;
  FILE* out_fp = out_dup >= 0 ? ::fdopen(out_dup, "w") : nullptr;
  if (in_fp == nullptr || out_fp == nullptr) {
    const Status failed = Status::FromErrno("cannot use the terminal");
    if (in_fp)
      std::fclose(in_fp);
    else if (in_dup >= 0)
      ::close(in_dup);
    if (out_fp)
      std::fclose(out_fp);
    else if (out_dup >= 0)
      ::close(out_dup);
    return failed;
  }

  std::array<struct sigaction, kCursesSignals.size()> saved{};
  for (size_t i = 0; i < kCursesSignals.size(); ++i)
    ::sigaction(kCursesSignals[i], nullptr, &saved[i]);
  SCREEN* s = newterm(nullptr, out_fp, in_fp);
  for (size_t i = 0; i < kCursesSignals.size(); ++i)
    ::sigaction(kCursesSignals[i], &saved[i], nullptr);
  if (s == nullptr) {
    const char* term = std::getenv("TERM");
    std::fclose(in_fp);
    std::fclose(out_fp);
    return Status::Failed(std::string("the terminal type \"") + (term ? term : "") +
                          "\" is not known");
  }
  // A terminal that cannot place the cursor (TERM=dumb) cannot show a page.
  char cup_name[] = "cup";
  const char* cup = tigetstr(cup_name);
  if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
    const char* term = std::getenv("TERM");
    endwin();
    delscreen(s);
    std::fclose(in_fp);
    std::fclose(out_fp);
    return Status::Failed(std::string("the terminal \"") + (term ? term : "") +
                          "\" cannot place the cursor");
  }

  std::unique_ptr<Console> c(new Console());
  c->screen_ = s;
  c->in_fp_ = in_fp;
  c->out_fp_ = out_fp;
  c->in_fd_ = in_fd;
  c->out_fd_ = out_fd;
  c->utf8_ = utf8;

  set_term(s);
  // Every key reaches the door as a byte: no signals from Ctrl-C or
  // Ctrl-Z, no flow control, no CR/LF translation, eight bits.
  raw();
  noecho();
  nonl();
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    if (COLORS >= 16 && COLOR_PAIRS >= PairsNeeded(ColorMode::kSixteen)) {
      c->colors_ = ColorMode::kSixteen;
    } else if (COLORS >= 8 && COLOR_PAIRS >= PairsNeeded(ColorMode::kEight)) {
      c->colors_ = ColorMode::kEight;
    }
    for (short p = 1; p < PairsNeeded(c->colors_); ++p) {
      const PairColors pc = ColorsOfPair(p, c->colors_);
      init_pair(p, pc.fg, pc.bg);
    }
  }
  c->rows_ = LINES;
  c->cols_ = COLS;
  c->drawn_version_.fill(kNeverDrawn);
  c->GuardTerminal(before);
  c->WatchResizes();
  console = std::move(c);
  return Status();
}

void Console::WatchResizes() {
  sigset_t winch, before;
  ::sigemptyset(&winch);
  ::sigaddset(&winch, SIGWINCH);
  if (resize_blocked_here_ || ::pthread_sigmask(SIG_BLOCK, &winch, &before) != 0) return;
  resize_blocked_here_ = ::sigismember(&before, SIGWINCH) == 0;
  // Without the descriptor the resize is followed at the next draw, as
  // SIGWINCH is left to whatever handled it before.
  if (resize_fd_ < 0) resize_fd_ = ::signalfd(-1, &winch, SFD_NONBLOCK | SFD_CLOEXEC);
  if (resize_fd_ < 0) ReleaseResizes();
}

void Console::ReleaseResizes() {
  if (!resize_blocked_here_) return;
  sigset_t winch;
  ::sigemptyset(&winch);
  ::sigaddset(&winch, SIGWINCH);
  ::pthread_sigmask(SIG_UNBLOCK, &winch, nullptr);
  resize_blocked_here_ = false;
}

void Console::TakeResizes() {
  if (resize_fd_ < 0) return;
  signalfd_siginfo info[4];
  while (::read(resize_fd_, info, sizeof info) > 0) {
  }
}

void Console::GuardTerminal(const termios& before) {
  static_assert(sizeof(rescued_signals_) == kEndingSignals.size() * sizeof(bool));
  if (g_rescue.fd >= 0) return;
  std::string reset;
  AppendCapability("sgr0", reset);
  AppendCapability("cnorm", reset);
  AppendCapability("rmcup", reset);
  if (reset.size() > g_rescue.reset.size()) reset.clear();
  std::copy(reset.begin(), reset.end(), g_rescue.reset.begin());
  g_rescue.reset_length = reset.size();
  g_rescue.settings = before;
  g_rescue.fd = out_fd_;
  rescuing_ = true;

  // Only signals left at their default action: where the door handles one
  // itself (SIGHUP and SIGTERM end the call in order), that way out ends
  // the console too. The other ending signals wait while the handler runs,
  // and so does SIGTTOU, which must not stop it.
  struct sigaction rescue {};
  rescue.sa_handler = RescueTerminal;
  ::sigemptyset(&rescue.sa_mask);
  for (int sig : kEndingSignals) ::sigaddset(&rescue.sa_mask, sig);
  ::sigaddset(&rescue.sa_mask, SIGTTOU);
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction now {};
    if (::sigaction(kEndingSignals[i], nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) continue;
    rescued_signals_[i] = ::sigaction(kEndingSignals[i], &rescue, nullptr) == 0;
  }
}

void Console::EndGuard() {
  if (!rescuing_) return;
  g_rescue.fd = -1;
  rescuing_ = false;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (!rescued_signals_[i]) continue;
    rescued_signals_[i] = false;
    // Left alone when someone installed a handler of their own since.
    struct sigaction now {};
    if (::sigaction(kEndingSignals[i], nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == RescueTerminal) {
      ::sigaction(kEndingSignals[i], &dfl, nullptr);
    }
  }
}

Console::~Console() {
  ReleaseResizes();
  if (resize_fd_ >= 0) ::close(resize_fd_);
  EndGuard();
  set_term(screen_);
  endwin();
  delscreen(screen_);
  std::fclose(in_fp_);
  std::fclose(out_fp_);
}

Console::Input Console::Read(std::string& bytes) {
  const short state = StateNow(in_fd_, POLLIN);
  if (state == 0) return Input::kNone;
  if (state & POLLNVAL) return Input::kGone;
  char buf[256];
  const ssize_t n = ::read(in_fd_, buf, sizeof buf);
  if (n > 0) {
    bytes.append(buf, static_cast<size_t>(n));
    return Input::kData;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Input::kNone;
  return Input::kGone;  // end of file or EIO: the terminal has hung up
}

void Console::FollowTerminalSize() {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
  if (ws.ws_row == rows_ && ws.ws_col == cols_) return;
  resizeterm(ws.ws_row, ws.ws_col);
  rows_ = ws.ws_row;
  cols_ = ws.ws_col;
  full_redraw_ = true;
}

void Console::DrawCell(int row0, int col0, uint8_t ch, uint8_t attr) {
  const CellStyle style = StyleForAttribute(attr, colors_);
  attr_t a = A_NORMAL;
  if (style.bold) a |= A_BOLD;
  if (style.blink) a |= A_BLINK;
  if (style.reverse) a |= A_REVERSE;
  if (utf8_) {
    const wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(ch)), L'\0'};
    cchar_t cc;
    setcchar(&cc, wc, a, style.pair, nullptr);
    mvadd_wch(row0, col0, &cc);
  } else {
    const AsciiGlyph g = kCp437Ascii[ch];
    const chtype glyph =
        g.acs ? NCURSES_ACS(g.ch) : static_cast<chtype>(static_cast<uint8_t>(g.ch));
    mvaddch(row0, col0, glyph | a | COLOR_PAIR(style.pair));
  }
}

void Console::SetMessage(const std::string& text) { message_ = text; }

void Console::Draw(const VideoMemory& video) {
  set_term(screen_);
  FollowTerminalSize();

  std::string notice = SmallTerminalNotice(rows_, cols_);
  if (notice.empty()) notice = message_;
  // The notice goes below the PC screen when there is room, else over the
  // terminal's last row.
  const int notice_row = notice.empty() ? -1 : std::min(rows_, VideoMemory::kRows + 1) - 1;
  if (notice != notice_drawn_ || notice_row != notice_row_drawn_) full_redraw_ = true;

  if (full_redraw_) {
    erase();
    clearok(curscr, TRUE);
    drawn_version_.fill(kNeverDrawn);
  }
  // Terminal rows from the notice's down are the notice's.
  const int free_rows = notice_row >= 0 ? std::min(rows_, notice_row) : rows_;
  const int shown_cols = std::min(cols_, VideoMemory::kCols);
  for (int page_row = 1; page_row <= VideoMemory::kRows; ++page_row) {
    const int r = TerminalRowOf(page_row, rows_, cols_);
    if (r < 0 || r >= free_rows) continue;
    const uint64_t version = video.RowVersion(page_row);
    uint64_t& drawn = drawn_version_[static_cast<size_t>(page_row - 1)];
    if (version == drawn) continue;
    for (int c = 0; c < shown_cols; ++c)
      DrawCell(r, c, video.Char(page_row, c + 1), video.Attr(page_row, c + 1));
    drawn = version;
  }
  if (full_redraw_ && notice_row >= 0) {
    // Black on light grey, in the page's own glyphs.
    for (int c = 0; c < cols_; ++c) {
      const uint8_t ch = c < static_cast<int>(notice.size())
                             ? static_cast<uint8_t>(notice[static_cast<size_t>(c)])
                             : ' ';
      DrawCell(notice_row, c, ch, 0x70);
    }
  }
  notice_drawn_ = notice;
  notice_row_drawn_ = notice_row;

  const int row0 = video.CursorRow0() >= 0 && video.CursorRow0() < VideoMemory::kRows
                       ? TerminalRowOf(video.CursorRow0() + 1, rows_, cols_)
                       : -1;
  const int col0 = video.CursorCol0();
  const int visible = (row0 >= 0 && row0 < free_rows && col0 >= 0 && col0 < shown_cols) ? 1 : 0;
  if (visible != cursor_shown_) {
    curs_set(visible);
    cursor_shown_ = visible;
  }
  if (visible) move(row0, col0);
  wnoutrefresh(stdscr);
  doupdate();
  full_redraw_ = false;
}

void Console::Suspend() {
  ReleaseResizes();
  set_term(screen_);
  def_prog_mode();
  endwin();
}

void Console::Resume() {
  set_term(screen_);
  reset_prog_mode();
  WatchResizes();
  cursor_shown_ = -1;
  full_redraw_ = true;
}

}  // namespace graffito
