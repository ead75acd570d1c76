// Throughput of the local screen emulator on real BBS art, side by side in
// one run with libvterm fed the same art as UTF-8:
//   BM_Emulator   every .ans file (SAUCE record cut off) in turn, each
//                 after a reset as a viewer shows one file after another,
//                 AVATAR off as for ANSI art;
//   BM_Libvterm   the same files with code page 437 turned into UTF-8, fed
//                 to an 80 x 25 libvterm screen, reset before each file,
//                 whose callbacks record the damage, moves and scrolled-off
//                 lines as a real front end would. (Fed as one stream with
//                 no reset between files, this libvterm crashes.)
//   BM_Utf8Line   the same files converted as a UTF-8 caller's line sends
//                 the door's text (AppendAsUtf8), the cost a `utf8` line adds
//                 to every byte on its way out.
// All report bytes per second of the original 8-bit input, 2.11 MB a pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "doorkit/emulator.h"
#include "doorkit/emulator_art.h"
#include "text/cp437.h"

#if GRAFFITO_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

using graffito::testing::ArtBody;
using graffito::testing::LoadArt;

// The bodies of the ANSI files.
const std::vector<std::string>& AnsiArt() {
  static const std::vector<std::string> art = [] {
    std::vector<std::string> bodies;
    for (const auto& f : LoadArt()) {
      if (!f.avatar) bodies.emplace_back(ArtBody(f.bytes));
    }
    return bodies;
  }();
  return art;
}

int64_t TotalBytes(const std::vector<std::string>& files) {
  int64_t n = 0;
  for (const auto& f : files) n += static_cast<int64_t>(f.size());
  return n;
}

void BM_Emulator(benchmark::State& state) {
  const auto& art = AnsiArt();
  if (art.empty()) {
    state.SkipWithError("no art found");
    return;
  }
  graffito::VideoMemory video;
  graffito::Emulator emu(video);
  emu.SetAvatarEnabled(false);
  for (auto _ : state) {
    for (const auto& file : art) {
      emu.ResetEmulator();
      emu.Feed(file);
    }
    benchmark::DoNotOptimize(video.ReadByte(0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TotalBytes(art));
}
BENCHMARK(BM_Emulator)->Unit(benchmark::kMillisecond);

void BM_Utf8Line(benchmark::State& state) {
  const auto& art = AnsiArt();
  if (art.empty()) {
    state.SkipWithError("no art found");
    return;
  }
  std::string out;
  for (auto _ : state) {
    for (const auto& file : art) {
      out.clear();
      graffito::AppendAsUtf8(file, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TotalBytes(art));
}
BENCHMARK(BM_Utf8Line)->Unit(benchmark::kMillisecond);

#if GRAFFITO_HAVE_VTERM

// The art as a Unicode terminal gets it: the controls the emulator acts on
// stay controls, every other byte becomes its code page 437 glyph.
std::string ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    const bool control = c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 27;
    if (control || (c >= 0x20 && c < 0x7F)) {
      out.push_back(static_cast<char>(c));
    } else {
      graffito::AppendUtf8(out, graffito::Cp437ToUnicode(c));
    }
  }
  return out;
}

// What a front end keeps from the screen layer's callbacks.
struct FrontEnd {
  long damaged_cells = 0;
  long moves = 0;
  long pushed_lines = 0;
};

int OnDamage(VTermRect r, void* user) {
  static_cast<FrontEnd*>(user)->damaged_cells +=
      (r.end_row - r.start_row) * (r.end_col - r.start_col);
  return 1;
}
int OnMoveRect(VTermRect, VTermRect, void* user) {
  ++static_cast<FrontEnd*>(user)->moves;
  return 1;
}
int OnMoveCursor(VTermPos, VTermPos, int, void* user) {
  ++static_cast<FrontEnd*>(user)->moves;
  return 1;
}
int OnTermProp(VTermProp, VTermValue*, void*) { return 1; }
int OnBell(void*) { return 1; }
int OnResize(int, int, void*) { return 1; }
int OnPushLine(int, const VTermScreenCell*, void* user) {
  ++static_cast<FrontEnd*>(user)->pushed_lines;
  return 1;
}
void OnOutput(const char*, size_t, void*) {}

void BM_Libvterm(benchmark::State& state) {
  const auto& art = AnsiArt();
  if (art.empty()) {
    state.SkipWithError("no art found");
    return;
  }
  std::vector<std::string> utf8;
  for (const auto& file : art) utf8.push_back(ToUtf8(file));
  VTermScreenCallbacks callbacks{};
  callbacks.damage = OnDamage;
  callbacks.moverect = OnMoveRect;
  callbacks.movecursor = OnMoveCursor;
  callbacks.settermprop = OnTermProp;
  callbacks.bell = OnBell;
  callbacks.resize = OnResize;
  callbacks.sb_pushline = OnPushLine;
  FrontEnd front;
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  vterm_output_set_callback(vt, OnOutput, nullptr);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_set_callbacks(screen, &callbacks, &front);
  vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
  for (auto _ : state) {
    for (const auto& file : utf8) {
      vterm_screen_reset(screen, 1);
      vterm_input_write(vt, file.data(), file.size());
      vterm_screen_flush_damage(screen);
    }
  }
  benchmark::DoNotOptimize(front.damaged_cells);
  vterm_free(vt);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TotalBytes(art));
  state.counters["utf8_bytes"] = static_cast<double>(TotalBytes(utf8));
}
BENCHMARK(BM_Libvterm)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
