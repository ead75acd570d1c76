// What kind of line a BBS handed the door, decided from the descriptor
// itself: BBSes are not reliable about the comm type they write.
#pragma once

namespace graffito {

enum class LineKind {
  kLocal,         // no caller line: the door runs at the console
  kTelnetSocket,  // an inherited connected socket, speaking telnet
  kTerminal,      // an inherited terminal (serial device or pseudo-terminal)
  kStdio,         // a remote call on the door's standard input and output
};

// Classifies a DOOR32.SYS line: a handle that is an open socket is a telnet
// line whatever the comm type says; comm type 1 or 2 with an open terminal
// is a serial line on it; comm type 1 or 2 with an unusable handle is a
// remote call on standard I/O; comm type 0 without a socket is local.
LineKind ClassifyDoor32Line(int comm_type, long handle);

}  // namespace graffito
