// Code page 437 keys from what the caller types, and finding the
// terminal's cursor report among them.
#include "serial/caller_text.h"

#include <algorithm>
#include <cstdint>

#include "text/cp437.h"
#include "text/utf8.h"

namespace graffito {

void CallerInput::Key(char c, std::string& keys) {
  if (after_cr_ && (c == '\n' || c == '\0')) {
    after_cr_ = false;
    return;
  }
  after_cr_ = c == '\r';
  keys.push_back(c == '\n' ? '\r' : c);
}

void CallerInput::Feed(std::string_view bytes, std::string& keys) {
  for (const char c : bytes) {
    held_.push_back(c);
    // Each byte either completes, extends or breaks the held sequence; a
    // broken one passes as code page 437 bytes and the byte that broke it
    // is read anew, as the start of what follows.
    while (!held_.empty()) {
      const Utf8Sequence seq = ReadUtf8(held_);
      if (seq.kind == Utf8Sequence::Kind::kIncomplete) {
        if (held_.size() == 1 && ++sequences_held_ == 0) sequences_held_ = 1;
        break;
      }
      const auto byte = seq.kind == Utf8Sequence::Kind::kCharacter && seq.length > 1
                            ? TypedCp437(seq.cp)
                            : std::nullopt;
      if (byte) {
        Key(static_cast<char>(*byte), keys);
      } else if (seq.kind == Utf8Sequence::Kind::kInvalid || seq.length == 1 || !utf8_line_) {
        for (size_t i = 0; i < seq.length; ++i) Key(held_[i], keys);
      }
      held_.erase(0, seq.length);
    }
  }
}

void CallerInput::Release(std::string& keys) {
  const std::string held = std::move(held_);
  held_.clear();
  for (const char c : held) Key(c, keys);
}

void CallerInput::Reset() { held_.clear(); }

namespace {

// The largest row or column a report may name: no terminal's screen is
// larger. A number past it is held at one more, however many digits follow.
constexpr int kMaxReportedPosition = 9999;

}  // namespace

std::optional<int> TakeCursorReport(std::string& bytes) {
  for (size_t start = bytes.find('\x1b'); start != std::string::npos;
       start = bytes.find('\x1b', start + 1)) {
    size_t i = start + 1;
    if (i >= bytes.size() || bytes[i] != '[') continue;
    ++i;
    int numbers[2] = {0, 0};
    int which = 0;
    bool digits = false;
    bool ok = false;
    for (; i < bytes.size() && i - start < 16; ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '9') {
        numbers[which] = std::min(numbers[which] * 10 + (c - '0'), kMaxReportedPosition + 1);
        digits = true;
      } else if (c == ';' && which == 0 && digits) {
        which = 1;
        digits = false;
      } else {
        ok = c == 'R' && which == 1 && digits;
        break;
      }
    }
    // A position off any screen is no terminal's answer.
    const auto on_screen = [](int n) { return n >= 1 && n <= kMaxReportedPosition; };
    if (!ok || !on_screen(numbers[0]) || !on_screen(numbers[1])) continue;
    bytes.erase(start, i + 1 - start);
    return numbers[1];
  }
  return std::nullopt;
}

}  // namespace graffito
