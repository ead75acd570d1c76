// A door over a fake machine and a fake line, with the tables start-up
// would fill, for the door kit's tests. A test picks the call (port,
// graphics, minutes, environment) before Open(); after Open() the line's
// record holds only what the test itself makes the door send.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "doorkit/doorkit.h"
#include "machine/fake_machine.h"
#include "serial/fake_serial.h"

namespace graffito::testing {

// What the fixture's call record holds; defaults: an ANSI caller on COM1
// with 180 minutes.
struct TestCall {
  std::string user = "Test Caller";
  std::string baud = "38400 BAUD,N,8,1";
  std::string port = "1";
  std::string graphics = "1";
  std::string minutes = "180";
};

// DoorText and DoorSetting as start-up fills them for this call (status
// title tagged " (ANSI)"-style from the graphics text and " (DOS)").
inline DoorTables DefaultDoorTables(const TestCall& call = {}) {
  const std::string crlf = "\r\n";
  DoorTables t;
  t.Text(1) = "\x0c" + crlf + crlf + "Sysop Chat Mode Entered...";
  t.Text(2) = "\xfe ESC to End Chat Mode" + crlf;
  t.Text(3) = crlf + "Hello " + call.user + ", this is the Sysop." + crlf;
  t.Text(4) = "";
  t.Text(5) = "";
  t.Text(6) = crlf + crlf + "Sysop Chat Mode Ended." + crlf;
  t.Text(7) = crlf + crlf + "**** Warning - User inactivity timeout in 30 seconds.";
  t.Text(8) = crlf + "**** User inactivity timeout, Hanging Up...";
  t.Text(9) = "ERROR: ";
  t.Text(10) = "\x0cPress S to Stop or P to Pause" + crlf;
  t.Text(11) = "\x0cPress P to Pause" + crlf;
  t.Text(12) = "P";
  t.Text(13) = "S";
  t.Text(14) = " Hanging Up...";
  t.Text(15) = "No Carrier, Communication Lost.";
  t.Text(16) = crlf + crlf + "Data file not found." + crlf;
  t.Text(17) = "  Returning to BBS...";
  t.Text(18) = "Exceeded  ";
  t.Text(19) = crlf + crlf + "**** Time Limit Exceeded. Call Back Tomorrow ****" + crlf + crlf;
  t.Text(20) = "More Y/n? ";
  t.Text(21) = "Y";
  t.Text(22) = "N";
  t.Text(23) = std::string(12, '\b');
  std::string title = " Graffito v4.6, A Hollowmere Development";
  title.resize(80, ' ');
  const std::string tag = call.graphics == "0"   ? "(ASCII)"
                          : call.graphics == "1" ? " (ANSI)"
                          : call.graphics >= "2" ? "  (AVT)"
                                                 : "       ";
  title.replace(65, 7, tag);
  title.replace(73, 6, " (DOS)");
  t.Text(24) = title;
  t.Text(25) = " Paused   ";
  t.Text(26) = crlf + "The Sysop has shelled to DOS...";
  t.Text(27) = "Sysop DOS Shell Function:" + crlf + crlf + "Type EXIT to return to door";
  t.Text(28) = crlf + "The Sysop has Returned from DOS, Thanks for Waiting!";
  t.Text(29) = crlf + "**** Warning: Less than 2 minutes remaining this call." + crlf;
  t.Text(30) = call.user;
  t.Text(31) = "Nowhere";
  t.Text(32) = call.baud;
  t.Text(33) = call.port;
  t.Text(34) = call.graphics;
  t.Text(35) = call.minutes;
  t.Text(36) = "Local Mode";
  t.Text(37) = " min. ";
  const int16_t settings[21] = {0, 55, 15,  120, 18, 72, 23, 1,  10, 1, 0,
                                5, 1,  120, 1,   0,  0,  1,  42, 1,  1};
  for (int n = 1; n <= 20; ++n) t.Setting(n) = settings[n];
  return t;
}

// Runs `step`, which must end the call through DoorExit.
inline ::testing::AssertionResult EndsCall(const std::function<void()>& step) {
  try {
    step();
  } catch (const DoorEnded&) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the call did not end";
}

// A stand-alone machine, line and door, for tables of cases that each need
// a fresh door (another emulation, another environment).
struct DoorRig {
  FakeMachine machine;
  FakeSerialPort line;
  Door door{machine, line};
  int16_t port_mode = 0;
  std::string opened_sent;

  void Open(const DoorTables& tables) {
    port_mode = 0;
    int16_t flow_control = 2;
    uint16_t status = 0;
    door.DoorOpen(tables, port_mode, flow_control, status);
    opened_sent = line.TakeSent();
  }
  void Open(const TestCall& call = {}) { Open(DefaultDoorTables(call)); }
};

// A fresh fake machine, fake line and door for every test.
class DoorFixture : public ::testing::Test {
 protected:
  // Opens the door as start-up does (PortMode 0, RTS/CTS, status 0).
  // `tables` may be edited before; call fields are taken from `call`
  // unless `tables` was already filled by the test.
  void Open() {
    if (!tables_set_) tables = DefaultDoorTables(call);
    port_mode = 0;
    flow_control = 2;
    status = 0;
    door.DoorOpen(tables, port_mode, flow_control, status);
    opened_sent = line.TakeSent();
  }
  void Open(const TestCall& c) {
    call = c;
    Open();
  }
  // Opens with tables the test prepared (start from DefaultDoorTables).
  void Open(const DoorTables& t) {
    tables = t;
    tables_set_ = true;
    Open();
  }

  // Runs `step`, which must end the call through DoorExit.
  ::testing::AssertionResult EndsCall(const std::function<void()>& step) {
    return testing::EndsCall(step);
  }

  // Seconds of virtual time the machine has spent waiting so far.
  double ElapsedSeconds() const { return static_cast<double>(machine.ElapsedTicks()) / 18.0; }

  FakeMachine machine;
  FakeSerialPort line;
  Door door{machine, line};
  TestCall call;
  DoorTables tables;
  int16_t port_mode = 0;
  int16_t flow_control = 2;
  uint16_t status = 0;
  std::string opened_sent;  // what DoorOpen itself sent on the line

 private:
  bool tables_set_ = false;
};

}  // namespace graffito::testing
