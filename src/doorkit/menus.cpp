// Framed boxes with an optional shadow, and the centred lightbar menu whose
// markers move with the cursor keys, the keypad digits or an entry's first
// letter. Both draw through the ordinary output path, so the caller and the
// local screen see the same picture.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "doorkit/door_internal.h"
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
  if (output_.emulation() == Emulation::kAscii) return;
  print_.GotoXY(top, left);
  const Color old_fg = output_.Foreground();
  const Color old_bg = output_.Background();
  const FrameSet& f = FrameFor(style);
  const int inner = right - left - 1;

  print_.PrintLine(f[0] + Run(inner, f[1]) + f[2]);
  // Each middle row starts in column 1 after the previous line end and
  // moves right to the box (an ANSI code in AVATAR emulation too).
  const std::string indent = left > 1 ? "\x1b[" + std::to_string(left - 1) + "C" : std::string();
  for (int row = top + 1; row < bottom; ++row) {
    print_.PrintLine(indent + f[5] + Run(inner, ' ') + f[5]);
  }
  print_.GotoXY(bottom, left);
  print_.PrintLine(f[4] + Run(inner, f[1]) + f[3]);

  if (shadow) {
    print_.SetColor(Color::kDarkGray, Color::kBlack);
    for (int row = top + 1; row <= bottom; ++row) {
      print_.GotoXY(row, right + 1);
      print_.Print(Run(2, kFullBlock));
    }
    print_.GotoXY(bottom + 1, left + 2);
    print_.PrintLine(Run(right - left + 1, kFullBlock));
    print_.Print("\x1b[0m");
  }
  print_.SetColor(old_fg, old_bg);
}

int DoorMenus::LightbarMenu(std::string_view title, const std::vector<std::string>& entries,
                            const LightbarLayout& layout) {
  const Color text_color = layout.text;
  const Color hotkey_color = layout.hotkey;
  const Color background = layout.background;
  const int top = layout.top;
  const int count = std::clamp(layout.count, 0, static_cast<int>(entries.size()));
  const Color old_fg = output_.Foreground();
  const Color old_bg = output_.Background();
  auto entry = [&entries](int i) -> const std::string& {
    return entries[static_cast<size_t>(i - 1)];
  };

  int width = 0;
  for (int i = 1; i <= count; ++i) width = std::max(width, static_cast<int>(entry(i).size()));
  const int left = (80 - width) / 2;  // the entries' first column minus one
  const int right = left + width;

  print_.SetColor(text_color, background);
  DrawBox(left - 3, top, right + 4, top + count + 3, layout.style, layout.shadow);
  print_.GotoXY(top, left - 1);
  print_.Print(title);
  print_.GotoXY(top + 1, left - 2);
  print_.Print(Run(width + 6, ' '));
  for (int i = 1; i <= count; ++i) {
    const std::string& e = entry(i);
    print_.GotoXY(top + i + 1, left - 2);
    print_.Print(Run(3, ' '));
    print_.SetColor(hotkey_color, background);
    print_.Print(e.substr(0, 1));
    print_.SetColor(text_color, background);
    print_.Print(e.substr(std::min<size_t>(1, e.size())) +
                 Run(width - static_cast<int>(e.size()) + 3, ' '));
  }
  print_.GotoXY(top + count + 2, left - 2);
  print_.Print(Run(width + 6, ' '));

  int selected = 1;
  int shown = 0;
  // Moves the pair of markers from the shown entry to the selected one
  // (the first time, the blanks go to the empty row under the title).
  auto draw_markers = [&] {
    if (shown == selected) return;
    print_.GotoXY(top + shown + 1, left - 1);
    print_.Print(" ");
    print_.GotoXY(top + shown + 1, right + 2);
    print_.Print(" ");
    print_.GotoXY(top + selected + 1, left - 1);
    print_.Print(">");
    print_.GotoXY(top + selected + 1, right + 2);
    print_.Print("<\x1b[D");
    shown = selected;
  };
  draw_markers();

  const std::string enter(1, '\r');
  for (;;) {
    input_.IdleUntilKey();
    std::string key = UpperAscii(input_.GetNavKey());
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
  print_.SetColor(old_fg, old_bg);
  return selected;
}

}  // namespace graffito
