// The wall application: what runs once the door kit is open. Reads the
// configuration, makes the start decision (wall or main menu) and runs the
// call until it returns to the BBS, which ends in DoorExit.
#pragma once

#include <filesystem>

#include "doorkit/doorkit.h"
#include "startup/call_record.h"

namespace graffito {

class WallApp {
 public:
  // `data_dir` is the door's working directory, where Graffito.cfg,
  // WALL.DAT, REPLACE.DAT and Graffito.Log live.
  WallApp(Door& door, const CallRecord& caller, std::filesystem::path data_dir);
  // Installs the failure handler, loads the configuration and runs the
  // call. Never returns normally: every ending throws DoorEnded.
  [[noreturn]] void Run();

 private:
  Door& door_;
  const CallRecord& caller_;
  std::filesystem::path dir_;
};

}  // namespace graffito
