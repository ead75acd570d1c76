// A tiny door on the kit: greets the caller, asks one question, answers it
// and returns to the BBS. It shows what a second door needs: its own
// application class and identity, and a main that hands both to start-up.
#pragma once

#include "doorkit/doorkit.h"

namespace graffito::examples {

// The example door's name on the status title.
DoorIdentity HelloIdentity();

class HelloDoor final : public DoorApplication {
 public:
  // Greets the caller by name, asks for a word, sends it back upper-cased
  // with the minutes left, waits for a key and returns.
  void RunCall(Door& door, const CallRecord& caller) override;
};

}  // namespace graffito::examples
