// The packet reader and the toss on any bytes: the reader never faults,
// keeps every field within its bound and writes back what it read; a toss
// of the bytes as a packet (through a flow file, with a wall already
// there) leaves WALL.DAT whole, free of control bytes and at most ten
// entries long, entries within the wall's limits, no temporary file, and
// the packet either taken or moved into bad.
#include <string>
#include <string_view>
#include <vector>

#include "files/datafile.h"
#include "fuzz/fuzz_support.h"
#include "net/echomail.h"
#include "net/entries.h"
#include "net/net_fixture.h"
#include "net/oneliner.h"
#include "net/packet.h"
#include "net/toss.h"
#include "support/recording_event_log.h"
#include "system/event_log.h"
#include "text/text.h"
#include "wall/wallfile.h"

namespace {

using namespace graffito::net;
namespace fs = std::filesystem;

void CheckReader(std::string_view bytes) {
  PacketReader r(bytes);
  std::vector<PackedMessage> messages;
  while (auto m = r.Next()) {
    FUZZ_CHECK(m->date_time.size() <= kMaxDateTime);
    FUZZ_CHECK(m->to.size() <= kMaxUserName && m->from.size() <= kMaxUserName);
    FUZZ_CHECK(m->subject.size() <= kMaxSubject);
    FUZZ_CHECK(m->text.size() <= kMaxKeptText);
    const EchoText t = ReadEchoText(m->text);
    FUZZ_CHECK(t.body.size() <= kMaxBodyLines);
    for (const std::string& l : t.body) FUZZ_CHECK(l.size() <= kMaxLineBytes);
    m->text_cut = false;
    messages.push_back(*std::move(m));
  }
  if (!r.Error().empty()) return;
  FUZZ_CHECK(r.Finished());
  FUZZ_CHECK(r.Header().password.size() <= kMaxPassword);
  // What was read writes back into a packet that reads the same.
  const std::string again = WritePacket(r.Header(), messages);
  PacketReader back(again);
  FUZZ_CHECK(back.Error().empty());
  FUZZ_CHECK(back.Header() == r.Header());
  for (const PackedMessage& m : messages) {
    auto b = back.Next();
    FUZZ_CHECK(b && *b == m);
  }
  FUZZ_CHECK(!back.Next() && back.Finished());
}

void CheckToss(std::string_view bytes) {
  graffito::fuzz::ScratchDir dir;
  const NetSettings s = graffito::net::DoorSettings(dir.path());
  const graffito::files::DataDir files(dir.path());
  // Written plainly (no sync): the target's time goes to the toss.
  dir.Write("WALL.DAT", graffito::files::JoinLines(graffito::wall::WallLines(
                            graffito::wall::Wall{{{"Local", "here first"}}})));
  dir.Write("receive/in.pkt", bytes);
  dir.Write("receive/00000007.flo", "^" + (s.receive_dir / "in.pkt").string() + "\r\n");
  graffito::RecordingEventLog log;
  const TossReport r = Toss(s, files, log, 1798143330, TossLimits{});
  // Bytes whose header does not read are no packet to the flow line (one
  // problem: left where it is), but a "*.pkt" in the receive directory
  // itself is damaged mail all the same.
  const bool header_reads = PacketReader(bytes).Error().empty();
  FUZZ_CHECK(r.problems.size() == static_cast<size_t>(r.bad) + (header_reads ? 0 : 1));

  const std::string wall_bytes = graffito::fuzz::ReadBytes(dir.path() / "WALL.DAT");
  FUZZ_CHECK(graffito::fuzz::WholeLines(wall_bytes));
  const graffito::wall::Wall w = graffito::fuzz::StoredWall(wall_bytes);
  FUZZ_CHECK(w.entries.size() <= graffito::wall::kWallCapacity);
  FUZZ_CHECK(static_cast<int>(w.entries.size()) == 1 + r.entries ||
             w.entries.size() == graffito::wall::kWallCapacity);
  for (const auto& e : w.entries) {
    FUZZ_CHECK(e.author.size() <= kMaxEntryAuthor && e.text.size() <= kMaxEntryText);
    FUZZ_CHECK(!e.text.empty() && !e.author.empty());
  }
  std::vector<graffito::net::NetworkEntry> records;
  FUZZ_CHECK(ReadNetworkEntries(dir.path(), &records).ok());
  FUZZ_CHECK(records.size() <= graffito::wall::kWallCapacity);
  // The packet and its flow file are gone from the receive directory;
  // an unreadable packet waits in bad.
  FUZZ_CHECK(!fs::exists(s.receive_dir / "in.pkt"));
  FUZZ_CHECK(!fs::exists(s.receive_dir / "00000007.flo"));
  FUZZ_CHECK(fs::exists(s.receive_dir / "bad" / "in.pkt") == (r.bad == 1));
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    FUZZ_CHECK(name.find("tmp") == std::string::npos && !name.ends_with(".new") &&
               !name.ends_with(".bsy"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // An even first byte puts a good header for the door in front, so the
  // fuzzer spends its time on the messages.
  if (data[0] % 2 == 0) {
    PacketHeader h;
    h.orig = {21, 1, 100, 0};
    h.dest = {21, 1, 100, 7};
    bytes = WritePacketHeader(h) + bytes;
  }
  CheckReader(bytes);
  CheckToss(bytes);
  return 0;
}
