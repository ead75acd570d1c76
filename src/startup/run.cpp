// Start-up's second half: opening the door and handing the call to the
// wall application, and the whole start-up in one call.
#include "startup/fexist.h"
#include "startup/startup.h"
#include "wall/wall.h"

namespace graffito {

int RunCall(const StartupPlan& plan, Machine& machine, SerialPort& line,
            const std::filesystem::path& data_dir) {
  if (!plan.ok) {
    // Nothing goes to the caller: the line is never opened.
    ShowStartupMessage(machine, plan.message);
    return 0;
  }
  Door door(machine, line);
  try {
    const DoorConfig config = StartupConfig(door, plan.record);
    int16_t port_mode = 0;  // a FOSSIL driver when one answers
    int16_t flow_control = kFlowRtsCts;
    uint16_t status = 0;
    door.DoorOpen(config, port_mode, flow_control, status);
    door.ClearScreen();
    door.SetColor(13, 0);
    WallApp(door, plan.record, data_dir).Run();
  } catch (const DoorEnded&) {
    // Every ending of the call, after the door kit has shut it down.
  }
  return 0;
}

int RunGraffito(const std::string& command_tail, Machine& machine, SerialPort& line,
                const std::filesystem::path& data_dir) {
  const StartupPlan plan = ReadCall(
      command_tail, [&machine](const std::string& name) { return FEXIST(machine, name) == 1; });
  return RunCall(plan, machine, line, data_dir);
}

}  // namespace graffito
