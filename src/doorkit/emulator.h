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
  // The colour values Params[0..ParamCount) applied in order.
  void ApplyAttributes();
  // Writes a character at the cursor and advances with the immediate wrap.
  void PutGlyph(uint8_t c);
  void WrapToNextRow();
  // The normal state outside insert mode, in one loop: runs of printable
  // bytes, CR, LF, and whole ANSI colour and cursor sequences. Stops at the
  // first byte it leaves to the byte handlers (then EscState is 0), or inside
  // a sequence it leaves to ParameterRun (EscState 2); returns where.
  const uint8_t* NormalRun(const uint8_t* p, const uint8_t* end);
  // Reads ANSI parameter bytes in a run, from the given Number, HaveDigits
  // and ParamCount; returns where it stopped.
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
