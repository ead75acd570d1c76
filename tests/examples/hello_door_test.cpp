// The example door: a second application on the kit runs a whole call
// through start-up, over the fake machine and line, and as its own program
// on a pseudo-terminal.
#include "hello_door.h"

#include <gtest/gtest.h>

#include "machine/fake_machine.h"
#include "serial/fake_serial.h"
#include "startup/startup.h"
#include "support/door_process.h"
#include "support/paths.h"
#include "support/recording_event_log.h"

namespace graffito {
namespace {

using testing::TempDir;

TEST(HelloDoor, RunsACallThroughStartUpAndEndsItWhenTheApplicationReturns) {
  TempDir tmp;
  FakeMachine machine;
  FakeSerialPort line;
  const auto drop_file = testing::WriteDoorSysFile(tmp.path(), "COM1:", "ann caller", 10, 30);
  // The caller answers once the question is out.
  machine.on_tick = [&](uint64_t ticks) {
    if (ticks == 20) line.PushInput("hey\r");
    if (ticks == 40) line.PushInput("\r");
  };
  examples::HelloDoor door;
  RecordingEventLog log;
  EXPECT_EQ(RunDoor(drop_file.string(), machine, line, examples::HelloIdentity(), door, log), 0);
  EXPECT_TRUE(log.entries.empty()) << "an application that returns ends the call normally";

  const std::string sent = line.Sent();
  EXPECT_NE(sent.find("Hello, Ann Caller!"), std::string::npos) << sent;
  EXPECT_NE(sent.find("You said HEY, with 30 minutes left."), std::string::npos) << sent;
  // The door's own name heads the status area, with the kit's tags.
  EXPECT_EQ(machine.Video().RowText(24).substr(0, 39), " Hello Door, an example on the door kit");
  EXPECT_EQ(machine.Video().RowText(24).substr(65), " (ANSI)  (DOS) ");
  // Start-up ended the call after the application returned: the colour
  // reset went out and the line was closed, long before any time-out.
  EXPECT_TRUE(sent.ends_with("\x1b[0m")) << sent;
  EXPECT_EQ(line.close_calls, 1);
  EXPECT_LT(machine.ElapsedTicks(), 10u * 18u);
}

TEST(HelloDoor, ItsProgramRunsACallOnAPseudoTerminal) {
  TempDir tmp;
  testing::DoorProcess door(testing::PtyCall(HELLO_DOOR_BINARY, tmp.path(), "bo caller"));
  ASSERT_TRUE(door.Await("Hello, Bo Caller!")) << door.Unawaited();
  ASSERT_TRUE(door.Await("Say a word: ")) << door.Unawaited();
  door.Send("ok\r");
  ASSERT_TRUE(door.Await("You said OK, with ")) << door.Unawaited();
  ASSERT_TRUE(door.Await("Press Enter to return to the BBS ")) << door.Unawaited();
  door.Send("\r");
  EXPECT_EQ(door.WaitExit(), 0);
}

}  // namespace
}  // namespace graffito
