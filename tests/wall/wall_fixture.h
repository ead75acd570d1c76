// A whole call of the wall application over a fake machine and a fake
// line, in a fresh data directory: the test writes the data files, queues
// the caller's keys, runs the call to its end and looks at what was sent
// and what the files hold.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/call_record.h"
#include "doorkit/door_fixture.h"
#include "files/datafile.h"
#include "support/paths.h"
#include "support/recording_event_log.h"
#include "wall/config.h"
#include "wall/session.h"
#include "wall/wall.h"

namespace graffito::wall {

// The configuration the flow tests start from.
inline WallConfig TestConfig() {
  WallConfig c;
  c.sysop_name = "SYSOP";
  c.bbs_name = "TEST BBS";
  c.ask_toggle = "NO";
  c.log_toggle = "YES";
  c.old_format_toggle = "NO";
  c.anonymous_toggle = "YES";
  c.sysop_level = 100;
  c.line_color = Color::kLightBlue;
  c.name_color = Color::kYellow;
  c.message_color = Color::kLightGray;
  c.question_color = Color::kLightRed;
  c.input_prompt = ">";
  return c;
}

// What the caller is shown for a failure the handler cannot mend.
inline std::string FailureScreen(int code, int context) {
  return "Unknown Error, The Internal Error Was: " + std::string(code < 0 ? "" : " ") +
         std::to_string(code) +
         "\r\n               The Program Error Was:  " + std::to_string(context) + "\r\n\r\n";
}

class WallFlow : public ::testing::Test {
 protected:
  WallFlow() {
    caller.caller_name = "Test Caller";
    caller.security = "10";
  }

  // Writes Graffito.cfg with these values.
  void WriteConfig(const WallConfig& c) {
    dir.Write("Graffito.cfg", files::JoinLines(ConfigLines(c)));
  }
  void WriteFile(const std::string& name, const std::vector<std::string>& lines) {
    dir.Write(name, files::JoinLines(lines));
  }
  std::string FileBytes(const std::string& name) const {
    return graffito::testing::ReadFileBytes(dir.path() / name);
  }
  bool FileExists(const std::string& name) const {
    return std::filesystem::exists(dir.path() / name);
  }

  // Opens the door for a remote caller with this graphics text ("0" ASCII,
  // "1" ANSI, "2" AVATAR).
  void Open(const std::string& graphics = "1") { OpenOn(rig, graphics); }
  // The same on another rig, for a test that runs several calls.
  void OpenOn(graffito::testing::DoorRig& r, const std::string& graphics = "1") {
    graffito::testing::TestCall call;
    call.user = caller.caller_name;
    call.graphics = graphics;
    call.identity = WallIdentity();
    r.Open(call);
  }
  // Queues bytes as typed by the caller.
  void Type(const std::string& bytes) { rig.line.PushInput(bytes); }

  // Runs the call from start-up's hand-over to its end; returns what was
  // sent on the line.
  std::string RunCall() {
    WallApp app(rig.door, caller, dir.path(), log, lock_wait, nullptr, nullptr, calls);
    EXPECT_TRUE(graffito::testing::EndsCall([&] { app.Run(); }));
    return rig.line.TakeSent();
  }

  // How often `needle` occurs in `haystack`.
  static int Occurrences(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
      ++n;
    }
    return n;
  }

  graffito::testing::TempDir dir;
  graffito::testing::DoorRig rig;
  CallRecord caller;
  // Replaces the door's wait for another node's lock when set.
  files::LockWait* lock_wait = nullptr;
  // Replaces the system calls that write the data files when set.
  files::FileCalls* calls = nullptr;
  RecordingEventLog log;
};

}  // namespace graffito::wall
