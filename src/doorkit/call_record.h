// What the BBS told the door about the caller and the line, gathered by
// start-up from the drop file (or the built-in local call), as texts.
#pragma once

#include <string>

namespace graffito {

struct CallRecord {
  // Each as the drop file gives it; start-up proper-cases the name.
  std::string caller_name;
  std::string caller_location;
  std::string connection;  // the connection (speed) text
  std::string port;
  std::string graphics;
  std::string minutes_allowed;
  std::string security;
  // The BBS's node number for the call, 0 when the drop file gives none;
  // names the door's watch socket.
  int node = 0;
};

}  // namespace graffito
