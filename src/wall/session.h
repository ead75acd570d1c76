// The state of one call of the wall application: the door and the caller,
// the data files, the configuration, the in-memory wall, error_context, and
// the steps of the call's flow.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>

#include "doorkit/call_record.h"
#include "doorkit/doorkit.h"
#include "files/datafile.h"
#include "system/event_log.h"
#include "wall/config.h"
#include "wall/network_hooks.h"
#include "wall/wallfile.h"

namespace graffito::wall {

// Values of error_context: the guarded file operation under way.
inline constexpr int16_t kNoContext = 0;
inline constexpr int16_t kConfigContext = 1;
inline constexpr int16_t kWallContext = 2;
inline constexpr int16_t kReplaceContext = 4;
inline constexpr int16_t kLogContext = 5;

// The screens a call moves between. Each step's function returns the next
// one, and WallApp runs them in a loop, so going round (wall, RUNMENU, main
// menu, wall...) never deepens the stack. Returning to the BBS is not a
// step: it ends the call by throwing DoorEnded.
enum class FlowStep { kMainMenu, kViewWall, kPostMessage, kSysopMenu, kAboutScreen };

// The local date and time now.
std::tm LocalTimeNow();

struct WallSession {
  // `lock_wait` (not owned; nullptr: none) serves the data files' waits
  // for another node's lock; `observer` (not owned; nullptr: none) hears
  // of the changes to the data files; `calls` (not owned; nullptr: the
  // system's) put their bytes on disk.
  WallSession(Door& door_in, const CallRecord& caller_in, std::filesystem::path dir,
              EventLog& log_in, files::LockWait* lock_wait = nullptr,
              files::ChangeObserver* observer = nullptr, files::FileCalls* calls = nullptr)
      : door(door_in),
        caller(caller_in),
        files(std::move(dir), lock_wait, observer, calls),
        log(log_in) {}

  Door& door;
  const CallRecord& caller;
  files::DataDir files;
  // Where failure screens are recorded for the sysop.
  EventLog& log;
  // The clock of the post log's dates.
  std::function<std::tm()> local_time = LocalTimeNow;

  WallConfig config;
  Wall wall;
  int16_t error_context = kNoContext;
  // Plain yes/no questions instead of menus and the option bar.
  bool plain_question_mode = false;
  // The network wall told of the call's start and its post (not owned;
  // nullptr: none).
  NetworkHooks* network = nullptr;
};

}  // namespace graffito::wall
