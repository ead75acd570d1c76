// The wall application: what runs once the door kit is open. Reads the
// configuration, makes the start decision (wall or main menu) and runs the
// call until it returns to the BBS, which ends in DoorExit.
#pragma once

#include <filesystem>

#include "doorkit/call_record.h"
#include "doorkit/doorkit.h"
#include "wall/datafile.h"

namespace graffito {

// The wall's name on the status title.
DoorIdentity WallIdentity();

class WallApp {
 public:
  // `data_dir` is the door's working directory, where Graffito.cfg,
  // WALL.DAT, REPLACE.DAT and Graffito.Log live. `lock_wait` (not owned)
  // replaces the wait for another node's lock, which otherwise watches the
  // door's line.
  WallApp(Door& door, const CallRecord& caller, std::filesystem::path data_dir,
          wall::LockWait* lock_wait = nullptr);
  // Installs the failure handler, loads the configuration and runs the
  // call. Never returns normally: every ending throws DoorEnded.
  [[noreturn]] void Run();

 private:
  Door& door_;
  const CallRecord& caller_;
  std::filesystem::path dir_;
  wall::LockWait* lock_wait_;
};

// The wall as start-up runs it: clears the caller's screen, sets the
// wall's colour and runs a WallApp in `data_dir` for the call.
class WallDoor final : public DoorApplication {
 public:
  explicit WallDoor(std::filesystem::path data_dir) : dir_(std::move(data_dir)) {}
  void RunCall(Door& door, const CallRecord& caller) override;

 private:
  std::filesystem::path dir_;
};

}  // namespace graffito
