// The wall application: what runs once the door kit is open. Reads the
// configuration, makes the start decision (wall or main menu) and runs the
// call until it returns to the BBS, which ends in Door::Exit.
#pragma once

#include <filesystem>

#include "doorkit/call_record.h"
#include "doorkit/doorkit.h"
#include "files/datafile.h"
#include "system/event_log.h"
#include "wall/network_hooks.h"

namespace graffito {

// The wall's name on the status title.
DoorIdentity WallIdentity();

class WallApp {
 public:
  // `data_dir` is the door's working directory, where Graffito.cfg,
  // WALL.DAT, REPLACE.DAT and Graffito.Log live. Every failure screen is
  // also written to `log`. `lock_wait` (not owned) replaces the wait for
  // another node's lock, which otherwise watches the door's line.
  // `network` (not owned; nullptr: none) is told of the call's start and
  // of each post. `observer` (not owned; nullptr: none) hears of every
  // change the call makes to the data files. `calls` (not owned; nullptr:
  // the system's) put the data files' bytes on disk.
  WallApp(Door& door, const CallRecord& caller, std::filesystem::path data_dir, EventLog& log,
          files::LockWait* lock_wait = nullptr, wall::NetworkHooks* network = nullptr,
          files::ChangeObserver* observer = nullptr, files::FileCalls* calls = nullptr);
  // Installs the failure handler, loads the configuration and runs the
  // call. Never returns normally: every ending throws DoorEnded.
  [[noreturn]] void Run();
  // Looks at the data directory through `listed`'s listing of it (not
  // owned; nullptr: a listing of the call's own), made once per start.
  void ShareListing(const files::DataDir* listed) { listed_ = listed; }

 private:
  Door& door_;
  const CallRecord& caller_;
  std::filesystem::path dir_;
  EventLog& log_;
  files::LockWait* lock_wait_;
  wall::NetworkHooks* network_;
  files::ChangeObserver* observer_;
  files::FileCalls* calls_;
  const files::DataDir* listed_ = nullptr;
};

// The wall as start-up runs it: clears the caller's screen, sets the
// wall's colour and runs a WallApp in `data_dir` for the call, its failure
// screens written to `log`, with the network wall `network` (not owned;
// nullptr: none), its changes to the data files told to `observer` (not
// owned; nullptr: none).
class WallDoor final : public DoorApplication {
 public:
  WallDoor(std::filesystem::path data_dir, EventLog& log, wall::NetworkHooks* network = nullptr,
           files::ChangeObserver* observer = nullptr, const files::DataDir* listed = nullptr)
      : dir_(std::move(data_dir)),
        log_(log),
        network_(network),
        observer_(observer),
        listed_(listed) {}
  void RunCall(Door& door, const CallRecord& caller) override;

 private:
  std::filesystem::path dir_;
  EventLog& log_;
  wall::NetworkHooks* network_;
  files::ChangeObserver* observer_;
  const files::DataDir* listed_;
};

}  // namespace graffito
