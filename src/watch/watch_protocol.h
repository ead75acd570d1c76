// The watch protocol between a running door and `graffito --watch`: typed,
// length-prefixed frames on a Unix stream socket (docs/watch-protocol.md).
// Pure: frames are built into strings and cut out of received bytes here;
// the door's server and the watcher do the I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_keys.h"
#include "machine/machine.h"
#include "machine/video.h"

namespace graffito::watch {

// The version both sides say in their hello; a peer with another one is refused.
inline constexpr uint16_t kVersion = 1;
// Every frame: type (1 byte), payload length (2 bytes, big-endian), payload.
inline constexpr size_t kHeaderBytes = 3;
inline constexpr size_t kMaxPayload = 0xFFFF;

enum class Type : uint8_t {
  // Both ways.
  kHello = 'H',  // version (2 bytes); from the watcher also its mode (1 byte)
  // Door to watcher.
  kInfo = 'I',     // the node list's line: key=value lines
  kPage = 'P',     // cursor row0, col0, then the whole page (4000 bytes)
  kRows = 'R',     // cursor row0, col0, then changed rows: row0, 160 bytes each
  kShell = 'S',    // run the sysop's shell here; payload: the banner lines
  kEnd = 'E',      // the call has ended; payload: why
  kRefused = 'X',  // the door will not serve this watcher; payload: why
  // Watcher to door.
  kKeys = 'K',       // keys typed: ch, scan, alt (3 bytes each)
  kShellDone = 'D',  // the shell asked for has ended: result (1 byte, 0 ran)
};

// What a watcher asks for in its hello.
enum class Mode : uint8_t {
  kList = 0,      // the node's info only
  kReadOnly = 1,  // the screen, no keys
  kKeys = 2,      // the screen, and its keys are the sysop's keyboard
};

// One frame.
struct Frame {
  Type type = Type::kHello;
  std::string payload;
};

// A frame's bytes (payloads longer than kMaxPayload are cut).
std::string Encode(Type type, std::string_view payload);

// Cuts frames out of a byte stream, resumable at every byte.
class FrameReader {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame, or nothing until more bytes come.
  std::optional<Frame> Next();
  // Bytes held in memory: those not yet taken as frames, and frames already
  // taken until they are half of what is held (then they are dropped at
  // once), so at most twice the unfinished frame once every whole one is
  // taken.
  size_t Held() const { return buffer_.size(); }

 private:
  std::string buffer_;
  size_t start_ = 0;
};

// --- Payloads ---------------------------------------------------------------
std::string HelloPayload(uint16_t version);
std::string HelloPayload(uint16_t version, Mode mode);
struct Hello {
  uint16_t version = 0;
  Mode mode = Mode::kList;
};
std::optional<Hello> ParseHello(std::string_view payload);

// The node list's line of a node.
struct Info {
  std::string node;
  std::string caller;
  std::string emulation;
  int minutes_left = 0;
  int idle_seconds = 0;
  std::string activity;
  bool operator==(const Info&) const = default;
};
std::string InfoPayload(const Info& info);
Info ParseInfo(std::string_view payload);

// The whole page with its cursor.
std::string PagePayload(const VideoMemory& video);
// Rows (0-based) of `video` with the cursor.
std::string RowsPayload(const VideoMemory& video, const std::vector<int>& rows0);
// Applies a kPage or kRows payload to the watcher's copy of the page;
// false (and nothing changed) when it is malformed.
bool ApplyScreen(Type type, std::string_view payload, VideoMemory& video);

// Keys typed at the watcher, and back.
std::string KeysPayload(const std::vector<ConsoleKey>& keys);
std::vector<ConsoleKey> ParseKeys(std::string_view payload);

}  // namespace graffito::watch
