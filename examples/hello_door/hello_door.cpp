// The example door's one call.
#include "hello_door.h"

#include <string>

namespace graffito::examples {

DoorIdentity HelloIdentity() { return DoorIdentity{"Hello Door, an example on the door kit"}; }

void HelloDoor::RunCall(Door& door, const CallRecord& caller) {
  door.ClearScreen();
  door.SetColor(14, 0);
  door.DoorPrintLine("Hello, " + caller.UserName + "!");
  std::string word;
  int16_t maximum = -20;  // negative: the field upper-cases what is typed
  door.EditLine("Say a word: ", word, 15, 1, maximum);
  door.SetColor(11, 0);
  door.DoorPrintLine("You said " + word + ", with " + Door::NumberText(door.MinutesLeft()) +
                     " minutes left.");
  door.PromptKey("Press Enter to return to the BBS ", "\r");
}

}  // namespace graffito::examples
