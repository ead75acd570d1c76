// What the BBS told the door about the caller and the line, gathered by
// start-up from the drop file (or the built-in local call), as texts.
#pragma once

#include <string>

namespace graffito {

struct CallRecord {
  // Each as the drop file gives it; start-up proper-cases the name.
  std::string UserName;
  std::string Location;
  std::string BaudText;
  std::string PortText;
  std::string GraphicsText;
  std::string TimeLeftText;
  std::string SecurityText;
  // The BBS's node number for the call, 0 when the drop file gives none;
  // names the door's watch socket.
  int Node = 0;
};

}  // namespace graffito
