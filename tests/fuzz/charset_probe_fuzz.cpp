// The line's character-set probe on a fake clock: the caller's bytes come
// in input-chosen pieces at input-chosen moments, as the line hands them
// over during the probe and after it. The decision is always made by the
// deadline; only an answer makes it UTF-8; what reaches the door as keys
// is the caller's bytes with at most the probe's answer and one late
// answer taken out; and bytes that all come at once within the wait give
// the same decision and keys however they are cut.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "serial/caller_text.h"
#include "serial/charset_probe.h"

namespace {

using graffito::CharsetProbe;

// What the line makes of the probe: the decision, the moment it was made,
// and the keys (the typing around the answer, then later input).
struct Outcome {
  bool utf8 = false;
  bool answered = false;  // decided before the deadline
  std::string keys;
};

// Feeds the pieces, each `gaps[i]` microseconds after the one before (the
// probe starts at 0), as the line does: to the probe while it waits, then
// past its look-out for a late answer into the keys.
template <typename Gap>
Outcome Run(const std::vector<std::string_view>& pieces, Gap gap) {
  CharsetProbe probe;
  probe.Start(0);
  Outcome out;
  int64_t now = 0;
  bool typed_taken = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    now += gap(i);
    if (!probe.Decided()) {
      probe.Tick(now);
      if (!probe.Decided()) {
        probe.Feed(pieces[i], now);
        out.answered = probe.Decided();
        continue;
      }
    }
    if (!typed_taken) {
      out.keys += probe.TakeTyped();
      typed_taken = true;
    }
    std::string data(pieces[i]);
    probe.TakeLateAnswer(data, now);
    out.keys += data;
  }
  probe.Tick(now + CharsetProbe::kWaitUs);
  FUZZ_CHECK(probe.Decided());
  if (!typed_taken) out.keys += probe.TakeTyped();
  out.utf8 = probe.Utf8();
  return out;
}

// How many cursor reports TakeCursorReport finds one after another.
int Reports(std::string bytes) {
  int n = 0;
  while (graffito::TakeCursorReport(bytes)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  std::vector<int64_t> gaps;
  for (int i = 0; i < 16; ++i) gaps.push_back(in.ConsumeIntegralInRange<int64_t>(0, 2'000'000));
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::vector<std::string_view> pieces = graffito::fuzz::Chunks(bytes, seed, 24);

  const Outcome timed = Run(pieces, [&](size_t i) { return gaps[i % gaps.size()]; });
  FUZZ_CHECK(!timed.utf8 || timed.answered);
  // Nothing but answers is taken out, at most two of them.
  FUZZ_CHECK(timed.keys.size() <= bytes.size());
  const int removed = Reports(bytes) - Reports(timed.keys);
  FUZZ_CHECK(removed >= 0 && removed <= 2);
  if (removed == 0) FUZZ_CHECK(timed.keys == bytes);

  // All at once within the wait, cut anyhow.
  const Outcome cut = Run(pieces, [](size_t) { return int64_t{0}; });
  const Outcome whole = Run({std::string_view(bytes)}, [](size_t) { return int64_t{0}; });
  FUZZ_CHECK(cut.utf8 == whole.utf8);
  FUZZ_CHECK(cut.answered == whole.answered);
  FUZZ_CHECK(cut.keys == whole.keys);
  FUZZ_CHECK(whole.answered == (Reports(bytes) > 0));
  return 0;
}
