// The console's key decoder on any terminal bytes: the keys do not depend
// on how the bytes are cut into reads, and once the rest of a sequence is
// given up nothing is left waiting.
#include <string>
#include <string_view>
#include <vector>

#include "console/console_keys.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using graffito::ConsoleKey;
  FuzzedDataProvider in(data, size);
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const std::vector<ConsoleKey> whole = graffito::DecodeKeys(bytes);
  FUZZ_CHECK(whole.size() <= bytes.size());

  graffito::KeyDecoder d;
  std::vector<ConsoleKey> cut;
  for (const std::string_view piece : graffito::fuzz::Chunks(bytes, seed, 40)) {
    d.Feed(piece);
    while (!d.Empty()) cut.push_back(d.Pop());
  }
  d.Expire();
  FUZZ_CHECK(!d.Partial());
  while (!d.Empty()) cut.push_back(d.Pop());
  FUZZ_CHECK(cut == whole);
  return 0;
}
