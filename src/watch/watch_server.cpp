// The watch socket of a running door: creating and removing it, admitting
// watchers of the door's own user, and sending them the screen without
// ever waiting for them.
#include "watch/watch_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace graffito::watch {
namespace {

bool FillAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// True when a door is listening on the socket at `path`, taking
// connections or not: one that does not take it in time is alive too
// (stopped, or busy elsewhere), so its name is left alone.
bool SocketIsLive(const std::filesystem::path& path) {
  const int fd = ConnectWatchSocket(path, kConnectWaitMs);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EAGAIN;
}

// The folder for the sockets: made with mode 0700, or an existing one of
// ours put back to 0700. Never a symbolic link or another user's folder.
Status PrepareFolder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Status::FromErrno("cannot create " + dir.string());
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return Status::FromErrno("cannot examine " + dir.string());
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Status::Failed(dir.string() + " is not a folder of the door's own user");
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return Status::FromErrno("cannot set the mode of " + dir.string());
  }
  return Status();
}

int IdleSeconds(uint32_t now, uint32_t since) {
  const uint32_t ticks = (now + kTicksPerDay - since % kTicksPerDay) % kTicksPerDay;
  return static_cast<int>(ticks / kTicksPerSecond);
}

const char* EmulationShown(const std::optional<Emulation>& e) {
  return e ? EmulationName(*e) : "-";
}

}  // namespace

std::string NodeSocketName(int node, pid_t pid) {
  return node > 0 ? std::to_string(node) : "pid" + std::to_string(pid);
}

int ConnectWatchSocket(const std::filesystem::path& path, int wait_ms) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A Unix socket's connect cannot be waited for with poll: a non-blocking
  // one fails at once while the door's queue is full. A blocking one waits
  // in the kernel for room, for at most the send time-out.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                          give_up - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      ::close(fd);
      errno = EAGAIN;
      return -1;
    }
    const timeval limit{static_cast<time_t>(left / 1'000'000),
                        static_cast<suseconds_t>(left % 1'000'000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    const int error = errno == EINPROGRESS ? EAGAIN : errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  // Later sends block as before: the time-out was for the connect alone.
  const timeval none{};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return fd;
}

Status WatchServer::Start(const std::filesystem::path& data_dir, int node, Sources sources,
                          std::unique_ptr<WatchServer>& server) {
  const std::filesystem::path dir = data_dir / kNodesFolder;
  if (Status prepared = PrepareFolder(dir); !prepared.ok()) return prepared;

  std::unique_ptr<WatchServer> s(new WatchServer());
  s->src_ = std::move(sources);
  sockaddr_un addr{};
  for (const int n : {node, 0}) {
    s->name_ = NodeSocketName(n, ::getpid());
    s->path_ = dir / s->name_;
    if (!FillAddress(s->path_, addr)) {
      return Status::Failed(s->path_.string() + " is too long for a socket", ENAMETOOLONG);
    }
    struct stat st {};
    if (::lstat(s->path_.c_str(), &st) != 0) break;
    // A node number another running door serves: this door goes by its pid.
    if (S_ISSOCK(st.st_mode) && SocketIsLive(s->path_)) continue;
    ::unlink(s->path_.c_str());  // a door that died left it
    break;
  }

  s->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s->listen_fd_ < 0) {
    return Status::FromErrno("cannot create a socket");
  }
  const auto bind = [&] {
    return ::bind(s->listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  };
  bool bound = bind();
  // The last door before this one may have removed the folder meanwhile.
  if (!bound && errno == ENOENT) {
    if (Status prepared = PrepareFolder(dir); !prepared.ok()) return prepared;
    bound = bind();
  }
  if (!bound) {
    // The server's end closes the descriptor; there is nothing to remove.
    return Status::FromErrno("cannot bind " + s->path_.string());
  }
  struct stat st {};
  if (::chmod(s->path_.c_str(), 0600) != 0 || ::lstat(s->path_.c_str(), &st) != 0) {
    const Status failed = Status::FromErrno("cannot set the mode of " + s->path_.string());
    ::unlink(s->path_.c_str());
    return failed;
  }
  s->inode_ = st.st_ino;
  if (::listen(s->listen_fd_, 8) != 0) {
    return Status::FromErrno("cannot listen on " +
                             s->path_.string());  // the server's end removes the socket
  }
  server = std::move(s);
  return Status();
}

WatchServer::~WatchServer() {
  const int64_t now = src_.now_us ? src_.now_us() : 0;
  const std::string end = Encode(Type::kEnd, "The call has ended.");
  for (auto& w : watchers_) {
    if (w->dead) continue;
    if (w->Screen() && w->unsent.empty()) {
      if (w->page_due)
        SendPage(*w, now);
      else
        SendChanges(*w, now, true);
    }
    Send(*w, end);
  }
  for (auto& w : watchers_) ::close(w->fd);
  if (listen_fd_ >= 0) {
    struct stat st {};
    // Only our own socket: another door may have taken the name since.
    if (inode_ != 0 && ::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_)
      ::unlink(path_.c_str());
    ::close(listen_fd_);
  }
  // The folder goes with the last door's socket; while other nodes' sockets
  // are in it the kernel refuses, and it stays.
  if (!path_.empty()) ::rmdir(path_.parent_path().c_str());
}

// --- The wait ----------------------------------------------------------------

void WatchServer::AddPollFds(std::vector<pollfd>& fds) const {
  fds.push_back({listen_fd_, POLLIN, 0});
  for (const auto& w : watchers_) {
    const short events = static_cast<short>(POLLIN | (w->unsent.empty() ? 0 : POLLOUT));
    fds.push_back({w->fd, events, 0});
  }
}

void WatchServer::AddFds(WaitSet& set) {
  first_slot_ = set.Fds().size();
  AddPollFds(set.Fds());
  slots_ = set.Fds().size() - first_slot_;
}

int64_t WatchServer::NextDeadline(int64_t now_us) {
  Update(now_us);
  return NextDeadline();
}

bool WatchServer::Serve(const WaitSet& set, int64_t now_us) {
  bool seen = false;
  for (size_t i = 0; i < slots_ && !seen; ++i) seen = set.Seen(first_slot_ + i) != 0;
  if (seen) Serve(set.Fds().data() + first_slot_, slots_, now_us);
  return !keys_.empty();
}

bool WatchServer::Dirty(const Watcher& w) const {
  const VideoMemory& v = *src_.video;
  if (v.CursorRow0() != w.cursor_row0 || v.CursorCol0() != w.cursor_col0) return true;
  for (int r = 0; r < VideoMemory::kRows; ++r)
    if (v.RowVersion(r + 1) != w.seen_version[static_cast<size_t>(r)]) return true;
  return false;
}

int64_t WatchServer::NextDeadline() const {
  int64_t due = INT64_MAX;
  for (const auto& w : watchers_) {
    if (w->dead || !w->Screen() || !w->unsent.empty() || (!w->page_due && !Dirty(*w))) continue;
    due = std::min(due, w->last_frame_us + kFrameIntervalUs);
  }
  return due;
}

void WatchServer::Serve(const pollfd* fds, size_t count, int64_t now_us) {
  for (size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == listen_fd_) {
      Accept(now_us);
      continue;
    }
    for (auto& w : watchers_) {
      if (w->fd != fds[i].fd || w->dead) continue;
      if (fds[i].revents & POLLOUT) Flush(*w);
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ReadFrom(*w, now_us);
    }
  }
  DropDead();
}

void WatchServer::Update(int64_t now_us) {
  for (auto& w : watchers_) {
    if (w->dead || !w->Screen() || !w->unsent.empty()) continue;
    if (!w->page_due) {
      SendChanges(*w, now_us, false);
    } else if (now_us - w->last_frame_us >= kFrameIntervalUs) {
      w->page_due = false;
      SendPage(*w, now_us);
    }
  }
  DropDead();
}

size_t WatchServer::HeldBytes() const {
  size_t held = keys_.size() * sizeof(ConsoleKey);
  for (const auto& w : watchers_) held += w->unsent.size() + w->reader.Held();
  return held;
}

// --- Watchers ------------------------------------------------------------------

void WatchServer::Accept(int64_t now_us) {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: no more; other errors: the next wait tries again
    auto w = std::make_unique<Watcher>();
    w->fd = fd;
    w->last_frame_us = now_us - kFrameIntervalUs;
    ucred peer{};
    socklen_t len = sizeof peer;
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0;
    const uid_t own = ::geteuid();
    if (!known || (peer.uid != own && peer.uid != 0)) {
      Send(*w,
           Encode(Type::kRefused, "this node's door runs as user " + std::to_string(own) +
                                      "; user " + std::to_string(peer.uid) + " may not watch it"));
      ::close(fd);
      continue;
    }
    if (watchers_.size() >= kMaxWatchers) {
      Send(*w, Encode(Type::kRefused, "too many watchers on this node"));
      ::close(fd);
      continue;
    }
    Send(*w, Encode(Type::kHello, HelloPayload(kVersion)) +
                 Encode(Type::kInfo, InfoPayload(CurrentInfo())));
    watchers_.push_back(std::move(w));
  }
}

void WatchServer::ReadFrom(Watcher& w, int64_t now_us) {
  char buf[4096];
  // A watcher that never stops writing gets a few reads per wake, so it
  // cannot keep the door from its caller; the rest waits for the next wake.
  for (int reads = 0; reads < kReadsPerWake; ++reads) {
    const ssize_t n = ::recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      w.reader.Feed(std::string_view(buf, static_cast<size_t>(n)));
      while (auto frame = w.reader.Next()) OnFrame(w, *frame, now_us);
      if (w.dead) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    w.dead = true;  // end of file or an error: the watcher has gone
    return;
  }
}

void WatchServer::OnFrame(Watcher& w, const Frame& frame, int64_t now_us) {
  switch (frame.type) {
    case Type::kHello: {
      const auto hello = ParseHello(frame.payload);
      if (!hello || hello->version != kVersion) {
        Send(w, Encode(Type::kRefused, "this door speaks watch protocol version " +
                                           std::to_string(kVersion) + ", the watcher version " +
                                           std::to_string(hello ? hello->version : 0)));
        w.dead = true;
        return;
      }
      w.hello = true;
      w.mode = hello->mode;
      w.page_due = false;
      if (!w.Screen()) return;
      // With a frame still unsent the page waits for it (Update sends it);
      // any number of hellos meanwhile ask for that one page.
      if (w.unsent.empty())
        SendPage(w, now_us);
      else
        w.page_due = true;
      return;
    }
    case Type::kKeys:
      if (!w.hello || w.mode != Mode::kKeys) return;
      // Keys past a full buffer are dropped, as a PC's keyboard buffer does.
      for (const ConsoleKey& k : ParseKeys(frame.payload))
        if (keys_.size() < kMaxKeys) keys_.push_back(k);
      last_typist_fd_ = w.fd;
      return;
    case Type::kShellDone:
      if (w.fd == shell_fd_) {
        shell_done_ = true;
        shell_result_ = frame.payload.empty() ? 0 : static_cast<uint8_t>(frame.payload[0]);
      }
      return;
    default:
      return;  // frames only a door sends
  }
}

void WatchServer::Send(Watcher& w, const std::string& bytes) {
  w.unsent += bytes;
  Flush(w);
}

void WatchServer::Flush(Watcher& w) {
  while (!w.unsent.empty() && !w.dead) {
    const ssize_t n = ::send(w.fd, w.unsent.data(), w.unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      w.unsent.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    w.dead = true;
  }
}

void WatchServer::SendPage(Watcher& w, int64_t now_us) {
  const VideoMemory& v = *src_.video;
  for (int i = 0; i < VideoMemory::kBytes; ++i) w.shown[static_cast<size_t>(i)] = v.ReadByte(i);
  for (int r = 0; r < VideoMemory::kRows; ++r)
    w.seen_version[static_cast<size_t>(r)] = v.RowVersion(r + 1);
  w.cursor_row0 = v.CursorRow0();
  w.cursor_col0 = v.CursorCol0();
  w.last_frame_us = now_us;
  Send(w, Encode(Type::kPage, PagePayload(v)));
}

void WatchServer::SendChanges(Watcher& w, int64_t now_us, bool force) {
  if (!force && now_us - w.last_frame_us < kFrameIntervalUs) return;
  const VideoMemory& v = *src_.video;
  std::vector<int> rows;
  for (int r = 0; r < VideoMemory::kRows; ++r) {
    const uint64_t version = v.RowVersion(r + 1);
    if (version == w.seen_version[static_cast<size_t>(r)]) continue;
    w.seen_version[static_cast<size_t>(r)] = version;
    // A row written again with the same cells (the time field, every
    // second) is not sent.
    bool changed = false;
    const int base = r * VideoMemory::kRowBytes;
    for (int i = 0; i < VideoMemory::kRowBytes; ++i) {
      const uint8_t b = v.ReadByte(base + i);
      if (w.shown[static_cast<size_t>(base + i)] != b) {
        w.shown[static_cast<size_t>(base + i)] = b;
        changed = true;
      }
    }
    if (changed) rows.push_back(r);
  }
  const bool cursor_moved = v.CursorRow0() != w.cursor_row0 || v.CursorCol0() != w.cursor_col0;
  if (rows.empty() && !cursor_moved) return;
  w.cursor_row0 = v.CursorRow0();
  w.cursor_col0 = v.CursorCol0();
  w.last_frame_us = now_us;
  Send(w, Encode(Type::kRows, RowsPayload(v, rows)));
}

Info WatchServer::CurrentInfo() const {
  const NodeStatus& s = *src_.status;
  Info info;
  info.node = name_;
  info.caller = s.caller;
  info.emulation = EmulationShown(s.emulation);
  info.minutes_left = s.minutes_left;
  info.idle_seconds = src_.read_ticks ? IdleSeconds(src_.read_ticks(), s.idle_since_ticks) : 0;
  info.activity = NodeActivityName(s.activity);
  return info;
}

void WatchServer::DropDead() {
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    if (!(*it)->dead) {
      ++it;
      continue;
    }
    if ((*it)->fd == shell_fd_) {
      shell_done_ = true;  // gone while its shell ran: the door goes on
      shell_fd_ = -1;
    }
    if ((*it)->fd == last_typist_fd_) last_typist_fd_ = -1;
    ::close((*it)->fd);
    it = watchers_.erase(it);
  }
}

// --- Keys and the shell --------------------------------------------------------

std::optional<ConsoleKey> WatchServer::TakeKey() {
  if (keys_.empty()) return std::nullopt;
  const ConsoleKey k = keys_.front();
  keys_.pop_front();
  return k;
}

bool WatchServer::CanRunShell() const {
  return std::any_of(watchers_.begin(), watchers_.end(),
                     [](const auto& w) { return !w->dead && w->hello && w->mode == Mode::kKeys; });
}

int WatchServer::RunShell(const std::string& banner, WaitSource& end) {
  Watcher* runner = nullptr;
  for (auto& w : watchers_) {
    if (w->dead || !w->hello || w->mode != Mode::kKeys) continue;
    if (runner == nullptr || w->fd == last_typist_fd_) runner = w.get();
  }
  if (runner == nullptr) return -1;
  const int64_t start = src_.now_us();
  // The watcher's screen shows the banner before its terminal goes to the
  // shell: its changes, or behind an unsent frame the whole page once.
  if (runner->unsent.empty() && !runner->page_due) {
    SendChanges(*runner, start, true);
  } else {
    runner->page_due = false;
    SendPage(*runner, start);
  }
  shell_fd_ = runner->fd;
  shell_done_ = false;
  shell_result_ = 0;
  Send(*runner, Encode(Type::kShell, banner));
  DropDead();
  // The call's end and this server, in the one wait; what the end said
  // is kept apart from the server's own answer.
  class Ending final : public WaitSource {
   public:
    explicit Ending(WaitSource& end) : end_(end) {}
    void AddFds(WaitSet& set) override { end_.AddFds(set); }
    int64_t NextDeadline(int64_t now_us) override { return end_.NextDeadline(now_us); }
    bool Serve(const WaitSet& set, int64_t now_us) override {
      ended = end_.Serve(set, now_us);
      return ended;
    }
    bool ended = false;

   private:
    WaitSource& end_;
  } ending(end);
  WaitSource* sources[] = {&ending, this};
  WaitSet set;
  while (!shell_done_) {
    BlockOnce(sources, set, kNoDeadline, src_.now_us);
    if (ending.ended) {
      // The call is over: the shell goes on in the watcher's terminal,
      // and the watcher hears of the end when the door leaves.
      shell_result_ = 0;
      break;
    }
  }
  shell_fd_ = -1;
  return shell_result_;
}

}  // namespace graffito::watch
