// Start-up's second half: opening the door and handing the call to the
// application, and the whole start-up in one call.
#include <exception>
#include <string>

#include "startup/file_exists.h"
#include "startup/startup.h"

namespace graffito {

std::string AbnormalEndText(CallEnd how, const CallRecord& caller) {
  std::string what;
  switch (how) {
    case CallEnd::kReturned:
    case CallEnd::kSysopReturned:
      return "";
    case CallEnd::kSysopHangUp:
      what = "the sysop hung up";
      break;
    case CallEnd::kCarrierLost:
      what = "carrier lost";
      break;
    case CallEnd::kTimeExpired:
      what = "time limit reached, hung up";
      break;
    case CallEnd::kInactive:
      what = "inactivity time-out, hung up";
      break;
  }
  return "call of " + caller.caller_name + " ended: " + what;
}

int RunDoor(const StartupPlan& plan, Machine& machine, SerialPort& line,
            const DoorIdentity& identity, DoorApplication& app, EventLog& log) {
  if (!plan.ok()) {
    // Nothing goes to the caller: the line is never opened.
    ShowStartupMessage(machine, plan.error);
    log.Write(LogEvent::kStartupError, plan.error);
    return 0;
  }
  Door door(machine, line);
  try {
    const DoorConfig config = StartupConfig(door, plan.record, identity);
    door.Open(config);  // a FOSSIL driver when one answers, RTS/CTS
    app.RunCall(door, plan.record);
    door.Exit();
  } catch (const DoorEnded& ended) {
    // Every ending of the call, after the door kit has shut it down.
    const std::string text = AbnormalEndText(ended.how, plan.record);
    if (!text.empty()) log.Write(LogEvent::kAbnormalEnd, text);
  } catch (const std::exception& e) {
    log.Write(LogEvent::kAbnormalEnd,
              "call of " + plan.record.caller_name + " ended by an unexpected error: " + e.what());
    throw;
  }
  return 0;
}

int RunDoor(const std::string& command_tail, Machine& machine, SerialPort& line,
            const DoorIdentity& identity, DoorApplication& app, EventLog& log) {
  const StartupPlan plan = ReadCall(
      command_tail, [&machine](const std::string& name) { return FileExists(machine, name); });
  return RunDoor(plan, machine, line, identity, app, log);
}

}  // namespace graffito
