// A door over a fake machine and a fake line, with the texts and settings start-up
// would fill, for the door kit's tests. A test picks the call (port,
// graphics, minutes, environment) before Open(); after Open() the line's
// record holds only what the test itself makes the door send.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "doorkit/doorkit.h"
#include "machine/fake_machine.h"
#include "serial/fake_serial.h"
#include "startup/startup.h"

namespace graffito::testing {

// What the fixture's call record holds; defaults: an ANSI caller on COM1
// with 180 minutes.
struct TestCall {
  std::string user = "Test Caller";
  std::string baud = "38400 BAUD,N,8,1";
  std::string port = "1";
  std::string graphics = "1";
  std::string minutes = "180";
  DoorIdentity identity{"Test Door"};
};

// The texts and settings as start-up fills them for this call (status
// title tagged from the graphics text, plain DOS).
inline DoorConfig DefaultDoorConfig(const TestCall& call = {}) {
  CallRecord r;
  r.caller_name = call.user;
  r.caller_location = "Nowhere";
  r.connection = call.baud;
  r.port = call.port;
  r.graphics = call.graphics;
  r.minutes_allowed = call.minutes;
  return BuildDoorConfig(r, 0, call.identity);
}

// Runs `step`, which must end the call through Door::Exit.
inline ::testing::AssertionResult EndsCall(const std::function<void()>& step) {
  try {
    step();
  } catch (const DoorEnded&) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the call did not end";
}

// How the step ended the call, or nothing when it returned.
inline std::optional<CallEnd> CallEndOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const DoorEnded& ended) {
    return ended.how;
  }
  return std::nullopt;
}

// A stand-alone machine, line and door, for tables of cases that each need
// a fresh door (another emulation, another environment).
struct DoorRig {
  FakeMachine machine;
  FakeSerialPort line;
  Door door{machine, line};
  int16_t port_mode = 0;
  std::string opened_sent;

  // The line's input and carrier end the machine's waits, as on a real line.
  DoorRig() {
    machine.input_arrived = [this] { return line.InputOrHangUp(); };
  }

  void Open(const DoorConfig& config) {
    port_mode = door.Open(config).port_mode;
    opened_sent = line.TakeSent();
  }
  void Open(const TestCall& call = {}) { Open(DefaultDoorConfig(call)); }
};

// A fresh fake machine, fake line and door for every test.
class DoorFixture : public ::testing::Test {
 protected:
  DoorFixture() {
    machine.input_arrived = [this] { return line.InputOrHangUp(); };
  }

  // Opens the door as start-up does (a FOSSIL driver when one answers, RTS/CTS).
  // `config` may be edited before; call fields are taken from `call`
  // unless `config` was already filled by the test.
  void Open() {
    if (!config_set_) config = DefaultDoorConfig(call);
    const OpenedLine opened = door.Open(config);
    port_mode = opened.port_mode;
    status = opened.status;
    opened_sent = line.TakeSent();
  }
  void Open(const TestCall& c) {
    call = c;
    Open();
  }
  // Opens with texts and settings the test prepared (start from DefaultDoorConfig).
  void Open(const DoorConfig& t) {
    config = t;
    config_set_ = true;
    Open();
  }

  // Runs `step`, which must end the call through Door::Exit.
  ::testing::AssertionResult EndsCall(const std::function<void()>& step) {
    return testing::EndsCall(step);
  }

  // Seconds of virtual time the machine has spent waiting so far.
  double ElapsedSeconds() const { return static_cast<double>(machine.ElapsedTicks()) / 18.0; }

  FakeMachine machine;
  FakeSerialPort line;
  Door door{machine, line};
  TestCall call;
  DoorConfig config;
  int16_t port_mode = 0;
  uint16_t status = 0;
  std::string opened_sent;  // what Door::Open itself sent on the line

 private:
  bool config_set_ = false;
};

}  // namespace graffito::testing
