// The wall application's one failure handler and its one way back to the
// BBS. A guarded file step returns a Status; Guarded hands a failure's
// code to HandleFailure, which either creates the missing data file so
// that the step can run again, or shows the failure and ends the call
// through ReturnToBbs.
#pragma once

#include <functional>
#include <string>

#include "system/status.h"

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

// Runs a guarded file step until it succeeds; what it makes comes back
// through what it captures. A failure it returns goes to HandleFailure;
// when that handles it, the step runs again. The caller sets error_context
// before the call; a retry does not set it again.
void Guarded(WallSession& session, const std::function<Status()>& step);

}  // namespace graffito::wall
