// The local screen emulator: interprets every byte the door sends to the
// caller (plain controls, ANSI, ANSI music, AVATAR/0+) the way the caller's
// terminal would, and writes the result into the text page. A pure object
// over a VideoMemory: no terminal, no descriptors, no clock. Its cursor and
// attribute are also the door kit's model of the caller's terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "machine/video.h"

namespace graffito {

struct EmulatorState {
  int16_t Column = 1, Row = 1;
  int16_t LeftCol = 1, TopRow = 1, RightCol = 80, BottomRow = 23;
  int16_t SavedColumn = 1, SavedRow = 1;
  int16_t Attribute = 7;
  int16_t CellOffset = 0;
  int16_t EscState = 0;    // 0 normal, 1 after ESC, 2 inside a sequence
  int16_t MusicState = 0;  // 0 none, 1 after ESC [ M, 2 collecting music
  std::string MusicText;
  int16_t AvatarCount = 0;  // 0 none, -1 waiting for command, n > 0 args to collect
  int16_t AvatarCommand = 0;
  std::string AvatarArgs;
  std::string RepeatPattern;
  int16_t InsertMode = 0;
  std::array<int16_t, 11> Params{};
  int16_t ParamCount = 0;
  int16_t Number = 0;
  int16_t HaveDigits = 0;
};

class Emulator {
 public:
  explicit Emulator(VideoMemory& video);

  // Settings the door kit copies in at door opening.
  void SetWindowBottom(int16_t window_bottom) { window_bottom_ = window_bottom; }
  void SetMonoScreen(bool mono) { mono_ = mono; }
  void SetAvatarEnabled(bool enabled) { avatar_enabled_ = enabled; }

  void ResetEmulator();
  void EmulateChar(uint8_t c);
  // Every byte of a text through EmulateChar, then PlaceHardwareCursor.
  void Feed(std::string_view text);
  void SetWindow(int16_t left, int16_t top, int16_t right, int16_t bottom);
  void ClearWindow();
  void ScrollWindowUp();
  void ScrollArea(int direction, int16_t top, int16_t left, int16_t bottom, int16_t right,
                  int16_t lines, uint8_t attribute);
  void UpdateCellOffset();
  void ClampToWindow(int16_t& column, int16_t& row) const;
  void PlaceHardwareCursor();
  void PlayPattern(const std::string& pattern, int times);

  const EmulatorState& State() const { return s_; }
  // Current attribute, and the cursor, as ColorCode and GotoXY read them.
  uint8_t Attribute() const { return static_cast<uint8_t>(s_.Attribute); }
  int16_t Row() const { return s_.Row; }
  int16_t Column() const { return s_.Column; }
  VideoMemory& Video() { return video_; }

 private:
  VideoMemory& video_;
  EmulatorState s_;
  int16_t window_bottom_ = 23;
  bool mono_ = false;
  bool avatar_enabled_ = true;
};

}  // namespace graffito
