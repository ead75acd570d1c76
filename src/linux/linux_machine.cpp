// The Linux machine: clock, waits, console and keys, interrupt answers,
// files and the sysop's shell.
#include "linux/linux_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "system/event_log.h"
#include "system/write_all.h"
#include "text/cp437.h"

namespace graffito {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
// The PC's timer input runs at 1,193,182 Hz and the BIOS counts one tick
// every 65,536 of its periods.
constexpr int64_t kTimerHz = 1'193'182;
constexpr int64_t kPeriodsPerTick = 65'536;

// Timer periods in `us` microseconds, rounded down; split so that the
// product cannot overflow.
uint64_t PeriodsIn(int64_t us) {
  const int64_t q = us / kMicrosPerSecond;
  const int64_t r = us % kMicrosPerSecond;
  return static_cast<uint64_t>(q * kTimerHz + r * kTimerHz / kMicrosPerSecond);
}

}  // namespace

// --- TickClock ---------------------------------------------------------------

TickClock::TickClock(int64_t time_of_day_us, int64_t anchor_steady_us)
    : time_of_day_us_(time_of_day_us), anchor_steady_us_(anchor_steady_us) {}

uint64_t TickClock::TotalTicks(int64_t steady_us) const {
  const int64_t elapsed = std::max<int64_t>(0, steady_us - anchor_steady_us_);
  return PeriodsIn(time_of_day_us_ + elapsed) / kPeriodsPerTick;
}

int64_t TickClock::SteadyAtTotal(uint64_t total) const {
  // The first microsecond whose period count reaches total * 65536:
  // ceil(periods * 1e6 / Hz), computed in two parts to stay in range.
  const uint64_t periods = total * kPeriodsPerTick;
  const int64_t whole = static_cast<int64_t>(periods / kTimerHz);
  const int64_t rest = static_cast<int64_t>(periods % kTimerHz);
  const int64_t us = whole * kMicrosPerSecond + (rest * kMicrosPerSecond + kTimerHz - 1) / kTimerHz;
  return anchor_steady_us_ + (us - time_of_day_us_);
}

int64_t SteadyMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t LocalTimeOfDayMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  const int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  return seconds * kMicrosPerSecond + ts.tv_nsec / 1000;
}

// --- LinuxMachine ------------------------------------------------------------

LinuxMachine::LinuxMachine(Options options)
    : options_(options), clock_(LocalTimeOfDayMicros(), SteadyMicros()) {
  console_eligible_ = options_.allow_console && ::isatty(options_.console_in_fd) == 1 &&
                      ::isatty(options_.console_out_fd) == 1 &&
                      InTerminalForeground(options_.console_in_fd) &&
                      InTerminalForeground(options_.console_out_fd);
}

LinuxMachine::~LinuxMachine() {
  console_.reset();  // ends ncurses: the terminal is the shell's again
  for (const std::string& text : deferred_reports_)
    (void)WriteAll(options_.console_out_fd, text + "\n");  // best effort, as every report
}

bool LinuxMachine::HasConsole() const {
  return console_state_ == ConsoleState::kActive ||
         (console_state_ == ConsoleState::kNotStarted && console_eligible_);
}

bool LinuxMachine::EnsureConsole() {
  if (console_state_ == ConsoleState::kActive) return true;
  if (console_state_ == ConsoleState::kGone) return false;
  console_state_ = ConsoleState::kGone;
  if (!console_eligible_) return false;
  const Status started = Console::Start(options_.console_in_fd, options_.console_out_fd, console_);
  if (!started.ok()) {
    WriteToStandardError("Running without the local console: " + started.reason() + "\n");
    return false;
  }
  console_state_ = ConsoleState::kActive;
  return true;
}

void LinuxMachine::LoseConsole() {
  console_.reset();
  console_state_ = ConsoleState::kGone;
  keys_.Clear();
}

void LinuxMachine::Refresh() {
  if (EnsureConsole()) console_->Draw(video_);
  if (watch_) watch_->Update(SteadyMicros());
}

Status LinuxMachine::StartWatchSocket(const std::filesystem::path& data_dir, int node) {
  watch::WatchServer::Sources sources{.video = &video_,
                                      .status = &node_,
                                      .read_ticks = [this] { return ReadTicks(); },
                                      .now_us = [] { return SteadyMicros(); }};
  return watch::WatchServer::Start(data_dir, node, std::move(sources), watch_);
}

void LinuxMachine::WatchWait::AddFds(WaitSet& set) {
  if (m_.watch_) m_.watch_->AddFds(set);
}

int64_t LinuxMachine::WatchWait::NextDeadline(int64_t now_us) {
  return m_.watch_ ? m_.watch_->NextDeadline(now_us) : kNoDeadline;
}

bool LinuxMachine::WatchWait::Serve(const WaitSet& set, int64_t now_us) {
  if (!m_.watch_) return false;
  m_.watch_->Serve(set, now_us);
  // Keys past a full queue are dropped, as a PC's keyboard buffer does.
  while (auto key = m_.watch_->TakeKey())
    if (m_.watcher_keys_.size() < watch::WatchServer::kMaxKeys) m_.watcher_keys_.push_back(*key);
  return !m_.watcher_keys_.empty();
}

void LinuxMachine::ConsoleWait::AddFds(WaitSet& set) {
  const bool active = m_.console_state_ == ConsoleState::kActive;
  slot_ = active ? set.Add(m_.console_->InputFd(), POLLIN) : WaitSet::kNone;
  resize_slot_ = active && m_.console_->ResizeFd() >= 0 ? set.Add(m_.console_->ResizeFd(), POLLIN)
                                                        : WaitSet::kNone;
}

int64_t LinuxMachine::ConsoleWait::NextDeadline(int64_t) {
  if (!m_.keys_.Partial()) return kNoDeadline;
  return m_.partial_since_us_ + KeyDecoder::kSequenceWaitMs * 1000;
}

bool LinuxMachine::ConsoleWait::Serve(const WaitSet& set, int64_t now_us) {
  if (set.Seen(resize_slot_) != 0 && m_.console_state_ == ConsoleState::kActive) {
    // A resized terminal is drawn again at once, not at the next key.
    m_.console_->TakeResizes();
    m_.console_->Draw(m_.video_);
  }
  if (set.Seen(slot_) != 0 || (m_.keys_.Partial() && now_us >= NextDeadline(now_us))) {
    m_.PumpKeys();
  }
  return !m_.keys_.Empty();
}

void LinuxMachine::ReportLocal(const std::string& text) {
  if (console_state_ == ConsoleState::kActive) {
    console_->SetMessage(text);
    console_->Draw(video_);
    deferred_reports_.push_back(text);
  } else if (console_state_ == ConsoleState::kNotStarted && console_eligible_) {
    // The sysop's terminal, not yet taken over by the console.
    (void)WriteAll(options_.console_out_fd, text + "\n");
  }
}

// --- Keyboard ----------------------------------------------------------------

void LinuxMachine::PumpKeys() {
  if (!EnsureConsole()) return;
  std::string bytes;
  for (int i = 0; i < 16; ++i) {
    const Console::Input got = console_->Read(bytes);
    if (got == Console::Input::kGone) {
      LoseConsole();
      return;
    }
    if (got == Console::Input::kNone) break;
  }
  const int64_t now = SteadyMicros();
  if (!bytes.empty()) {
    keys_.Feed(bytes);
    if (keys_.Partial()) partial_since_us_ = now;
  }
  if (keys_.Partial() && now - partial_since_us_ >= KeyDecoder::kSequenceWaitMs * 1000) {
    keys_.Expire();
  }
}

bool LinuxMachine::KeyAvailable() {
  PumpKeys();
  return !keys_.Empty() || !watcher_keys_.empty();
}

// The console's keys come first, then the watchers'.
std::optional<BiosKey> LinuxMachine::TakeKey() {
  PumpKeys();
  if (!keys_.Empty()) {
    last_key_from_watcher_ = false;
    return keys_.Pop().key;
  }
  if (watcher_keys_.empty()) return std::nullopt;
  const BiosKey key = watcher_keys_.front().key;
  watcher_keys_.pop_front();
  last_key_from_watcher_ = true;
  return key;
}

uint8_t LinuxMachine::ShiftFlags() {
  PumpKeys();
  const ConsoleKey* next = !keys_.Empty()           ? &keys_.Front()
                           : !watcher_keys_.empty() ? &watcher_keys_.front()
                                                    : nullptr;
  return next != nullptr && next->alt ? kShiftAlt : 0;
}

// --- Clock ---------------------------------------------------------------------

uint32_t LinuxMachine::ReadTicks() { return clock_.Ticks(SteadyMicros()); }

int64_t LinuxMachine::NowMicros() { return SteadyMicros(); }

int64_t LinuxMachine::MicrosAtTicks(uint32_t from, uint32_t ticks) {
  const int64_t now = SteadyMicros();
  const uint64_t tick = clock_.TotalTicks(now);
  const uint32_t reading = static_cast<uint32_t>(tick % kTicksPerDay);
  const uint32_t moved = (reading + kTicksPerDay - from % kTicksPerDay) % kTicksPerDay;
  if (moved >= ticks) return now;
  return clock_.SteadyAtTotal(tick + (ticks - moved));
}

void LinuxMachine::Block(std::span<WaitSource* const> sources, int64_t until_us, bool console) {
  wait_sources_.assign(sources.begin(), sources.end());
  if (console) wait_sources_.push_back(&console_wait_);
  wait_sources_.push_back(&watch_wait_);
  BlockOnce(wait_sources_, wait_set_, until_us, SteadyMicros);
}

void LinuxMachine::WaitTicks(int n) {
  Refresh();
  const int64_t count = n < 0 ? -static_cast<int64_t>(n) : n;
  if (count == 0) return;
  const uint64_t target = clock_.TotalTicks(SteadyMicros()) + static_cast<uint64_t>(count);
  while (clock_.TotalTicks(SteadyMicros()) < target) {
    Block({}, clock_.SteadyAtTotal(target), false);
  }
}

void LinuxMachine::WaitUntil(std::span<WaitSource* const> sources, int64_t until_us) {
  Refresh();
  Block(sources, until_us, true);
}

void LinuxMachine::WaitForInput(std::span<WaitSource* const> sources) {
  Refresh();
  if (!keys_.Empty() || !watcher_keys_.empty()) return;
  Block(sources, kNoDeadline, true);
}

// --- Interrupts and DOS ----------------------------------------------------------

// Plain DOS 7 on a colour VGA, with no multitasker, network or FOSSIL driver.
Registers LinuxMachine::CallInterrupt(uint8_t number, const Registers& in) {
  Registers out = in;
  switch (number) {
    case 0x21:
      if (in.ah() == 0x30) {  // DOS version: 7.0, no OEM, no serial number
        out.ax = 0x0007;
        out.bx = 0;
        out.cx = 0;
      } else if (in.ah() == 0x2B) {  // set date: CX/DX are no date; DESQview would answer
        out.ax = static_cast<uint16_t>((in.ax & 0xFF00) | 0xFF);
      } else if (in.ax == 0xDC00) {  // network station number: none
        out.ax = in.ax & 0xFF00;
      }
      break;
    case 0x15:
      if (in.ax == 0x1022) out.bx = 0;  // no DESQview
      break;
    case 0x2F:
      if (in.ax == 0x1600) out.ax = in.ax & 0xFF00;  // AL 0: no enhanced-mode Windows
      break;
    default:  // 28h, 38h, 2Fh AX=1680h and the rest: nothing answers
      break;
  }
  return out;
}

bool LinuxMachine::FindFirstFile(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The rows above the cursor (the door's shell banner) for the terminal the
// shell is about to take over, which no longer shows the door's screen.
void LinuxMachine::PrintShellBanner() {
  (void)WriteAll(options_.console_out_fd, ShellBannerText(ShellBannerRows(), console_->Utf8()));
}

std::vector<std::string> LinuxMachine::ShellBannerRows() const {
  const int rows = std::clamp(video_.CursorRow0(), 0, VideoMemory::kRows);
  std::vector<std::string> out;
  for (int r = 1; r <= rows; ++r) out.push_back(video_.RowTextTrimmed(r));
  return out;
}

int LinuxMachine::RunCommandInterpreter(WaitSource& end) {
  // The shell runs where the sysop asked for it: in the terminal of the
  // watcher that typed the key, or with no console here, of any watcher.
  const bool watcher_shell = watch_ && watch_->CanRunShell();
  if (watcher_shell && (last_key_from_watcher_ || !EnsureConsole())) {
    std::string banner;
    for (const std::string& row : ShellBannerRows()) banner += row + "\n";
    const int result = watch_->RunShell(banner, end);
    keys_.Clear();
    watcher_keys_.clear();
    Refresh();
    return result < 0 ? kErrorNoConsole : result;
  }
  if (!EnsureConsole()) return kErrorNoConsole;
  Refresh();
  console_->Suspend();
  PrintShellBanner();

  const int result = RunShellOnTerminal(options_.console_in_fd, options_.console_out_fd);
  console_->Resume();
  keys_.Clear();
  watcher_keys_.clear();
  Refresh();
  return result;
}

}  // namespace graffito
