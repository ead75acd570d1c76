// The serial port kit: the operations the door kit uses to reach the
// caller's line. One port is open at a time. Linux backends (a serial or
// pseudo-terminal device, a telnet socket, standard I/O) and a fake for
// tests implement it.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/wait.h"
#include "serial/line_kind.h"

namespace graffito {

// What a DOOR32.SYS drop file says about the line: its comm type (line 1)
// and the inherited handle (line 2). Start-up passes it to the line layer,
// which decides from the descriptor itself what it really is. A line named
// on the command line (`line`, in any form GRAFFITO_COM<n> takes) stands
// behind the call's port whatever the drop file.
struct LineHint {
  bool from_door32 = false;
  int comm_type = 0;  // 0 local, 1 serial, 2 telnet
  long handle = -1;   // descriptor inherited from the BBS
  std::string line;   // empty when the command line names none
  // The BBS relays the caller through the socket it names (Synchronet's
  // passthru): telnet is already off the caller's bytes and the BBS doubles
  // 0xFF itself on the way out, and the socket stays the BBS's for the rest
  // of the call, so the door never shuts it down.
  bool relayed = false;
  // What the handle was found to be when the drop file was read
  // (ClassifyDoor32Line), so that a start looks at it once; nothing: the
  // line layer looks itself.
  std::optional<LineKind> kind = std::nullopt;
};

// Open's flow control.
enum FlowControlMode : int { kFlowNone = 0, kFlowXonXoff = 1, kFlowRtsCts = 2, kFlowBoth = 3 };

// What Open opens and how.
struct SerialOpenSettings {
  int port = 0;       // the port number; 0 opens nothing
  int data_bits = 8;  // the framing: data bits, parity (0 none), stop bits
  int parity = 0;
  int stop_bits = 1;
  int32_t speed = 0;             // 0 keeps the line's speed and framing
  int flow_control = kFlowNone;  // a FlowControlMode
  bool use_fossil = false;       // the FOSSIL route, else the bare UART
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the settings' port (0 opens nothing). `status`: UART interrupt
  // line in, FOSSIL driver answer out. DTR and RTS are on after the open.
  virtual void Open(const SerialOpenSettings& settings, uint16_t& status) = 0;
  // Gives the line back without dropping it. Nothing when not open.
  virtual void Close() = 0;
  // Discards received characters not yet read.
  virtual void FlushInput() = 0;
  // Nonzero when a received character can be read; 0 when closed. A line
  // that is a part of the door's wait (WaitPart) answers from what that
  // wait reported and what it has read since, looking at the line again
  // once it has sent (the caller may have answered) or another wait ran.
  virtual int CharsWaiting() = 0;
  // The next received character; only after CharsWaiting said so.
  virtual uint8_t ReadChar() = 0;
  // Up to `max` received characters not yet read, left in place (what has
  // arrived on the line is taken in first); empty when closed.
  virtual std::string Peek(size_t max) = 0;
  // Sends every byte in order. Nothing when closed. With carrier watch on,
  // gives up at once while the carrier is lost; never blocks forever.
  virtual void SendText(std::string_view text) = 0;
  // Nonzero when the carrier is lost; 0 when closed (a Linux line closed
  // for a local call answers nonzero once the door has been asked to stop).
  // A line that is a part of the door's wait takes a hang-up from what that
  // wait reported until another wait runs.
  virtual int CarrierLost() = 0;
  // 1 raises DTR, 0 drops it (a socket line hangs up on 0).
  virtual void SetDtr(int level) = 0;
  // 0 ignores the carrier, 1 gives up sending while it is lost.
  virtual void SetCarrierWatch(int mode) = 0;

  // --- FOSSIL driver requests (INT 14h) -----------------------------------
  // AH=04h initialise/probe for `port` (FOSSIL numbering: COM1 is 0):
  // answers 1954h when a driver carries that port.
  virtual uint16_t FossilProbe(int fossil_port) = 0;
  // AH=0Ah purge input buffer, AH=09h purge output buffer.
  virtual void FossilPurgeInput() = 0;
  virtual void FossilPurgeOutput() = 0;

  // --- Linux additions ---------------------------------------------------
  // The descriptor on which input (or a hang-up) shows up, for a poll();
  // -1 when there is none.
  virtual int PollDescriptor() const = 0;
  // The line's own part of the door's wait, when it has one: its
  // descriptors join the wait one by one, so that what the wait reports
  // says which is ready (input, a hang-up, a signal) and the line acts on
  // that alone. nullptr: the wait watches PollDescriptor.
  virtual ReadyPart* WaitPart() { return nullptr; }
  // Descriptors that become ready only when the call may be ending, never
  // for the caller's typing: for a wait that leaves the caller's input
  // where it is (the sysop's shell in a watcher's terminal). After one is
  // ready, CarrierLost says whether the call is over (the line looks at
  // itself again from here on).
  virtual std::vector<pollfd> EndPollFds() { return {}; }
  // Puts buffered output on the wire. The door calls it before it waits.
  virtual void FlushOutput() = 0;
  // True when the caller's terminal shows UTF-8: the line converts the
  // door's code page 437 text, which AVATAR's binary codes cannot survive.
  virtual bool ShowsUtf8() const = 0;
  // True while a lost carrier would show only in the modem status lines,
  // which no descriptor signals: the door's waits then end at every tick so
  // that the carrier watch still sees a loss within a tick.
  virtual bool CarrierNeedsTicks() const { return false; }
  // Nonzero while the start of a typed UTF-8 character is held back for
  // the rest of its bytes: a number that differs for each character held.
  // The door gives the rest a moment (its waits end for it) and then calls
  // ReleaseHeldInput.
  virtual uint32_t HeldInput() const = 0;
  // Lets the held-back bytes through as they are: their rest never came,
  // so they are code page 437 characters.
  virtual void ReleaseHeldInput() = 0;
};

}  // namespace graffito
