// The line settings a sysop gives in the environment, as a PC's ports were
// set up outside the door: which line stands behind port n
// (GRAFFITO_COM<n>), how a socket's telnet is treated (GRAFFITO_TELNET),
// which character set the caller's terminal shows (GRAFFITO_CHARSET) and
// how long a stalled caller may hold up output (GRAFFITO_SEND_TIMEOUT).
#pragma once

#include <chrono>
#include <string>

#include "serial/telnet_codec.h"

namespace graffito {

struct LineTarget {
  enum class Kind {
    kStdio,       // the door's standard input and output
    kDescriptor,  // an inherited descriptor ("fd:K")
    kDevice,      // a device path (serial port, pseudo-terminal)
    kConnect,     // a TCP connection the door makes ("tcp:HOST:PORT")
    kUnixSocket,  // a UNIX stream socket the door connects to ("unix:PATH")
    kInvalid,     // a value that names nothing usable
  };
  Kind kind = Kind::kStdio;
  int descriptor = -1;
  std::string path;  // the device or socket path, or the host to connect to
  std::string port;  // the port to connect to
};

// Which character set the caller's terminal shows: code page 437, UTF-8,
// or whichever a probe at the start of the call finds.
enum class LineCharset { kCp437, kUtf8, kAuto };

// How long output may make no progress before the line counts as dead.
inline constexpr std::chrono::milliseconds kDefaultSendTimeout{60000};

// The environment variable that names port `port`'s line.
std::string PortVariable(int port);
// Reads a GRAFFITO_COM<n> value: unset or "stdio" is standard I/O, "fd:K"
// descriptor K, "tcp:HOST:PORT" a connection to HOST (a name, an IPv4
// address or a bracketed IPv6 one), "unix:PATH" a connection to the UNIX
// stream socket at PATH, anything else not blank a device path.
LineTarget ParseLineTarget(const std::string* value);
// "decoded" and "server" (any letter case) choose those modes; unset or
// anything else is raw.
TelnetMode ParseTelnetMode(const std::string* value);
// "utf8" (or "utf-8") and "auto", any letter case; unset or anything else
// is code page 437.
LineCharset ParseCharset(const std::string* value);
// Seconds, fractions allowed, from 0.05 to 3600; the default otherwise.
std::chrono::milliseconds ParseSendTimeout(const std::string* value);

}  // namespace graffito
