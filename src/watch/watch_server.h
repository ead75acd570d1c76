// The door's end of the watch protocol: a Unix stream socket in the data
// directory's `.graffito-nodes/` through which `graffito --watch` lists the
// node, shows its local screen live and types on its local keyboard.
//
// The server is a part of the one wait (a WaitSource, machine/wait.h): the
// machine's wait takes its descriptors and its next deadline and hands the
// results back; it blocks only in that wait, in the watcher's shell too. With no watcher attached
// it costs nothing but the listening descriptor in that wait. Each watcher is sent the rows that
// changed, at most 30 times a second; one that reads slowly holds at most one unsent frame and is
// then sent the latest state, never a backlog. A page it asks for (a hello) while a frame is unsent
// is only noted: one page is sent once that frame is out, whatever the number of hellos, so what a
// watcher can make the door hold stays bounded.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console_keys.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "machine/wait.h"
#include "system/status.h"
#include "watch/watch_protocol.h"

namespace graffito::watch {

// The folder of the running nodes' sockets inside a data directory.
inline constexpr const char* kNodesFolder = ".graffito-nodes";
// The socket's name: the node number when the drop file gives one (> 0),
// else "pid" and the process id.
std::string NodeSocketName(int node, pid_t pid);
// How long a connect to a node's socket may wait for the door to take it.
inline constexpr int kConnectWaitMs = 200;
// A new stream socket connected to the watch socket at `path`, waiting in
// the kernel at most `wait_ms` for room in the door's queue of connections
// (full while that door does not accept: stopped, or busy). -1 with errno
// set when it cannot: EAGAIN when that time is up, ECONNREFUSED when no
// door listens there.
int ConnectWatchSocket(const std::filesystem::path& path, int wait_ms);

class WatchServer final : public WaitSource {
 public:
  // Shortest time between two screen frames to one watcher (30 a second).
  static constexpr int64_t kFrameIntervalUs = 1'000'000 / 30;
  // Watchers served at once; more are refused.
  static constexpr size_t kMaxWatchers = 16;
  // Keys from watchers held for the door at most (here, and in the
  // machine's own queue behind the console's keys).
  static constexpr size_t kMaxKeys = 64;
  // Reads of one watcher's socket in one Serve at most.
  static constexpr int kReadsPerWake = 8;

  // What the server reads to serve its watchers, all owned by the machine.
  struct Sources {
    const VideoMemory* video = nullptr;
    const NodeStatus* status = nullptr;
    std::function<uint32_t()> read_ticks;  // the BIOS tick count, for idle time
    std::function<int64_t()> now_us;       // the steady clock, for the shell's wait
  };

  // Creates `data_dir`/.graffito-nodes (mode 0700) and listens there on a
  // socket (mode 0600) named by NodeSocketName. A live socket of another
  // door with the same node makes it fall back to the process id, as does
  // one whose door does not take the connection within kConnectWaitMs; a
  // stale one is replaced. The server comes back in `server`; fails, saying
  // why, when it cannot be made.
  static Status Start(const std::filesystem::path& data_dir, int node, Sources sources,
                      std::unique_ptr<WatchServer>& server);
  // Sends every attached watcher the last screen and the end of the call,
  // closes them and removes the socket.
  ~WatchServer();
  WatchServer(const WatchServer&) = delete;
  WatchServer& operator=(const WatchServer&) = delete;

  const std::string& Name() const { return name_; }
  const std::filesystem::path& SocketPath() const { return path_; }
  // Watchers connected and past the hello (screen watchers and listers).
  size_t Watchers() const { return watchers_.size(); }
  // Bytes held for watchers: unsent frames, partly received frames, keys.
  size_t HeldBytes() const;

  // --- The machine's wait --------------------------------------------------
  // Appends the descriptors to wait on: the listening socket and every
  // watcher (for writing too while a frame is only partly sent).
  void AddPollFds(std::vector<pollfd>& fds) const;
  // The steady time (microseconds) at which a held-back screen frame is
  // due; INT64_MAX when nothing is held back.
  int64_t NextDeadline() const;
  // Serves what the wait reported on the descriptors AddPollFds added:
  // accepts, reads hellos, keys and shell results, sends unsent bytes.
  void Serve(const pollfd* fds, size_t count, int64_t now_us);
  // Sends each screen watcher the rows and cursor that changed since its
  // last frame, unless that was less than kFrameIntervalUs ago.
  void Update(int64_t now_us);
  // The same as a part of the one wait: AddFds adds what AddPollFds does;
  // NextDeadline sends what is due (Update) and gives the next frame's
  // moment; Serve serves what the wait saw and is true while a watcher's
  // key is waiting.
  void AddFds(WaitSet& set) override;
  int64_t NextDeadline(int64_t now_us) override;
  bool Serve(const WaitSet& set, int64_t now_us) override;

  // --- The sysop's keyboard and shell ------------------------------------
  // The next key a watcher with keys typed.
  std::optional<ConsoleKey> TakeKey();
  // A watcher with keys is attached that can run the shell.
  bool CanRunShell() const;
  // Has the watcher that typed last (else any with keys) run the shell in
  // its own terminal, showing `banner` first, and waits, serving every
  // watcher, until it reports the shell ended or goes away, or the call is
  // to end (`end`). Returns the result it reports (0 the shell ran; 0 too
  // when the call ends first, the shell left to end in its terminal).
  int RunShell(const std::string& banner, WaitSource& end);

 private:
  struct Watcher {
    int fd = -1;
    bool hello = false;
    Mode mode = Mode::kList;
    bool dead = false;
    FrameReader reader;
    std::string unsent;
    // A page was asked for while a frame was unsent: the latest page is
    // sent once it is out.
    bool page_due = false;
    std::array<uint8_t, VideoMemory::kBytes> shown{};
    std::array<uint64_t, VideoMemory::kRows> seen_version{};
    int cursor_row0 = -1;
    int cursor_col0 = -1;
    int64_t last_frame_us = 0;
    bool Screen() const { return hello && mode != Mode::kList; }
  };

  WatchServer() = default;
  void Accept(int64_t now_us);
  void ReadFrom(Watcher& w, int64_t now_us);
  void OnFrame(Watcher& w, const Frame& frame, int64_t now_us);
  void Send(Watcher& w, const std::string& bytes);
  void Flush(Watcher& w);
  bool Dirty(const Watcher& w) const;
  // Sends the watcher what changed; `force` ignores the frame interval.
  void SendChanges(Watcher& w, int64_t now_us, bool force);
  void SendPage(Watcher& w, int64_t now_us);
  Info CurrentInfo() const;
  void DropDead();

  Sources src_;
  // Where this server's descriptors lie in the wait's set.
  size_t first_slot_ = 0;
  size_t slots_ = 0;
  int listen_fd_ = -1;
  std::string name_;
  std::filesystem::path path_;
  ino_t inode_ = 0;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  std::deque<ConsoleKey> keys_;
  int last_typist_fd_ = -1;
  // The watcher running the shell (-1 none), and whether it has ended.
  int shell_fd_ = -1;
  bool shell_done_ = false;
  int shell_result_ = 0;
};

}  // namespace graffito::watch
