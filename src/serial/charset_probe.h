// The character-set probe's decision, apart from the line and the clock: a
// two-byte UTF-8 character printed at the start of the row and the
// terminal asked where its cursor went. One column on (column 2) means a
// UTF-8 terminal, two a terminal that shows the bytes as code page 437; no
// answer in time means code page 437. The line sends the question, feeds
// the caller's bytes in as they come and tells the time; the probe decides,
// keeps what the caller typed around the answer, and afterwards takes a
// late answer out of the caller's input for a while.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace graffito {

class CharsetProbe {
 public:
  // How long the answer is waited for, and how long after a probe without
  // one a late answer is still taken out of the caller's input.
  static constexpr int64_t kWaitUs = 500'000;
  static constexpr int64_t kLateWaitUs = 5'000'000;
  // The question as text (the line encodes it for the wire), and what
  // blanks it out and puts the cursor back afterwards.
  static constexpr std::string_view kQuestion = "\r\xC3\xA9\x1b[6n";
  static constexpr std::string_view kBlank = "\r  \r";

  // The question went out at `now_us`.
  void Start(int64_t now_us);
  // The caller's bytes (telnet already taken out) that came at `now_us`.
  void Feed(std::string_view bytes, int64_t now_us);
  // The clock reads `now_us`: at the deadline with no answer, code page 437.
  void Tick(int64_t now_us);

  bool Decided() const { return decided_; }
  // The terminal shows UTF-8 (only once decided).
  bool Utf8() const { return utf8_; }
  // Until when the answer is waited for (while not decided).
  int64_t Deadline() const { return deadline_us_; }
  // What the caller typed during the probe, the answer taken out.
  std::string TakeTyped();

  // After the decision: takes the first late answer out of the caller's
  // input `data` that came at `now_us`, within kLateWaitUs of a probe that
  // got none.
  void TakeLateAnswer(std::string& data, int64_t now_us);
  // Until when a late answer is looked for; 0 when it is not.
  int64_t LateUntil() const { return late_until_us_; }

 private:
  bool decided_ = false;
  bool utf8_ = false;
  int64_t deadline_us_ = 0;
  int64_t late_until_us_ = 0;
  std::string typed_;
};

}  // namespace graffito
