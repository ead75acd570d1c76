// What the caller types, turned into the door's code page 437 keys: typed
// UTF-8 characters become their code page 437 bytes and every way of
// pressing Enter becomes one CR; and the terminal's cursor report found
// among the typed bytes. (The door's text goes out as UTF-8 through
// text/cp437.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace graffito {

// Turns the caller's bytes (after any telnet layer) into the door's keys.
// A valid UTF-8 sequence for a character of code page 437's upper half
// becomes its byte. Any other valid sequence is dropped on a UTF-8 line
// (the terminal sent a character the door cannot show); on a code page
// 437 line it is the code page 437 bytes it is (a frame pasted from such a
// terminal: CD BB is a double line and corner). Bytes that form no
// sequence pass as they are. CR, LF, CR LF and CR NUL are each one CR.
class CallerInput {
 public:
  // Whether the line's terminal shows UTF-8 (false until set: code page
  // 437). Applies to the sequences completed from now on.
  void SetUtf8Line(bool utf8) { utf8_line_ = utf8; }
  // Appends the keys `bytes` make to `keys`. A UTF-8 sequence still short
  // of its last bytes is held back for the next call.
  void Feed(std::string_view bytes, std::string& keys);
  // True while the start of a UTF-8 sequence is held back.
  bool Holding() const { return !held_.empty(); }
  // 0 while nothing is held back; otherwise a number that differs from
  // the one of the sequence held before, so a waiter can tell a new one.
  uint32_t HeldSequence() const { return held_.empty() ? 0 : sequences_held_; }
  // Appends the held-back bytes as they are (the rest never came).
  void Release(std::string& keys);
  // Forgets held-back bytes (the input was purged). A CR already taken
  // still swallows the LF or NUL that follows it.
  void Reset();

 private:
  void Key(char c, std::string& keys);

  std::string held_;             // the start of a UTF-8 sequence so far
  uint32_t sequences_held_ = 0;  // how many were held so far (never 0 once one was)
  bool after_cr_ = false;
  bool utf8_line_ = false;
};

// The column of the first cursor position report (ESC [ row ; column R,
// both from 1 to 9999) in `bytes`, which loses the report; nothing, and
// `bytes` unchanged, when there is none.
std::optional<int> TakeCursorReport(std::string& bytes);

}  // namespace graffito
