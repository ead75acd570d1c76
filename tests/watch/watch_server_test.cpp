// The door's watch socket: where the socket lives and who may use it, the page and the changed rows
// a watcher is sent, the frame rate, a watcher that reads slowly or dies, and keys. The server runs
// in this process on virtual time; watchers are plain sockets driven by the test.
#include "watch/watch_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/stalled_socket.h"
#include "watch/watch_protocol.h"

namespace graffito {
namespace {

using testing::TempDir;
using watch::ConnectWatchSocket;
using watch::Frame;
using watch::NodeSocketName;
using watch::Type;
using watch::WatchServer;

// --- The server ------------------------------------------------------------------

// A watcher: a connected socket and the frames read from it.
class Peer {
 public:
  explicit Peer(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Peer() { Close(); }
  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Send(Type type, const std::string& payload) {
    const std::string bytes = watch::Encode(type, payload);
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Frames that arrived within `ms` milliseconds of quiet.
  std::vector<Frame> Read(int ms = 50) {
    std::vector<Frame> out;
    char buf[65536];
    for (pollfd p{fd_, POLLIN, 0}; ::poll(&p, 1, ms) > 0;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        eof_ = true;
        break;
      }
      bytes_ += static_cast<size_t>(n);
      reader_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    while (auto f = reader_.Next()) out.push_back(*f);
    return out;
  }
  bool eof() const { return eof_; }
  size_t bytes() const { return bytes_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  size_t bytes_ = 0;
  watch::FrameReader reader_;
};

std::vector<Type> Types(const std::vector<Frame>& frames) {
  std::vector<Type> t;
  for (const Frame& f : frames) t.push_back(f.type);
  return t;
}

class WatchServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<WatchServer> Start(int node) {
    WatchServer::Sources sources{.video = &video_,
                                 .status = &status_,
                                 .read_ticks = [this] { return ticks_; },
                                 .now_us = [this] { return now_; }};
    std::unique_ptr<WatchServer> s;
    const Status started = WatchServer::Start(dir_.path(), node, std::move(sources), s);
    EXPECT_TRUE(started.ok()) << started.reason();
    EXPECT_EQ(s != nullptr, started.ok());
    return s;
  }
  // One pass of the door's wait: whatever is ready is served.
  void Pump(WatchServer& s, int ms = 50) {
    std::vector<pollfd> fds;
    s.AddPollFds(fds);
    if (::poll(fds.data(), fds.size(), ms) > 0) s.Serve(fds.data(), fds.size(), now_);
  }
  // A watcher past the hello in `mode`, with its page read.
  std::unique_ptr<Peer> Attach(WatchServer& s, watch::Mode mode) {
    auto p = std::make_unique<Peer>(s.SocketPath());
    Pump(s);
    p->Send(Type::kHello, watch::HelloPayload(watch::kVersion, mode));
    Pump(s);
    const auto frames = p->Read();
    EXPECT_EQ(Types(frames), (std::vector<Type>{Type::kHello, Type::kInfo, Type::kPage}));
    return p;
  }
  void WriteRow(int row0, char ch) {
    for (int c = 0; c < VideoMemory::kCols; ++c)
      video_.WriteCell(row0 * VideoMemory::kRowBytes + 2 * c, static_cast<uint8_t>(ch), 7);
  }

  TempDir dir_;
  VideoMemory video_;
  NodeStatus status_;
  uint32_t ticks_ = 1000;
  int64_t now_ = 10'000'000;
};

TEST_F(WatchServerTest, SocketIsNamedByNodeInAPrivateFolderAndRemovedAtTheEnd) {
  const auto folder = dir_.path() / ".graffito-nodes";
  {
    auto s = Start(7);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Name(), "7");
    EXPECT_EQ(s->SocketPath(), folder / "7");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(s->SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A second door on the same node while the first runs goes by its pid.
    auto other = Start(7);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Name(), "pid" + std::to_string(::getpid()));
    // The folder stays while another node's socket is in it.
    other.reset();
    EXPECT_TRUE(std::filesystem::exists(s->SocketPath()));
  }
  // The last door's end takes the folder with its socket.
  EXPECT_FALSE(std::filesystem::exists(folder));
  // The folder as a door that is still running keeps it.
  const auto make_folder = [&folder] {
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  };
  make_folder();

  // A socket left by a door that died is replaced.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (folder / "7").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // bound, never listening: nobody answers
    auto s = Start(7);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Name(), "7");
  }
  // A door that takes no connections (stopped, or busy) keeps its name:
  // the new one goes by its pid after a short wait instead of waiting on.
  make_folder();
  {
    testing::StalledSocket stopped(folder / "7");
    ASSERT_TRUE(stopped.ok());
    auto s = Start(7);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Name(), "pid" + std::to_string(::getpid()));
    EXPECT_TRUE(std::filesystem::exists(folder / "7"));
  }
  EXPECT_EQ(NodeSocketName(0, 42), "pid42");
}

// A folder the door cannot make its own gives no socket and says why, for
// the sysop's log; the door then runs without one.
TEST_F(WatchServerTest, AFolderItCannotUseGivesNoSocketAndSaysWhy) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // the data directory to use
    std::string says;
    int error;
  };
  const Case cases[] = {
      {"no data directory", [](const fs::path& d) { return d / "missing"; }, "cannot create",
       ENOENT},
      {"a file in its place",
       [](const fs::path& d) {
         std::ofstream(d / ".graffito-nodes") << "x";
         return d;
       },
       "is not a folder of the door's own user", 0},
      {"a link to a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "elsewhere");
         fs::create_directory_symlink(d / "elsewhere", d / ".graffito-nodes");
         return d;
       },
       "is not a folder of the door's own user", 0},
      {"a name too long for a socket",
       [](const fs::path& d) {
         const fs::path deep = d / std::string(100, 'd');
         fs::create_directory(deep);
         return deep;
       },
       "is too long for a socket", ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path data = c.make(dir.path());
    WatchServer::Sources sources{.video = &video_,
                                 .status = &status_,
                                 .read_ticks = [] { return 0u; },
                                 .now_us = [] { return int64_t{0}; }};
    std::unique_ptr<WatchServer> s;
    const Status started = WatchServer::Start(data, 1, std::move(sources), s);
    EXPECT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(s, nullptr) << c.name;
    EXPECT_NE(started.reason().find(c.says), std::string::npos)
        << c.name << ": " << started.reason();
    EXPECT_NE(started.reason().find(data.string()), std::string::npos) << c.name;
    EXPECT_EQ(started.error(), c.error) << c.name;
  }
}

TEST_F(WatchServerTest, ListerGetsTheNodeInfoAndNoScreen) {
  auto s = Start(2);
  status_ = {.caller = "Jane Caller",
             .emulation = Emulation::kAnsi,
             .minutes_left = 44,
             .idle_since_ticks = 1000 - 183,
             .activity = NodeActivity::kPosting};
  Peer lister(s->SocketPath());
  ASSERT_TRUE(lister.connected());
  Pump(*s);
  lister.Send(Type::kHello, watch::HelloPayload(watch::kVersion, watch::Mode::kList));
  Pump(*s);
  WriteRow(3, 'x');
  now_ += 1'000'000;
  s->Update(now_);
  const auto frames = lister.Read();
  ASSERT_EQ(Types(frames), (std::vector<Type>{Type::kHello, Type::kInfo}));
  EXPECT_EQ(watch::ParseHello(frames[0].payload)->version, watch::kVersion);
  EXPECT_EQ(watch::ParseInfo(frames[1].payload),
            (watch::Info{"2", "Jane Caller", "ANSI", 44, 10, "posting"}));
  EXPECT_EQ(s->NextDeadline(), INT64_MAX) << "a lister never holds back a screen frame";
}

TEST_F(WatchServerTest, WatcherGetsThePageThenOnlyChangedRowsAtMost30ASecond) {
  WriteRow(0, 'a');
  video_.SetCursor(4, 9);
  auto s = Start(1);
  EXPECT_EQ(s->NextDeadline(), INT64_MAX);
  auto p = Attach(*s, watch::Mode::kReadOnly);
  VideoMemory copy;

  // Row 2 changes; row 24 is written again with what it already held.
  WriteRow(2, 'b');
  for (int c = 1; c <= VideoMemory::kCols; ++c)
    video_.WriteCell(24 * VideoMemory::kRowBytes + 2 * (c - 1), video_.Char(25, c),
                     video_.Attr(25, c));
  now_ += WatchServer::kFrameIntervalUs;
  s->Update(now_);
  auto frames = p->Read();
  ASSERT_EQ(Types(frames), std::vector<Type>{Type::kRows});
  EXPECT_EQ(frames[0].payload.size(), 2u + 161u) << "only row 2";
  EXPECT_EQ(frames[0].payload[2], 2);

  // A change right after a frame is held back until the interval is over.
  WriteRow(3, 'c');
  now_ += 1000;
  s->Update(now_);
  EXPECT_TRUE(p->Read(20).empty());
  EXPECT_EQ(s->NextDeadline(), now_ - 1000 + WatchServer::kFrameIntervalUs);
  WriteRow(3, 'd');  // the latest state is what goes
  now_ = s->NextDeadline();
  s->Update(now_);
  frames = p->Read();
  ASSERT_EQ(Types(frames), std::vector<Type>{Type::kRows});
  EXPECT_EQ(frames[0].payload[3], 'd');
  EXPECT_EQ(s->NextDeadline(), INT64_MAX);

  // The cursor alone moving is a frame too.
  video_.SetCursor(10, 1);
  now_ += WatchServer::kFrameIntervalUs;
  s->Update(now_);
  frames = p->Read();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, std::string("\x0a\x01", 2));
}

TEST_F(WatchServerTest, SlowWatcherNeverHoldsUpTheDoorAndGetsTheLatestScreen) {
  auto s = Start(1);
  auto p = Attach(*s, watch::Mode::kReadOnly);
  // The watcher reads nothing while the door changes the whole page
  // thousands of times, far more than the socket can hold.
  size_t generated = 0;
  for (int i = 0; i < 4000; ++i) {
    for (int r = 0; r < VideoMemory::kRows; ++r) WriteRow(r, static_cast<char>('A' + (i + r) % 26));
    now_ += WatchServer::kFrameIntervalUs;
    s->Update(now_);  // never blocks: the test would hang here
    generated += 2 + 25 * 161 + 3;
  }
  // Now it reads: what it gets ends in the latest page, and is far less
  // than every frame the door made (no backlog was kept).
  VideoMemory copy;
  for (int round = 0; round < 200; ++round) {
    for (const Frame& f : p->Read(5)) {
      if (f.type == Type::kPage || f.type == Type::kRows) {
        ASSERT_TRUE(ApplyScreen(f.type, f.payload, copy));
      }
    }
    Pump(*s, 5);
    now_ += WatchServer::kFrameIntervalUs;
    s->Update(now_);
    bool same = true;
    for (int i = 0; i < VideoMemory::kBytes && same; ++i)
      same = copy.ReadByte(i) == video_.ReadByte(i);
    if (same) break;
  }
  for (int i = 0; i < VideoMemory::kBytes; ++i)
    ASSERT_EQ(copy.ReadByte(i), video_.ReadByte(i)) << i;
  EXPECT_LT(p->bytes(), generated / 4);
}

TEST_F(WatchServerTest, HellosFromAWatcherThatNeverReadsAskForOnePage) {
  auto s = Start(1);
  auto p = Attach(*s, watch::Mode::kReadOnly);
  // 40,000 hellos while the watcher reads nothing and the screen changes:
  // each asks for the whole page, but behind an unsent frame only one is
  // held, the latest.
  std::string hellos;
  for (int i = 0; i < 1000; ++i)
    hellos +=
        watch::Encode(Type::kHello, watch::HelloPayload(watch::kVersion, watch::Mode::kReadOnly));
  size_t most_held = 0;
  for (int round = 0; round < 40; ++round) {
    for (size_t sent = 0; sent < hellos.size();) {
      const ssize_t n =
          ::send(p->fd(), hellos.data() + sent, hellos.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      Pump(*s, 0);
      WriteRow(round % VideoMemory::kRows, static_cast<char>('a' + round % 26));
      now_ += WatchServer::kFrameIntervalUs;
      s->Update(now_);
      most_held = std::max(most_held, s->HeldBytes());
    }
  }
  EXPECT_LT(most_held, 3 * (VideoMemory::kBytes + 8) + 8192u)
      << "an unsent frame, one page and a partly read batch of hellos at most";

  // Reading now, the watcher ends on the latest screen.
  VideoMemory copy;
  for (int round = 0; round < 400; ++round) {
    const auto frames = p->Read(5);
    for (const Frame& f : frames) {
      if (f.type == Type::kPage || f.type == Type::kRows) {
        ASSERT_TRUE(ApplyScreen(f.type, f.payload, copy));
      }
    }
    Pump(*s, 0);
    now_ += WatchServer::kFrameIntervalUs;
    s->Update(now_);
    if (frames.empty() && s->HeldBytes() == 0 && s->NextDeadline() == INT64_MAX) break;
  }
  for (int i = 0; i < VideoMemory::kBytes; ++i)
    ASSERT_EQ(copy.ReadByte(i), video_.ReadByte(i)) << i;
  EXPECT_LT(p->bytes(), 40'000u * VideoMemory::kBytes / 20) << "far fewer pages than hellos";
}

TEST_F(WatchServerTest, KeysOnlyFromAKeyedWatcherAndADeadWatcherIsDropped) {
  auto s = Start(1);
  auto viewer = Attach(*s, watch::Mode::kReadOnly);
  auto sysop = Attach(*s, watch::Mode::kKeys);
  EXPECT_TRUE(s->CanRunShell());
  const std::vector<ConsoleKey> alt_c = {{{0, 0x2E}, true}};
  viewer->Send(Type::kKeys, watch::KeysPayload(alt_c));
  sysop->Send(Type::kKeys, watch::KeysPayload({{{'h', 0x23}, false}, {{'i', 0x17}, false}}));
  Pump(*s);
  Pump(*s, 10);
  auto k = s->TakeKey();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->key.ch, 'h');
  EXPECT_EQ(s->TakeKey()->key.ch, 'i');
  EXPECT_FALSE(s->TakeKey()) << "the read-only watcher's Alt-C was not taken";

  // The keyed watcher dies: nothing else changes for the door.
  sysop->Close();
  Pump(*s);
  EXPECT_EQ(s->Watchers(), 1u);
  EXPECT_FALSE(s->CanRunShell());
  WriteRow(1, 'z');
  now_ += WatchServer::kFrameIntervalUs;
  s->Update(now_);
  EXPECT_EQ(Types(viewer->Read()), std::vector<Type>{Type::kRows});
}

// The wait for a watcher's shell ends when the call is to end (the line
// reports it through the end descriptors); a wake that is no end (another
// signal) goes on waiting for the watcher's result.
TEST_F(WatchServerTest, AShellInAWatchersTerminalIsWaitedForUntilTheCallEnds) {
  const struct {
    bool call_ends;
    int expected;
  } cases[] = {{true, 0}, {false, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call_ends ? "the call ends" : "the watcher's shell ends");
    auto s = Start(1);
    auto sysop = Attach(*s, watch::Mode::kKeys);
    int end[2];
    ASSERT_EQ(::pipe(end), 0);
    ASSERT_EQ(::write(end[1], "x", 1), 1);  // something arrived before the wait
    if (!c.call_ends) sysop->Send(Type::kShellDone, std::string(1, '\x05'));
    int asked = 0;
    CallEndWatch watch{{{end[0], POLLIN, 0}}, [&] {
                         ++asked;
                         char byte;
                         EXPECT_EQ(::read(end[0], &byte, 1), 1);
                         return c.call_ends;
                       }};
    EXPECT_EQ(s->RunShell("banner\n", watch), c.expected);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Types(sysop->Read()), (std::vector<Type>{Type::kShell}));
    ::close(end[0]);
    ::close(end[1]);
  }
}

TEST_F(WatchServerTest, OtherVersionIsRefusedAndTheEndIsAnnounced) {
  auto s = Start(1);
  Peer future(s->SocketPath());
  Pump(*s);
  future.Send(Type::kHello, watch::HelloPayload(watch::kVersion + 1, watch::Mode::kKeys));
  Pump(*s);
  auto frames = future.Read();
  ASSERT_EQ(Types(frames), (std::vector<Type>{Type::kHello, Type::kInfo, Type::kRefused}));
  EXPECT_NE(frames[2].payload.find("version 1"), std::string::npos) << frames[2].payload;
  EXPECT_TRUE(future.eof());

  auto p = Attach(*s, watch::Mode::kReadOnly);
  WriteRow(20, 'e');  // the last screen goes out before the end, whatever the rate
  s.reset();
  frames = p->Read();
  ASSERT_EQ(Types(frames), (std::vector<Type>{Type::kRows, Type::kEnd}));
  EXPECT_TRUE(p->eof());
}

TEST_F(WatchServerTest, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto s = Start(1);
  // Open the folder and socket so that only the user check stands between.
  ::chmod((dir_.path() / ".graffito-nodes").c_str(), 0711);
  ::chmod(dir_.path().c_str(), 0711);
  ::chmod(s->SocketPath().c_str(), 0666);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char answer = '?';
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
      Peer p(s->SocketPath());
      if (!p.connected()) {
        answer = 'c';
      } else {
        const auto frames = p.Read(2000);
        answer = frames.size() == 1 && frames[0].type == Type::kRefused ? 'R' : 'x';
      }
    }
    [[maybe_unused]] const ssize_t n = ::write(report[1], &answer, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  for (pollfd done{report[0], POLLIN, 0}; ::poll(&done, 1, 0) == 0;) Pump(*s, 20);
  char answer = 0;
  ASSERT_EQ(::read(report[0], &answer, 1), 1);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(answer, 'R') << "the other user's watcher was not refused with a message";
  EXPECT_EQ(s->Watchers(), 0u);
}

}  // namespace
}  // namespace graffito
