// The PC services the door kit calls on: text video memory and the video
// BIOS, the BIOS keyboard, the BIOS tick clock, software interrupts (the
// multitasker and DOS probes), and the DOS services for files and the
// command interpreter. Two implementations: LinuxMachine (the real console,
// clock and files) and FakeMachine (virtual time and scripted keys, for
// tests).
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/video.h"
#include "machine/wait.h"

namespace graffito {

// BIOS ticks: about 18.2065 a second, counted from midnight, wrapping to 0
// after 1,573,040 ticks.
inline constexpr uint32_t kTicksPerDay = 1573040;
inline constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

// Bit 3 of the BIOS keyboard shift flags: an Alt key is held down.
inline constexpr uint8_t kShiftAlt = 0x08;

// A key from the BIOS keyboard buffer (INT 16h AH=00h): character code and
// scan code. Extended keys (cursor keys, function keys, Alt combinations)
// have character code 0.
struct BiosKey {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool operator==(const BiosKey&) const = default;
};

// The register record of a software interrupt call, in the order the door
// kit's CallInterrupt names them.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0, ds = 0, es = 0;
  uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx & 0xFF); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx & 0xFF); }
};

// Answers of the display adapter queries.
struct DisplayCombination {  // INT 10h AX=1A00h
  uint8_t al = 0;            // 1Ah when the function is supported
  uint8_t bl = 0;            // active display code
};
struct EgaInformation {  // INT 10h AH=12h BL=10h
  uint8_t bh = 0;        // 0 colour monitor, 1 mono
  uint8_t bl = 0x10;     // unchanged (10h) when there is no EGA
  uint8_t cl = 0;        // switch settings
};

// What the caller is doing, for the sysop's list of running nodes.
enum class NodeActivity : uint8_t {
  kStarting,
  kMainMenu,
  kWall,
  kPosting,
  kSysopMenu,
  kChat,
  kShell
};
// The activity's name as the node list shows it.
constexpr const char* NodeActivityName(NodeActivity activity) {
  switch (activity) {
    case NodeActivity::kStarting:
      return "starting";
    case NodeActivity::kMainMenu:
      return "main menu";
    case NodeActivity::kWall:
      return "wall";
    case NodeActivity::kPosting:
      return "posting";
    case NodeActivity::kSysopMenu:
      return "sysop menu";
    case NodeActivity::kChat:
      return "chat";
    case NodeActivity::kShell:
      return "shell";
  }
  return "?";
}

// The codes the caller's terminal takes, from the drop file's graphics
// number: 0 (or none, or negative) plain ASCII, 1 ANSI, 2 and up AVATAR.
enum class Emulation { kAscii, kAnsi, kAvatar };

// The emulation's name in the sysop's node list.
inline const char* EmulationName(Emulation emulation) {
  switch (emulation) {
    case Emulation::kAscii:
      return "ASCII";
    case Emulation::kAnsi:
      return "ANSI";
    case Emulation::kAvatar:
      return "AVATAR";
  }
  return "?";
}

// What the door tells the sysop about its call (the node list's columns).
// The door kit and the application keep it current; the machine shows it.
struct NodeStatus {
  std::string caller;
  std::optional<Emulation> emulation;  // the caller's, once the door is open
  int minutes_left = 0;                // as the status area shows them
  uint32_t idle_since_ticks = 0;       // tick count when the caller last typed
  NodeActivity activity = NodeActivity::kStarting;
};

// The machine is the door's Waiter: its waits serve the console and the
// watch socket besides the sources they are given.
class Machine : public Waiter {
 public:
  // --- Video -------------------------------------------------------------
  // The text page the kit writes characters and attributes into. The video
  // BIOS cursor and scroll services are those of VideoMemory.
  virtual VideoMemory& Video() = 0;
  // Where direct screen writes go (B000h, B800h or a DESQview buffer).
  virtual void SetVideoSegment(uint16_t segment) = 0;
  virtual uint16_t VideoSegment() const = 0;
  virtual DisplayCombination QueryDisplayCombination() = 0;
  virtual EgaInformation QueryEgaInformation() = 0;
  // The BIOS data area byte at 0040:0063h, low byte of the CRT controller
  // port: B4h on a monochrome adapter, D4h on a colour one.
  virtual uint8_t CrtControllerPortLow() = 0;
  // One read of port 3BAh (bit 7 toggles with vertical retrace on a Hercules).
  virtual uint8_t ReadStatusPort3BA() = 0;

  // --- Keyboard ----------------------------------------------------------
  // INT 16h AH=01h: a key is waiting (not taken).
  virtual bool KeyAvailable() = 0;
  // INT 16h AH=00h without the wait: the next key, or nothing.
  virtual std::optional<BiosKey> TakeKey() = 0;
  // INT 16h AH=02h: the shift flags; kShiftAlt while Alt is held.
  virtual uint8_t ShiftFlags() = 0;

  // --- Clock ---------------------------------------------------------------
  // The tick count since midnight (word at 0040:006Ch), 0 .. kTicksPerDay-1.
  virtual uint32_t ReadTicks() = 0;
  // Waits until the tick count has changed n times (|n|; 0 does not wait).
  // Blocks in the kernel; the console is brought up to date first.
  virtual void WaitTicks(int n) = 0;
  // Blocks until a local key may have arrived, a signal was caught, or one
  // of `sources` has something (a descriptor ready, its deadline passed),
  // whichever is first; at once when a local key is waiting. The console is
  // brought up to date first.
  virtual void WaitForInput(std::span<WaitSource* const> sources) = 0;
  // Waiter: the clock of WaitUntil's deadlines (the tick clock's source, in
  // microseconds), and a wait for the given sources alone (local keys
  // already waiting do not end it; new ones do).
  int64_t NowMicros() override = 0;
  // The moment on NowMicros's clock at which the tick count will have
  // moved `ticks` times since the reading `from` (now when it already has):
  // a deadline counted in ticks, for a wait source.
  virtual int64_t MicrosAtTicks(uint32_t from, uint32_t ticks) = 0;
  void WaitUntil(std::span<WaitSource* const> sources, int64_t until_us) override = 0;

  // --- Software interrupts ----------------------------------------------
  // Raises a software interrupt and returns the registers it leaves. Used
  // for the multitasker probes and release calls (2Fh, 15h, 21h, 28h, 38h)
  // and the DOS version query; answers are what the PC environment this
  // machine stands for would give.
  virtual Registers CallInterrupt(uint8_t number, const Registers& in) = 0;

  // --- DOS services ----------------------------------------------------------
  // Find-first for a plain file (normal, read-only, hidden, system, archive;
  // never a directory). Any error counts as not found.
  virtual bool FindFirstFile(const std::string& name) = 0;
  // Runs the command interpreter as an interactive shell on the console and
  // returns when it ends: 0 when it ran, else an error code (no console, not
  // found, could not start). A shell run in a watcher's terminal is only
  // waited for, and the wait also ends (0) when `end` has something: the
  // call is to end (see CallEndWatch).
  virtual int RunCommandInterpreter(WaitSource& end) = 0;

  // --- Console -----------------------------------------------------------
  // True when a real console shows the screen to the sysop.
  virtual bool HasConsole() const = 0;
  // Brings the sysop's console up to date with the video memory and cursor.
  virtual void Refresh() = 0;
  // What the sysop's node list shows about the call; the door writes it.
  virtual NodeStatus& Node() = 0;
  // Shows a line of text where the screen is not available (start-up
  // messages before the door is open). The Linux machine shows it on the
  // sysop's terminal (on the console, and again once the console has
  // ended); without one the event log carries it.
  virtual void ReportLocal(const std::string& text) = 0;
};

}  // namespace graffito
