// Whole receive directories, built from the input: packets in the box and
// named by flow files of two nodes (each line with any mark), symbolic and
// hard links to the wall and to files elsewhere, busy marks of live, gone
// and old processes, files that are not mail, names that are missing. Each
// is tossed twice. Every message key reaches the wall at most once across
// both tosses and is in the seen record once it is there; the wall keeps
// its local entry; no file that is not mail changes; no busy mark of the
// door's and no temporary file is left.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/datafile.h"
#include "fuzz/fuzz_support.h"
#include "net/echomail.h"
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

constexpr int kMessages = 8;

PackedMessage Message(int k) {
  const std::string n = std::to_string(k);
  Incoming in;
  in.author = "P" + n;
  in.lines = {"line " + n};
  in.msgid = "21:1/200 " + n;
  in.date = "24 Dec 26  20:00:0" + n;
  return IncomingMessage(in);
}

// A packet for the door holding the messages of `mask`'s bits.
std::string PacketOf(uint8_t mask) {
  std::vector<PackedMessage> ms;
  for (int k = 0; k < kMessages; ++k) {
    if ((mask >> k) & 1) ms.push_back(Message(k));
  }
  return PacketFor(ms);
}

// Reads the input a byte at a time; zeros once it is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(size_t n) {
    std::string s;
    while (n-- > 0 && More()) s.push_back(static_cast<char>(Byte()));
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

pid_t GonePid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  graffito::fuzz::ScratchDir dir;
  const NetSettings s = graffito::net::DoorSettings(dir.path());
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  const graffito::files::DataDir files(dir.path());
  dir.Write("WALL.DAT", graffito::files::JoinLines(graffito::wall::WallLines(
                            graffito::wall::Wall{{{"Local", "here first"}}})));

  // Files that are not mail, with what they hold: none may change.
  std::map<fs::path, std::string> keep;
  std::map<std::string, std::string> flows;  // flow file name -> its lines
  static constexpr const char* kFlowNames[] = {"00000007.flo", "00000007.clo", "00000008.hlo",
                                               "00000008.flo"};
  static constexpr const char* kMarks[] = {"^", "#", "", "~", "-", "!"};
  static constexpr const char* kBoxNames[] = {".pkt", ".out", ".cut", ".su0"};
  int made = 0;
  auto flow_line = [&](const std::string& target) {
    const uint8_t b = in.Byte();
    flows[kFlowNames[b % 4]] += std::string(kMarks[(b >> 2) % 6]) + target + "\r\n";
  };
  for (int ops = 0; in.More() && ops < 24; ++ops) {
    const uint8_t op = in.Byte();
    const std::string name = "f" + std::to_string(made++);
    switch (op % 8) {
      case 0:  // a packet in the box
        dir.Write("receive/" + name + kBoxNames[in.Byte() % 4], PacketOf(in.Byte()));
        break;
      case 1:  // a packet elsewhere, named by a flow line
        dir.Write("out/" + name + ".pkt", PacketOf(in.Byte()));
        flow_line((out / (name + ".pkt")).string());
        break;
      case 2: {  // a packet in the box named by a flow line too, relatively
        dir.Write("receive/" + name + ".pkt", PacketOf(in.Byte()));
        flow_line(name + ".pkt");
        break;
      }
      case 3: {  // a symbolic link in the box, to the wall or to a packet
        const bool to_wall = in.Byte() % 2 == 0;
        if (!to_wall) dir.Write("out/" + name + ".pkt", PacketOf(in.Byte()));
        if (!to_wall)
          keep[out / (name + ".pkt")] = graffito::fuzz::ReadBytes(out / (name + ".pkt"));
        fs::create_symlink(to_wall ? dir.path() / "WALL.DAT" : out / (name + ".pkt"),
                           s.receive_dir / (name + ".out"));
        flow_line(name + ".out");
        break;
      }
      case 4:  // a hard link to the wall
        fs::create_hard_link(dir.path() / "WALL.DAT", s.receive_dir / (name + ".pkt"));
        flow_line(name + ".pkt");
        break;
      case 5: {  // something that is not mail, elsewhere
        const std::string bytes = in.Bytes(in.Byte() % 64);
        const fs::path p = out / (name + (in.Byte() % 2 ? ".out" : ".mov"));
        dir.Write(("out/" + p.filename().string()), bytes);
        if (graffito::net::PacketReader(bytes).Error().empty()) {
          fs::remove(p);  // a packet after all: not the case this is for
          break;
        }
        keep[p] = bytes;
        flow_line(p.string());
        break;
      }
      case 6:  // a missing name
        flow_line((out / (name + ".pkt")).string());
        break;
      case 7: {  // a busy mark: of this process, of one gone, live and fresh, or old
        const uint8_t b = in.Byte();
        const fs::path mark = s.receive_dir / (b % 2 ? "00000007.bsy" : "00000008.bsy");
        std::string text;
        switch ((b >> 1) % 4) {
          case 0:
            text = std::to_string(::getpid()) + "\n";
            break;
          case 1:
            text = std::to_string(GonePid()) + "\n";
            break;
          case 2:
            text = "1\n";
            break;
          case 3:
            text = "";
            break;
        }
        dir.Write("receive/" + mark.filename().string(), text);
        if ((b >> 1) % 4 == 3) {
          const struct timespec old[2] = {{1, 0}, {1, 0}};
          ::utimensat(AT_FDCWD, mark.c_str(), old, 0);
        }
        break;
      }
    }
  }
  for (const auto& [name, lines] : flows) dir.Write("receive/" + name, lines);
  std::set<fs::path> marks_before;
  for (const auto& e : fs::directory_iterator(s.receive_dir)) {
    if (e.path().extension() == ".bsy") marks_before.insert(e.path());
  }
  const std::string wall_before = graffito::fuzz::ReadBytes(dir.path() / "WALL.DAT");

  graffito::RecordingEventLog log;
  const TossReport first = Toss(s, files, log, std::time(nullptr), TossLimits{});
  const TossReport second = Toss(s, files, log, std::time(nullptr), TossLimits{});
  FUZZ_CHECK(!first.busy && !second.busy);

  const std::string wall_bytes = graffito::fuzz::ReadBytes(dir.path() / "WALL.DAT");
  FUZZ_CHECK(graffito::fuzz::WholeLines(wall_bytes));
  const graffito::wall::Wall w = graffito::fuzz::StoredWall(wall_bytes);
  // At most eight messages: the local entry is never trimmed, and each
  // message is on the wall once at most.
  FUZZ_CHECK(!w.entries.empty() && w.entries.front().author == "Local");
  FUZZ_CHECK(static_cast<int>(w.entries.size()) == 1 + first.entries + second.entries);
  std::set<std::string> texts;
  for (const auto& e : w.entries) FUZZ_CHECK(texts.insert(e.text).second);
  // Every message on the wall is in the seen record, once.
  std::vector<std::string> seen;
  // A toss that took nothing leaves no seen record.
  (void)graffito::files::DataDir(dir.path() / ".graffito-net").ReadLines(kSeenFileName, &seen);
  const std::set<std::string> seen_set(seen.begin(), seen.end());
  FUZZ_CHECK(seen_set.size() == seen.size());
  ImportRules rules;
  rules.address = s.address;
  rules.area = s.area;
  for (int k = 0; k < kMessages; ++k) {
    if (texts.contains("line " + std::to_string(k))) {
      FUZZ_CHECK(seen_set.contains(ReadOnelinerMessage(Message(k), rules).key));
    }
  }
  if (first.entries + second.entries == 0) FUZZ_CHECK(wall_bytes == wall_before);
  for (const auto& [path, bytes] : keep) FUZZ_CHECK(graffito::fuzz::ReadBytes(path) == bytes);
  // The door's own marks are gone, those of live programs stay, and no
  // temporary file (a flow file's rewrite, a mark moved aside) is left.
  for (const auto& e : fs::recursive_directory_iterator(s.receive_dir)) {
    FUZZ_CHECK(!e.path().filename().string().starts_with("."));
    if (e.path().extension() == ".bsy") FUZZ_CHECK(marks_before.contains(e.path()));
  }
  return 0;
}
