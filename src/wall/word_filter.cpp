// The word filter's automaton: a trie of the upper-cased entries with fail
// and output links, walked once over the upper-cased message.
#include "wall/word_filter.h"

#include "text/text.h"

namespace graffito::wall {

namespace {

uint8_t Upper(char c) { return static_cast<uint8_t>(UpperAscii(c)); }

}  // namespace

uint32_t WordFilter::Child(uint32_t node, uint8_t byte) const {
  if (node == 0) return root_[byte];
  for (uint32_t c = nodes_[node].child; c != 0; c = nodes_[c].sibling) {
    if (nodes_[c].byte == byte) return c;
  }
  return 0;
}

uint32_t WordFilter::Step(uint32_t node, uint8_t byte) const {
  for (;;) {
    if (const uint32_t child = Child(node, byte); child != 0) return child;
    if (node == 0) return 0;
    node = nodes_[node].fail;
  }
}

WordFilter::WordFilter(const std::vector<std::string>& entries) {
  size_t bytes = 1;
  for (const std::string& e : entries) bytes += e.size();
  nodes_.reserve(bytes);
  nodes_.emplace_back();
  for (const std::string& e : entries) {
    if (e.empty()) continue;
    uint32_t node = 0;
    for (const char c : e) {
      const uint8_t b = Upper(c);
      uint32_t child = Child(node, b);
      if (child == 0) {
        child = static_cast<uint32_t>(nodes_.size());
        Node n;
        n.byte = b;
        n.sibling = nodes_[node].child;
        nodes_.push_back(n);
        nodes_[node].child = child;
        if (node == 0) root_[b] = child;
      }
      node = child;
    }
    nodes_[node].length = static_cast<uint32_t>(e.size());
  }
  // Breadth first, so that every node's fail link leads to a shallower
  // node, linked already. The root's children fail to the root.
  std::vector<uint32_t> queue;
  queue.reserve(nodes_.size());
  for (uint32_t c = nodes_[0].child; c != 0; c = nodes_[c].sibling) queue.push_back(c);
  for (size_t i = 0; i < queue.size(); ++i) {
    const uint32_t node = queue[i];
    for (uint32_t c = nodes_[node].child; c != 0; c = nodes_[c].sibling) {
      const uint32_t fail = Step(nodes_[node].fail, nodes_[c].byte);
      nodes_[c].fail = fail;
      nodes_[c].output = nodes_[fail].length != 0 ? fail : nodes_[fail].output;
      queue.push_back(c);
    }
  }
}

FilterResult WordFilter::Apply(std::string_view message) const {
  FilterResult result{std::string(message), false};
  uint32_t node = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    node = Step(node, Upper(message[i]));
    // Every entry ending here: this node's, and those down its output links.
    for (uint32_t n = nodes_[node].length != 0 ? node : nodes_[node].output; n != 0;
         n = nodes_[n].output) {
      result.text[i + 1 - nodes_[n].length] = '*';
      result.matched = true;
    }
  }
  return result;
}

}  // namespace graffito::wall
