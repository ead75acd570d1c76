// The line settings a sysop gives in the environment, as a PC's ports were
// set up outside the door: which line stands behind port n
// (GRAFFITO_COM<n>), how a socket's telnet output is treated
// (GRAFFITO_TELNET) and how long a stalled caller may hold up output
// (GRAFFITO_SEND_TIMEOUT).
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
    kInvalid,     // a value that names nothing usable
  };
  Kind kind = Kind::kStdio;
  int descriptor = -1;
  std::string path;
};

// How long output may make no progress before the line counts as dead.
inline constexpr std::chrono::milliseconds kDefaultSendTimeout{60000};

// The environment variable that names port `port`'s line.
std::string PortVariable(int port);
// Reads a GRAFFITO_COM<n> value: unset or "stdio" is standard I/O, "fd:K"
// descriptor K, anything else not blank a device path.
LineTarget ParseLineTarget(const std::string* value);
// "decoded" (any letter case) sends 0xFF as it is; unset or anything else
// doubles it.
TelnetOutput ParseTelnetOutput(const std::string* value);
// Seconds, fractions allowed, from 0.05 to 3600; the default otherwise.
std::chrono::milliseconds ParseSendTimeout(const std::string* value);

}  // namespace graffito
