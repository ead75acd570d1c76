// The word filter's automaton against the word-by-word rule it replaced:
// for any list and message, the same starred text and the same verdict,
// whatever the order of the list, and one progress call per character.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "text/text.h"
#include "wall/post.h"
#include "wall/word_filter.h"

namespace {

using graffito::UpperAscii;
using graffito::wall::FilterResult;

// The rule as the post applied it before the automaton: for each length of
// substring, each place in the message, each entry of that length,
// compared with the message as written.
FilterResult WordByWord(std::string_view message, const std::vector<std::string>& entries) {
  const std::string upper = UpperAscii(message);
  const size_t length = upper.size();
  std::map<size_t, std::vector<std::string>> by_length;
  for (const std::string& e : entries) {
    if (!e.empty() && e.size() <= length) by_length[e.size()].push_back(UpperAscii(e));
  }
  FilterResult result{std::string(message), false};
  for (size_t s = 1; s <= length; ++s) {
    if (auto it = by_length.find(s); it != by_length.end()) {
      for (size_t p = 0; p + s <= length; ++p) {
        for (const std::string& e : it->second) {
          if (upper.compare(p, s, e) == 0) {
            result.text[p] = '*';
            result.matched = true;
          }
        }
      }
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // A small alphabet now and then, so that entries overlap, nest and
  // share prefixes and suffixes as real word lists do.
  const bool narrow = in.ConsumeBool();
  const auto text = [&](size_t most) {
    std::string s = in.ConsumeRandomLengthString(most);
    if (narrow) {
      for (char& c : s) c = "abAB* "[static_cast<uint8_t>(c) % 6];
    }
    return s;
  };
  std::vector<std::string> entries(in.ConsumeIntegralInRange<size_t>(0, 64));
  for (std::string& e : entries) e = text(12);
  const std::string message = text(200);

  const FilterResult expected = WordByWord(message, entries);
  size_t calls = 0;
  const FilterResult got = graffito::wall::FilterWords(message, entries, [&] { ++calls; });
  FUZZ_CHECK(got.text == expected.text);
  FUZZ_CHECK(got.matched == expected.matched);
  FUZZ_CHECK(calls == message.size());

  // One filter for many messages, the list in another order: the same.
  std::vector<std::string> reversed(entries.rbegin(), entries.rend());
  std::rotate(reversed.begin(), reversed.begin() + static_cast<std::ptrdiff_t>(reversed.size() / 3),
              reversed.end());
  const graffito::wall::WordFilter filter(reversed);
  for (size_t cut = 0; cut <= message.size(); cut += 1 + message.size() / 4) {
    const std::string part = message.substr(cut);
    const FilterResult a = filter.Apply(part), b = WordByWord(part, entries);
    FUZZ_CHECK(a.text == b.text && a.matched == b.matched);
  }
  return 0;
}
