// The caller's screen, rendered from the bytes the real program sent, against
// the sysop's local screen read from the door's watch socket: for whole calls
// (main menu, About, a wall of ten, posting with both choice bars, the sysop
// menu, the log view, both editor screens, chat) the caller's rows 1 to 23
// must hold the local screen's glyphs (row 24 in place of row 23 where the
// door wrote there and the local screen clamped it to the window). A code
// page 437 line is rendered by the project's own ANSI-BBS emulator (colours
// compared too) and by libvterm (xterm semantics) fed the glyphs as UTF-8; a
// utf8 line by libvterm in UTF-8 mode as it arrives.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doorkit/emulator.h"
#include "e2e_support.h"
#include "machine/video.h"
#include "text/cp437.h"
#include "watch/watch_protocol.h"
#include "watch/watch_server.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Screen = std::vector<std::u32string>;  // rows from 1 on, of 80 glyphs

constexpr int kWindowRows = 23;
constexpr int kTerminalRows = 25;
constexpr int kCols = 80;

char32_t Glyph(uint8_t byte) { return byte == 0 ? U' ' : Cp437ToUnicode(byte); }

// The glyphs of rows 1..`count`.
Screen PageRows(const VideoMemory& page, int count) {
  Screen rows(static_cast<size_t>(count), std::u32string(kCols, U' '));
  for (int r = 1; r <= count; ++r)
    for (int c = 1; c <= kCols; ++c) rows[r - 1][c - 1] = Glyph(page.Char(r, c));
  return rows;
}

// The colours of rows 1..`count`: each cell's attribute as two hex digits.
Screen PageColours(const VideoMemory& page, int count) {
  static constexpr char32_t kHex[] = U"0123456789ABCDEF";
  Screen rows(static_cast<size_t>(count));
  for (int r = 1; r <= count; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      rows[r - 1] += kHex[page.Attr(r, c) >> 4];
      rows[r - 1] += kHex[page.Attr(r, c) & 15];
    }
  }
  return rows;
}

// An 80 x 25 ANSI-BBS terminal: the project's emulator with the whole page as
// its window and no AVATAR.
void BbsTerminal(const std::string& bytes, VideoMemory& page) {
  Emulator terminal(page);
  terminal.SetWindowBottom(kTerminalRows);
  terminal.SetAvatarEnabled(false);
  terminal.ResetEmulator();
  terminal.Feed(bytes);
}

// An 80 x 25 xterm-semantics terminal in UTF-8 mode.
Screen Xterm(const std::string& utf8) {
  VTerm* vt = vterm_new(kTerminalRows, kCols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, utf8.data(), utf8.size());
  Screen rows(kTerminalRows, std::u32string(kCols, U' '));
  for (int r = 0; r < kTerminalRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      if (cell.chars[0] != 0) rows[r][c] = static_cast<char32_t>(cell.chars[0]);
    }
  }
  vterm_free(vt);
  return rows;
}

// Code page 437 output as a Unicode terminal shows it: every byte from 0x80
// on becomes its glyph; controls and escape sequences stay as they are.
std::string GlyphsAsUtf8(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out += Utf8Encode(Cp437ToUnicode(c));
    }
  }
  return out;
}

std::string Utf8Row(const std::u32string& row) {
  std::string out;
  for (const char32_t c : row) out += Utf8Encode(c);
  return out;
}

// "" when the local window's rows 1..23 hold what the caller's whole screen
// holds on the same rows, else the rows that differ. `last_row` is the
// caller's row that the window's last row shows: 23, or 24 when the door
// wrote to row 24, which the local screen, keeping that row for its status
// area, clamps onto the window's last row.
std::string Differences(const Screen& local, const Screen& caller, int last_row) {
  std::string out;
  for (int r = 0; r < kWindowRows; ++r) {
    const int caller_row = r == kWindowRows - 1 ? last_row : r + 1;
    if (local[r] == caller[caller_row - 1]) continue;
    out += "row " + std::to_string(r + 1) + "\n  local:  |" + Utf8Row(local[r]) + "|\n  caller: |" +
           Utf8Row(caller[caller_row - 1]) + "| (row " + std::to_string(caller_row) + ")\n";
  }
  return out;
}

// A watcher on the door's watch socket: its copy of the local screen, and
// the sysop's keys.
class LocalScreen {
 public:
  // Connects to `socket_path` and asks to watch with keys. The door makes
  // its socket before it runs the call, so it is there once the caller has
  // had a screen.
  explicit LocalScreen(const std::filesystem::path& socket_path) {
    fd_ = watch::ConnectWatchSocket(socket_path, 5000);
    if (fd_ < 0) return;
    Send(watch::Type::kHello, watch::HelloPayload(watch::kVersion, watch::Mode::kKeys));
  }
  ~LocalScreen() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // Takes every frame that arrives until `quiet` passes without one.
  void Pump(std::chrono::milliseconds quiet) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return;
      char buf[8192];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      reader_.Feed(std::string_view(buf, static_cast<size_t>(n)));
      while (auto frame = reader_.Next()) {
        if (frame->type == watch::Type::kPage || frame->type == watch::Type::kRows)
          watch::ApplyScreen(frame->type, frame->payload, page_);
      }
    }
  }
  // A key typed on the sysop's keyboard.
  void Key(uint8_t ch, uint8_t scan, bool alt = false) {
    Send(watch::Type::kKeys, watch::KeysPayload({ConsoleKey{BiosKey{ch, scan}, alt}}));
  }
  const VideoMemory& Page() const { return page_; }

 private:
  void Send(watch::Type type, std::string_view payload) {
    const std::string frame = watch::Encode(type, payload);
    ASSERT_EQ(::write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }

  int fd_ = -1;
  watch::FrameReader reader_;
  VideoMemory page_;
};

struct LineCase {
  const char* name;
  const char* charset;  // GRAFFITO_CHARSET
  bool utf8;            // the caller's bytes are UTF-8
};

class RenderEndToEnd : public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    CopyExamples(dir_.path());
    // A wall of ten: viewing it trims the oldest entry first.
    std::string wall = " 10 \r\n";
    for (int i = 1; i <= 10; ++i)
      wall += "Caller " + std::to_string(i) + "\r\nMessage number " + std::to_string(i) +
              " \xB0\xB1\xB2 caf\x82\r\n";
    std::ofstream(dir_.path() / "WALL.DAT", std::ios::binary) << wall;
  }

  std::unique_ptr<DoorProcess> StartCall() {
    DoorProcess::Options o = SocketCall(GRAFFITO_BINARY, dir_.path(), 1, "PORT MASTER", 100);
    o.env = {{"GRAFFITO_CHARSET", GetParam().charset}};
    return std::make_unique<DoorProcess>(o);
  }

  // What differs between the local screen and the caller's screen on each
  // terminal of this line: glyphs everywhere, colours too on the ANSI-BBS
  // terminal, which has the local screen's colour model.
  std::string Mismatches(const std::string& bytes, const VideoMemory& local, int last_row) const {
    const Screen local_rows = PageRows(local, kWindowRows);
    std::string why;
    const auto add = [&why](const char* terminal, const std::string& diff) {
      if (!diff.empty()) why += std::string(terminal) + ":\n" + diff;
    };
    if (GetParam().utf8) {
      add("libvterm, UTF-8 line", Differences(local_rows, Xterm(bytes), last_row));
      return why;
    }
    VideoMemory bbs;
    BbsTerminal(bytes, bbs);
    add("ANSI-BBS emulator", Differences(local_rows, PageRows(bbs, kTerminalRows), last_row));
    add("ANSI-BBS emulator, colours",
        Differences(PageColours(local, kWindowRows), PageColours(bbs, kTerminalRows), last_row));
    add("libvterm, code page 437 glyphs",
        Differences(local_rows, Xterm(GlyphsAsUtf8(bytes)), last_row));
    return why;
  }

  // Waits (at most 10 seconds) until the caller's screen on every terminal
  // matches the local screen's rows 1 to 23 (the last of them the caller's
  // `last_row`), reading both sides meanwhile.
  void ExpectSameScreens(DoorProcess& door, LocalScreen& local, const std::string& where,
                         int last_row = kWindowRows) {
    SCOPED_TRACE(where);
    const auto deadline = Clock::now() + 10s;
    std::string why;
    for (;;) {
      door.Drain(100ms);
      local.Pump(100ms);
      why = Mismatches(door.Received(), local.Page(), last_row);
      if (why.empty() || Clock::now() >= deadline) break;
    }
    EXPECT_EQ(why, "");
  }

  LocalScreen Watch() { return LocalScreen(dir_.path() / ".graffito-nodes" / "1"); }

  TempDir dir_;
};

TEST_P(RenderEndToEnd, APostFromTheMainMenuThroughAboutAndTheWallOfTen) {
  auto door = StartCall();
  AWAIT(*door, "ysop Commands");
  LocalScreen local = Watch();
  ASSERT_TRUE(local.connected());
  ExpectSameScreens(*door, local, "main menu");

  door->Send("A");
  AWAIT(*door, "Press Any Key to Return");
  ExpectSameScreens(*door, local, "About");
  door->Send(" ");
  AWAIT(*door, "ysop Commands");
  ExpectSameScreens(*door, local, "main menu again");

  door->Send("V");
  AWAIT(*door, "Do you want to Post a Message ");
  AWAIT(*door, "]");
  ExpectSameScreens(*door, local, "wall of ten with the post choice bar");
  door->Send("\x1b[C");  // the marker moves to NO and back
  door->Send("\x1b[D");
  ExpectSameScreens(*door, local, "post choice bar after moving");
  door->Send("\r");
  AWAIT(*door, "[70D");
  ExpectSameScreens(*door, local, "message input");
  door->Send("Drawn alike on both screens\r");
  AWAIT(*door, "Show Who Wrote it ");
  AWAIT(*door, "]");
  ExpectSameScreens(*door, local, "author choice bar");
  door->Send("\r");
  AWAIT(*door, "Returning to: ");
  EXPECT_EQ(door->WaitExit(10s), 0);
}

TEST_P(RenderEndToEnd, TheSysopChatsReadsTheLogAndWalksThroughBothEditorScreens) {
  std::ofstream(dir_.path() / "Graffito.Log", std::ios::binary)
      << "\xC4\xC4\xCD\xCD Log Opened at 21:05:09 on 03-07-2024 \xCD\xCD\xC4\xC4\r\n"
         "Ann Example Wrote a Message\r\nThe Message Is:\r\nHello there\r\n\r\n";
  auto door = StartCall();
  AWAIT(*door, "ysop Commands");
  LocalScreen local = Watch();
  ASSERT_TRUE(local.connected());
  ExpectSameScreens(*door, local, "main menu");

  // Alt-C on the sysop's keyboard; both sides type, the sysop's ESC ends it.
  local.Key(0, 0x2E, true);
  AWAIT(*door, "Sysop Chat Mode Entered...");
  door->Send("hello sysop");
  AWAIT(*door, "hello sysop");
  local.Key('h', 0x23);
  local.Key('i', 0x17);
  AWAIT(*door, "hi");
  ExpectSameScreens(*door, local, "chat");
  local.Key(27, 0x01);
  AWAIT(*door, "Sysop Chat Mode Ended.");
  ExpectSameScreens(*door, local, "after the chat");

  door->Send("S");
  AWAIT(*door, "Sysop Menu");
  AWAIT(*door, "uit to Main");
  ExpectSameScreens(*door, local, "sysop menu");
  door->Send("V");
  AWAIT(*door, "[Hit A Key]");
  ExpectSameScreens(*door, local, "log view");
  door->Send(" ");
  AWAIT(*door, "uit to Main");

  door->Send("E");
  AWAIT(*door, "Please Enter Updated Name: ");
  AWAIT(*door, "[15D");
  ExpectSameScreens(*door, local, "first editor screen");
  door->Send("\r");
  AWAIT(*door, "[20D");
  door->Send("\r");
  for (int toggle = 0; toggle < 4; ++toggle) {
    AWAIT(*door, "]");
    if (toggle == 0) ExpectSameScreens(*door, local, "first editor screen, a toggle bar");
    door->Send("\r");
  }
  AWAIT(*door, "[5D");
  door->Send("\r");
  AWAIT(*door, "The Current Line Color is");
  AWAIT(*door, "[2D");
  ExpectSameScreens(*door, local, "second editor screen");
  for (int color = 0; color < 3; ++color) {
    door->Send("\r");
    AWAIT(*door, "[2D");
  }
  door->Send("\r");
  AWAIT(*door, "[3D");
  door->Send("\r");
  AWAIT(*door, "Press Any Key to Return");
  // The saving notice went to the caller's row 24, and its wipe with it.
  {
    const std::string& bytes = door->Received();
    const size_t notice = bytes.find("Saving Config File");
    ASSERT_NE(notice, std::string::npos);
    VideoMemory bbs;
    BbsTerminal(bytes.substr(0, notice + 18), bbs);
    EXPECT_EQ(bbs.RowTextTrimmed(24), "Saving Config File");
  }
  ExpectSameScreens(*door, local, "config saved", 24);
  door->Send(" ");
  AWAIT(*door, "uit to Main");
  door->Send("Q");
  AWAIT(*door, "uit Back to BBS");
  door->Send("Q");
  AWAIT(*door, "Returning to: ");
  EXPECT_EQ(door->WaitExit(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, RenderEndToEnd,
                         ::testing::Values(LineCase{"Cp437", "cp437", false},
                                           LineCase{"Utf8", "utf8", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace graffito::testing
