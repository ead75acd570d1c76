// The telnet codec on any wire bytes, in every mode (either 0xFF setting,
// and the server's): the caller's data and the replies do not depend on how
// the bytes are cut into reads, and text the door sends comes back as itself
// through a raw-telnet peer. A stream built of data, commands and
// subnegotiations of any length (far past what libtelnet can hold) gives
// exactly its data: no byte of a subnegotiation or command is ever a key.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "serial/telnet_codec.h"

namespace {

using graffito::TelnetCodec;
using graffito::TelnetMode;

void CheckChunking(TelnetMode output, std::string_view wire, uint32_t seed) {
  TelnetCodec whole(output), cut(output);
  std::string whole_data, whole_replies, cut_data, cut_replies;
  whole.Receive(wire, whole_data, whole_replies);
  for (const std::string_view piece : graffito::fuzz::Chunks(wire, seed, 16)) {
    cut.Receive(piece, cut_data, cut_replies);
  }
  FUZZ_CHECK(cut_data == whole_data);
  FUZZ_CHECK(cut_replies == whole_replies);
  // No more data than came in: commands only ever shrink the stream.
  FUZZ_CHECK(whole_data.size() <= wire.size());
}

// CR LF and CR NUL made one CR, as the codec hands the caller's data on.
std::string Folded(std::string_view data) {
  std::string out;
  bool after_cr = false;
  for (const char c : data) {
    if (after_cr && (c == '\n' || c == '\0')) {
      after_cr = false;
      continue;
    }
    after_cr = c == '\r';
    out.push_back(c);
  }
  return out;
}

// Appends `bytes` with every 0xFF doubled, as data and subnegotiations carry it.
void AppendEscaped(std::string_view bytes, std::string& wire) {
  for (const char c : bytes) {
    wire.push_back(c);
    if (static_cast<uint8_t>(c) == 0xFF) wire.push_back(c);
  }
}

// Builds a stream from the input's choices and checks the data it gives.
void CheckBuiltStream(FuzzedDataProvider& in, uint32_t seed) {
  std::string wire, data;
  while (in.remaining_bytes() > 0 && wire.size() < (1u << 16)) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0: {
        const std::string bytes = in.ConsumeRandomLengthString(64);
        AppendEscaped(bytes, wire);
        data += bytes;
        break;
      }
      case 1:  // WILL, WONT, DO or DONT an option
        wire += '\xff';
        wire += static_cast<char>(in.ConsumeIntegralInRange(251, 254));
        wire += static_cast<char>(in.ConsumeIntegral<uint8_t>());
        break;
      case 2:  // a command without an option (SE alone included)
        wire += '\xff';
        wire += static_cast<char>(in.ConsumeIntegralInRange(240, 249));
        break;
      default: {
        // A subnegotiation: its content a piece repeated up to 20,000 bytes.
        wire += "\xff\xfa";
        wire += static_cast<char>(in.ConsumeIntegral<uint8_t>());
        const std::string piece = in.ConsumeRandomLengthString(16);
        const size_t length = in.ConsumeIntegralInRange<size_t>(0, 20000);
        std::string content;
        while (!piece.empty() && content.size() < length) content += piece;
        AppendEscaped(content, wire);
        wire += "\xff\xf0";
        break;
      }
    }
  }
  const std::string expected = Folded(data);
  for (const TelnetMode mode : {TelnetMode::kRaw, TelnetMode::kDecoded, TelnetMode::kServer}) {
    TelnetCodec codec(mode);
    std::string got, replies;
    for (const std::string_view piece : graffito::fuzz::Chunks(wire, seed, 4096)) {
      codec.Receive(piece, got, replies);
    }
    FUZZ_CHECK(got == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    FuzzedDataProvider built(data, size);
    const uint32_t seed = built.ConsumeIntegral<uint32_t>();
    CheckBuiltStream(built, seed);
  }

  FuzzedDataProvider in(data, size);
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  const std::string wire = in.ConsumeRemainingBytesAsString();

  for (const TelnetMode output : {TelnetMode::kRaw, TelnetMode::kDecoded, TelnetMode::kServer}) {
    CheckChunking(output, wire, seed);
  }

  // The door's text as wire bytes. Raw telnet doubles 0xFF, so a peer
  // decoding telnet reads the text back unchanged (CR is left out: a
  // receiver folds CR LF and CR NUL into CR). Decoded output is the text.
  std::string text = wire;
  std::erase(text, '\r');
  std::string raw_wire, decoded_wire;
  TelnetCodec(TelnetMode::kRaw).Encode(text, raw_wire);
  TelnetCodec(TelnetMode::kDecoded).Encode(text, decoded_wire);
  FUZZ_CHECK(decoded_wire == text);
  TelnetCodec peer(TelnetMode::kRaw);
  std::string back, replies;
  for (const std::string_view piece : graffito::fuzz::Chunks(raw_wire, seed, 16)) {
    peer.Receive(piece, back, replies);
  }
  FUZZ_CHECK(back == text);
  FUZZ_CHECK(replies.empty());
  return 0;
}
