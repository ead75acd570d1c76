// Start-up's second half: opening the door and handing the call to the
// application, and the whole start-up in one call.
#include "startup/fexist.h"
#include "startup/startup.h"

namespace graffito {

int RunDoor(const StartupPlan& plan, Machine& machine, SerialPort& line,
            const DoorIdentity& identity, DoorApplication& app) {
  if (!plan.ok) {
    // Nothing goes to the caller: the line is never opened.
    ShowStartupMessage(machine, plan.message);
    return 0;
  }
  Door door(machine, line);
  try {
    const DoorConfig config = StartupConfig(door, plan.record, identity);
    int16_t port_mode = 0;  // a FOSSIL driver when one answers
    int16_t flow_control = kFlowRtsCts;
    uint16_t status = 0;
    door.DoorOpen(config, port_mode, flow_control, status);
    app.RunCall(door, plan.record);
    door.DoorExit();
  } catch (const DoorEnded&) {
    // Every ending of the call, after the door kit has shut it down.
  }
  return 0;
}

int RunDoor(const std::string& command_tail, Machine& machine, SerialPort& line,
            const DoorIdentity& identity, DoorApplication& app) {
  const StartupPlan plan = ReadCall(
      command_tail, [&machine](const std::string& name) { return FEXIST(machine, name) == 1; });
  return RunDoor(plan, machine, line, identity, app);
}

}  // namespace graffito
