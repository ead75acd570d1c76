// The tests' private tmux server and screen decoding.
#include "support/tmux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace graffito::testing {

Row DecodeUtf8(const std::string& s) {
  Row out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

std::string TextAt(const Row& row, size_t column, size_t length) {
  std::string out;
  for (size_t i = column - 1; i < column - 1 + length; ++i)
    out += i < row.size() ? (row[i] < 128 ? static_cast<char>(row[i]) : '?') : ' ';
  return out;
}

std::string Dump(const std::vector<Row>& rows) {
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r)
    out += std::to_string(r + 1) + "|" + TextAt(rows[r], 1, 80) + "\n";
  return out;
}

int TmuxServer::Run(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> argv_s = {"tmux", "-u", "-f", "/dev/null", "-S", socket_.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(pipe_fds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<Row> TmuxServer::Screen(const std::string& target) const {
  std::string text;
  Run({"capture-pane", "-p", "-t", target}, &text);
  std::vector<Row> rows;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    rows.push_back(DecodeUtf8(text.substr(start, nl - start)));
  return rows;
}

}  // namespace graffito::testing
