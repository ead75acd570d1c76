// Building and cutting watch-protocol frames and their payloads.
#include "watch/watch_protocol.h"

#include <charconv>

namespace graffito::watch {
namespace {

constexpr size_t kCursorBytes = 2;
constexpr size_t kRowRecordBytes = 1 + VideoMemory::kRowBytes;

bool KnownType(uint8_t t) {
  switch (static_cast<Type>(t)) {
    case Type::kHello:
    case Type::kInfo:
    case Type::kPage:
    case Type::kRows:
    case Type::kShell:
    case Type::kEnd:
    case Type::kRefused:
    case Type::kKeys:
    case Type::kShellDone:
      return true;
  }
  return false;
}

void PutCursor(const VideoMemory& video, std::string& out) {
  out.push_back(static_cast<char>(video.CursorRow0()));
  out.push_back(static_cast<char>(video.CursorCol0()));
}

void PutRow(const VideoMemory& video, int row0, std::string& out) {
  const int base = row0 * VideoMemory::kRowBytes;
  for (int i = 0; i < VideoMemory::kRowBytes; ++i)
    out.push_back(static_cast<char>(video.ReadByte(base + i)));
}

// A line's value without anything that would break the line format.
std::string Clean(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\n' && c != '\r') out.push_back(c);
  return out;
}

int ToInt(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::string Encode(Type type, std::string_view payload) {
  if (payload.size() > kMaxPayload) payload = payload.substr(0, kMaxPayload);
  std::string out;
  out.reserve(kHeaderBytes + payload.size());
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(payload.size() & 0xFF));
  out.append(payload);
  return out;
}

std::optional<Frame> FrameReader::Next() {
  for (;;) {
    if (buffer_.size() - start_ < kHeaderBytes) return std::nullopt;
    const auto* head = reinterpret_cast<const uint8_t*>(buffer_.data() + start_);
    const size_t length = (size_t{head[1]} << 8) | head[2];
    if (buffer_.size() - start_ < kHeaderBytes + length) return std::nullopt;
    Frame frame;
    frame.type = static_cast<Type>(head[0]);
    frame.payload = buffer_.substr(start_ + kHeaderBytes, length);
    start_ += kHeaderBytes + length;
    // Keep the buffer from growing: drop what has been taken once it is
    // all taken or more than half the buffer.
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    } else if (start_ > buffer_.size() / 2) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    // Unknown types are skipped: a later version may add some.
    if (KnownType(static_cast<uint8_t>(frame.type))) return frame;
  }
}

std::string HelloPayload(uint16_t version) {
  return {static_cast<char>(version >> 8), static_cast<char>(version & 0xFF)};
}

std::string HelloPayload(uint16_t version, Mode mode) {
  return HelloPayload(version) + static_cast<char>(mode);
}

std::optional<Hello> ParseHello(std::string_view payload) {
  if (payload.size() < 2) return std::nullopt;
  Hello h;
  h.version = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) |
                                    static_cast<uint8_t>(payload[1]));
  if (payload.size() >= 3) {
    const auto m = static_cast<uint8_t>(payload[2]);
    h.mode = m <= static_cast<uint8_t>(Mode::kKeys) ? static_cast<Mode>(m) : Mode::kList;
  }
  return h;
}

std::string InfoPayload(const Info& info) {
  return "node=" + Clean(info.node) + "\ncaller=" + Clean(info.caller) +
         "\nemulation=" + Clean(info.emulation) + "\nminutes=" + std::to_string(info.minutes_left) +
         "\nidle=" + std::to_string(info.idle_seconds) + "\nactivity=" + Clean(info.activity) +
         "\n";
}

Info ParseInfo(std::string_view payload) {
  Info info;
  while (!payload.empty()) {
    const size_t nl = payload.find('\n');
    const std::string_view line = payload.substr(0, nl);
    payload = nl == std::string_view::npos ? std::string_view() : payload.substr(nl + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "node") info.node = value;
    if (key == "caller") info.caller = value;
    if (key == "emulation") info.emulation = value;
    if (key == "minutes") info.minutes_left = ToInt(value);
    if (key == "idle") info.idle_seconds = ToInt(value);
    if (key == "activity") info.activity = value;
  }
  return info;
}

std::string PagePayload(const VideoMemory& video) {
  std::string out;
  out.reserve(kCursorBytes + VideoMemory::kBytes);
  PutCursor(video, out);
  for (int r = 0; r < VideoMemory::kRows; ++r) PutRow(video, r, out);
  return out;
}

std::string RowsPayload(const VideoMemory& video, const std::vector<int>& rows0) {
  std::string out;
  out.reserve(kCursorBytes + rows0.size() * kRowRecordBytes);
  PutCursor(video, out);
  for (int r : rows0) {
    out.push_back(static_cast<char>(r));
    PutRow(video, r, out);
  }
  return out;
}

bool ApplyScreen(Type type, std::string_view payload, VideoMemory& video) {
  if (payload.size() < kCursorBytes) return false;
  const std::string_view body = payload.substr(kCursorBytes);
  if (type == Type::kPage) {
    if (body.size() != VideoMemory::kBytes) return false;
  } else if (type == Type::kRows) {
    if (body.size() % kRowRecordBytes != 0) return false;
    for (size_t at = 0; at < body.size(); at += kRowRecordBytes)
      if (static_cast<uint8_t>(body[at]) >= VideoMemory::kRows) return false;
  } else {
    return false;
  }
  auto write_row = [&](int row0, std::string_view cells) {
    for (int c = 0; c < VideoMemory::kCols; ++c) {
      const auto ch = static_cast<uint8_t>(cells[static_cast<size_t>(2 * c)]);
      const auto attr = static_cast<uint8_t>(cells[static_cast<size_t>(2 * c + 1)]);
      const int offset = row0 * VideoMemory::kRowBytes + 2 * c;
      if (video.ReadByte(offset) != ch || video.ReadByte(offset + 1) != attr)
        video.WriteCell(offset, ch, attr);
    }
  };
  if (type == Type::kPage) {
    for (int r = 0; r < VideoMemory::kRows; ++r)
      write_row(
          r, body.substr(static_cast<size_t>(r * VideoMemory::kRowBytes), VideoMemory::kRowBytes));
  } else {
    for (size_t at = 0; at < body.size(); at += kRowRecordBytes)
      write_row(static_cast<uint8_t>(body[at]), body.substr(at + 1, VideoMemory::kRowBytes));
  }
  video.SetCursor(static_cast<uint8_t>(payload[0]), static_cast<uint8_t>(payload[1]));
  return true;
}

std::string KeysPayload(const std::vector<ConsoleKey>& keys) {
  std::string out;
  for (const ConsoleKey& k : keys) {
    out.push_back(static_cast<char>(k.key.ch));
    out.push_back(static_cast<char>(k.key.scan));
    out.push_back(k.alt ? 1 : 0);
  }
  return out;
}

std::vector<ConsoleKey> ParseKeys(std::string_view payload) {
  std::vector<ConsoleKey> keys;
  for (size_t at = 0; at + 3 <= payload.size(); at += 3) {
    keys.push_back(ConsoleKey{
        BiosKey{static_cast<uint8_t>(payload[at]), static_cast<uint8_t>(payload[at + 1])},
        payload[at + 2] != 0});
  }
  return keys;
}

}  // namespace graffito::watch
