// The console on a real terminal: console_console_tool runs inside a
// private tmux server; the tests read the pane back (glyphs, colours,
// cursor), type keys into it and follow the tool's event reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/paths.h"

namespace graffito {
namespace {

using namespace std::chrono_literals;

// Runs a command through the shell and returns its standard output.
std::string Run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One screen cell as tmux reports it: the glyph (UTF-8) and its SGR state,
// colours as ANSI numbers (0-7, 8-15 bright), -1 for the default.
struct PaneCell {
  std::string glyph = " ";
  int fg = -1, bg = -1;
  bool bold = false, blink = false;
};
using Pane = std::vector<std::vector<PaneCell>>;

// Reads `capture-pane -p -e` output into cells.
Pane ParsePane(const std::string& text) {
  Pane pane(1);
  PaneCell state;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';'))
        ++j;
      if (j < text.size() && text[j] == 'm') {
        std::vector<int> ps;
        std::string num;
        for (size_t k = i + 2; k <= j; ++k) {
          if (k == j || text[k] == ';') {
            ps.push_back(num.empty() ? 0 : std::stoi(num));
            num.clear();
          } else {
            num += text[k];
          }
        }
        for (size_t k = 0; k < ps.size(); ++k) {
          const int p = ps[k];
          if (p == 0)
            state = PaneCell{};
          else if (p == 1)
            state.bold = true;
          else if (p == 22)
            state.bold = false;
          else if (p == 5)
            state.blink = true;
          else if (p == 25)
            state.blink = false;
          else if (p >= 30 && p <= 37)
            state.fg = p - 30;
          else if (p == 39)
            state.fg = -1;
          else if (p >= 40 && p <= 47)
            state.bg = p - 40;
          else if (p == 49)
            state.bg = -1;
          else if (p >= 90 && p <= 97)
            state.fg = p - 90 + 8;
          else if (p >= 100 && p <= 107)
            state.bg = p - 100 + 8;
          else if ((p == 38 || p == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
            (p == 38 ? state.fg : state.bg) = ps[k + 2];
            k += 2;
          }
        }
      }
      i = j + 1;
      continue;
    }
    if (b == '\n') {
      pane.emplace_back();
      ++i;
      continue;
    }
    if (b < 0x20) {  // SO/SI around line-drawing characters
      ++i;
      continue;
    }
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    PaneCell cell = state;
    cell.glyph = text.substr(i, len);
    pane.back().push_back(cell);
    i += len;
  }
  return pane;
}

const PaneCell& CellAt(const Pane& pane, size_t row0, size_t col0) {
  static const PaneCell kBlank;
  if (row0 >= pane.size() || col0 >= pane[row0].size()) return kBlank;
  return pane[row0][col0];
}

std::string RowGlyphs(const Pane& pane, size_t row0) {
  std::string s;
  if (row0 < pane.size()) {
    for (const PaneCell& c : pane[row0]) s += c.glyph;
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A tmux server of our own with the tool in its only pane.
class TmuxTool {
 public:
  TmuxTool(const std::string& term, int cols, int rows, const std::string& shell = "/bin/sh",
           const std::string& locale = "C.UTF-8") {
    // A server socket of its own inside the test's directory: nothing is
    // shared with other tmux servers and nothing is left behind.
    socket_ = (dir_.path() / "tmux.sock").string();
    events_path_ = (dir_.path() / "events").string();
    ::mkfifo(events_path_.c_str(), 0600);
    events_ = ::open(events_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto conf = dir_.Write("tmux.conf", "set -g remain-on-exit on\n");
    const std::string tool = std::string(GRAFFITO_BUILD_DIR) + "/console_console_tool";
    const std::string command = "env LANG=" + locale + " LC_ALL=" + locale + " TERM=" + term +
                                " SHELL=" + Quote(shell) + " " + Quote(tool) + " " +
                                Quote(events_path_);
    Tmux("-f " + Quote(conf.string()) + " new-session -d -x " + std::to_string(cols) + " -y " +
         std::to_string(rows) + " " + Quote(command));
  }
  ~TmuxTool() {
    Tmux("kill-server");
    if (events_ >= 0) ::close(events_);
  }

  std::string Tmux(const std::string& args) {
    return Run("tmux -S " + Quote(socket_) + " " + args + " 2>/dev/null");
  }
  void Keys(const std::string& keys) { Tmux("send-keys " + keys); }
  void Literal(const std::string& text) { Tmux("send-keys -l " + Quote(text)); }
  Pane Capture() { return ParsePane(Tmux("capture-pane -p -e")); }

  // The next event line, or "" when none came in time.
  std::string NextEvent(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{events_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[256];
      const ssize_t n = ::read(events_, buf, sizeof buf);
      if (n > 0) {
        pending_.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        // The writer has gone: a FIFO would report this at once forever.
        if (pending_.find('\n') == std::string::npos) return "";
      }
    }
  }

  // Captures until the pane satisfies `ok` (tmux shows output a moment
  // after the program wrote it), sleeping between tries.
  bool WaitForPane(const std::function<bool(const Pane&)>& ok,
                   std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (ok(Capture())) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::poll(nullptr, 0, 20);
    }
  }

  std::string CursorPosition() {
    std::string s = Tmux("display-message -p '#{cursor_x},#{cursor_y}'");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  testing::TempDir dir_;
  std::string socket_;
  std::string events_path_;
  int events_ = -1;
  std::string pending_;
};

bool RowStartsWith(const Pane& p, size_t row0, const std::string& text) {
  return RowGlyphs(p, row0).rfind(text, 0) == 0;
}

// The expected look of one cell in one colour mode.
struct CellExpectation {
  size_t row0, col0;
  const char* glyph;
  int fg, bg;
  bool bold, blink;
};

struct DrawCase {
  const char* term;
  std::vector<CellExpectation> cells;
};

class ConsoleDrawTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(ConsoleDrawTest, ShowsGlyphsColoursAndCursorOfThePage) {
  TmuxTool tmux(GetParam().term, 80, 25);
  ASSERT_EQ(tmux.NextEvent(), "ready");
  ASSERT_TRUE(tmux.WaitForPane([](const Pane& p) { return CellAt(p, 24, 79).glyph == "Z"; }))
      << RowGlyphs(tmux.Capture(), 24);
  const Pane pane = tmux.Capture();
  EXPECT_EQ(RowGlyphs(pane, 0), "Hi ☺█ B");
  EXPECT_EQ(RowGlyphs(pane, 1), "╔═╗");
  EXPECT_EQ(RowGlyphs(pane, 2), "Ç¢ß°░⌂");
  EXPECT_EQ(RowGlyphs(pane, 23), "Status line");
  EXPECT_TRUE(RowStartsWith(pane, 24, " Caller Name"));
  for (const CellExpectation& e : GetParam().cells) {
    const PaneCell& c = CellAt(pane, e.row0, e.col0);
    SCOPED_TRACE("cell " + std::to_string(e.row0) + "," + std::to_string(e.col0));
    EXPECT_EQ(c.glyph, e.glyph);
    EXPECT_EQ(c.fg, e.fg);
    EXPECT_EQ(c.bg, e.bg);
    EXPECT_EQ(c.bold, e.bold);
    EXPECT_EQ(c.blink, e.blink);
  }
  EXPECT_EQ(tmux.CursorPosition(), "19,9");

  // A changed row reaches the terminal at the next refresh; the rest stays.
  tmux.Keys("u");
  ASSERT_EQ(tmux.NextEvent(), "key 117 22 0");
  ASSERT_EQ(tmux.NextEvent(), "updated");
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    return RowGlyphs(p, 4) == "Updated row" && RowGlyphs(p, 0) == "Hi ☺█ B";
  }));
  tmux.Keys("q");
  EXPECT_EQ(tmux.NextEvent(), "key 113 16 0");
  EXPECT_EQ(tmux.NextEvent(), "bye");
}

// PC colours in ANSI numbers: PC 14 yellow is bright yellow (11), PC 1 blue
// is ANSI 4, PC 12 light red is bright red (9), PC 10 light green is 10,
// PC 15 white is 15, PC 4 red is ANSI 1, PC 7 light grey is ANSI 7.
INSTANTIATE_TEST_SUITE_P(
    Terminals, ConsoleDrawTest,
    ::testing::Values(DrawCase{"tmux-256color",
                               {{0, 0, "H", 11, 4, false, false},
                                {0, 2, " ", 7, 0, false, false},
                                {0, 4, "█", 9, 0, false, false},
                                {0, 6, "B", 10, 0, false, true},
                                {1, 1, "═", 15, 0, false, false},
                                {24, 79, "Z", 15, 1, false, false}}},
                      // Eight colours: the bright half is the normal colour in bold.
                      DrawCase{"screen",
                               {{0, 0, "H", 3, 4, true, false},
                                {0, 2, " ", 7, 0, false, false},
                                {0, 4, "█", 1, 0, true, false},
                                {0, 6, "B", 2, 0, true, true},
                                {1, 1, "═", 7, 0, true, false},
                                {24, 79, "Z", 7, 1, true, false}}}),
    [](const auto& info) {
      std::string name = info.param.term;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(ConsoleKeys, TerminalKeysArriveAsPcKeysWithAltInTheShiftFlags) {
  TmuxTool tmux("tmux-256color", 80, 25);
  ASSERT_EQ(tmux.NextEvent(), "ready");
  struct KeyCase {
    const char* tmux_key;
    const char* event;  // character, scan code, shift flags
  };
  const KeyCase cases[] = {
      {"Up", "key 0 72 0"},     {"Down", "key 0 80 0"},   {"Left", "key 0 75 0"},
      {"Right", "key 0 77 0"},  {"Home", "key 0 71 0"},   {"End", "key 0 79 0"},
      {"DC", "key 0 83 0"},     {"IC", "key 0 82 0"},     {"PPage", "key 0 73 0"},
      {"NPage", "key 0 81 0"},  {"F1", "key 0 59 0"},     {"F10", "key 0 68 0"},
      {"M-x", "key 0 45 8"},    {"M-r", "key 0 19 8"},    {"M-h", "key 0 35 8"},
      {"M-j", "key 0 36 8"},    {"M-c", "key 0 46 8"},    {"M--", "key 0 130 8"},
      {"M-=", "key 0 131 8"},   {"M-1", "key 0 120 8"},   {"Escape", "key 27 1 0"},
      {"BSpace", "key 8 14 0"}, {"Enter", "key 13 28 0"}, {"a", "key 97 30 0"},
  };
  for (const KeyCase& k : cases) {
    // One key at a time: a key right behind a lone Esc would make it Alt.
    tmux.Keys(k.tmux_key);
    EXPECT_EQ(tmux.NextEvent(), k.event) << "tmux key " << k.tmux_key;
  }
  tmux.Literal("é");
  EXPECT_EQ(tmux.NextEvent(), "key 130 0 0");
  tmux.Keys("q");
  EXPECT_EQ(tmux.NextEvent(), "key 113 16 0");
  EXPECT_EQ(tmux.NextEvent(), "bye");
}

TEST(ConsoleTerminal, SmallAndResizedTerminalsShowWhatFitsAndSaySo) {
  TmuxTool tmux("tmux-256color", 70, 20);
  ASSERT_EQ(tmux.NextEvent(), "ready");
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    return RowStartsWith(p, 19, "Terminal 70x20 is smaller than 80x24") &&
           RowGlyphs(p, 0) == "Hi ☺█ B";
  })) << RowGlyphs(tmux.Capture(), 19);

  tmux.Tmux("resize-window -x 80 -y 25");
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    return RowStartsWith(p, 24, " Caller Name") && CellAt(p, 24, 79).glyph == "Z" &&
           RowGlyphs(p, 23) == "Status line";
  })) << RowGlyphs(tmux.Capture(), 24);

  // One row short: rows 1-23, then the status row where the title bar was;
  // no notice, the cursor where it was.
  tmux.Tmux("resize-window -x 80 -y 24");
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    return RowStartsWith(p, 23, " Caller Name") && CellAt(p, 23, 79).glyph == "Z";
  })) << RowGlyphs(tmux.Capture(), 23);
  {
    const Pane pane = tmux.Capture();
    EXPECT_EQ(RowGlyphs(pane, 0), "Hi ☺█ B");
    EXPECT_EQ(RowGlyphs(pane, 22), "");
    for (size_t r = 0; r < pane.size(); ++r) {
      EXPECT_EQ(RowGlyphs(pane, r).find("Status line"), std::string::npos) << r;
      EXPECT_EQ(RowGlyphs(pane, r).find("smaller"), std::string::npos) << r;
    }
    EXPECT_EQ(tmux.CursorPosition(), "19,9");
  }
  // One column short as well: the first rows and the notice again.
  tmux.Tmux("resize-window -x 79 -y 24");
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    return RowStartsWith(p, 23, "Terminal 79x24 is smaller than 80x24") &&
           RowGlyphs(p, 22).empty() && RowGlyphs(p, 0) == "Hi ☺█ B";
  })) << RowGlyphs(tmux.Capture(), 23);

  tmux.Tmux("resize-window -x 40 -y 10");
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    return RowStartsWith(p, 9, "Terminal 40x10") && RowGlyphs(p, 1) == "╔═╗";
  }));
  // Taller than the page: the notice would go below it, but there is none.
  tmux.Tmux("resize-window -x 100 -y 30");
  EXPECT_TRUE(tmux.WaitForPane(
      [](const Pane& p) { return CellAt(p, 24, 79).glyph == "Z" && RowGlyphs(p, 25).empty(); }));
  tmux.Keys("q");
  EXPECT_EQ(tmux.NextEvent(), "key 113 16 0");
  EXPECT_EQ(tmux.NextEvent(), "bye");
}

TEST(ConsoleTerminal, WithoutUtf8FramesUseTheTerminalsLineDrawing) {
  TmuxTool tmux("tmux-256color", 80, 25, "/bin/sh", "C");
  ASSERT_EQ(tmux.NextEvent(), "ready");
  // tmux reads line-drawing cells back as the letters that select them
  // (l q k: a top-left corner, a horizontal line, a top-right corner);
  // accented letters lose their accents.
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    return RowGlyphs(p, 1) == "lqk" && RowStartsWith(p, 2, "Cc") && RowStartsWith(p, 0, "Hi ");
  })) << RowGlyphs(tmux.Capture(), 1);
  tmux.Keys("q");
  EXPECT_EQ(tmux.NextEvent(), "key 113 16 0");
  EXPECT_EQ(tmux.NextEvent(), "bye");
}

TEST(ConsoleTerminal, ClosedTerminalLeavesTheMachineHeadless) {
  TmuxTool tmux("tmux-256color", 80, 25);
  ASSERT_EQ(tmux.NextEvent(), "ready");
  tmux.Tmux("kill-server");
  EXPECT_EQ(tmux.NextEvent(), "headless");
  EXPECT_EQ(tmux.NextEvent(), "bye");
}

TEST(ConsoleTerminal, ReportShownOnTheConsoleAndAgainAfterItEnds) {
  TmuxTool tmux("tmux-256color", 80, 25);
  ASSERT_EQ(tmux.NextEvent(), "ready");
  tmux.Keys("r");
  ASSERT_EQ(tmux.NextEvent(), "key 114 19 0");
  ASSERT_EQ(tmux.NextEvent(), "reported");
  EXPECT_TRUE(tmux.WaitForPane(
      [](const Pane& p) { return RowStartsWith(p, 24, "Report line for the sysop"); }));
  tmux.Keys("q");
  EXPECT_EQ(tmux.NextEvent(), "key 113 16 0");
  EXPECT_EQ(tmux.NextEvent(), "bye");
  EXPECT_EQ(tmux.NextEvent(), "ended");
  // Afterwards: the terminal's own screen, with the report on it.
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    return RowGlyphs(p, 0) == "Report line for the sysop" && RowGlyphs(p, 24).empty();
  })) << RowGlyphs(tmux.Capture(), 0);
}

TEST(ConsoleShell, ShellRunsOnTheTerminalAndThePageComesBack) {
  TmuxTool tmux("tmux-256color", 80, 25, "/bin/sh");
  ASSERT_EQ(tmux.NextEvent(), "ready");
  tmux.Keys("s");
  ASSERT_EQ(tmux.NextEvent(), "key 115 31 0");
  // The banner rows above the cursor stay in view for the shell.
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    for (size_t r = 0; r < p.size(); ++r) {
      if (RowGlyphs(p, r) == "Shell banner: type exit") return true;
    }
    return false;
  }));
  tmux.Literal("echo shell-$((6*7))");
  tmux.Keys("Enter");
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    for (size_t r = 0; r < p.size(); ++r) {
      if (RowGlyphs(p, r) == "shell-42") return true;
    }
    return false;
  }));
  tmux.Literal("exit");
  tmux.Keys("Enter");
  EXPECT_EQ(tmux.NextEvent(), "shell 0");
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) {
    return RowGlyphs(p, 0) == "Hi ☺█ B" && RowGlyphs(p, 3) == "Shell banner: type exit" &&
           CellAt(p, 24, 79).glyph == "Z";
  }));
  // The door's keys come from the terminal again.
  tmux.Keys("q");
  EXPECT_EQ(tmux.NextEvent(), "key 113 16 0");
  EXPECT_EQ(tmux.NextEvent(), "bye");
}

TEST(ConsoleShell, MissingShellIsReportedAndThePageComesBack) {
  TmuxTool tmux("tmux-256color", 80, 25, "/nonexistent/shell");
  ASSERT_EQ(tmux.NextEvent(), "ready");
  tmux.Keys("s");
  ASSERT_EQ(tmux.NextEvent(), "key 115 31 0");
  EXPECT_EQ(tmux.NextEvent(), "shell 2");
  EXPECT_TRUE(tmux.WaitForPane([](const Pane& p) { return RowGlyphs(p, 0) == "Hi ☺█ B"; }));
  tmux.Keys("q");
  EXPECT_EQ(tmux.NextEvent(), "key 113 16 0");
  EXPECT_EQ(tmux.NextEvent(), "bye");
}

}  // namespace
}  // namespace graffito
