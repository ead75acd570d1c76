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
// line whatever the comm type says, unless the BBS started the door on a
// pseudo-terminal of its own (see StartedOnOwnTerminal): then the BBS
// carries the caller on standard I/O and only left its socket open. Comm
// type 1 or 2 with an open terminal is a serial line on it; comm type 1 or
// 2 with an unusable handle is a remote call on standard I/O. Comm type 0
// without a socket is local, except on a pseudo-terminal made for the door:
// that terminal is the caller's, so the call is a remote one on standard
// I/O and the sysop's console (and its hot keys, the shell among them)
// never goes there.
LineKind ClassifyDoor32Line(int comm_type, long handle);

// True when standard input is a terminal that is the controlling terminal
// of the door's own session, and that session was made for the door: the
// door leads it, or the program that started it does and the door is in
// its process group (a wrapper script that runs the door without exec). A
// BBS that runs a door on a pseudo-terminal (forkpty) starts it so; a door
// started with a plain fork inherits the BBS's own standard input instead:
// /dev/null, or the sysop's terminal, whose session the sysop's shell or
// terminal multiplexer leads.
bool StartedOnOwnTerminal();

}  // namespace graffito
