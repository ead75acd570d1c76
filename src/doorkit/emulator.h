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
  int16_t column = 1, row = 1;
  int16_t left_column = 1, top_row = 1, right_column = 80, bottom_row = 23;
  int16_t saved_column = 1, saved_row = 1;
  int16_t attribute = 7;
  int16_t cell_offset = 0;
  int16_t esc_state = 0;    // 0 normal, 1 after ESC, 2 inside a sequence
  int16_t music_state = 0;  // 0 none, 1 after ESC [ M, 2 collecting music
  std::string music_text;
  int16_t avatar_count = 0;  // 0 none, -1 waiting for command, n > 0 args to collect
  int16_t avatar_command = 0;
  std::string avatar_args;
  std::string repeat_pattern;
  int16_t insert_mode = 0;
  std::array<int16_t, 11> params{};
  int16_t param_count = 0;
  int16_t number = 0;
  int16_t have_digits = 0;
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
  uint8_t Attribute() const { return static_cast<uint8_t>(s_.attribute); }
  int16_t Row() const { return s_.row; }
  int16_t Column() const { return s_.column; }
  VideoMemory& Video() { return video_; }

 private:
  // One handler per state of EmulateChar.
  void Ordinary(uint8_t c);
  void AfterEscape(uint8_t c);
  // ESC [ read: a sequence's parameters start afresh.
  void StartSequence();
  void MusicByte(uint8_t c);
  void AnsiByte(uint8_t c);
  void AvatarCommandByte(uint8_t c);
  void AvatarArgumentByte(uint8_t c);
  void RunAvatarArguments();

  // Stores the parameter being read and gives the first one (0 read as 1).
  int FinishParameter();
  void SetAttributes();
  // The colour values Params[0..param_count) applied in order.
  void ApplyAttributes();
  // Writes a character at the cursor and advances with the immediate wrap.
  void PutGlyph(uint8_t c);
  void WrapToNextRow();
  // The normal state outside insert mode, in one loop: runs of printable
  // bytes, CR, LF, and whole ANSI colour and cursor sequences. Stops at the
  // first byte it leaves to the byte handlers (then esc_state is 0), or inside
  // a sequence it leaves to ParameterRun (esc_state 2); returns where.
  const uint8_t* NormalRun(const uint8_t* p, const uint8_t* end);
  // Reads ANSI parameter bytes in a run, from the given number, have_digits
  // and param_count; returns where it stopped.
  const uint8_t* ParameterRun(const uint8_t* p, const uint8_t* end, int number, int have_digits,
                              int count);
  // Moves the cursor, clamped into the window; every jump goes through here.
  void MoveCursor(int column, int row);
  void BlankToRightEdge();
  void InsertCell();
  void DeleteCell();
  // The rectangle from the cursor to lines rows down and cols columns right.
  void AreaCorner(int lines, int cols, int16_t& right, int16_t& bottom) const;
  void ClearArea(uint8_t attribute, int lines, int cols);
  void FillArea(uint8_t attribute, uint8_t ch, int lines, int cols);
  // Shows a ^V that a pattern pass left waiting for its command.
  void ShowPendingAvatarLead();

  VideoMemory& video_;
  EmulatorState s_;
  int16_t window_bottom_ = 23;
  bool mono_ = false;
  bool avatar_enabled_ = true;
  bool playing_pattern_ = false;
};

// A ^V^Y pattern with every embedded ^V^Y replaced by its copies. Bytes from
// `literal_from` on belong to an embedded ^V^Y cut off by the pattern's end
// and are shown as plain characters.
struct ExpandedPattern {
  std::string bytes;
  size_t literal_from = 0;
};
// Upper bound on the bytes one ^V^Y may copy while expanding its pattern,
// and on the bytes one playback feeds: what 255 repeats of 255 bytes make.
inline constexpr size_t kMaxPatternOutput = 255 * 255;
ExpandedPattern ExpandPattern(std::string_view pattern);

}  // namespace graffito
