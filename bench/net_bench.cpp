// The network wall's costs: a toss of 1,000 oneliners from 10 packets
// into the wall, a call's start with an empty inbound (settings read, the
// queue and the receive directory looked at), and the hostile sizes: a
// packet of 100,000 messages and one of 50 MB, with the process's peak
// memory while they are tossed; ZIP bundles: the same 1,000 oneliners
// from one bundle of the 10 packets, a bundle holding the 50 MB packet, and
// a ZIP bomb read up to the bound where it is refused; and against a
// REPLACE.DAT of 1,000 words, a call's start and a whole toss with a flood
// of oneliners waiting, and one post's filter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/datafile.h"
#include "net/bundle.h"
#include "net/bundle_fixture.h"
#include "net/echomail.h"
#include "net/net_fixture.h"
#include "net/network.h"
#include "net/packet.h"
#include "net/toss.h"
#include "support/paths.h"
#include "support/recording_event_log.h"
#include "system/event_log.h"
#include "wall/post.h"

namespace {

using namespace graffito;
using namespace graffito::net;
namespace fs = std::filesystem;

void WriteSettings(const fs::path& dir) {
  std::ofstream(dir / "Graffito.net") << "[network]\naddress = 21:1/100.7\nuplink = 21:1/100\n"
                                         "area = FSX_GRAF\nbbs_name = Board A\nsend_dir = send\n"
                                         "receive_dir = receive\n";
}

// A oneliner from Board B to the door, as Board B's tosser packs it.
PackedMessage FromBoardB(const std::string& msgid, const Oneliner& oneliner, size_t padding = 0) {
  EchoText t;
  t.area = "FSX_GRAF";
  t.msgid = msgid;
  t.chrs = "CP437 2";
  t.tzutc = "0000";
  t.body = OnelinerBody(oneliner);
  if (padding > 0) t.body.push_back(std::string(padding, 'p'));
  t.origin = "Board B (21:1/200)";
  PackedMessage m;
  m.orig_net = 1;
  m.orig_node = 200;
  m.dest_net = 1;
  m.dest_node = 100;
  m.date_time = "24 Dec 26  20:00:00";
  m.to = "IBBS1LINE";
  m.from = "Caller";
  m.subject = "InterBBS Oneliner";
  m.text = WriteEchoText(t);
  return m;
}

// A packet from the BBS to the door holding these messages.
std::string ToTheDoor(const std::vector<PackedMessage>& messages) {
  PacketHeader h;
  h.orig = {21, 1, 100, 0};
  h.dest = {21, 1, 100, 7};
  return WritePacket(h, messages);
}

// `count` oneliners with serials from `first`, the body padded to
// `padding` more bytes.
std::string Packet(int first, int count, size_t padding = 0) {
  std::vector<PackedMessage> messages;
  for (int i = first; i < first + count; ++i) {
    messages.push_back(FromBoardB(
        "21:1/200 " + std::to_string(i),
        Oneliner{"Caller " + std::to_string(i), "Board B", {"message number " + std::to_string(i)}},
        padding));
  }
  return ToTheDoor(messages);
}

// Starts the process's peak resident memory afresh (Linux's clear_refs).
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A memory figure of /proc/self/status ("VmHWM:" the peak since the last
// reset, "VmRSS:" now), in MB.
double MemoryMb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}

// Tosses what `fill` puts into a fresh receive directory, once per
// iteration; the setting up is not timed.
template <typename Fill>
void TimedToss(benchmark::State& state, const Fill& fill, int expected_messages) {
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    graffito::testing::TempDir dir;
    const NetSettings s = DoorSettings(dir.path());
    fill(s.receive_dir);
    const files::DataDir files(dir.path());
    RecordingEventLog log;
    ResetPeakMemory();
    const double before = MemoryMb("VmRSS:");
    state.ResumeTiming();
    const TossReport r = Toss(s, files, log, 1798143330, TossLimits{});
    state.PauseTiming();
    peak = std::max(peak, MemoryMb("VmHWM:") - before);
    if (r.messages != expected_messages || !r.problems.empty()) {
      state.SkipWithError("the toss did not read every message");
    }
    state.ResumeTiming();
  }
  state.counters["messages/s"] = benchmark::Counter(
      static_cast<double>(expected_messages) * state.iterations(), benchmark::Counter::kIsRate);
  // What the toss added to the process's resident memory at its peak: the
  // packet file's mapped pages and the toss's own.
  state.counters["toss_peak_MB"] = peak;
}

void BM_Toss1000MessagesFrom10Packets(benchmark::State& state) {
  std::vector<std::string> packets;
  for (int p = 0; p < 10; ++p) packets.push_back(Packet(p * 100, 100));
  TimedToss(
      state,
      [&](const fs::path& receive) {
        for (int p = 0; p < 10; ++p) {
          std::ofstream(receive / (std::to_string(p) + ".pkt"), std::ios::binary) << packets[p];
        }
      },
      1000);
}
BENCHMARK(BM_Toss1000MessagesFrom10Packets)->Unit(benchmark::kMillisecond);

void BM_CallStartEmptyInbound(benchmark::State& state) {
  graffito::testing::TempDir dir;
  DoorSettings(dir.path());
  WriteSettings(dir.path());
  const files::DataDir files(dir.path());
  RecordingEventLog log;
  NetworkWall network(dir.path(), log);
  for (auto _ : state) network.StartOfCall(files);
  if (!log.entries.empty()) state.SkipWithError(log.entries[0].text.c_str());
}
BENCHMARK(BM_CallStartEmptyInbound)->Unit(benchmark::kMicrosecond);

void BM_TossOnePacketOf100000Messages(benchmark::State& state) {
  const std::string packet = Packet(0, 100000);
  state.counters["packet_MB"] = static_cast<double>(packet.size()) / (1 << 20);
  TimedToss(
      state,
      [&](const fs::path& receive) {
        std::ofstream(receive / "big.pkt", std::ios::binary) << packet;
      },
      100000);
}
BENCHMARK(BM_TossOnePacketOf100000Messages)->Unit(benchmark::kMillisecond);

void BM_TossOnePacketOf50MB(benchmark::State& state) {
  // 2,500 messages of 20 KB each, every text longer than the reader keeps.
  const std::string packet = Packet(0, 2500, 20 * 1024);
  state.counters["packet_MB"] = static_cast<double>(packet.size()) / (1 << 20);
  TimedToss(
      state,
      [&](const fs::path& receive) {
        std::ofstream(receive / "big.pkt", std::ios::binary) << packet;
      },
      2500);
}
BENCHMARK(BM_TossOnePacketOf50MB)->Unit(benchmark::kMillisecond);

void BM_Toss1000MessagesFromAZipBundleOf10Packets(benchmark::State& state) {
  std::vector<ZipEntry> entries;
  for (int p = 0; p < 10; ++p) {
    entries.push_back({std::to_string(p) + ".pkt", Packet(p * 100, 100)});
  }
  const std::string bundle = ZipArchive(entries);
  state.counters["bundle_KB"] = static_cast<double>(bundle.size()) / 1024;
  TimedToss(
      state,
      [&](const fs::path& receive) {
        std::ofstream(receive / "0000a001.su0", std::ios::binary) << bundle;
      },
      1000);
}
BENCHMARK(BM_Toss1000MessagesFromAZipBundleOf10Packets)->Unit(benchmark::kMillisecond);

void BM_TossAZipBundleOfOnePacketOf50MB(benchmark::State& state) {
  const std::string bundle = ZipArchive({{"big.pkt", Packet(0, 2500, 20 * 1024)}});
  state.counters["bundle_KB"] = static_cast<double>(bundle.size()) / 1024;
  TimedToss(
      state,
      [&](const fs::path& receive) {
        std::ofstream(receive / "0000a001.su0", std::ios::binary) << bundle;
      },
      2500);
}
BENCHMARK(BM_TossAZipBundleOfOnePacketOf50MB)->Unit(benchmark::kMillisecond);

// A ZIP bomb: one entry that claims a small size and unpacks to 1 GiB; the
// reader unpacks up to its bound and refuses it.
void BM_ReadZipBombUpToTheBound(benchmark::State& state) {
  std::string bomb = ZipArchive({{"bomb.pkt", Packet(0, 1) + std::string(size_t{1} << 30, '\0')}});
  for (const char* signature : {"PK\x03\x04", "PK\x01\x02"}) {
    const size_t size_at = std::string_view(signature) == "PK\x03\x04" ? 22 : 24;
    for (size_t at = bomb.find(signature); at != std::string::npos;
         at = bomb.find(signature, at + 4)) {
      for (int i = 0; i < 4; ++i) bomb[at + size_at + i] = i == 0 ? '\x64' : '\0';
    }
  }
  state.counters["bomb_KB"] = static_cast<double>(bomb.size()) / 1024;
  double peak = 0;
  for (auto _ : state) {
    ResetPeakMemory();
    const double before = MemoryMb("VmRSS:");
    std::vector<BundledPacket> packets;
    const Status r = ReadBundle(bomb, packets);
    peak = std::max(peak, MemoryMb("VmHWM:") - before);
    if (!r.IsCorruption() || r.reason().find("ZIP bomb") == std::string::npos) {
      state.SkipWithError("not refused");
    }
  }
  state.counters["read_peak_MB"] = peak;
}
BENCHMARK(BM_ReadZipBombUpToTheBound)->Unit(benchmark::kMillisecond);

// A REPLACE.DAT of 1,000 words of 3 to 10 letters, the same every run.
std::vector<std::string> ThousandWords() {
  std::vector<std::string> words;
  uint32_t x = 12345;
  for (int i = 0; i < 1000; ++i) {
    std::string w;
    const int letters = 3 + i % 8;
    for (int j = 0; j < letters; ++j) {
      x = x * 1103515245u + 12345u;
      w.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    words.push_back(w);
  }
  return words;
}

void WriteReplaceList(const fs::path& dir, const std::vector<std::string>& words) {
  std::ofstream out(dir / "REPLACE.DAT");
  out << words.size() << "\r\n";
  for (const std::string& w : words) out << w << "\r\n";
}

// A line of 60-odd characters with one of the words in it.
std::string LineWith(const std::string& word, int i) {
  return "line " + std::to_string(i) + " of the flood, with " + word + " somewhere inside it";
}

// `count` oneliners of `lines` lines each, the packet a hostile board may
// send; with `copies`, one message `count` times over.
std::string FloodPacket(int count, int lines, const std::vector<std::string>& words,
                        bool copies = false) {
  std::vector<PackedMessage> messages;
  for (int i = 0; i < count; ++i) {
    Oneliner o{"Caller " + std::to_string(i), "Board B", {}};
    for (int l = 0; l < lines; ++l) {
      o.lines.push_back(LineWith(words[static_cast<size_t>(i * lines + l) % words.size()], l));
    }
    messages.push_back(FromBoardB("21:1/200 " + std::to_string(copies ? 0 : i), o));
  }
  return ToTheDoor(messages);
}

// A call's start (what the caller waits through before the first screen)
// when one packet of 20,000 ten-line oneliners has arrived and REPLACE.DAT
// holds 1,000 words.
void BM_CallStartWith20000TenLineMessagesAnd1000Words(benchmark::State& state) {
  const std::vector<std::string> words = ThousandWords();
  const std::string packet = FloodPacket(20000, 10, words);
  state.counters["packet_MB"] = static_cast<double>(packet.size()) / (1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    graffito::testing::TempDir dir;
    DoorSettings(dir.path());
    WriteSettings(dir.path());
    WriteReplaceList(dir.path(), words);
    std::ofstream(dir.path() / "receive" / "flood.pkt", std::ios::binary) << packet;
    const files::DataDir files(dir.path());
    RecordingEventLog log;
    NetworkWall network(dir.path(), log);
    state.ResumeTiming();
    network.StartOfCall(files);
  }
}
BENCHMARK(BM_CallStartWith20000TenLineMessagesAnd1000Words)->Unit(benchmark::kMillisecond);

// A call's start with a packet it cannot read within its budget (165,000
// three-line oneliners, 63 MB, just below the largest packet read), which it
// leaves whole for later: the first call's start spends the budget and its
// overrun on it (the note it leaves is removed before each run); the next
// ones pass it over.
void CallStartWithAPacketTooBigForItsBudget(benchmark::State& state, bool first) {
  const std::vector<std::string> words = ThousandWords();
  const std::string packet = FloodPacket(165000, 3, words);
  state.counters["packet_MB"] = static_cast<double>(packet.size()) / (1 << 20);
  graffito::testing::TempDir dir;
  DoorSettings(dir.path());
  WriteSettings(dir.path());
  WriteReplaceList(dir.path(), words);
  std::ofstream(dir.path() / "receive" / "big.pkt", std::ios::binary) << packet;
  const files::DataDir files(dir.path());
  RecordingEventLog log;
  NetworkWall network(dir.path(), log);
  network.StartOfCall(files);
  const fs::path note = dir.path() / ".graffito-net" / "over-budget";
  if (!fs::exists(note)) state.SkipWithError("the call's start left no note of the packet");
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      fs::remove(note);
      state.ResumeTiming();
    }
    network.StartOfCall(files);
  }
  if (!fs::exists(dir.path() / "receive" / "big.pkt")) {
    state.SkipWithError("the call's start read the whole packet");
  }
}
void BM_CallStartWithAPacketTooBigForItsBudget(benchmark::State& state) {
  CallStartWithAPacketTooBigForItsBudget(state, true);
}
void BM_NextCallStartPassingOverAPacketTooBigForItsBudget(benchmark::State& state) {
  CallStartWithAPacketTooBigForItsBudget(state, false);
}
BENCHMARK(BM_CallStartWithAPacketTooBigForItsBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextCallStartPassingOverAPacketTooBigForItsBudget)->Unit(benchmark::kMillisecond);

// The same packet tossed whole, as `graffito --toss` does.
void BM_TossOf20000TenLineMessagesWith1000Words(benchmark::State& state) {
  const std::vector<std::string> words = ThousandWords();
  const std::string packet = FloodPacket(20000, 10, words);
  TimedToss(
      state,
      [&](const fs::path& receive) {
        WriteReplaceList(receive.parent_path(), words);
        std::ofstream(receive / "flood.pkt", std::ios::binary) << packet;
      },
      20000);
}
BENCHMARK(BM_TossOf20000TenLineMessagesWith1000Words)->Unit(benchmark::kMillisecond);

// One packet of 124,337 copies of one three-line oneliner: dupes all but
// the first.
void BM_TossOfOneMessage124337TimesWith1000Words(benchmark::State& state) {
  const std::vector<std::string> words = ThousandWords();
  const std::string packet = FloodPacket(124337, 3, words, true);
  state.counters["packet_MB"] = static_cast<double>(packet.size()) / (1 << 20);
  TimedToss(
      state,
      [&](const fs::path& receive) {
        WriteReplaceList(receive.parent_path(), words);
        std::ofstream(receive / "copies.pkt", std::ios::binary) << packet;
      },
      124337);
}
BENCHMARK(BM_TossOfOneMessage124337TimesWith1000Words)->Unit(benchmark::kMillisecond);

// One post of 70 characters through the 1,000-word filter.
void BM_FilterOnePostWith1000Words(benchmark::State& state) {
  const std::vector<std::string> words = ThousandWords();
  const std::string message = LineWith(words[500], 7) + " and more text to 70";
  for (auto _ : state) {
    benchmark::DoNotOptimize(wall::FilterWords(message.substr(0, 70), words, nullptr));
  }
}
BENCHMARK(BM_FilterOnePostWith1000Words)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
