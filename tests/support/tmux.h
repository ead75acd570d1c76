// A private tmux server for end-to-end tests of programs that draw on a
// terminal: sessions of a given size started in it, their screens read back
// with capture-pane and decoded so that an index is a column.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace graffito::testing {

// One screen row as characters (UTF-8 decoded), so an index is a column.
using Row = std::u32string;

Row DecodeUtf8(const std::string& s);
// The ASCII text at 1-based `column` of a row, `length` cells long (blanks
// beyond the captured end; other characters as '?').
std::string TextAt(const Row& row, size_t column, size_t length);
// The rows numbered, for failure messages.
std::string Dump(const std::vector<Row>& rows);

// A tmux server of our own on a socket in a temporary directory; killed
// when the object dies, whatever the test did.
class TmuxServer {
 public:
  explicit TmuxServer(std::filesystem::path socket) : socket_(std::move(socket)) {}
  ~TmuxServer() { Run({"kill-server"}); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // Runs one tmux command against this server; returns its exit status and
  // fills `out` with what it printed.
  int Run(const std::vector<std::string>& args, std::string* out = nullptr) const;
  // The visible screen of pane `target`, one decoded row per line.
  std::vector<Row> Screen(const std::string& target = "door") const;

 private:
  std::filesystem::path socket_;
};

}  // namespace graffito::testing
