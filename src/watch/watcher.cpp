// The watcher: listing the nodes of a data directory and attaching to one.
#include "watch/watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>

#include "console/console.h"
#include "console/console_keys.h"
#include "machine/wait.h"
#include "system/shell.h"
#include "system/write_all.h"
#include "text/text.h"
#include "watch/watch_server.h"

namespace graffito::watch {
namespace {

constexpr int kAnswerWaitMs = 2000;

// One connection to a door's socket.
class Connection {
 public:
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Connects within kConnectWaitMs; false with errno set when it cannot
  // (EAGAIN: the door does not take connections now).
  bool Open(const std::filesystem::path& path) {
    fd_ = ConnectWatchSocket(path, kConnectWaitMs);
    return fd_ >= 0;
  }
  int fd() const { return fd_; }
  bool Send(Type type, const std::string& payload) {
    const std::string bytes = Encode(type, payload);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads what has arrived into the frame reader; false at end of file.
  bool Receive() {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        reader_.Feed(std::string_view(buf, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  std::optional<Frame> Next() { return reader_.Next(); }
  // The next frame, waiting until the steady time `until_us` at most (not
  // at all once it has passed); nothing on time-out or end of file.
  std::optional<Frame> Await(int64_t until_us) {
    for (;;) {
      if (auto f = reader_.Next()) return f;
      SteadyWaiter waiter;
      DescriptorWait door(fd_);
      WaitSource* sources[] = {&door};
      waiter.WaitUntil(sources, until_us);
      if (door.Seen() == 0) return std::nullopt;
      if (!Receive()) {
        if (auto f = reader_.Next()) return f;
        return std::nullopt;
      }
    }
  }

 private:
  int fd_ = -1;
  FrameReader reader_;
};

std::string VersionProblem(uint16_t theirs) {
  return "speaks watch protocol version " + std::to_string(theirs) +
         "; this graffito speaks version " + std::to_string(kVersion);
}

// The steady time kAnswerWaitMs from now: how long doors have to answer.
int64_t AnswerDeadline() { return SteadyWaiter().NowMicros() + int64_t{kAnswerWaitMs} * 1000; }

// Reads the door's hello and info, by the steady time `until_us`; fails
// with the problem as the node list shows it.
Status Greet(Connection& c, Info& info, int64_t until_us) {
  const auto hello = c.Await(until_us);
  if (!hello) return Status::Failed("does not answer");
  if (hello->type == Type::kRefused) return Status::Failed("refused: " + hello->payload);
  const auto h = ParseHello(hello->payload);
  if (hello->type != Type::kHello || !h) return Status::Failed("does not speak the watch protocol");
  if (h->version != kVersion) return Status::Failed(VersionProblem(h->version));
  const auto frame = c.Await(until_us);
  if (!frame) return Status::Failed("does not answer");
  if (frame->type == Type::kRefused) return Status::Failed("refused: " + frame->payload);
  if (frame->type != Type::kInfo) return Status::Failed("does not speak the watch protocol");
  info = ParseInfo(frame->payload);
  return Status();
}

// Node numbers in order, then the other names in order.
bool NodeOrder(const NodeEntry& a, const NodeEntry& b) {
  // A name of digits only is a number; one too long for 64 bits counts as
  // the largest.
  auto number = [](const std::string& s) -> int64_t {
    return !s.empty() &&
                   std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })
               ? ReadWholeNumber(s).value
               : -1;
  };
  const int64_t na = number(a.name), nb = number(b.name);
  if ((na >= 0) != (nb >= 0)) return na >= 0;
  if (na >= 0 && na != nb) return na < nb;
  return a.name < b.name;
}

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string PadLeft(const std::string& text, size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// The code page 437 banner rows the door sent, for this terminal.
std::vector<std::string> BannerRows(const std::string& payload) {
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t nl; (nl = payload.find('\n', start)) != std::string::npos; start = nl + 1)
    rows.push_back(payload.substr(start, nl - start));
  if (start < payload.size()) rows.push_back(payload.substr(start));
  return rows;
}

// Signals that end the watcher (and a resize), taken through a descriptor
// so the terminal is always given back; the old mask is put back after.
class SignalWatch {
 public:
  SignalWatch() {
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) sigaddset(&set_, s);
    ::sigprocmask(SIG_BLOCK, &set_, &old_);
    fd_ = ::signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~SignalWatch() {
    if (fd_ >= 0) ::close(fd_);
    ::sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  int fd() const { return fd_; }
  // The signals that arrived: true when one of them asks the watcher to stop.
  bool StopAsked() {
    bool stop = false;
    signalfd_siginfo info{};
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      if (info.ssi_signo != SIGWINCH) stop = true;
    return stop;
  }

 private:
  sigset_t set_{}, old_{};
  int fd_ = -1;
};

}  // namespace

Status FindNodes(const std::filesystem::path& data_dir, std::vector<NodeEntry>& nodes) {
  nodes.clear();
  const std::filesystem::path dir = data_dir / kNodesFolder;
  std::error_code ec;
  std::filesystem::directory_iterator items(dir, ec);
  // No folder: no door has run here yet. Any other error is worth saying.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Status::Failed("cannot read " + dir.string() + ": " + ec.message(), ec.value());
  // Every node is connected to first and then all are read, with one
  // deadline: the doors answer meanwhile, and doors that do not answer
  // (stopped, busy) cost the list that one wait, not one each.
  std::vector<std::unique_ptr<Connection>> connections;
  for (const auto& item : items) {
    struct stat st {};
    if (::lstat(item.path().c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    NodeEntry e;
    e.name = item.path().filename().string();
    auto c = std::make_unique<Connection>();
    if (!c->Open(item.path())) {
      if (errno == ECONNREFUSED) {
        ::unlink(item.path().c_str());  // its door died
        continue;
      }
      e.answer = errno == EAGAIN ? Status::Failed("does not answer", EAGAIN)
                                 : Status::Failed(std::strerror(errno), errno);
      c.reset();
    }
    nodes.push_back(std::move(e));
    connections.push_back(std::move(c));
  }
  const int64_t until = AnswerDeadline();
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!connections[i]) continue;
    NodeEntry& e = nodes[i];
    e.answer = Greet(*connections[i], e.info, until);
    if (e.answer.ok()) connections[i]->Send(Type::kHello, HelloPayload(kVersion, Mode::kList));
  }
  std::sort(nodes.begin(), nodes.end(), NodeOrder);
  return Status();
}

std::string FormatNodes(const std::vector<NodeEntry>& nodes) {
  std::string out = "NODE     CALLER                     EMULATION  MINUTES   IDLE  ACTIVITY\n";
  for (const NodeEntry& n : nodes) {
    out += Pad(n.name, 8) + " ";
    if (!n.answer.ok()) {
      out += "(" + n.answer.reason() + ")\n";
      continue;
    }
    out += Pad(n.info.caller, 26) + " " + Pad(n.info.emulation, 9) + " " +
           PadLeft(std::to_string(n.info.minutes_left), 8) + " " +
           PadLeft(std::to_string(n.info.idle_seconds) + "s", 6) + "  " + n.info.activity + "\n";
  }
  return out;
}

int ListNodes(const std::filesystem::path& data_dir, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  if (!std::filesystem::is_directory(data_dir, ec)) {
    err << "graffito: " << data_dir.string() << " is not a directory\n";
    return 1;
  }
  std::vector<NodeEntry> nodes;
  if (const Status found = FindNodes(data_dir, nodes); !found.ok()) {
    err << "graffito: " << found.reason() << "\n";
    return 1;
  }
  if (nodes.empty()) {
    // The directory by its absolute path: "." or "../bbs" would say little
    // and make an odd sentence.
    std::filesystem::path shown = std::filesystem::canonical(data_dir, ec);
    if (ec) shown = data_dir;
    out << "No nodes are running in " << shown.string() << ".\n";
    return 0;
  }
  out << FormatNodes(nodes);
  return 0;
}

int AttachNode(const std::filesystem::path& data_dir, const std::string& node, bool read_only,
               int in_fd, int out_fd, std::ostream& out, std::ostream& err) {
  const std::filesystem::path path = data_dir / kNodesFolder / node;
  Connection c;
  if (!c.Open(path)) {
    if (errno == ENOENT) {
      err << "graffito: no node " << node << " is running in " << data_dir.string() << "\n";
    } else if (errno == ECONNREFUSED) {
      ::unlink(path.c_str());
      err << "graffito: the door of node " << node << " has died\n";
    } else if (errno == EAGAIN) {
      err << "graffito: node " << node << " does not answer\n";
    } else {
      err << "graffito: cannot reach node " << node << ": " << std::strerror(errno) << "\n";
    }
    return 1;
  }
  Info info;
  if (const Status greeted = Greet(c, info, AnswerDeadline()); !greeted.ok()) {
    err << "graffito: node " << node << " " << greeted.reason() << "\n";
    return 1;
  }
  if (::isatty(in_fd) != 1 || ::isatty(out_fd) != 1) {
    err << "graffito: watching node " << node << " needs a terminal\n";
    return 1;
  }
  if (!c.Send(Type::kHello, HelloPayload(kVersion, read_only ? Mode::kReadOnly : Mode::kKeys))) {
    out << "Node " << node << ": the door went away.\n";
    return 0;
  }

  SignalWatch signals;
  std::unique_ptr<Console> console;
  if (const Status started = Console::Start(in_fd, out_fd, console); !started.ok()) {
    err << "graffito: cannot show node " << node << " here: " << started.reason() << "\n";
    return 1;
  }
  VideoMemory video;
  KeyDecoder keys;
  int64_t partial_since = 0;
  std::string ending;
  bool detached = false;

  // Keys decoded so far: Ctrl-] detaches, the rest go to the door.
  auto send_keys = [&] {
    std::vector<ConsoleKey> typed;
    while (!keys.Empty()) {
      const ConsoleKey k = keys.Pop();
      if (k.key.ch == kDetachChar && !k.alt) {
        detached = true;
        return;
      }
      typed.push_back(k);
    }
    if (!read_only && !typed.empty()) c.Send(Type::kKeys, KeysPayload(typed));
  };

  SteadyWaiter waiter;
  DescriptorWait door(c.fd());
  DescriptorWait terminal(console->InputFd());
  DescriptorWait stop(signals.fd());
  WaitSource* sources[] = {&door, &terminal, &stop};
  while (ending.empty() && !detached) {
    // Blocks until the door, the terminal or a signal has something, or a
    // key sequence cut short counts as complete.
    const int64_t until =
        keys.Partial() ? partial_since + KeyDecoder::kSequenceWaitMs * 1000 : kNoDeadline;
    waiter.WaitUntil(sources, until);
    if (stop.Seen() != 0 && signals.StopAsked()) detached = true;
    if (door.Seen() != 0) {
      const bool open = c.Receive();
      while (auto frame = c.Next()) {
        switch (frame->type) {
          case Type::kPage:
          case Type::kRows:
            ApplyScreen(frame->type, frame->payload, video);
            break;
          case Type::kShell: {
            console->Draw(video);
            console->Suspend();
            (void)WriteAll(out_fd, ShellBannerText(BannerRows(frame->payload), console->Utf8()));
            const int result = RunShellOnTerminal(in_fd, out_fd);
            console->Resume();
            keys.Clear();
            c.Send(Type::kShellDone, std::string(1, static_cast<char>(result)));
            break;
          }
          case Type::kEnd:
            ending = "Node " + node + ": " +
                     (frame->payload.empty() ? "the call has ended." : frame->payload);
            break;
          case Type::kRefused:
            ending = "Node " + node + " refused: " + frame->payload;
            break;
          default:
            break;
        }
      }
      if (!open && ending.empty()) ending = "Node " + node + ": the door went away.";
    }
    if (terminal.Seen() != 0) {
      std::string bytes;
      if (console->Read(bytes) == Console::Input::kGone) break;
      if (!bytes.empty()) {
        keys.Feed(bytes);
        if (keys.Partial()) partial_since = waiter.NowMicros();
      }
    }
    if (keys.Partial() && waiter.NowMicros() - partial_since >= KeyDecoder::kSequenceWaitMs * 1000)
      keys.Expire();
    send_keys();
    console->Draw(video);
  }
  console.reset();
  if (detached && ending.empty()) ending = "Detached from node " + node + "; the call goes on.";
  if (!ending.empty()) out << ending << "\n";
  out.flush();
  return 0;
}

}  // namespace graffito::watch
