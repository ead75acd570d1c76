// The Door object itself: construction and the failure hand-off.
#include "doorkit/doorkit.h"

namespace graffito {

Door::Door(Machine& machine, SerialPort& line)
    : machine_(machine), line_(line), emulator_(machine.Video()) {}

void Door::ReportFailure(int code) {
  if (failure_) failure_(code);
}

}  // namespace graffito
