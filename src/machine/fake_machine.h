// A machine for tests: virtual time that moves only when the door waits,
// scripted local keys, and interrupt answers that can pretend to be
// Windows, DESQview, OS/2 or a monochrome adapter.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace graffito {

class FakeMachine : public Machine {
 public:
  // What the fake pretends to run under.
  enum class Environment { kDos, kWindows, kDesqview, kOs2 };

  FakeMachine();

  // --- Test set-up ---------------------------------------------------------
  Environment environment = Environment::kDos;
  uint16_t desqview_version = 0x0200;  // BX answered to AX=2B01h
  uint16_t desqview_buffer = 0xB900;   // DX answered to AX=2B02h
  uint8_t os2_version = 20;            // AL answered to AX=3001h under OS/2
  uint8_t dos_version = 6;             // AL answered to AX=3001h otherwise
  bool monochrome = false;             // a monochrome display adapter
  bool has_console = true;
  int shell_result = 0;            // what RunCommandInterpreter returns
  std::function<void()> on_shell;  // runs inside RunCommandInterpreter

  // Sets the clock to a time of day (seconds since midnight).
  void SetTimeOfDay(double seconds);
  // Moves the clock on by n ticks (wrapping at midnight).
  void AdvanceTicks(uint32_t n);
  // Total ticks the clock has moved since construction (no wrap).
  uint64_t ElapsedTicks() const { return elapsed_ticks_; }

  // Queues a local key. `at_tick` is the ElapsedTicks() value from which
  // the key is available (0: at once). `alt` marks it as typed with Alt
  // held: ShiftFlags reports Alt while it is the next key.
  void PushKey(BiosKey key, bool alt = false, uint64_t at_tick = 0);
  // Queues the characters of a text as ordinary keys.
  void PushKeys(const std::string& text, uint64_t at_tick = 0);
  // Queues Alt + the key with this scan code (character code 0).
  void PushAltKey(uint8_t scan, uint64_t at_tick = 0);
  size_t PendingKeys() const { return keys_.size(); }

  // A hook run on every tick a wait moves the clock on, after it moved:
  // tests use it to make things happen at a virtual moment.
  std::function<void(uint64_t elapsed_ticks)> on_tick;
  // Asked after every tick of a WaitForInput: true ends the wait, as input
  // or a hang-up on a watched descriptor would (tests wire it to their fake
  // line). Unset, every wait ends after one tick, so a test that does not
  // wire its line still sees input put there by on_tick at once. A wait
  // also ends on a local key that became available and on a readable
  // descriptor among those it was given.
  std::function<bool()> input_arrived;

  // --- What the door did -------------------------------------------------
  std::vector<std::pair<uint8_t, Registers>> interrupts;  // every CallInterrupt
  int release_calls = 0;                                  // every WaitForInput
  int shell_runs = 0;
  int refreshes = 0;
  std::vector<std::string> reported;  // ReportLocal lines

  // --- Machine -------------------------------------------------------------
  VideoMemory& Video() override { return video_; }
  void SetVideoSegment(uint16_t segment) override { segment_ = segment; }
  uint16_t VideoSegment() const override { return segment_; }
  DisplayCombination QueryDisplayCombination() override;
  EgaInformation QueryEgaInformation() override;
  uint8_t CrtControllerPortLow() override { return monochrome ? 0xB4 : 0xD4; }
  uint8_t ReadStatusPort3BA() override { return 0; }
  bool KeyAvailable() override;
  std::optional<BiosKey> TakeKey() override;
  uint8_t ShiftFlags() override;
  uint32_t ReadTicks() override { return ticks_; }
  void WaitTicks(int n) override;
  // Moves the clock on tick by tick until the wait would end, at least one
  // tick, so a door that waits in a loop always lets virtual time pass.
  void WaitForInput(std::span<WaitSource* const> sources) override;
  // Virtual microseconds: the ticks moved since construction at the PC's
  // tick rate.
  int64_t NowMicros() override;
  int64_t MicrosAtTicks(uint32_t from, uint32_t ticks) override;
  // Moves the clock on tick by tick until a source's descriptor is ready
  // (looked at without blocking), a local key became available, the wired
  // line has input, or the earliest deadline has passed; a deadline already
  // passed ends it without a tick.
  void WaitUntil(std::span<WaitSource* const> sources, int64_t until_us) override;
  int wait_until_calls = 0;  // every WaitUntil
  Registers CallInterrupt(uint8_t number, const Registers& in) override;
  bool FindFirstFile(const std::string& name) override;
  int RunCommandInterpreter(WaitSource& end) override;
  bool HasConsole() const override { return has_console; }
  void Refresh() override { ++refreshes; }
  void ReportLocal(const std::string& text) override { reported.push_back(text); }
  NodeStatus& Node() override { return node_; }

 private:
  struct QueuedKey {
    BiosKey key;
    bool alt;
    uint64_t at_tick;
  };
  bool HeadReady() const;
  // Virtual microseconds at a count of ticks since construction.
  static int64_t MicrosAt(uint64_t elapsed_ticks);

  VideoMemory video_;
  NodeStatus node_;
  uint16_t segment_ = 0xB800;
  uint32_t ticks_ = 0;
  uint64_t elapsed_ticks_ = 0;
  std::deque<QueuedKey> keys_;
};

}  // namespace graffito
