// Whole-program figures for the door at a key wait, measured on the real
// binary over a connected socket as a BBS would run it:
//   BM_KeyEcho    time from a caller's key leaving the caller to its echo
//                 arriving back (the door's line editor echoes every key);
//   BM_IdleCpu    CPU seconds the door uses while a caller sits idle at the
//                 message prompt for 30 seconds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/door_process.h"
#include "support/paths.h"

namespace {

using graffito::testing::DoorProcess;
using namespace std::chrono_literals;

// A door started over a socket with the example files, brought to the
// message input field of the posting dialogue.
struct DoorAtPrompt {
  graffito::testing::TempDir dir;
  std::unique_ptr<DoorProcess> door;
  bool ready = false;

  DoorAtPrompt() {
    graffito::testing::CopyExamples(dir.path());
    door = std::make_unique<DoorProcess>(
        graffito::testing::SocketCall(GRAFFITO_BINARY, dir.path(), 1));
    if (!door->WaitFor("iew Wall")) return;
    door->Drain(100ms);
    door->Send("V");
    if (!door->WaitFor("Post a Message")) return;
    door->Drain(100ms);
    door->Send("\r");
    if (!door->WaitFor("70 Bytes Max")) return;
    door->Drain(200ms);
    ready = true;
  }
};

// CPU time (user + system) a process has used so far, from /proc.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_KeyEcho(benchmark::State& state) {
  DoorAtPrompt d;
  if (!d.ready) {
    state.SkipWithError("the door did not reach the message prompt");
    return;
  }
  // Alternate a letter and a backspace so the field never fills up; each
  // key's echo is awaited before the next is sent.
  bool letter = true;
  size_t seen = d.door->Received().size();
  for (auto _ : state) {
    const std::string key = letter ? "a" : "\x08";
    const std::string echo = letter ? "a" : "\x08 \x08";
    d.door->Send(key);
    if (!d.door->WaitForFrom(echo, seen, 2s)) {
      state.SkipWithError("no echo");
      return;
    }
    seen = d.door->Received().size();
    letter = !letter;
  }
}
BENCHMARK(BM_KeyEcho)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_IdleCpu(benchmark::State& state) {
  DoorAtPrompt d;
  if (!d.ready) {
    state.SkipWithError("the door did not reach the message prompt");
    return;
  }
  double used = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds(d.door->pid());
    std::this_thread::sleep_for(30s);
    used = ProcessCpuSeconds(d.door->pid()) - before;
  }
  state.counters["door_cpu_s_per_30s_idle"] = used;
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
