// The two-system FTN network of the end-to-end tests: programs run to their
// end or kept running under a deadline, and crashmail's and binkd's
// configuration written for each system.
#include "support/ftn_network.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "support/door_process.h"
#include "support/paths.h"

namespace graffito::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Starts `argv` in `cwd` as the leader of a new process group, its standard
// input /dev/null and its standard output and error the write end of a new
// pipe, whose read end is returned in `out_fd`.
pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int& out_fd) {
  const std::filesystem::path program = FindProgram(argv.at(0));
  if (program.empty()) throw std::runtime_error(argv[0] + " is not installed");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> args = argv;
  args[0] = program.string();
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::string home = "HOME=" + cwd.string();
  char* envp[] = {path.data(), home.data(), nullptr};

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), envp);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::system_error(rc, std::generic_category(), "cannot start " + args[0]);
  }
  out_fd = fds[0];
  return pid;
}

// Reads `fd` into `out` until it ends, `stop` says the text read so far
// is enough, or the deadline passes. Returns false only at the deadline.
template <typename Stop>
bool ReadUntil(int fd, std::string& out, Clock::time_point deadline, Stop stop) {
  char buf[4096];
  while (!stop()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

int DecodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return -2;
}

// `text` with every placeholder of `values` replaced by its value.
std::string Substitute(std::string text,
                       const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

// The eight hexadecimal digits of net and node that name a BinkleyTerm
// outbound entry.
std::string NetNodeHex(int net, int node) {
  char name[9];
  std::snprintf(name, sizeof name, "%04x%04x", net, node);
  return name;
}

constexpr const char* kDomain = "fsxnet";  // as the configuration files name it

}  // namespace

std::filesystem::path FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const std::filesystem::path p = std::filesystem::path(dir) / program;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      std::chrono::milliseconds timeout) {
  int fd = -1;
  const pid_t pid = Spawn(argv, cwd, fd);
  ProgramRun run;
  const bool ended = ReadUntil(fd, run.output, Clock::now() + timeout, [] { return false; });
  ::close(fd);
  if (!ended) ::kill(-pid, SIGKILL);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  run.status = ended ? DecodeStatus(st) : -1;
  return run;
}

Daemon::Daemon(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  pid_ = Spawn(argv, cwd, out_fd_);
}

Daemon::~Daemon() {
  ::kill(-pid_, SIGTERM);
  const bool ended = ReadUntil(out_fd_, output_, Clock::now() + 10s, [] { return false; });
  if (!ended) ::kill(-pid_, SIGKILL);
  ::close(out_fd_);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
}

bool Daemon::WaitForOutput(const std::string& needle, size_t from,
                           std::chrono::milliseconds timeout) {
  const auto found = [&] { return output_.find(needle, from) != std::string::npos; };
  ReadUntil(out_fd_, output_, Clock::now() + timeout, found);
  return found();
}

std::vector<int> FreeLoopbackPorts(int count) {
  std::vector<int> fds, ports;
  for (int i = 0; i < count; ++i) {
    // All held open until every port is chosen, so no port comes twice.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    fds.push_back(fd);
    ports.push_back(ntohs(a.sin_port));
  }
  for (const int fd : fds) ::close(fd);
  return ports;
}

std::string MissingFtnPrograms() {
  std::string missing;
  for (const char* program : {"crashmail", "crashwrite", "binkd"}) {
    if (FindProgram(program).empty()) missing += std::string(missing.empty() ? "" : ", ") + program;
  }
  if (missing.empty()) return "";
  return missing +
         " not installed: the FTN end-to-end tests need Debian's crashmail and binkd "
         "(tools/deps installs them)";
}

WorkedExample ReadWorkedExample(const std::filesystem::path& page) {
  WorkedExample example;
  std::istringstream in(ReadFileBytes(page));
  std::string line;
  std::optional<WorkedExample::Block> block;
  while (std::getline(in, line)) {
    if (block) {
      if (line == "```") {
        example.blocks.push_back(*std::move(block));
        block.reset();
      } else {
        block->text += line + "\n";
      }
      continue;
    }
    if (!line.starts_with("```")) continue;
    // The info string: a language, then the marker.
    std::istringstream words(line.substr(3));
    std::string word;
    words >> word;
    while (words >> word) {
      if (word == "setup") block = WorkedExample::Block{WorkedExample::Block::Kind::kSetup, "", ""};
      if (word.starts_with("file=")) {
        block = WorkedExample::Block{WorkedExample::Block::Kind::kFile, word.substr(5), ""};
      }
      if (word.starts_with("change=")) {
        block = WorkedExample::Block{WorkedExample::Block::Kind::kChange, word.substr(7), ""};
      }
    }
    if (!block) {
      // Another fenced block: skipped to its end.
      while (std::getline(in, line) && line != "```") {
      }
    }
  }
  return example;
}

namespace {

std::vector<std::pair<std::string, std::string>> Names(const WorkedExamplePlace& place) {
  return {{"/srv/ftn", place.root.string()},
          {"24554", std::to_string(place.port_a)},
          {"24555", std::to_string(place.port_b)},
          {"/usr/bin/graffito", place.door.string()},
          {"/usr/share/doc/graffito/examples", place.examples.string()}};
}

// The first two words of a settings line.
std::string Key(const std::string& line) {
  std::istringstream words(line);
  std::string first, second;
  words >> first >> second;
  return first + " " + second;
}

}  // namespace

::testing::AssertionResult BuildWorkedExample(const WorkedExample& example,
                                              const WorkedExamplePlace& place) {
  const auto names = Names(place);
  int files = 0;
  for (const WorkedExample::Block& b : example.blocks) {
    if (b.kind == WorkedExample::Block::Kind::kFile) {
      const std::filesystem::path p = Substitute(b.path, names);
      std::ofstream out(p, std::ios::binary);
      out << Substitute(b.text, names);
      if (!out.flush()) {
        return ::testing::AssertionFailure()
               << "the worked example's " << b.path << " cannot be written: is its folder made?";
      }
      ++files;
    } else if (b.kind == WorkedExample::Block::Kind::kSetup) {
      const ProgramRun run = RunProgram({"sh", "-e", "-c", Substitute(b.text, names)}, place.root);
      if (run.status != 0) {
        return ::testing::AssertionFailure()
               << "the worked example's set-up ended with " << run.status << ":\n"
               << b.text << run.output;
      }
    }
  }
  if (files == 0) return ::testing::AssertionFailure() << "the page shows no worked example";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ApplyWorkedExampleChange(const WorkedExample& example,
                                                    const WorkedExamplePlace& place,
                                                    const std::string& path) {
  const auto names = Names(place);
  const std::filesystem::path file = Substitute(path, names);
  bool found = false;
  for (const WorkedExample::Block& b : example.blocks) {
    if (b.kind != WorkedExample::Block::Kind::kChange || b.path != path) continue;
    found = true;
    std::vector<std::string> lines;
    {
      std::istringstream in(ReadFileBytes(file));
      for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    std::vector<std::string> waiting;  // lines that replace none, so far
    std::istringstream change(Substitute(b.text, names));
    for (std::string l; std::getline(change, l);) {
      const auto at = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& old) { return Key(old) == Key(l); });
      if (at == lines.end()) {
        waiting.push_back(l);
        continue;
      }
      *at = l;
      lines.insert(at, waiting.begin(), waiting.end());
      waiting.clear();
    }
    if (!waiting.empty()) {
      return ::testing::AssertionFailure() << path << ": the change replaces no line";
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    WriteText(file, text);
  }
  if (!found) return ::testing::AssertionFailure() << "the page shows no change of " << path;
  return ::testing::AssertionSuccess();
}

FtnSystem::FtnSystem(std::filesystem::path root, std::string bbs_name, int node, int port,
                     std::filesystem::path door)
    : root_(std::move(root)),
      bbs_name_(std::move(bbs_name)),
      node_(node),
      port_(port),
      door_program_(std::move(door)) {}

std::string FtnSystem::address() const { return "21:1/" + std::to_string(node_); }
std::string FtnSystem::door_address() const { return address() + ".1"; }

std::filesystem::path FtnSystem::door_outbound() const {
  return root_ / "outbound" / (NetNodeHex(1, node_) + ".pnt");
}

void FtnSystem::LeaveTossToTheNextCall() const {
  const auto hook = root_ / "after-session";
  std::istringstream in(ReadFileBytes(hook));
  std::string text;
  for (std::string l; std::getline(in, l);) {
    if (l.find("--toss") == std::string::npos) text += l + "\n";
  }
  WriteText(hook, text);
}

::testing::AssertionResult FtnSystem::StartMailer() {
  mailer_ = std::make_unique<Daemon>(
      std::vector<std::string>{"binkd", "-s", (root_ / "binkd.cfg").string()}, root_);
  if (mailer_->WaitForOutput("listen on 127.0.0.1:" + std::to_string(port_), 0, 10s)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "binkd of " << bbs_name_ << " does not listen:\n"
                                       << mailer_->output();
}

::testing::AssertionResult FtnSystem::Toss() const {
  const ProgramRun run =
      RunProgram({"crashmail", "SETTINGS", (root_ / "crashmail.prefs").string(), "TOSS"}, root_);
  if (run.status != 0) {
    return ::testing::AssertionFailure()
           << "crashmail of " << bbs_name_ << " ended with " << run.status << ":\n"
           << run.output;
  }
  // Every packet is taken; one crashmail refused is renamed aside and stays.
  if (const std::filesystem::directory_iterator left(inbound());
      left != std::filesystem::directory_iterator()) {
    return ::testing::AssertionFailure() << "crashmail of " << bbs_name_ << " left "
                                         << left->path().filename() << " in its inbound:\n"
                                         << run.output;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult FtnSystem::PostWithCrashwrite(const std::string& area,
                                                         const std::string& from,
                                                         const std::string& to,
                                                         const std::string& subject,
                                                         const std::string& body) const {
  const auto text = root_ / "crashwrite.txt";
  WriteText(text, body);
  const ProgramRun write =
      RunProgram({"crashwrite", "DIR", (root_ / "crashwrite").string(), "FROMNAME", from,
                  "FROMADDR", address() + ".0", "TONAME", to, "TOADDR", address() + ".0", "SUBJECT",
                  subject, "AREA", area, "ORIGIN", bbs_name_, "TEXT", text.string()},
                 root_);
  if (write.status != 0) {
    return ::testing::AssertionFailure() << "crashwrite ended with " << write.status << ":\n"
                                         << write.output;
  }
  const ProgramRun toss = RunProgram({"crashmail", "SETTINGS", (root_ / "crashmail.prefs").string(),
                                      "TOSSDIR", (root_ / "crashwrite").string(), "NOSECURITY"},
                                     root_);
  if (toss.status != 0) {
    return ::testing::AssertionFailure()
           << "crashmail of " << bbs_name_ << " ended with " << toss.status << ":\n"
           << toss.output;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult FtnSystem::TossDoor() const {
  const ProgramRun run = RunProgram({door_program_.string(), "--toss", door_dir().string()}, root_);
  if (run.status != 0) {
    return ::testing::AssertionFailure()
           << "the door of " << bbs_name_ << " tossed with status " << run.status << ":\n"
           << run.output;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult FtnSystem::Call(FtnSystem& peer) {
  if (!peer.mailer_) return ::testing::AssertionFailure() << peer.bbs_name_ << " has no mailer";
  const size_t from = peer.mailer_->output().size();
  const ProgramRun run = RunProgram(
      {"binkd", "-p", "-P", peer.address() + "@" + kDomain, (root_ / "binkd.cfg").string()}, root_);
  const std::string done = "done (to " + peer.address() + "@" + kDomain + ", OK";
  if (run.status != 0 || run.output.find(done) == std::string::npos) {
    return ::testing::AssertionFailure() << "binkd session " << bbs_name_ << " to "
                                         << peer.bbs_name_ << " ended with " << run.status << ":\n"
                                         << run.output;
  }
  // The answering binkd reports each finished session's end ("rc(PID)=0")
  // once it has put the files away and released its busy flags.
  if (!peer.mailer_->WaitForOutput("rc(", from, 10s)) {
    return ::testing::AssertionFailure()
           << "binkd of " << peer.bbs_name_ << " did not end the session:\n"
           << peer.mailer_->output().substr(from);
  }
  return ::testing::AssertionSuccess();
}

std::string FtnSystem::Logs() const {
  std::string logs = "--- crashmail.log of " + bbs_name_ + "\n" +
                     ReadFileBytes(root_ / "crashmail.log") + "--- binkd.log of " + bbs_name_ +
                     "\n" + ReadFileBytes(root_ / "binkd.log");
  return logs;
}

std::vector<std::string> FilesHolding(const std::filesystem::path& root,
                                      const std::string& needle) {
  const auto lower = [](std::string t) {
    for (char& c : t) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return t;
  };
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    if (lower(ReadFileBytes(e.path())).find(lower(needle)) != std::string::npos) {
      found.push_back(e.path().lexically_relative(root).string());
    }
  }
  return found;
}

}  // namespace graffito::testing
