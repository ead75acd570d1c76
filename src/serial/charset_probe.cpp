// The character-set probe's decision from the caller's bytes and the clock.
#include "serial/charset_probe.h"

#include <optional>
#include <utility>

#include "serial/caller_text.h"

namespace graffito {

void CharsetProbe::Start(int64_t now_us) {
  *this = CharsetProbe{};
  deadline_us_ = now_us + kWaitUs;
}

void CharsetProbe::Feed(std::string_view bytes, int64_t now_us) {
  if (decided_) return;
  typed_.append(bytes);
  // The answer may come in pieces: the report is looked for in all that
  // came so far.
  if (const std::optional<int> column = TakeCursorReport(typed_)) {
    decided_ = true;
    utf8_ = *column == 2;
    return;
  }
  Tick(now_us);
}

void CharsetProbe::Tick(int64_t now_us) {
  if (decided_ || now_us < deadline_us_) return;
  decided_ = true;
  utf8_ = false;
  // An answer that comes too late must not turn into keys.
  late_until_us_ = now_us + kLateWaitUs;
}

std::string CharsetProbe::TakeTyped() { return std::exchange(typed_, std::string()); }

void CharsetProbe::TakeLateAnswer(std::string& data, int64_t now_us) {
  if (late_until_us_ == 0) return;
  if (now_us >= late_until_us_ || TakeCursorReport(data)) late_until_us_ = 0;
}

}  // namespace graffito
