// The example door's one call.
#include "hello_door.h"

#include <string>

namespace graffito::examples {

DoorIdentity HelloIdentity() { return DoorIdentity{"Hello Door, an example on the door kit"}; }

void HelloDoor::RunCall(Door& door, const CallRecord& caller) {
  door.ClearScreen();
  door.SetColor(Color::kYellow, Color::kBlack);
  door.PrintLine("Hello, " + caller.caller_name + "!");
  const std::string word =
      door.EditLine("Say a word: ", Color::kWhite, Color::kBlue, 20, /*upper=*/true);
  door.SetColor(Color::kLightCyan, Color::kBlack);
  door.PrintLine("You said " + word + ", with " + Door::NumberText(door.MinutesLeft()) +
                 " minutes left.");
  door.PromptKey("Press Enter to return to the BBS ", "\r");
}

}  // namespace graffito::examples
