// The caller's typing on any bytes: the keys do not depend on how the bytes
// are cut into reads, no Enter is ever more than one CR, and the door's text
// sent to a UTF-8 terminal comes back as the same keys when typed. The
// cursor report is found exactly where a plain reading of the bytes finds
// one (the first ESC [ row ; column R of at most 16 bytes with both numbers
// from 1 to 9999), is taken out whole, and nothing else changes.
#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "serial/caller_text.h"
#include "text/cp437.h"

namespace {

using graffito::CallerInput;

std::string Keys(const std::vector<std::string_view>& pieces) {
  CallerInput input;
  std::string keys;
  for (const std::string_view piece : pieces) input.Feed(piece, keys);
  input.Release(keys);
  FUZZ_CHECK(!input.Holding());
  return keys;
}

// A report's number as a terminal means it: nothing when it is 0 or has
// more than four digits past its leading zeros.
std::optional<int> Position(std::string digits) {
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  return std::stoi(digits);
}

// The report found by a plain reading of the bytes, taken out of them.
std::optional<int> PlainReport(std::string& bytes) {
  static const std::regex kReport("^\x1b\\[([0-9]+);([0-9]+)R");
  for (size_t at = bytes.find('\x1b'); at != std::string::npos; at = bytes.find('\x1b', at + 1)) {
    const std::string window = bytes.substr(at, 16);
    std::smatch m;
    if (!std::regex_search(window, m, kReport)) continue;
    const std::optional<int> row = Position(m[1].str());
    const std::optional<int> column = Position(m[2].str());
    if (!row || !column) continue;
    bytes.erase(at, static_cast<size_t>(m.length(0)));
    return column;
  }
  return std::nullopt;
}

void CheckReport(const std::string& bytes) {
  std::string taken = bytes;
  std::string plain = bytes;
  const std::optional<int> column = graffito::TakeCursorReport(taken);
  FUZZ_CHECK(column == PlainReport(plain));
  FUZZ_CHECK(taken == plain);
  if (column) FUZZ_CHECK(*column >= 1 && *column <= 9999);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  // A report of any size put among the bytes, after a part without ESC.
  const std::string before = in.ConsumeRandomLengthString(32);
  const std::string row =
      std::to_string(in.ConsumeIntegral<uint64_t>() >> in.ConsumeIntegralInRange(0, 63));
  const std::string column =
      std::to_string(in.ConsumeIntegral<uint64_t>() >> in.ConsumeIntegralInRange(0, 63));
  const std::string bytes = in.ConsumeRemainingBytesAsString().substr(0, 8192);

  const std::string keys = Keys({bytes});
  FUZZ_CHECK(Keys(graffito::fuzz::Chunks(bytes, seed, 7)) == keys);
  FUZZ_CHECK(keys.find('\n') == std::string::npos);
  FUZZ_CHECK(keys.size() <= bytes.size());

  // The door's text of printable bytes and CRs, sent as UTF-8 and typed
  // back, is the same keys (7Fh is left out: its glyph stands for no key).
  std::string text = bytes;
  std::erase_if(text, [](char c) {
    const auto b = static_cast<uint8_t>(c);
    return (b < 0x20 && b != '\r') || b == 0x7F;
  });
  std::string utf8;
  graffito::AppendAsUtf8(text, utf8);
  FUZZ_CHECK(Keys(graffito::fuzz::Chunks(utf8, seed, 5)) == text);

  CheckReport(bytes);
  std::string prefix = before;
  std::erase(prefix, '\x1b');
  CheckReport(prefix + "\x1b[" + row + ";" + column + "R" + bytes);
  return 0;
}
