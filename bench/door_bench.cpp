// Whole-program figures for the door while a caller sits at a prompt,
// measured on the real binary over a connected socket as a BBS would run it:
//   BM_Idle/<prompt>     over 30 seconds of an idle caller at the main menu
//                        or in the message editor: the door's wake-ups per
//                        second (voluntary and involuntary context switches)
//                        and the CPU time it used (scheduler nanoseconds);
//   BM_ArrowKey          a Down key at the main menu (ESC [ B) until the
//                        first byte of the answer is back: median and 99th
//                        percentile;
//   BM_KeyEcho           a key typed in the message editor until the first
//                        byte of its echo is back: median and 99th percentile;
//   BM_ManyIdleDoors     64 doors idle at the main menu for 10 seconds: the
//                        share of one core they use together;
//   .../watched          BM_Idle/menu and BM_KeyEcho with a watcher attached
//                        to the door's watch socket, reading every frame;
//   BM_HelloFlood/<n>    a watcher that never reads sends n hellos, each
//                        asking for the whole page: the door's resident
//                        memory at the main menu before it attached, and
//                        how much it grew once the door had read them all.
//   BM_SystemCalls/<what>  the system calls the door makes for each of 400
//                        keys typed one at a time (strace -c attached for
//                        them alone): an echoed key in the message editor,
//                        a Down key at the main menu;
//   BM_EchoBesideCat     a key's echo in the editor and a byte through
//                        `cat` on the same kind of socket, taken in turns:
//                        both medians and their ratio;
//   BM_StartUp           100 starts of each binary in turns, from the fork
//                        to the first byte on the line (median), and the
//                        system calls from exec to the first wait at the
//                        main menu (strace -f), each without a Graffito.net
//                        and with one whose network and import are on (an
//                        empty receive directory);
//   BM_TossAtCallStart   of that start with a Graffito.net and an empty
//                        receive directory: the toss's system calls (from
//                        its first look at the receive folder or its lock,
//                        after the send queue's look, to the last call on
//                        them or closing what they opened), how many
//                        directories it lists, how many of its calls name
//                        the receive or send folder, and the calls from the
//                        send queue's look to the toss's end;
//   BM_IdleDoors/<n>     n doors (1, 16, 64, 256, 1000) of one data
//                        directory idle at the main menu for 30 seconds,
//                        each on its own DOOR32.SYS socket: wake-ups, CPU
//                        time, and memory per door (the pages it alone
//                        has written, and its share of all it maps).
// DOOR_BENCH_BEFORE=<path of another graffito binary> runs every benchmark
// on that binary as well ("before"), beside the one built here ("after"),
// so two versions are measured side by side in one run;
// DOOR_BENCH_AFTER=<path> measures that binary as "after" instead of the
// one built here (a Release build beside a Release build of the other).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/door_process.h"
#include "support/paths.h"
#include "watch/watch_protocol.h"

namespace {

using graffito::testing::DoorProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A door started over a socket with the example files, at the main menu.
struct DoorAtMenu {
  graffito::testing::TempDir dir;
  std::unique_ptr<DoorProcess> door;
  bool ready = false;

  explicit DoorAtMenu(const std::string& binary, bool wait = true) {
    graffito::testing::CopyExamples(dir.path());
    door = std::make_unique<DoorProcess>(graffito::testing::SocketCall(binary, dir.path(), 1));
    if (wait) Settle();
  }
  bool Settle() {
    if (!door->WaitFor("iew Wall")) return false;
    door->Drain(200ms);
    ready = true;
    return true;
  }
  // From the main menu to the message input field of the posting dialogue.
  bool ToEditor() {
    door->Send("V");
    if (!door->WaitFor("Post a Message")) return false;
    door->Drain(100ms);
    door->Send("\r");
    if (!door->WaitFor("70 Bytes Max")) return false;
    door->Drain(200ms);
    return true;
  }
};

// A watcher attached to node 1 of a data directory with keys, as the
// sysop's `graffito --watch DIR 1` is, reading every frame on a thread of
// its own until it is destroyed.
class AttachedWatcher {
 public:
  explicit AttachedWatcher(const std::filesystem::path& dir) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s",
                  (dir / ".graffito-nodes" / "1").c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string hello = graffito::watch::Encode(
        graffito::watch::Type::kHello,
        graffito::watch::HelloPayload(graffito::watch::kVersion, graffito::watch::Mode::kKeys));
    if (::write(fd_, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) return;
    if (::pipe(stop_) != 0) return;
    reader_ = std::thread([this] {
      char buf[16384];
      for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[1].revents != 0) return;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return;
        received_ += static_cast<size_t>(n);
      }
    });
    attached_ = true;
  }
  ~AttachedWatcher() {
    if (reader_.joinable()) {
      [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
      reader_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  bool attached() const { return attached_; }

 private:
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread reader_;
  size_t received_ = 0;
  bool attached_ = false;
};

// The whole contents of a /proc file.
std::string ProcText(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process's resident memory in KB (VmRSS of /proc/PID/status); -1 when
// it cannot be read.
long ResidentKb(pid_t pid) {
  const std::string status = ProcText(pid, "status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// Nanoseconds the process has run on a CPU so far (first field of schedstat).
int64_t CpuNanos(pid_t pid) {
  std::istringstream in(ProcText(pid, "schedstat"));
  int64_t ns = 0;
  in >> ns;
  return ns;
}

// Voluntary plus involuntary context switches so far: every time the door
// was put to sleep or taken off the CPU, so one per wake-up at idle.
int64_t ContextSwitches(pid_t pid) {
  std::istringstream in(ProcText(pid, "status"));
  std::string line;
  int64_t total = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("voluntary_ctxt_switches:") ||
        line.starts_with("nonvoluntary_ctxt_switches:")) {
      total += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// Sends `key` and returns the microseconds until the first byte came back;
// then reads on until `answer_end` has arrived. -1 when it did not.
double TimeAnswer(int fd, const std::string& key, const std::string& answer_end) {
  const Clock::time_point sent = Clock::now();
  if (::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) return -1;
  std::string got;
  double first_us = -1;
  const Clock::time_point give_up = sent + 2s;
  while (got.find(answer_end) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return -1;
    if (first_us < 0) {
      first_us = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return first_us;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

void ReportLatencies(benchmark::State& state, const std::vector<double>& us) {
  state.counters["median_ms"] = Percentile(us, 0.5) / 1000.0;
  state.counters["p99_ms"] = Percentile(us, 0.99) / 1000.0;
  state.counters["samples"] = static_cast<double>(us.size());
}

void Idle(benchmark::State& state, const std::string& binary, bool editor, bool watched) {
  DoorAtMenu d(binary);
  if (!d.ready || (editor && !d.ToEditor())) {
    state.SkipWithError("the door did not reach the prompt");
    return;
  }
  std::unique_ptr<AttachedWatcher> watcher;
  if (watched) {
    watcher = std::make_unique<AttachedWatcher>(d.dir.path());
    if (!watcher->attached()) {
      state.SkipWithError("no watch socket");
      return;
    }
    std::this_thread::sleep_for(200ms);  // past the page snapshot
  }
  const pid_t pid = d.door->pid();
  for (auto _ : state) {
    const int64_t cpu = CpuNanos(pid);
    const int64_t switches = ContextSwitches(pid);
    std::this_thread::sleep_for(30s);
    state.counters["cpu_s_per_30s"] = static_cast<double>(CpuNanos(pid) - cpu) / 1e9;
    state.counters["wakeups_per_s"] = static_cast<double>(ContextSwitches(pid) - switches) / 30.0;
  }
}

// Down at the main menu, 300 times, at a random moment each time so that
// the answers do not line up with any period of the door's own.
void ArrowKey(benchmark::State& state, const std::string& binary) {
  DoorAtMenu d(binary);
  if (!d.ready) {
    state.SkipWithError("the door did not reach the main menu");
    return;
  }
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pause_us(0, 60000);
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < 300; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      // The menu answers by moving its markers; it ends with "<" and ESC[D.
      const double t = TimeAnswer(d.door->caller_fd(), "\x1b[B", "<\x1b[D");
      if (t < 0) {
        state.SkipWithError("no answer to the arrow key");
        return;
      }
      us.push_back(t);
    }
  }
  ReportLatencies(state, us);
}

// Letters and backspaces alternately in the editor, so the field never fills.
void KeyEcho(benchmark::State& state, const std::string& binary, bool watched) {
  DoorAtMenu d(binary);
  if (!d.ready || !d.ToEditor()) {
    state.SkipWithError("the door did not reach the message prompt");
    return;
  }
  std::unique_ptr<AttachedWatcher> watcher;
  if (watched) {
    watcher = std::make_unique<AttachedWatcher>(d.dir.path());
    if (!watcher->attached()) {
      state.SkipWithError("no watch socket");
      return;
    }
  }
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const bool letter = i % 2 == 0;
      const double t =
          TimeAnswer(d.door->caller_fd(), letter ? "a" : "\x08", letter ? "a" : "\x08 \x08");
      if (t < 0) {
        state.SkipWithError("no echo");
        return;
      }
      us.push_back(t);
    }
  }
  ReportLatencies(state, us);
}

void ManyIdleDoors(benchmark::State& state, const std::string& binary) {
  constexpr int kDoors = 64;
  std::vector<std::unique_ptr<DoorAtMenu>> doors;
  for (int i = 0; i < kDoors; ++i) doors.push_back(std::make_unique<DoorAtMenu>(binary, false));
  for (auto& d : doors) {
    if (!d->Settle()) {
      state.SkipWithError("a door did not reach the main menu");
      return;
    }
  }
  for (auto _ : state) {
    int64_t before = 0;
    for (auto& d : doors) before += CpuNanos(d->door->pid());
    std::this_thread::sleep_for(10s);
    int64_t after = 0;
    for (auto& d : doors) after += CpuNanos(d->door->pid());
    state.counters["cores"] = static_cast<double>(after - before) / 10e9;
  }
}

// A watcher of the door's own user that attaches, never reads, and repeats
// its hello `hellos` times; the door must read them all (the watcher's
// writes block until it has), then its memory is taken.
void HelloFlood(benchmark::State& state, const std::string& binary, int hellos) {
  DoorAtMenu d(binary);
  if (!d.ready) {
    state.SkipWithError("the door did not reach the main menu");
    return;
  }
  const pid_t pid = d.door->pid();
  for (auto _ : state) {
    const long idle = ResidentKb(pid);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s",
                  (d.dir.path() / ".graffito-nodes" / "1").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      state.SkipWithError("no watch socket");
      return;
    }
    std::string batch;
    const std::string hello = graffito::watch::Encode(
        graffito::watch::Type::kHello,
        graffito::watch::HelloPayload(graffito::watch::kVersion, graffito::watch::Mode::kReadOnly));
    for (int i = 0; i < 1000; ++i) batch += hello;
    for (int sent = 0; sent < hellos; sent += 1000) {
      for (size_t done = 0; done < batch.size();) {
        const ssize_t n = ::write(fd, batch.data() + done, batch.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
    // What is still in the socket is read within a few of the door's wakes.
    std::this_thread::sleep_for(500ms);
    const long flooded = ResidentKb(pid);
    state.counters["idle_kb"] = static_cast<double>(idle);
    state.counters["growth_kb"] = static_cast<double>(flooded - idle);
    ::close(fd);
  }
}

// --- System calls ----------------------------------------------------------

// strace, where tools/deps installs it.
constexpr const char* kStrace = "/usr/bin/strace";

// Runs `argv` as a child with standard input and output on /dev/null
// (standard error too unless `err` is a descriptor); its pid.
pid_t Spawn(const std::vector<std::string>& argv, int in = -1, int out = -1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(in >= 0 ? in : null, STDIN_FILENO);
  ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// The calls of strace -c's summary ("total" row); -1 when there is none.
long SummaryCalls(const std::filesystem::path& file) {
  std::istringstream in(graffito::testing::ReadFileBytes(file));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() >= 5 && w.back() == "total") return std::stol(w[3]);
  }
  return -1;
}

// strace -c attached to a running process until Stop: the system calls it
// made meanwhile.
class CountCalls {
 public:
  explicit CountCalls(pid_t pid) {
    pid_ = Spawn({kStrace, "-c", "-f", "-o", file_.path() / "summary", "-p", std::to_string(pid)});
    // strace stops the process to attach: once it has, the process runs on.
    std::this_thread::sleep_for(500ms);
  }
  long Stop() {
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    return SummaryCalls(file_.path() / "summary");
  }

 private:
  graffito::testing::TempDir file_;
  pid_t pid_ = -1;
};

void SystemCalls(benchmark::State& state, const std::string& binary, bool editor) {
  if (::access(kStrace, X_OK) != 0) {
    state.SkipWithError("strace is missing (tools/deps installs it)");
    return;
  }
  DoorAtMenu d(binary);
  if (!d.ready || (editor && !d.ToEditor())) {
    state.SkipWithError("the door did not reach the prompt");
    return;
  }
  constexpr int kKeys = 400;
  for (auto _ : state) {
    CountCalls count(d.door->pid());
    for (int i = 0; i < kKeys; ++i) {
      const bool letter = i % 2 == 0;
      const double t = editor ? TimeAnswer(d.door->caller_fd(), letter ? "a" : "\x08",
                                           letter ? "a" : "\x08 \x08")
                              : TimeAnswer(d.door->caller_fd(), "\x1b[B", "<\x1b[D");
      if (t < 0) {
        count.Stop();
        state.SkipWithError("no answer");
        return;
      }
      // Each key on its own: the next is typed once the door is back in
      // its wait, as a caller types.
      std::this_thread::sleep_for(2ms);
    }
    const long calls = count.Stop();
    state.counters["calls_per_key"] = static_cast<double>(calls) / kKeys;
  }
}

// `cat` on one end of a socket pair of the kind the door's line is; the
// other end for the caller.
class CatOnSocket {
 public:
  CatOnSocket() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    caller_ = sv[0];
    const int cat_end = sv[1];
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(cat_end, STDIN_FILENO);
      ::dup2(cat_end, STDOUT_FILENO);
      ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(cat_end);
  }
  ~CatOnSocket() {
    if (caller_ >= 0) ::close(caller_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  int caller_fd() const { return caller_; }

 private:
  int caller_ = -1;
  pid_t pid_ = -1;
};

void EchoBesideCat(benchmark::State& state, const std::string& binary) {
  DoorAtMenu d(binary);
  CatOnSocket cat;
  if (!d.ready || !d.ToEditor() || cat.caller_fd() < 0) {
    state.SkipWithError("the door did not reach the message prompt");
    return;
  }
  std::vector<double> door_us;
  std::vector<double> cat_us;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const bool letter = i % 2 == 0;
      const double t =
          TimeAnswer(d.door->caller_fd(), letter ? "a" : "\x08", letter ? "a" : "\x08 \x08");
      const double c = TimeAnswer(cat.caller_fd(), "a", "a");
      if (t < 0 || c < 0) {
        state.SkipWithError("no echo");
        return;
      }
      door_us.push_back(t);
      cat_us.push_back(c);
    }
  }
  const double door = Percentile(door_us, 0.5);
  const double cat_median = Percentile(cat_us, 0.5);
  state.counters["door_median_ms"] = door / 1000.0;
  state.counters["cat_median_ms"] = cat_median / 1000.0;
  state.counters["door_over_cat"] = door / cat_median;
}

// A data directory with the examples and, when `network`, a Graffito.net
// with the network and its import on and an empty receive directory.
void SetUpDataDir(const std::filesystem::path& dir, bool network) {
  graffito::testing::CopyExamples(dir);
  if (!network) return;
  std::filesystem::create_directories(dir / "send");
  std::filesystem::create_directories(dir / "receive");
  std::ofstream(dir / "Graffito.net") << "[network]\n"
                                      << "address = 21:1/100.7\n"
                                      << "uplink = 21:1/100\n"
                                      << "area = FSX_GRAF\n"
                                      << "bbs_name = Bench BBS\n"
                                      << "send_dir = send\n"
                                      << "receive_dir = receive\n";
}

// The door's start under strace -f until it waits at the main menu: every
// system call from its exec on, one a line.
std::vector<std::string> StartUpTrace(const std::string& binary, bool network) {
  graffito::testing::TempDir dir;
  SetUpDataDir(dir.path(), network);
  graffito::testing::TempDir out;
  DoorProcess::Options o = graffito::testing::SocketCall(binary, dir.path(), 1);
  std::vector<std::string> args = {"-f", "-o", (out.path() / "trace").string(), "--", binary};
  args.insert(args.end(), o.args.begin(), o.args.end());
  o.binary = kStrace;
  o.args = args;
  {
    DoorProcess door(o);
    if (!door.WaitFor("iew Wall")) return {};
    std::this_thread::sleep_for(300ms);
  }
  std::istringstream in(graffito::testing::ReadFileBytes(out.path() / "trace"));
  std::vector<std::string> calls;
  bool started = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("execve(") != std::string::npos && line.find(binary) != std::string::npos)
      started = true;
    if (!started || line.find("+++") != std::string::npos || line.find("---") != std::string::npos)
      continue;
    calls.push_back(line);
  }
  return calls;
}

// With DOOR_BENCH_KEEP_TRACES=<folder>, the calls up to the main menu's
// wait are also written there, one file per binary and kind of start
// (`<label>.trace`, `<label>-graffito-net.trace`), to be compared line by
// line.
void KeepTrace(const std::string& label, const std::vector<std::string>& calls, size_t count) {
  const char* folder = std::getenv("DOOR_BENCH_KEEP_TRACES");
  if (folder == nullptr || *folder == 0) return;
  std::ofstream out(std::filesystem::path(folder) / (label + ".trace"));
  for (size_t i = 0; i < count && i < calls.size(); ++i) out << calls[i] << "\n";
}

// The calls up to the first blocking wait after the main menu went out.
size_t CallsToMenuWait(const std::vector<std::string>& calls) {
  static const std::regex blocking(R"(poll\(\[.*\], \d+, (-1|[1-9]\d*)\))");
  bool menu_sent = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].find("sendto(") != std::string::npos) menu_sent = true;
    if (menu_sent && std::regex_search(calls[i], blocking)) return i;
  }
  return calls.size();
}

// Microseconds from the fork to the first byte on the caller's line.
double TimeToFirstByte(const std::string& binary, bool network) {
  graffito::testing::TempDir dir;
  SetUpDataDir(dir.path(), network);
  const DoorProcess::Options o = graffito::testing::SocketCall(binary, dir.path(), 1);
  const Clock::time_point start = Clock::now();
  DoorProcess door(o);
  pollfd p{door.caller_fd(), POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void StartUp(benchmark::State& state,
             const std::vector<std::pair<std::string, std::string>>& bins) {
  for (auto _ : state) {
    std::map<std::string, std::vector<double>> us;
    for (int i = 0; i < 100; ++i) {
      for (const bool network : {false, true}) {
        for (const auto& [label, binary] : bins) {
          const double t = TimeToFirstByte(binary, network);
          if (t < 0) {
            state.SkipWithError("no first byte");
            return;
          }
          us[network ? label + "_graffito_net" : label].push_back(t);
        }
      }
    }
    for (const auto& [label, binary] : bins) {
      state.counters[label + "_first_byte_ms"] = Percentile(us[label], 0.5) / 1000.0;
      state.counters[label + "_first_byte_ms_graffito_net"] =
          Percentile(us[label + "_graffito_net"], 0.5) / 1000.0;
      if (::access(kStrace, X_OK) != 0) continue;
      for (const bool network : {false, true}) {
        const std::vector<std::string> calls = StartUpTrace(binary, network);
        const size_t count = CallsToMenuWait(calls);
        const std::string name = network ? label + "_calls_graffito_net" : label + "_calls";
        state.counters[name] = static_cast<double>(count);
        // The wait itself closes the kept trace.
        KeepTrace(network ? label + "-graffito-net" : label, calls, count + 1);
      }
    }
    if (bins.size() == 2) {
      state.counters["first_byte_after_over_before"] =
          Percentile(us[bins[1].first], 0.5) / Percentile(us[bins[0].first], 0.5);
    }
  }
}

// The descriptor a traced call returned ("... = 8"); -1 when it failed.
int ReturnedFd(const std::string& call) {
  const size_t at = call.rfind(" = ");
  return at == std::string::npos ? -1 : std::atoi(call.c_str() + at + 3);
}

void TossAtCallStart(benchmark::State& state, const std::string& binary) {
  if (::access(kStrace, X_OK) != 0) {
    state.SkipWithError("strace is missing (tools/deps installs it)");
    return;
  }
  for (auto _ : state) {
    const std::vector<std::string> calls = StartUpTrace(binary, true);
    // The toss: from its first look at the receive folder (or the open of
    // its lock's file), once the send queue was looked at, to the last call
    // naming the receive or send folder or the lock, or closing what such a
    // call opened.
    const auto toss_call = [](const std::string& call) {
      return call.find("/receive\"") != std::string::npos ||
             call.find("/send\"") != std::string::npos ||
             call.find("/.toss.lock\"") != std::string::npos;
    };
    size_t queue = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].find("/.graffito-net/queue") != std::string::npos) {
        queue = i;
        break;
      }
    }
    size_t first = calls.size();
    for (size_t i = queue; i < calls.size(); ++i) {
      if (toss_call(calls[i])) {
        first = i;
        break;
      }
    }
    if (first == calls.size()) {
      state.SkipWithError("the toss never looked at the receive folder");
      return;
    }
    std::vector<std::string> closes;
    size_t last = first;
    for (size_t i = first; i < calls.size(); ++i) {
      // A descriptor's close ends its part; the number may be given again.
      const auto closing = std::find_if(closes.begin(), closes.end(), [&](const std::string& c) {
        return calls[i].find(c) != std::string::npos;
      });
      const bool closed = closing != closes.end();
      if (closed) closes.erase(closing);
      if (!toss_call(calls[i]) && !closed) continue;
      last = i;
      if (calls[i].find("openat(") != std::string::npos && ReturnedFd(calls[i]) >= 0)
        closes.push_back("close(" + std::to_string(ReturnedFd(calls[i])) + ")");
    }
    int listings = 0;
    int folder_looks = 0;
    for (size_t i = first; i <= last; ++i) {
      const bool named = calls[i].find("/receive\"") != std::string::npos ||
                         calls[i].find("/send\"") != std::string::npos;
      if (calls[i].find("openat(") != std::string::npos &&
          calls[i].find("O_DIRECTORY") != std::string::npos)
        ++listings;
      if (named) ++folder_looks;
    }
    state.counters["calls"] = static_cast<double>(last - first + 1);
    state.counters["directory_listings"] = listings;
    state.counters["folder_looks"] = folder_looks;
    // The network's whole part of the call's start: from the send queue's
    // look to the toss's end.
    state.counters["queue_and_toss_calls"] = static_cast<double>(last - queue + 1);
  }
}

// A field of a process's smaps_rollup in KB: Private_Dirty (the pages the
// process alone has written: what one more door costs), Pss (its share of
// every page it maps, the program's own among them).
long RollupKb(pid_t pid, const std::string& field) {
  std::istringstream in(ProcText(pid, "smaps_rollup"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":"))
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return 0;
}

void IdleDoors(benchmark::State& state, const std::string& binary, int doors) {
  // Each door holds the caller's socket and a pidfd here.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  graffito::testing::TempDir dir;
  SetUpDataDir(dir.path(), false);
  // The BBS's drop files, one folder per node, outside the data directory.
  graffito::testing::TempDir nodes;
  std::vector<std::unique_ptr<DoorProcess>> running;
  for (int node = 1; node <= doors; ++node) {
    const std::filesystem::path own = nodes.path() / ("node" + std::to_string(node));
    std::filesystem::create_directory(own);
    DoorProcess::Options o;
    o.binary = binary;
    o.work_dir = dir.path();
    o.line = DoorProcess::LineType::kSocket;
    o.child_socket_fd = 5;
    std::ofstream(own / "DOOR32.SYS") << "2\r\n5\r\n38400\r\nBench BBS\r\n1\r\nCaller " << node
                                      << "\r\nCaller " << node << "\r\n100\r\n60\r\n1\r\n"
                                      << node << "\r\n";
    o.args = {(own / "DOOR32.SYS").string()};
    running.push_back(std::make_unique<DoorProcess>(o));
  }
  for (auto& d : running) {
    if (!d->WaitFor("iew Wall", 60s)) {
      state.SkipWithError("a door did not reach the main menu");
      return;
    }
  }
  std::this_thread::sleep_for(1s);  // past the menu's last output
  for (auto _ : state) {
    int64_t cpu = 0;
    int64_t switches = 0;
    for (auto& d : running) {
      cpu -= CpuNanos(d->pid());
      switches -= ContextSwitches(d->pid());
    }
    std::this_thread::sleep_for(30s);
    long dirty_kb = 0;
    long pss_kb = 0;
    for (auto& d : running) {
      cpu += CpuNanos(d->pid());
      switches += ContextSwitches(d->pid());
      dirty_kb += RollupKb(d->pid(), "Private_Dirty");
      pss_kb += RollupKb(d->pid(), "Pss");
    }
    state.counters["wakeups_per_s"] = static_cast<double>(switches) / 30.0;
    state.counters["cpu_s_per_30s"] = static_cast<double>(cpu) / 1e9;
    state.counters["private_dirty_kb_per_door"] = static_cast<double>(dirty_kb) / doors;
    state.counters["pss_kb_per_door"] = static_cast<double>(pss_kb) / doors;
  }
}

void RegisterFor(const std::string& label, const std::string& binary) {
  auto one_run = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  one_run(benchmark::RegisterBenchmark(
      ("BM_Idle/menu/" + label).c_str(),
      [binary](benchmark::State& s) { Idle(s, binary, false, false); }));
  one_run(benchmark::RegisterBenchmark(
      ("BM_Idle/editor/" + label).c_str(),
      [binary](benchmark::State& s) { Idle(s, binary, true, false); }));
  one_run(benchmark::RegisterBenchmark(("BM_ArrowKey/" + label).c_str(),
                                       [binary](benchmark::State& s) { ArrowKey(s, binary); }));
  one_run(
      benchmark::RegisterBenchmark(("BM_KeyEcho/" + label).c_str(),
                                   [binary](benchmark::State& s) { KeyEcho(s, binary, false); }));
  one_run(
      benchmark::RegisterBenchmark(("BM_ManyIdleDoors/" + label).c_str(),
                                   [binary](benchmark::State& s) { ManyIdleDoors(s, binary); }));
  one_run(benchmark::RegisterBenchmark(
      ("BM_SystemCalls/echo/" + label).c_str(),
      [binary](benchmark::State& s) { SystemCalls(s, binary, true); }));
  one_run(benchmark::RegisterBenchmark(
      ("BM_SystemCalls/arrow/" + label).c_str(),
      [binary](benchmark::State& s) { SystemCalls(s, binary, false); }));
  one_run(
      benchmark::RegisterBenchmark(("BM_EchoBesideCat/" + label).c_str(),
                                   [binary](benchmark::State& s) { EchoBesideCat(s, binary); }));
  one_run(
      benchmark::RegisterBenchmark(("BM_TossAtCallStart/" + label).c_str(),
                                   [binary](benchmark::State& s) { TossAtCallStart(s, binary); }));
  for (const int doors : {1, 16, 64, 256, 1000}) {
    one_run(benchmark::RegisterBenchmark(
        ("BM_IdleDoors/" + std::to_string(doors) + "/" + label).c_str(),
        [binary, doors](benchmark::State& s) { IdleDoors(s, binary, doors); }));
  }
  for (const int hellos : {40'000, 250'000}) {
    one_run(benchmark::RegisterBenchmark(
        ("BM_HelloFlood/" + std::to_string(hellos) + "/" + label).c_str(),
        [binary, hellos](benchmark::State& s) { HelloFlood(s, binary, hellos); }));
  }
}

}  // namespace

// The figures with a watcher attached, for the binary built here (a
// binary from before the watch socket has none).
void RegisterWatched(const std::string& binary) {
  auto one_run = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  one_run(benchmark::RegisterBenchmark("BM_Idle/menu/after/watched", [binary](benchmark::State& s) {
    Idle(s, binary, false, true);
  }));
  one_run(benchmark::RegisterBenchmark(
      "BM_KeyEcho/after/watched", [binary](benchmark::State& s) { KeyEcho(s, binary, true); }));
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string after = GRAFFITO_BINARY;
  if (const char* a = std::getenv("DOOR_BENCH_AFTER"); a != nullptr && *a != 0) after = a;
  std::vector<std::pair<std::string, std::string>> both;
  if (const char* before = std::getenv("DOOR_BENCH_BEFORE"); before != nullptr && *before != 0) {
    RegisterFor("before", before);
    both.emplace_back("before", before);
  }
  RegisterFor("after", after);
  RegisterWatched(after);
  both.emplace_back("after", after);
  benchmark::RegisterBenchmark("BM_StartUp", [both](benchmark::State& s) { StartUp(s, both); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
