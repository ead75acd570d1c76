// The word filter over REPLACE.DAT's entries: every place an entry occurs
// in a message, letter case aside, gets its first character starred. The
// entries are matched all at once (an Aho-Corasick automaton built once per
// list), so a message costs one pass whatever the list holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace graffito::wall {

struct FilterResult {
  std::string text;      // the message with the first character of every match starred
  bool matched = false;  // at least one entry matched
};

class WordFilter {
 public:
  // The filter of these entries; empty entries never match. Every entry is
  // matched against the message as it was written, never against the stars
  // another entry put in, so the order of the entries is of no account.
  explicit WordFilter(const std::vector<std::string>& entries);
  // Stars the first character of every place where an entry occurs.
  FilterResult Apply(std::string_view message) const;

 private:
  // A trie node; its children are a list through `sibling`, those of the
  // root also in root_ by byte.
  struct Node {
    uint32_t child = 0;    // the first child (0: none)
    uint32_t sibling = 0;  // the next child of the same parent (0: none)
    uint32_t fail = 0;     // the node of the longest proper suffix in the trie
    uint32_t output = 0;   // the nearest node down the fail links ending an entry (0: none)
    uint32_t length = 0;   // the length of the entry ending here (0: none)
    uint8_t byte = 0;      // the upper-cased byte leading here
  };
  uint32_t Child(uint32_t node, uint8_t byte) const;
  // One step of the automaton from `node` on `byte`.
  uint32_t Step(uint32_t node, uint8_t byte) const;

  std::vector<Node> nodes_;           // nodes_[0] is the root
  std::array<uint32_t, 256> root_{};  // the root's children by byte
};

}  // namespace graffito::wall
