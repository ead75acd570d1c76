// Framed boxes with an optional shadow, and the centred lightbar menu whose
// markers move with the cursor keys, the keypad digits or an entry's first
// letter. Both draw through the ordinary output path, so the caller and the
// local screen see the same picture.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "doorkit/screens.h"
#include "text/text.h"

namespace graffito {

namespace {

// Frame characters (code page 437) in the order top-left, horizontal,
// top-right, bottom-right, bottom-left, vertical.
using FrameSet = std::array<char, 6>;

constexpr FrameSet kSingleFrame = {'\xDA', '\xC4', '\xBF', '\xD9', '\xC0', '\xB3'};
constexpr FrameSet kDoubleTopFrame = {'\xD5', '\xCD', '\xB8', '\xBE', '\xD4', '\xB3'};
constexpr FrameSet kDoubleSideFrame = {'\xD6', '\xC4', '\xB7', '\xBD', '\xD3', '\xBA'};
constexpr FrameSet kDoubleFrame = {'\xC9', '\xCD', '\xBB', '\xBC', '\xC8', '\xBA'};

constexpr char kFullBlock = '\xDB';

const FrameSet& FrameFor(int style) {
  switch (style) {
    case 2:
      return kDoubleTopFrame;
    case 3:
      return kDoubleSideFrame;
    case 4:
      return kDoubleFrame;
    default:
      return kSingleFrame;
  }
}

// n copies of c; a negative n (a box drawn with its sides swapped) gives "".
std::string Run(int n, char c) { return std::string(static_cast<size_t>(std::max(n, 0)), c); }

}  // namespace

void DoorMenus::DrawBox(int left, int top, int right, int bottom, int style, bool shadow) {
  Door& d = door_;
  if (d.CallerEmulation() == Emulation::kAscii) return;
  d.GotoXY(top, left);
  const int old_fg = d.Screen().Attribute() % 16;
  const int old_bg = d.Screen().Attribute() / 16;
  const FrameSet& f = FrameFor(style);
  const int inner = right - left - 1;

  d.DoorPrintLine(f[0] + Run(inner, f[1]) + f[2]);
  // Each middle row starts in column 1 after the previous line end and
  // moves right to the box (an ANSI code in AVATAR emulation too).
  const std::string indent = left > 1 ? "\x1b[" + d.NumberText(left - 1) + "C" : std::string();
  for (int row = top + 1; row < bottom; ++row) {
    d.DoorPrintLine(indent + f[5] + Run(inner, ' ') + f[5]);
  }
  d.GotoXY(bottom, left);
  d.DoorPrintLine(f[4] + Run(inner, f[1]) + f[3]);

  if (shadow) {
    d.SetColor(8, 0);
    for (int row = top + 1; row <= bottom; ++row) {
      d.GotoXY(row, right + 1);
      d.DoorPrint(Run(2, kFullBlock));
    }
    d.GotoXY(bottom + 1, left + 2);
    d.DoorPrintLine(Run(right - left + 1, kFullBlock));
    d.DoorPrint("\x1b[0m");
  }
  d.SetColor(old_fg, old_bg);
}

int DoorMenus::LightbarMenu(std::string_view title, const std::vector<std::string>& entries,
                            int count, int text_color, int hotkey_color, int background, int top,
                            int style, bool shadow) {
  Door& d = door_;
  count = std::clamp(count, 0, static_cast<int>(entries.size()));
  const int old_fg = d.Screen().Attribute() % 16;
  const int old_bg = d.Screen().Attribute() / 16;
  auto entry = [&entries](int i) -> const std::string& {
    return entries[static_cast<size_t>(i - 1)];
  };

  int width = 0;
  for (int i = 1; i <= count; ++i) width = std::max(width, static_cast<int>(entry(i).size()));
  const int left = (80 - width) / 2;  // the entries' first column minus one
  const int right = left + width;

  d.SetColor(text_color, background);
  d.DrawBox(left - 3, top, right + 4, top + count + 3, style, shadow);
  d.GotoXY(top, left - 1);
  d.DoorPrint(title);
  d.GotoXY(top + 1, left - 2);
  d.DoorPrint(Run(width + 6, ' '));
  for (int i = 1; i <= count; ++i) {
    const std::string& e = entry(i);
    d.GotoXY(top + i + 1, left - 2);
    d.DoorPrint(Run(3, ' '));
    d.SetColor(hotkey_color, background);
    d.DoorPrint(e.substr(0, 1));
    d.SetColor(text_color, background);
    d.DoorPrint(e.substr(std::min<size_t>(1, e.size())) +
                Run(width - static_cast<int>(e.size()) + 3, ' '));
  }
  d.GotoXY(top + count + 2, left - 2);
  d.DoorPrint(Run(width + 6, ' '));

  int selected = 1;
  int shown = 0;
  // Moves the pair of markers from the shown entry to the selected one
  // (the first time, the blanks go to the empty row under the title).
  auto draw_markers = [&] {
    if (shown == selected) return;
    d.GotoXY(top + shown + 1, left - 1);
    d.DoorPrint(" ");
    d.GotoXY(top + shown + 1, right + 2);
    d.DoorPrint(" ");
    d.GotoXY(top + selected + 1, left - 1);
    d.DoorPrint(">");
    d.GotoXY(top + selected + 1, right + 2);
    d.DoorPrint("<\x1b[D");
    shown = selected;
  };
  draw_markers();

  const std::string enter(1, '\r');
  for (;;) {
    d.IdleUntilKey();
    std::string key = UpperAscii(d.GetNavKey());
    if (key == KeyUp || key == "8") {
      --selected;
    } else if (key == KeyDown || key == "2") {
      ++selected;
    } else if (key == KeyHome || key == "7") {
      selected = 1;
    } else if (key == KeyEnd || key == "1") {
      selected = count;
    }
    if (selected < 1) selected = count;
    if (selected > count) selected = 1;
    draw_markers();
    if (key.size() == 1) {
      for (int i = 1; i <= count; ++i) {
        if (!entry(i).empty() && entry(i)[0] == key[0]) {
          selected = i;
          key = enter;
          break;
        }
      }
    }
    if (key == enter) break;
  }
  d.SetColor(old_fg, old_bg);
  return selected;
}

// The facade's menu operations.

void Door::DrawBox(int left, int top, int right, int bottom, int style, bool shadow) {
  menus_->DrawBox(left, top, right, bottom, style, shadow);
}

int Door::LightbarMenu(std::string_view title, const std::vector<std::string>& entries, int count,
                       int text_color, int hotkey_color, int background, int top, int style,
                       bool shadow) {
  return menus_->LightbarMenu(title, entries, count, text_color, hotkey_color, background, top,
                              style, shadow);
}

}  // namespace graffito
