// The example door's program: start-up reads the drop file named on the
// command line and runs HelloDoor on the caller's line.
#include "hello_door.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  graffito::examples::HelloDoor door;
  return graffito::RunLinuxDoor(graffito::CommandTail(argc, argv), /*line_spec=*/"",
                                graffito::examples::HelloIdentity(), door);
}
