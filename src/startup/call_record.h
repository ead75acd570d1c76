// What start-up knows about the caller and the line, gathered from the
// drop file (or the built-in local call).
#pragma once

#include <string>

namespace graffito {

struct CallRecord {
  std::string UserName;
  std::string Location;
  std::string BaudText;
  std::string PortText;
  std::string GraphicsText;
  std::string TimeLeftText;
  std::string SecurityText;
};

}  // namespace graffito
