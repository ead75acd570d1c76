// The Door object itself: construction and the failure hand-off.
#include "doorkit/doorkit.h"
#include "doorkit/input.h"
#include "doorkit/monitor.h"
#include "doorkit/output.h"
#include "doorkit/screens.h"

namespace graffito {

Door::Door(Machine& machine, SerialPort& line)
    : machine_(machine),
      line_(line),
      output_(std::make_unique<DoorOutput>(line, machine.Video())),
      status_(std::make_unique<StatusArea>(machine.Video(), config_)),
      menus_(std::make_unique<DoorMenus>(*this)),
      monitor_(std::make_unique<DoorMonitor>(*this)),
      input_(std::make_unique<DoorInput>(*this, machine, line)) {}

Door::~Door() = default;

void Door::ReportFailure(int code, const std::string& what) {
  if (failure_) failure_(code, what);
}

}  // namespace graffito
