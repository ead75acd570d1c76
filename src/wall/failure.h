// The wall application's one failure handler and its one way back to the
// BBS. A guarded file operation that fails throws Status; Guarded
// hands the code to HandleFailure, which either creates the missing data
// file so that the operation can run again, or shows the failure and ends
// the call through ReturnToBbs.
#pragma once

#include <string>

#include "files/datafile.h"

namespace graffito::wall {

struct WallSession;

// Handles a failure with this code under the session's error_context.
// Returns only when the failure was handled (a missing WALL.DAT,
// REPLACE.DAT or Graffito.Log was created) and the failed operation should
// run again; otherwise it shows the failure, writes it to the session's
// event log with `detail` (the file and what the system said) and returns
// the caller to the BBS, which ends the call. Also installed as the door
// kit's failure handler.
void HandleFailure(WallSession& session, int code, const std::string& detail = {});

// Shows "Returning to: " and the BBS's name, clears both screens and shuts
// the door down (Door::Exit throws DoorEnded).
[[noreturn]] void ReturnToBbs(WallSession& session);

// Runs a guarded file operation and returns its result. A failure goes to
// HandleFailure; when that handles it, the operation runs again. The caller
// sets error_context before the call; a retry does not set it again.
template <typename Operation>
auto Guarded(WallSession& session, Operation&& operation) -> decltype(operation()) {
  for (;;) {
    int code = 0;
    std::string detail;
    try {
      return operation();
    } catch (const Status& failure) {
      code = failure.code();
      detail = failure.reason();
    }
    // Outside the catch block: the handler may talk to the caller at length
    // and end the call by throwing.
    HandleFailure(session, code, detail);
  }
}

}  // namespace graffito::wall
