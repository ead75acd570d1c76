// The watch protocol on any bytes: frames cut out of a stream do not depend
// on how the stream is cut into reads, each is whole and of a known type and
// encodes back to the bytes it came from, and what the reader holds stays
// within two frames' worth. Every payload parser takes any payload, and
// every payload the door or a watcher builds parses back as what was put
// in: hellos, node info, the page and changed rows, keys.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "watch/watch_protocol.h"

namespace {

using namespace graffito;
using namespace graffito::watch;

constexpr size_t kMostHeld = 2 * (kHeaderBytes + kMaxPayload);

bool Known(uint8_t t) {
  for (const char k : {'H', 'I', 'P', 'R', 'S', 'E', 'X', 'K', 'D'}) {
    if (t == static_cast<uint8_t>(k)) return true;
  }
  return false;
}

// The stream's whole frames of known types, cut by hand: each header's
// length, skipping unknown types; the bytes of the unfinished tail are left.
std::string KnownFrames(std::string_view stream) {
  std::string out;
  while (stream.size() >= kHeaderBytes) {
    const size_t length =
        (size_t{static_cast<uint8_t>(stream[1])} << 8) | static_cast<uint8_t>(stream[2]);
    if (stream.size() < kHeaderBytes + length) break;
    if (Known(static_cast<uint8_t>(stream[0]))) out.append(stream.substr(0, kHeaderBytes + length));
    stream.remove_prefix(kHeaderBytes + length);
  }
  return out;
}

// Feeds the stream in the given pieces, taking every frame as soon as it is
// whole; returns the frames re-encoded.
std::string ReadFrames(const std::vector<std::string_view>& pieces) {
  FrameReader reader;
  std::string out;
  for (const std::string_view piece : pieces) {
    reader.Feed(piece);
    while (const std::optional<Frame> frame = reader.Next()) {
      FUZZ_CHECK(Known(static_cast<uint8_t>(frame->type)));
      FUZZ_CHECK(frame->payload.size() <= kMaxPayload);
      out += Encode(frame->type, frame->payload);
    }
    FUZZ_CHECK(reader.Held() <= kMostHeld + piece.size());
  }
  return out;
}

// Any payload given to each parser: nothing breaks, and what comes out is
// in range or the payload is refused with the page untouched.
void CheckAnyPayload(std::string_view payload) {
  if (const std::optional<Hello> h = ParseHello(payload)) {
    FUZZ_CHECK(payload.size() >= 2);
    FUZZ_CHECK(h->mode == Mode::kList || h->mode == Mode::kReadOnly || h->mode == Mode::kKeys);
  } else {
    FUZZ_CHECK(payload.size() < 2);
  }
  const Info info = ParseInfo(payload);
  for (const std::string* s : {&info.node, &info.caller, &info.emulation, &info.activity}) {
    FUZZ_CHECK(s->find('\n') == std::string::npos);
  }
  const std::vector<ConsoleKey> keys = ParseKeys(payload);
  FUZZ_CHECK(keys.size() == payload.size() / 3);
  for (size_t i = 0; i < keys.size(); ++i) {
    FUZZ_CHECK(keys[i].key.ch == static_cast<uint8_t>(payload[3 * i]));
    FUZZ_CHECK(keys[i].key.scan == static_cast<uint8_t>(payload[3 * i + 1]));
    FUZZ_CHECK(keys[i].alt == (payload[3 * i + 2] != 0));
  }
  for (const Type type : {Type::kPage, Type::kRows, Type::kKeys}) {
    VideoMemory video;
    video.WriteCell(0, 'x', 0x1E);
    const VideoMemory before = video;
    if (!ApplyScreen(type, payload, video)) {
      for (int i = 0; i < VideoMemory::kBytes; ++i)
        FUZZ_CHECK(video.ReadByte(i) == before.ReadByte(i));
      FUZZ_CHECK(video.CursorRow0() == before.CursorRow0());
      FUZZ_CHECK(video.CursorCol0() == before.CursorCol0());
    } else {
      FUZZ_CHECK(type != Type::kKeys);
      FUZZ_CHECK(video.CursorRow0() == static_cast<uint8_t>(payload[0]));
      FUZZ_CHECK(video.CursorCol0() == static_cast<uint8_t>(payload[1]));
    }
  }
}

// Payloads built from the input parse back as what went in.
void CheckBuiltPayloads(FuzzedDataProvider& in) {
  const auto version = in.ConsumeIntegral<uint16_t>();
  const auto mode = static_cast<Mode>(in.ConsumeIntegralInRange<uint8_t>(0, 2));
  const std::optional<Hello> hello = ParseHello(HelloPayload(version, mode));
  FUZZ_CHECK(hello && hello->version == version && hello->mode == mode);
  const std::optional<Hello> door_hello = ParseHello(HelloPayload(version));
  FUZZ_CHECK(door_hello && door_hello->version == version && door_hello->mode == Mode::kList);

  Info info;
  info.node = in.ConsumeRandomLengthString(16);
  info.caller = in.ConsumeRandomLengthString(48);
  info.emulation = in.ConsumeRandomLengthString(8);
  info.minutes_left = in.ConsumeIntegral<int>();
  info.idle_seconds = in.ConsumeIntegral<int>();
  info.activity = in.ConsumeRandomLengthString(16);
  Info expected = info;
  for (std::string* s :
       {&expected.node, &expected.caller, &expected.emulation, &expected.activity}) {
    std::erase_if(*s, [](char c) { return c == '\n' || c == '\r'; });
  }
  FUZZ_CHECK(ParseInfo(InfoPayload(info)) == expected);

  std::vector<ConsoleKey> keys(in.ConsumeIntegralInRange<size_t>(0, 8));
  for (ConsoleKey& k : keys) {
    k.key.ch = in.ConsumeIntegral<uint8_t>();
    k.key.scan = in.ConsumeIntegral<uint8_t>();
    k.alt = in.ConsumeBool();
  }
  FUZZ_CHECK(ParseKeys(KeysPayload(keys)) == keys);

  // A page of cells from the input, sent whole and then as changed rows to
  // a watcher's copy that holds something else.
  VideoMemory door;
  const std::string cells = in.ConsumeBytesAsString(VideoMemory::kBytes);
  for (size_t i = 0; i + 1 < cells.size(); i += 2) {
    door.WriteCell(static_cast<int>(i), static_cast<uint8_t>(cells[i]),
                   static_cast<uint8_t>(cells[i + 1]));
  }
  door.SetCursor(in.ConsumeIntegralInRange<int>(0, VideoMemory::kRows - 1),
                 in.ConsumeIntegralInRange<int>(0, VideoMemory::kCols - 1));
  VideoMemory watcher;
  FUZZ_CHECK(ApplyScreen(Type::kPage, PagePayload(door), watcher));
  for (int i = 0; i < VideoMemory::kBytes; ++i) FUZZ_CHECK(watcher.ReadByte(i) == door.ReadByte(i));
  FUZZ_CHECK(watcher.CursorRow0() == door.CursorRow0());
  FUZZ_CHECK(watcher.CursorCol0() == door.CursorCol0());

  VideoMemory stale;
  stale.WriteCell(0, '?', 0x4F);
  std::vector<int> rows;
  std::vector<bool> sent(VideoMemory::kRows, false);
  for (int r = 0; r < VideoMemory::kRows; ++r) {
    if (in.ConsumeBool()) {
      rows.push_back(r);
      sent[static_cast<size_t>(r)] = true;
    }
  }
  const VideoMemory untouched = stale;
  FUZZ_CHECK(ApplyScreen(Type::kRows, RowsPayload(door, rows), stale));
  for (int i = 0; i < VideoMemory::kBytes; ++i) {
    const bool row_sent = sent[static_cast<size_t>(i / VideoMemory::kRowBytes)];
    FUZZ_CHECK(stale.ReadByte(i) == (row_sent ? door : untouched).ReadByte(i));
  }
  FUZZ_CHECK(stale.CursorRow0() == door.CursorRow0());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  CheckBuiltPayloads(in);
  const std::string stream = in.ConsumeRemainingBytesAsString();

  const std::string whole = ReadFrames({stream});
  FUZZ_CHECK(whole == KnownFrames(stream));
  FUZZ_CHECK(ReadFrames(graffito::fuzz::Chunks(stream, seed, 64)) == whole);

  // A frame's payload, the stream taken as one, to every parser.
  CheckAnyPayload(stream);
  FrameReader reader;
  reader.Feed(stream);
  while (const std::optional<Frame> frame = reader.Next()) CheckAnyPayload(frame->payload);

  // Encoding cuts a payload to what the length field holds.
  if (stream.size() > kMaxPayload) {
    FUZZ_CHECK(Encode(Type::kEnd, stream).size() == kHeaderBytes + kMaxPayload);
  }
  return 0;
}
