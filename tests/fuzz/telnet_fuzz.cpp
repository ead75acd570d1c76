// The telnet codec on any wire bytes, in every mode (either 0xFF setting,
// and the server's): the caller's data and the replies do not depend on how
// the bytes are cut into reads, and text the door sends comes back as itself
// through a raw-telnet peer.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
