// The test machine: virtual ticks, scripted keys, pretend environments.
#include "machine/fake_machine.h"

#include <sys/stat.h>

#include <cmath>

namespace graffito {

FakeMachine::FakeMachine() { SetTimeOfDay(12 * 3600); }

void FakeMachine::SetTimeOfDay(double seconds) {
  ticks_ = static_cast<uint32_t>(std::floor(seconds * kTicksPerSecond)) % kTicksPerDay;
}

void FakeMachine::AdvanceTicks(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    ticks_ = (ticks_ + 1) % kTicksPerDay;
    ++elapsed_ticks_;
    if (on_tick) on_tick(elapsed_ticks_);
  }
}

void FakeMachine::PushKey(BiosKey key, bool alt, uint64_t at_tick) {
  keys_.push_back({key, alt, at_tick});
}

void FakeMachine::PushKeys(const std::string& text, uint64_t at_tick) {
  for (char c : text) PushKey({static_cast<uint8_t>(c), 0}, false, at_tick);
}

void FakeMachine::PushAltKey(uint8_t scan, uint64_t at_tick) { PushKey({0, scan}, true, at_tick); }

bool FakeMachine::HeadReady() const {
  return !keys_.empty() && keys_.front().at_tick <= elapsed_ticks_;
}

bool FakeMachine::KeyAvailable() { return HeadReady(); }

std::optional<BiosKey> FakeMachine::TakeKey() {
  if (!HeadReady()) return std::nullopt;
  BiosKey k = keys_.front().key;
  keys_.pop_front();
  return k;
}

uint8_t FakeMachine::ShiftFlags() { return HeadReady() && keys_.front().alt ? kShiftAlt : 0; }

void FakeMachine::WaitTicks(int n) { AdvanceTicks(static_cast<uint32_t>(n < 0 ? -n : n)); }

void FakeMachine::WaitForInput(std::span<WaitSource* const> sources) {
  ++release_calls;
  WaitSet set;
  for (;;) {
    AdvanceTicks(1);
    set.Clear();
    for (WaitSource* s : sources) s->AddFds(set);
    const bool ready = LookNow(set);
    const int64_t now = NowMicros();
    const bool due = EarliestDeadline(sources, now, kNoDeadline) <= now;
    if (ready || due) {
      bool any = false;
      for (WaitSource* s : sources) any = s->Serve(set, now) || any;
      if (any) return;
    }
    if (HeadReady() || !input_arrived || input_arrived()) return;
  }
}

int64_t FakeMachine::MicrosAt(uint64_t elapsed_ticks) {
  return static_cast<int64_t>(elapsed_ticks * 65536 * 1'000'000 / 1'193'182);
}

int64_t FakeMachine::NowMicros() { return MicrosAt(elapsed_ticks_); }

int64_t FakeMachine::MicrosAtTicks(uint32_t from, uint32_t ticks) {
  const uint32_t moved = (ticks_ + kTicksPerDay - from % kTicksPerDay) % kTicksPerDay;
  return moved >= ticks ? NowMicros() : MicrosAt(elapsed_ticks_ + (ticks - moved));
}

void FakeMachine::WaitUntil(std::span<WaitSource* const> sources, int64_t until_us) {
  ++wait_until_calls;
  WaitSet set;
  for (;;) {
    set.Clear();
    for (WaitSource* s : sources) s->AddFds(set);
    const bool ready = LookNow(set);
    const int64_t now = NowMicros();
    if (ready || EarliestDeadline(sources, now, until_us) <= now) break;
    AdvanceTicks(1);
    if (HeadReady() || (input_arrived && input_arrived())) {
      set.Clear();
      for (WaitSource* s : sources) s->AddFds(set);
      LookNow(set);
      break;
    }
  }
  const int64_t now = NowMicros();
  for (WaitSource* s : sources) s->Serve(set, now);
}

DisplayCombination FakeMachine::QueryDisplayCombination() {
  // VGA with colour display (code 8), or a monochrome MDA (code 1).
  return monochrome ? DisplayCombination{0x1A, 0x01} : DisplayCombination{0x1A, 0x08};
}

EgaInformation FakeMachine::QueryEgaInformation() {
  return {monochrome ? uint8_t{1} : uint8_t{0}, 0x03, 0x09};
}

Registers FakeMachine::CallInterrupt(uint8_t number, const Registers& in) {
  interrupts.emplace_back(number, in);
  Registers out = in;
  switch (number) {
    case 0x2F:
      if (in.ax == 0x1600) out.ax = environment == Environment::kWindows ? 0x0A03 : 0x1600 & 0xFF00;
      break;
    case 0x15:
      if (in.ax == 0x1022) out.bx = environment == Environment::kDesqview ? 0x0002 : 0;
      break;
    case 0x21:
      if (in.ax == 0x3001) {
        const uint8_t major = environment == Environment::kOs2 ? os2_version : dos_version;
        out.ax = major;  // AL major, AH minor
      } else if (in.ax == 0x2B01 && in.cx == 0x4445 && in.dx == 0x5351) {
        if (environment == Environment::kDesqview) {
          out.bx = desqview_version;
          out.ax = 0;
        } else {
          out.ax = (in.ax & 0xFF00) | 0xFF;  // invalid date: DESQview absent
        }
      } else if (in.ax == 0x2B02 && environment == Environment::kDesqview) {
        out.dx = desqview_buffer;
      }
      break;
    default:
      break;
  }
  return out;
}

bool FakeMachine::FindFirstFile(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int FakeMachine::RunCommandInterpreter(WaitSource&) {
  ++shell_runs;
  if (on_shell) on_shell();
  return shell_result;
}

}  // namespace graffito
