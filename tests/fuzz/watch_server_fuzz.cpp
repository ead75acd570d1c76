// The door's watch socket against watchers the input drives: they connect,
// send hellos in any mode and version, keys and any other bytes, read or
// never read, and go away, while the screen changes and time passes. What
// the door holds for them stays bounded however they behave (one unsent
// frame and at most one page each, a partly received frame, 64 keys), and
// a watcher that only ever sent well-formed frames and reads everything in
// the end sees exactly the door's screen.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "watch/watch_protocol.h"
#include "watch/watch_server.h"

namespace {

using graffito::ConsoleKey;
using graffito::VideoMemory;
using graffito::watch::WatchServer;
namespace watch = graffito::watch;

// What the door may hold for one watcher: its greeting, an unsent frame and
// one page behind it, and a received frame cut short (up to the largest
// payload) with the read it came in and what the reader keeps of it.
constexpr size_t kFrameBytes = watch::kHeaderBytes + 2 + VideoMemory::kRows * 161;
constexpr size_t kUnsentBound = 1024 + 3 * kFrameBytes;
constexpr size_t kReaderBound = 2 * (watch::kHeaderBytes + watch::kMaxPayload + 4096);

struct Peer {
  int fd = -1;
  bool clean = true;     // only well-formed frames sent
  bool refused = false;  // the door refused or dropped it
  bool screen = false;   // its last hello asked for the screen, in this version
  watch::FrameReader reader;
  VideoMemory copy;

  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
  // Sends what fits now (the door reads when it can); a frame cut short
  // leaves the stream malformed, so the watcher no longer counts as clean.
  void Send(const std::string& bytes) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(bytes.size())) clean = false;
  }
  // Reads what has arrived; true when anything did.
  bool Read() {
    bool got = false;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      got = true;
      reader.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    while (auto f = reader.Next()) {
      if (f->type == watch::Type::kRefused) refused = true;
      if (f->type == watch::Type::kPage || f->type == watch::Type::kRows)
        FUZZ_CHECK(watch::ApplyScreen(f->type, f->payload, copy));
    }
    return got;
  }
};

class Harness {
 public:
  explicit Harness(const std::filesystem::path& dir) {
    WatchServer::Sources sources{.video = &video,
                                 .status = &status,
                                 .read_ticks = [] { return 1000u; },
                                 .now_us = [this] { return now; }};
    FUZZ_CHECK(WatchServer::Start(dir, 1, std::move(sources), server).ok());
    FUZZ_CHECK(server != nullptr);
  }
  // One pass of the door's wait that does not block.
  void Pump() {
    std::vector<pollfd> fds;
    server->AddPollFds(fds);
    if (::poll(fds.data(), fds.size(), 0) > 0) server->Serve(fds.data(), fds.size(), now);
    size_t keys = 0;
    while (server->TakeKey()) ++keys;
    FUZZ_CHECK(keys <= WatchServer::kMaxKeys);
    FUZZ_CHECK(server->Watchers() <= WatchServer::kMaxWatchers);
    FUZZ_CHECK(server->HeldBytes() <= server->Watchers() * (kUnsentBound + kReaderBound));
  }
  void Tick(int64_t us) {
    now += us;
    server->Update(now);
  }

  VideoMemory video;
  graffito::NodeStatus status{
      .caller = "Fuzz Caller", .emulation = graffito::Emulation::kAnsi, .minutes_left = 9};
  int64_t now = 10'000'000;
  std::unique_ptr<WatchServer> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  graffito::fuzz::ScratchDir dir;
  Harness h(dir.path());
  std::vector<std::unique_ptr<Peer>> peers;
  auto pick = [&]() -> Peer* {
    if (peers.empty()) return nullptr;
    return peers[in.ConsumeIntegralInRange<size_t>(0, peers.size() - 1)].get();
  };

  for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        if (peers.size() < WatchServer::kMaxWatchers + 2) {
          auto p = std::make_unique<Peer>();
          p->fd = watch::ConnectWatchSocket(h.server->SocketPath(), 200);
          if (p->fd >= 0) peers.push_back(std::move(p));
        }
        break;
      case 1:
        if (Peer* p = pick()) {
          const bool current = in.ConsumeIntegralInRange(0, 7) != 0;
          const auto mode = static_cast<watch::Mode>(in.ConsumeIntegralInRange(0, 2));
          const uint16_t version = current ? watch::kVersion : in.ConsumeIntegral<uint16_t>();
          // A burst of them: each asks for the whole page.
          std::string hellos;
          const int count = in.ConsumeIntegralInRange(1, 2000);
          for (int i = 0; i < count; ++i)
            hellos += watch::Encode(watch::Type::kHello, watch::HelloPayload(version, mode));
          p->Send(hellos);
          if (version != watch::kVersion) p->refused = true;
          p->screen = mode != watch::Mode::kList;
        }
        break;
      case 2:
        if (Peer* p = pick()) {
          p->Send(in.ConsumeRandomLengthString(70000));
          p->clean = false;
        }
        break;
      case 3:
        if (Peer* p = pick()) {
          std::vector<ConsoleKey> keys(in.ConsumeIntegralInRange<size_t>(0, 300),
                                       ConsoleKey{{'k', 0x25}, false});
          p->Send(watch::Encode(watch::Type::kKeys, watch::KeysPayload(keys)));
        }
        break;
      case 4:
        if (Peer* p = pick()) p->Read();
        break;
      case 5: {
        const int row0 = in.ConsumeIntegralInRange(0, VideoMemory::kRows - 1);
        const auto ch = in.ConsumeIntegral<uint8_t>();
        for (int c = 0; c < VideoMemory::kCols; ++c)
          h.video.WriteCell(row0 * VideoMemory::kRowBytes + 2 * c, ch, 7);
        if (in.ConsumeBool())
          h.video.SetCursor(in.ConsumeIntegralInRange(0, VideoMemory::kRows - 1),
                            in.ConsumeIntegralInRange(0, VideoMemory::kCols - 1));
        break;
      }
      case 6:
        h.Tick(in.ConsumeIntegralInRange<int64_t>(0, 3 * WatchServer::kFrameIntervalUs));
        break;
      case 7:
        if (!peers.empty()) {
          const size_t i = in.ConsumeIntegralInRange<size_t>(0, peers.size() - 1);
          peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
    }
    h.Pump();
  }

  // Every watcher reads everything now; the door serves until nothing moves.
  for (int round = 0; round < 1000; ++round) {
    bool moved = false;
    for (auto& p : peers) moved = p->Read() || moved;
    h.Pump();
    h.Tick(WatchServer::kFrameIntervalUs);
    if (!moved && h.server->HeldBytes() == 0 && h.server->NextDeadline() == INT64_MAX) {
      // Nothing more in the sockets either: one more read finds nothing.
      bool late = false;
      for (auto& p : peers) late = p->Read() || late;
      if (!late) break;
    }
  }
  // A watcher that spoke only well-formed frames, was admitted and asked
  // for the screen last sees the door's screen as it is now.
  for (const auto& p : peers) {
    if (!p->clean || p->refused || !p->screen) continue;
    for (int i = 0; i < VideoMemory::kBytes; ++i)
      FUZZ_CHECK(p->copy.ReadByte(i) == h.video.ReadByte(i));
    FUZZ_CHECK(p->copy.CursorRow0() == h.video.CursorRow0());
    FUZZ_CHECK(p->copy.CursorCol0() == h.video.CursorCol0());
  }
  return 0;
}
