// `graffito --watch`: the sysop's end of the watch protocol. Lists the
// nodes running in a data directory, or attaches to one and shows its
// local screen on this terminal with the console's own drawing, its keys
// going to the node's local keyboard.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "system/status.h"
#include "watch/watch_protocol.h"

namespace graffito::watch {

// The detach key: Ctrl-].
inline constexpr uint8_t kDetachChar = 0x1D;

// One node as the list found it.
struct NodeEntry {
  std::string name;  // the socket's name
  Status answer;     // ok: it answered with its info; else why not (refused, another version, none)
  Info info;         // when it answered
};

// Asks every socket in `data_dir`/.graffito-nodes for its node's info,
// removing the sockets of doors that died, into `nodes` in node order. A
// folder that exists but cannot be read (another user's) fails, saying why,
// with no nodes; no folder at all is no nodes.
Status FindNodes(const std::filesystem::path& data_dir, std::vector<NodeEntry>& nodes);
// The node list as printed: a heading and one line per node.
std::string FormatNodes(const std::vector<NodeEntry>& nodes);

// Prints the node list of `data_dir` on `out` (a note when there are none
// there). Returns the exit code.
int ListNodes(const std::filesystem::path& data_dir, std::ostream& out, std::ostream& err);

// Attaches to `node` in `data_dir` on the terminal of `in_fd`/`out_fd`
// until the call ends, the sysop detaches (Ctrl-]) or the door goes away,
// then says which on `out`. `read_only` sends no keys. Returns the exit code.
int AttachNode(const std::filesystem::path& data_dir, const std::string& node, bool read_only,
               int in_fd, int out_fd, std::ostream& out, std::ostream& err);

}  // namespace graffito::watch
