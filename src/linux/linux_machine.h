// The PC services on Linux: the text page in memory, drawn on the sysop's
// terminal when there is one (started on first use, so a door that stops at
// start-up never switches the terminal); the sysop's keys from that
// terminal; the BIOS tick clock from a steady clock anchored to the local
// time of day; waits and time-slice releases that block once in the one wait
// (machine/wait.h) on their sources, the console's keys and the watch
// socket; the interrupt answers of plain DOS on a colour VGA; files; and the
// sysop's shell.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_keys.h"
#include "machine/machine.h"
#include "machine/machine_waits.h"
#include "system/shell.h"
#include "watch/watch_server.h"

namespace graffito {

// BIOS ticks as a pure function of a steady clock reading, given the local
// time of day at one steady moment (the anchor). After the anchor only the
// steady clock counts, so a change of the wall clock cannot make the tick
// count jump; it still wraps at midnight as on the PC. All times are
// microseconds.
class TickClock {
 public:
  TickClock(int64_t time_of_day_us, int64_t anchor_steady_us);

  // Ticks since the midnight before the anchor, without the wrap.
  uint64_t TotalTicks(int64_t steady_us) const;
  // The BIOS tick count, 0 .. kTicksPerDay-1.
  uint32_t Ticks(int64_t steady_us) const {
    return static_cast<uint32_t>(TotalTicks(steady_us) % kTicksPerDay);
  }
  // The first steady moment at which TotalTicks reaches `total`.
  int64_t SteadyAtTotal(uint64_t total) const;

 private:
  int64_t time_of_day_us_;
  int64_t anchor_steady_us_;
};

// Microseconds of the steady clock.
int64_t SteadyMicros();
// The local time of day in microseconds since local midnight.
int64_t LocalTimeOfDayMicros();

class LinuxMachine : public Machine {
 public:
  struct Options {
    // Use the terminal on the console descriptors as the sysop's console
    // (only when both are terminals with this process in their foreground,
    // see InTerminalForeground).
    bool allow_console = false;
    int console_in_fd = STDIN_FILENO;
    int console_out_fd = STDOUT_FILENO;
  };

  explicit LinuxMachine(Options options);
  ~LinuxMachine() override;
  LinuxMachine(const LinuxMachine&) = delete;
  LinuxMachine& operator=(const LinuxMachine&) = delete;

  // --- Machine -------------------------------------------------------------
  VideoMemory& Video() override { return video_; }
  void SetVideoSegment(uint16_t segment) override { segment_ = segment; }
  uint16_t VideoSegment() const override { return segment_; }
  DisplayCombination QueryDisplayCombination() override { return {0x1A, 0x08}; }
  EgaInformation QueryEgaInformation() override { return {0x00, 0x03, 0x09}; }
  uint8_t CrtControllerPortLow() override { return 0xD4; }
  // Port 3BAh is not decoded on a colour VGA: it always reads FFh.
  uint8_t ReadStatusPort3BA() override { return 0xFF; }
  bool KeyAvailable() override;
  std::optional<BiosKey> TakeKey() override;
  uint8_t ShiftFlags() override;
  uint32_t ReadTicks() override;
  void WaitTicks(int n) override;
  void WaitForInput(std::span<WaitSource* const> sources) override;
  int64_t NowMicros() override;
  int64_t MicrosAtTicks(uint32_t from, uint32_t ticks) override;
  void WaitUntil(std::span<WaitSource* const> sources, int64_t until_us) override;
  Registers CallInterrupt(uint8_t number, const Registers& in) override;
  bool FindFirstFile(const std::string& name) override;
  int RunCommandInterpreter(WaitSource& end) override;
  bool HasConsole() const override;
  void Refresh() override;
  void ReportLocal(const std::string& text) override;
  NodeStatus& Node() override { return node_; }

  // Serves a watch socket for `graffito --watch` in `data_dir` (see
  // watch::WatchServer), named by `node` (0: none); its descriptors join every
  // wait. Fails, saying why, when it cannot be created.
  Status StartWatchSocket(const std::filesystem::path& data_dir, int node);

  // DOS error codes RunCommandInterpreter returns when the shell does not run.
  static constexpr int kErrorNotFound = kDosErrorNotFound;
  static constexpr int kErrorAccessDenied = kDosErrorAccessDenied;
  static constexpr int kErrorNoConsole = 6;  // "invalid handle": no console to run it on
  static constexpr int kErrorNoMemory = kDosErrorNoMemory;
  static constexpr int kErrorGeneral = kDosErrorGeneral;

 private:
  enum class ConsoleState { kNotStarted, kActive, kGone };

  bool EnsureConsole();
  void LoseConsole();
  // Reads the console's bytes into the key decoder and settles a sequence
  // whose rest did not come in time.
  void PumpKeys();
  void PrintShellBanner();
  // The rows above the cursor: the shell banner, in code page 437.
  std::vector<std::string> ShellBannerRows() const;
  // The console's keys as a part of the wait: its input descriptor, and
  // the moment a sequence cut short counts as complete; and its resizes,
  // which are drawn at once.
  class ConsoleWait final : public WaitSource {
   public:
    explicit ConsoleWait(LinuxMachine& machine) : m_(machine) {}
    void AddFds(WaitSet& set) override;
    int64_t NextDeadline(int64_t now_us) override;
    bool Serve(const WaitSet& set, int64_t now_us) override;

   private:
    LinuxMachine& m_;
    size_t slot_ = WaitSet::kNone;
    size_t resize_slot_ = WaitSet::kNone;
  };
  // The watch socket (when started) as a part of the wait; its watchers'
  // keys join the machine's.
  class WatchWait final : public WaitSource {
   public:
    explicit WatchWait(LinuxMachine& machine) : m_(machine) {}
    void AddFds(WaitSet& set) override;
    int64_t NextDeadline(int64_t now_us) override;
    bool Serve(const WaitSet& set, int64_t now_us) override;

   private:
    LinuxMachine& m_;
  };
  // Blocks once on `sources` with the console and the watch socket (when
  // `console` is false, the watch socket only).
  void Block(std::span<WaitSource* const> sources, int64_t until_us, bool console);

  Options options_;
  bool console_eligible_ = false;
  ConsoleState console_state_ = ConsoleState::kNotStarted;
  std::unique_ptr<Console> console_;
  KeyDecoder keys_;
  int64_t partial_since_us_ = 0;
  // Keys typed at watchers, behind the console's; and whether the key the
  // door took last came from a watcher (its shell then runs there).
  std::deque<ConsoleKey> watcher_keys_;
  bool last_key_from_watcher_ = false;

  VideoMemory video_;
  uint16_t segment_ = 0xB800;
  TickClock clock_;

  std::vector<std::string> deferred_reports_;
  NodeStatus node_;
  std::unique_ptr<watch::WatchServer> watch_;
  ConsoleWait console_wait_{*this};
  WatchWait watch_wait_{*this};
  std::vector<WaitSource*> wait_sources_;
  WaitSet wait_set_;
};

}  // namespace graffito
