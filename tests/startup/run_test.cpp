// The whole start-up over a fake machine and a fake line: the stop paths
// that never touch the line, and calls that open the door and run until
// they end.
#include <gtest/gtest.h>

#include <algorithm>

#include "machine/fake_machine.h"
#include "serial/fake_serial.h"
#include "startup/startup.h"
#include "support/door_process.h"
#include "support/paths.h"
#include "support/recording_event_log.h"
#include "wall/wall.h"

namespace graffito {
namespace {

using testing::TempDir;

class RunGraffitoTest : public ::testing::Test {
 protected:
  RunGraffitoTest() {
    machine.input_arrived = [this] { return line.InputOrHangUp(); };
  }
  // The whole start-up of the wall, as the graffito program runs it.
  int Run(const std::string& tail) {
    WallDoor wall(tmp.path(), log);
    return RunDoor(tail, machine, line, WallIdentity(), wall, log);
  }

  using Entry = RecordingEventLog::Entry;

  TempDir tmp;
  FakeMachine machine;
  FakeSerialPort line;
  RecordingEventLog log;
};

TEST_F(RunGraffitoTest, AMissingDropFileStopsWithTheMessageAndLeavesTheLineAlone) {
  const std::string path = (tmp.path() / "node1" / "DOOR.SYS").string();
  EXPECT_EQ(Run(path), 0);
  const std::string message = "ERROR: " + path + " not found or BBS type not recognized";
  EXPECT_EQ(machine.Video().RowTextTrimmed(1), "");
  EXPECT_EQ(machine.Video().RowTextTrimmed(2), message.substr(0, 80));
  EXPECT_EQ(machine.reported, std::vector<std::string>{message});
  EXPECT_EQ(log.entries, (std::vector<Entry>{{LogEvent::kStartupError, message}}));
  EXPECT_FALSE(line.open);
  EXPECT_EQ(line.opened_port, -1);
  EXPECT_EQ(line.Sent(), "");
  EXPECT_TRUE(machine.interrupts.empty());
}

TEST_F(RunGraffitoTest, ADropFileThatEndsEarlyStopsTheSameWay) {
  const std::string path = tmp.Write("DORINFO1.DEF", "BBS\r\nSYS\r\nOP\r\nCOM1\r\n").string();
  EXPECT_EQ(Run(path), 0);
  ASSERT_EQ(machine.reported.size(), 1u);
  EXPECT_EQ(machine.reported[0], "ERROR: " + path + " has only 4 lines; line 5 (speed) is missing");
  EXPECT_FALSE(line.open);
  EXPECT_EQ(line.opened_port, -1);
  EXPECT_EQ(line.Sent(), "");
}

// A remote ANSI caller on COM1 whose carrier drops a while into the call.
TEST_F(RunGraffitoTest, ARemoteCallOpensTheLineClearsTheCallersScreenAndEnds) {
  std::string lines = "COM1:\r\n38400\r\n";
  for (int n = 3; n <= 9; ++n) lines += "x\r\n";
  lines += "ANN CALLER\r\n";
  for (int n = 11; n <= 14; ++n) lines += "x\r\n";
  lines += "20\r\nx\r\nx\r\nx\r\n30\r\nGR\r\n";
  const std::string path = tmp.Write("DOOR.SYS", lines).string();
  machine.on_tick = [this](uint64_t ticks) {
    if (ticks == 200) line.carrier = false;
  };

  EXPECT_EQ(Run(path), 0);
  EXPECT_EQ(line.opened_port, 1);
  EXPECT_EQ(line.opened_flow, 2);
  EXPECT_EQ(line.opened_fossil, 1);
  EXPECT_EQ(line.opened_speed, 0);
  EXPECT_EQ(line.close_calls, 1);
  // The door's opening clears the caller's screen, start-up clears it once
  // more and then sets the colour.
  const std::string clear = "\x1b[0m\x1b[2J\x1b[H";
  EXPECT_EQ(line.Sent().substr(0, 2 * clear.size() + 2), clear + clear + "\x1b[");
  EXPECT_GE(machine.ElapsedTicks(), 200u);
  // No Graffito.cfg in the data directory: the caller saw that failure
  // screen when the carrier went.
  const std::string config = (tmp.path() / "Graffito.cfg").string();
  EXPECT_EQ(
      log.entries,
      (std::vector<Entry>{
          {LogEvent::kFailureScreen,
           "Graffito.cfg Not Found or Bad Format: internal error 53, program error 1: " + config +
               ": cannot open: No such file or directory; example data files to start "
               "from are in " GRAFFITO_EXAMPLES_DIR},
          {LogEvent::kAbnormalEnd, "call of Ann Caller ended: carrier lost"}}));
}

// The local call without a drop file runs at the console until the caller
// is idle too long.
TEST_F(RunGraffitoTest, WithoutADropFileTheCallRunsLocallyUntilItEnds) {
  EXPECT_EQ(Run(""), 0);
  EXPECT_EQ(line.opened_port, 0);  // the door opened in local mode
  EXPECT_FALSE(line.open);
  EXPECT_EQ(line.Sent(), "");
  EXPECT_TRUE(machine.reported.empty());
  EXPECT_GE(machine.ElapsedTicks(), 120u * 18u);  // the inactivity limit
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries.back(),
            (Entry{LogEvent::kAbnormalEnd, "call of Unknown ended: inactivity time-out, hung up"}));
  // Start-up asks which multitasker runs for the status title, and the
  // door's opening asks again.
  const auto windows_probes = std::count_if(
      machine.interrupts.begin(), machine.interrupts.end(),
      [](const auto& call) { return call.first == 0x2F && call.second.ax == 0x1600; });
  EXPECT_EQ(windows_probes, 2);
}

#ifdef GRAFFITO_BINARY
TEST(Program, ReportsAMissingDropFileOnStandardErrorAndExitsWithZero) {
  TempDir tmp;
  const std::string path = (tmp.path() / "DOOR.SYS").string();
  const testing::ProgramResult run = testing::RunToEnd(GRAFFITO_BINARY, {path, "extra"});
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.err.find("ERROR: " + path + " extra not found or BBS type not recognized"),
            std::string::npos)
      << run.err;
}
#endif

}  // namespace
}  // namespace graffito
