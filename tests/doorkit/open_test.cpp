// Door opening: the route to the caller (local, FOSSIL, UART), the screen
// and multitasker answers of the environment, the call's clock, and the
// machine routines (adapter class, number parsing, time-slice release).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "doorkit/door_fixture.h"
#include "doorkit/door_internal.h"

namespace graffito {
namespace {

using testing::DefaultDoorConfig;
using testing::DoorFixture;
using testing::DoorRig;
using testing::EndsCall;
using testing::TestCall;

// A line that remembers which port the FOSSIL probe asked about.
struct ProbedLine : FakeSerialPort {
  int probed = -1;
  uint16_t FossilProbe(int fossil_port) override {
    probed = fossil_port;
    return FakeSerialPort::FossilProbe(fossil_port);
  }
};

class DoorOpenTest : public DoorFixture {};

TEST(DoorOpenRoute, ChoosesLocalFossilOrUart) {
  struct Case {
    const char* port;
    bool fossil;
    int16_t port_mode;
    int opened_port, opened_fossil, opened_flow, probed;
    const char* status_field;  // row 25 from column 42
  };
  const std::vector<Case> cases = {
      {"2", true, 0, 2, 1, 2, 1, "38400 BAUD,N,8,1 (Fossil)"},
      {"1", false, 1, 1, 0, 2, 0, "38400 BAUD,N,8,1"},
      {"0", true, -1, 0, 0, 0, -1, "Local Mode"},
      {"COM1", true, -1, 0, 0, 0, -1, "Local Mode"},  // no leading digit: local
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    FakeMachine machine;
    ProbedLine line;
    line.fossil_present = c.fossil;
    Door door(machine, line);
    TestCall call;
    call.port = c.port;
    const OpenedLine opened = door.Open(DefaultDoorConfig(call));
    const int16_t port_mode = opened.port_mode;
    const uint16_t status = opened.status;
    EXPECT_EQ(port_mode, c.port_mode);
    EXPECT_EQ(door.Kit().state.port_mode, c.port_mode);
    EXPECT_EQ(door.IsLocal(), c.port_mode == -1);
    EXPECT_EQ(line.probed, c.probed);
    EXPECT_EQ(line.opened_port, c.opened_port);
    EXPECT_EQ(line.opened_fossil, c.opened_fossil);
    EXPECT_EQ(line.opened_flow, c.opened_flow);
    EXPECT_EQ(line.opened_speed, 0) << "the BBS's speed is kept";
    EXPECT_EQ(line.carrier_watch, 1);
    EXPECT_EQ(status, c.port_mode == 0 ? 0x1954 : 0);
    const std::string field = c.status_field;
    EXPECT_EQ(machine.Video().RowText(25).substr(41, field.size()), field);
    EXPECT_EQ(door.Texts().connection.ends_with(" (Fossil)"), c.port_mode == 0);
  }
}

TEST_F(DoorOpenTest, OpeningSetsTheKitStateAndTheClock) {
  machine.SetTimeOfDay(10 * 3600);
  call.minutes = "30";
  call.graphics = "2";
  Open();
  EXPECT_EQ(door.CallerEmulation(), Emulation::kAvatar);
  EXPECT_EQ(opened_sent, "\x0c") << "AVATAR callers are cleared with a form feed";
  EXPECT_EQ(door.Clock().allowed, 1800);
  EXPECT_EQ(door.Clock().start, static_cast<int32_t>(machine.ReadTicks() / 18) - 1);
  EXPECT_EQ(door.MinutesLeft(), 30);
  EXPECT_EQ(door.Settings().inactivity_seconds, 120);
  EXPECT_EQ(door.WindowBottom(), 23);
  EXPECT_EQ(door.Screen().State().bottom_row, 23);
  EXPECT_EQ(machine.Video().RowText(24), config.texts.status_title);
  EXPECT_EQ(machine.Video().RowText(25).substr(71, 9), " 30 min. ");
}

TEST(DoorOpenCall, GraphicsAndWindowSettings) {
  struct Case {
    const char* graphics;
    int16_t window_setting;
    Emulation emulation;
    int16_t window_bottom, status_shown;
  };
  const std::vector<Case> cases = {
      {"1", 23, Emulation::kAnsi, 23, 1},   {"", 23, Emulation::kAscii, 23, 1},
      {"7", 24, Emulation::kAvatar, 24, 1}, {"-3", 30, Emulation::kAscii, 25, 0},
      {"0", 25, Emulation::kAscii, 25, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "'" << c.graphics << "' window " << c.window_setting);
    TestCall call;
    call.graphics = c.graphics;
    DoorConfig config = DefaultDoorConfig(call);
    config.settings.window_bottom = c.window_setting;
    DoorRig rig;
    rig.Open(config);
    EXPECT_EQ(rig.door.CallerEmulation(), c.emulation);
    EXPECT_EQ(rig.door.WindowBottom(), c.window_bottom);
    EXPECT_EQ(rig.door.Settings().status_shown, c.status_shown);
    EXPECT_EQ(rig.door.Screen().State().bottom_row, c.window_bottom);
    EXPECT_EQ(config.settings.status_shown, 1) << "the caller's own table is not touched";
  }
}

TEST(DoorOpenCall, AUtf8TerminalGetsAnsiInsteadOfAvatar) {
  struct Case {
    const char* graphics;
    const char* port;
    bool utf8;
    Emulation emulation;
    std::string_view tag;  // the sysop's status title shows what the caller gets
    const char* node;      // and so do the watchers
  };
  const std::vector<Case> cases = {
      {"2", "1", true, Emulation::kAnsi, kAnsiTag, "ANSI"},
      {"7", "1", true, Emulation::kAnsi, kAnsiTag, "ANSI"},
      // A text before "2" other than "0" and "1" has no tag to change.
      {"10", "1", true, Emulation::kAnsi, "       ", "ANSI"},
      {"10", "1", false, Emulation::kAvatar, "       ", "AVATAR"},
      {"2", "1", false, Emulation::kAvatar, kAvatarTag, "AVATAR"},
      {"1", "1", true, Emulation::kAnsi, kAnsiTag, "ANSI"},
      {"0", "1", true, Emulation::kAscii, kAsciiTag, "ASCII"},
      {"2", "0", true, Emulation::kAvatar, kAvatarTag, "AVATAR"},  // local: no line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "graphics " << c.graphics << " port " << c.port
                                      << (c.utf8 ? " UTF-8" : " CP437"));
    TestCall call;
    call.graphics = c.graphics;
    call.port = c.port;
    DoorRig rig;
    rig.line.utf8 = c.utf8;
    rig.Open(call);
    EXPECT_EQ(rig.door.CallerEmulation(), c.emulation);
    if (c.emulation == Emulation::kAnsi) {
      EXPECT_NE(rig.opened_sent.find("\x1b[2J"), std::string::npos) << "an ANSI clear";
    }
    const std::string title = rig.machine.Video().RowText(24);
    EXPECT_EQ(title, rig.door.Texts().status_title);
    EXPECT_EQ(title.substr(kEmulationTagAt, c.tag.size()), c.tag);
    ASSERT_TRUE(rig.machine.Node().emulation.has_value());
    EXPECT_STREQ(EmulationName(*rig.machine.Node().emulation), c.node);
  }
}

TEST(DoorOpenCall, NoTimeLeftEndsTheCallAtOnce) {
  // Down to minutes whose seconds no longer fit 32 bits (-35791395 * 60).
  for (const char* minutes : {"", "0", "-1", "-35791394", "-35791395", "-99999999999"}) {
    SCOPED_TRACE(minutes);
    TestCall call;
    call.minutes = minutes;
    DoorRig rig;
    EXPECT_TRUE(EndsCall([&] { rig.Open(call); }));
    EXPECT_NE(rig.line.Sent().find("**** Time Limit Exceeded."), std::string::npos);
  }
}

TEST(DoorOpenEnvironment, MultitaskerAndScreenAnswers) {
  using Env = FakeMachine::Environment;
  struct Case {
    const char* name;
    Env environment;
    bool monochrome;
    uint16_t desqview_version;
    uint8_t os2_version;
    int16_t multitasker;
    uint16_t segment;
    int16_t mono, desqview_window;
    uint8_t release_interrupt;
    uint16_t release_ax;
  };
  const std::vector<Case> cases = {
      {"dos", Env::kDos, false, 0x200, 20, 0, 0xB800, 0, 0, 0x28, 0},
      {"dos mono", Env::kDos, true, 0x200, 20, 0, 0xB000, 1, 0, 0x28, 0},
      {"windows", Env::kWindows, false, 0x200, 20, 1, 0xB800, 0, 0, 0x2F, 0x1680},
      {"desqview", Env::kDesqview, true, 0x200, 20, 2, 0xB900, 0, 1, 0x15, 0x1000},
      {"old desqview", Env::kDesqview, false, 0x100, 20, 2, 0xB800, 0, 0, 0x15, 0x1000},
      {"os/2 2.x", Env::kOs2, false, 0x200, 20, 5, 0xB800, 0, 0, 0x28, 0},
      {"os/2 1.x", Env::kOs2, false, 0x200, 10, 5, 0xB800, 0, 0, 0x28, 0},
      {"os/2 other", Env::kOs2, false, 0x200, 30, 0, 0xB800, 0, 0, 0x28, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig rig;
    rig.machine.environment = c.environment;
    rig.machine.monochrome = c.monochrome;
    rig.machine.desqview_version = c.desqview_version;
    rig.machine.os2_version = c.os2_version;
    EXPECT_EQ(rig.door.Kit().pc.DetectMultitasker(), c.multitasker);
    rig.Open();
    EXPECT_EQ(rig.door.Kit().state.multitasker, c.multitasker);
    EXPECT_EQ(rig.door.Kit().state.video_segment, c.segment);
    EXPECT_EQ(rig.machine.VideoSegment(), c.segment);
    EXPECT_EQ(rig.door.Kit().state.mono_screen, c.mono);
    EXPECT_EQ(rig.door.Kit().state.desqview_window, c.desqview_window);

    rig.machine.interrupts.clear();
    const int before = rig.machine.release_calls;
    rig.door.Kit().pc.ReleaseTimeSlice();
    ASSERT_EQ(rig.machine.interrupts.size(), 1u);
    EXPECT_EQ(rig.machine.interrupts[0].first, c.release_interrupt);
    EXPECT_EQ(rig.machine.interrupts[0].second.ax, c.release_ax);
    EXPECT_EQ(rig.machine.release_calls, before + 1) << "the wait itself blocks on the machine";
  }
}

// A machine whose video adapter answers are set by the test.
struct AdapterMachine : FakeMachine {
  uint8_t crt = 0xD4;
  DisplayCombination dc{0x1A, 0x08};
  EgaInformation ega{};
  bool hercules = false;
  int combination_queries = 0;
  uint8_t status = 0;

  DisplayCombination QueryDisplayCombination() override {
    ++combination_queries;
    return dc;
  }
  EgaInformation QueryEgaInformation() override { return ega; }
  uint8_t CrtControllerPortLow() override { return crt; }
  uint8_t ReadStatusPort3BA() override {
    if (hercules) status ^= 0x80;
    return status;
  }
};

TEST(VideoAdapter, ClassifiesTheAdapterFromItsAnswers) {
  struct Case {
    const char* name;
    uint8_t crt;
    DisplayCombination dc;
    EgaInformation ega;
    bool hercules;
    int expected;
  };
  const std::vector<Case> cases = {
      {"vga colour", 0xD4, {0x1A, 0x08}, {}, false, 7},
      {"vga on mono port", 0xB4, {0x1A, 0x08}, {}, false, 6},
      {"mda", 0xB4, {0x1A, 0x01}, {}, false, 0},
      {"code 7 colour port", 0xD4, {0x1A, 0x07}, {}, false, 11},
      {"code 7 mono port", 0xB4, {0x1A, 0x07}, {}, false, 6},
      {"hercules", 0xB4, {0x1A, 0x08}, {}, true, 2},
      {"ega colour", 0xD4, {0x12, 0}, {0, 0x03, 0x09}, false, 5},
      {"ega mono", 0xD4, {0x12, 0}, {1, 0x03, 0x09}, false, 4},
      {"ega switches 6, colour", 0xD4, {0x12, 0}, {0, 0x03, 0x06}, false, 10},
      {"ega switches 6, mono, mono port", 0xB4, {0x12, 0}, {1, 0x03, 0x06}, false, 1},
      {"no ega, mono port", 0xB4, {0x12, 0}, {0, 0x10, 0}, false, 1},
      {"no answer at all", 0xD4, {0x00, 0}, {0, 0x10, 0}, false, 3},
      {"other, 0Bh", 0xD4, {0x12, 0x0B}, {0, 0x10, 0}, false, 8},
      {"other", 0xD4, {0x12, 0x04}, {0, 0x10, 0}, false, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdapterMachine machine;
    machine.crt = c.crt;
    machine.dc = c.dc;
    machine.ega = c.ega;
    machine.hercules = c.hercules;
    FakeSerialPort line;
    Door door(machine, line);
    EXPECT_EQ(door.Kit().pc.VideoAdapterType(), c.expected);
    const int queries = machine.combination_queries;
    machine.dc = {0x1A, 0x02};
    EXPECT_EQ(door.Kit().pc.VideoAdapterType(), c.expected) << "the answer is remembered";
    EXPECT_EQ(machine.combination_queries, queries);
  }
}

TEST(ParseNumber, ReadsTheLeadingNumber) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const std::vector<Case> cases = {
      {"45", 45},
      {"  45", 45},
      {"7 min", 7},
      {"-5", -5},
      {"&H10", 16},
      {"&H1F", 31},
      {"&hff", 255},
      {"&HFFFFFFFF", -1},
      {"COM1", 0},
      {"", 0},
      {"-", 0},
      {"99999999999", std::numeric_limits<int32_t>::max()},
      {"-99999999999", std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDoorNumber(c.text), c.value) << "'" << c.text << "'";
  }
}

// A pause of the kit's puts what the door has sent so far on the wire
// before it waits: the caller reads the text during the pause, not after.
TEST_F(DoorOpenTest, APauseSendsWhatWasWrittenBeforeItWaits) {
  Open();
  door.Print("Wait for it");
  std::string on_the_wire;
  machine.on_tick = [&](uint64_t) {
    if (on_the_wire.empty()) on_the_wire = line.Flushed();
  };
  const uint64_t before = machine.ElapsedTicks();
  door.Kit().pc.WaitTicks(5);
  EXPECT_EQ(machine.ElapsedTicks(), before + 5);
  EXPECT_NE(on_the_wire.find("Wait for it"), std::string::npos) << on_the_wire;
}

}  // namespace
}  // namespace graffito
