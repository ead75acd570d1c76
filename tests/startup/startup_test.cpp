// Start-up before the door opens: the caller's name, the door kit's texts and settings
// and the status title's tags, the command tail, reading the call and the
// stop message on the local screen.
#include "startup/startup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "machine/fake_machine.h"
#include "serial/fake_serial.h"
#include "startup/file_exists.h"
#include "support/paths.h"

namespace graffito {
namespace {

using testing::TempDir;

TEST(ProperCaseName, CapitalisesEveryWordAndOnlyAsciiLetters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"JOHN O'BRIEN-SMITH", "John O'Brien-Smith"},
      {"jOHN   mC'dONALD", "John   Mc'Donald"},
      {"mark s. atkinson", "Mark S. Atkinson"},
      {"j.r.r. tolkien", "J.R.R. Tolkien"},
      {"x", "X"},
      {" leading blank", " Leading Blank"},
      {"1st user", "1st User"},
      {"\x82LAN \x9a"
       "BER",
       "\x82lan \x9a"
       "ber"},  // code page 437 letters stay as they are
      {"tab\tsplit", "Tab\tsplit"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProperCaseName(c.in), c.out) << c.in;
}

// The 80-column title: the program's name, blanks, the emulation tag over
// columns 66-72, a blank, the multitasker tag over columns 74-79, a blank.
const DoorIdentity kIdentity{"Graffito v4.6, A Hollowmere Development"};
std::string Title(const std::string& emulation7, const std::string& tasker6) {
  return " " + kIdentity.title + std::string(25, ' ') + emulation7 + " " + tasker6 + " ";
}

// "0" and "1" name their codes and every other text before "2" gets no
// tag; from "2" on the tag names the codes the caller is sent ("A" reads as
// no number and gets plain codes).
TEST(StatusTitle, EmulationTagFromTheGraphicsText) {
  const struct {
    const char* graphics;
    const char* tag;
  } cases[] = {
      {"0", "(ASCII)"},   {"1", " (ANSI)"},  {"2", "  (AVT)"},    {"3", "  (AVT)"},
      {"2x", "  (AVT)"},  {"A", "(ASCII)"},  {"\xff", "(ASCII)"}, {"10", "       "},
      {"", "       "},    {"-1", "       "}, {" 1", "       "},   {"01", "       "},
      {"&H2", "       "}, {"+1", "       "}, {"00", "       "},
  };
  for (const auto& c : cases) {
    CallRecord r;
    r.graphics = c.graphics;
    const std::string title = BuildDoorConfig(r, 0, kIdentity).texts.status_title;
    ASSERT_EQ(title.size(), 80u);
    EXPECT_EQ(title, Title(c.tag, " (DOS)")) << "graphics '" << c.graphics << "'";
  }
}

TEST(StatusTitle, MultitaskerTagComesFromTheCode) {
  const struct {
    int16_t code;
    const char* tag;
  } cases[] = {
      {0, " (DOS)"}, {1, " (WIN)"}, {2, "  (DV)"}, {3, "(DDOS)"},
      {4, " (PCM)"}, {5, "(OS/2)"}, {6, " (DOS)"}, {-1, " (DOS)"},
  };
  for (const auto& c : cases) {
    CallRecord r;
    r.graphics = "1";
    EXPECT_EQ(BuildDoorConfig(r, c.code, kIdentity).texts.status_title, Title(" (ANSI)", c.tag))
        << c.code;
  }
}

// What the door kit detects on a machine that pretends to be each
// environment ends up in the title.
TEST(StatusTitle, ShowsTheEnvironmentTheMachineAnswersFor) {
  const struct {
    FakeMachine::Environment environment;
    uint8_t os2_version;
    const char* tag;
  } cases[] = {
      {FakeMachine::Environment::kDos, 20, " (DOS)"},
      {FakeMachine::Environment::kWindows, 20, " (WIN)"},
      {FakeMachine::Environment::kDesqview, 20, "  (DV)"},
      {FakeMachine::Environment::kOs2, 20, "(OS/2)"},
      {FakeMachine::Environment::kOs2, 10, "(OS/2)"},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    machine.environment = c.environment;
    machine.os2_version = c.os2_version;
    FakeSerialPort line;
    Door door(machine, line);
    CallRecord r;
    r.graphics = "0";
    EXPECT_EQ(StartupConfig(door, r, kIdentity).texts.status_title, Title("(ASCII)", c.tag))
        << static_cast<int>(c.environment);
    EXPECT_FALSE(line.open);
  }
}

TEST(DoorConfig, HoldsEveryTextAndSettingStartUpFills) {
  CallRecord r;
  r.caller_name = "John O'Brien";
  r.caller_location = "Springfield";
  r.connection = "38400 Baud";
  r.port = "2";
  r.graphics = "1";
  r.minutes_allowed = " 45";
  r.security = "20";
  const DoorConfig t = BuildDoorConfig(r, 1, kIdentity);

  const struct {
    const char* name;
    std::string DoorTexts::*member;
    std::string value;
  } texts[] = {
      {"chat_entered", &DoorTexts::chat_entered, "\x0c\r\n\r\nSysop Chat Mode Entered..."},
      {"chat_local_hint", &DoorTexts::chat_local_hint, "\xfe ESC to End Chat Mode\r\n"},
      {"chat_greeting", &DoorTexts::chat_greeting,
       "\r\nHello John O'Brien, this is the Sysop.\r\n"},
      {"chat_sysop_turn", &DoorTexts::chat_sysop_turn, ""},
      {"chat_caller_turn", &DoorTexts::chat_caller_turn, ""},
      {"chat_ended", &DoorTexts::chat_ended, "\r\n\r\nSysop Chat Mode Ended.\r\n"},
      {"idle_warning", &DoorTexts::idle_warning,
       "\r\n\r\n**** Warning - User inactivity timeout in 30 seconds."},
      {"idle_hang_up", &DoorTexts::idle_hang_up, "\r\n**** User inactivity timeout, Hanging Up..."},
      {"error_prefix", &DoorTexts::error_prefix, "ERROR: "},
      {"stop_pause_hint", &DoorTexts::stop_pause_hint, "\x0cPress S to Stop or P to Pause\r\n"},
      {"pause_hint", &DoorTexts::pause_hint, "\x0cPress P to Pause\r\n"},
      {"pause_key", &DoorTexts::pause_key, "P"},
      {"stop_key", &DoorTexts::stop_key, "S"},
      {"hanging_up", &DoorTexts::hanging_up, " Hanging Up..."},
      {"carrier_lost", &DoorTexts::carrier_lost, "No Carrier, Communication Lost."},
      {"file_not_found", &DoorTexts::file_not_found, "\r\n\r\nData file not found.\r\n"},
      {"returning_to_bbs", &DoorTexts::returning_to_bbs, "  Returning to BBS..."},
      {"time_exceeded_field", &DoorTexts::time_exceeded_field, "Exceeded  "},
      {"time_limit_exceeded", &DoorTexts::time_limit_exceeded,
       "\r\n\r\n**** Time Limit Exceeded. Call Back Tomorrow ****\r\n\r\n"},
      {"more_prompt", &DoorTexts::more_prompt, "More Y/n? "},
      {"yes_key", &DoorTexts::yes_key, "Y"},
      {"no_key", &DoorTexts::no_key, "N"},
      {"more_erase", &DoorTexts::more_erase, "\b\b\b\b\b\b\b\b\b\b\b\b"},
      {"status_title", &DoorTexts::status_title, Title(" (ANSI)", " (WIN)")},
      {"paused_field", &DoorTexts::paused_field, " Paused   "},
      {"shell_notice", &DoorTexts::shell_notice, "\r\nThe Sysop has shelled to DOS..."},
      {"shell_banner", &DoorTexts::shell_banner,
       "Sysop DOS Shell Function:\r\n\r\nType EXIT to return to door"},
      {"shell_returned", &DoorTexts::shell_returned,
       "\r\nThe Sysop has Returned from DOS, Thanks for Waiting!"},
      {"low_time_warning", &DoorTexts::low_time_warning,
       "\r\n**** Warning: Less than 2 minutes remaining this call.\r\n"},
      {"caller_name", &DoorTexts::caller_name, "John O'Brien"},
      {"caller_location", &DoorTexts::caller_location, "Springfield"},
      {"connection", &DoorTexts::connection, "38400 Baud"},
      {"port", &DoorTexts::port, "2"},
      {"graphics", &DoorTexts::graphics, "1"},
      {"minutes_allowed", &DoorTexts::minutes_allowed, " 45"},
      {"local_mode_label", &DoorTexts::local_mode_label, "Local Mode"},
      {"minutes_unit", &DoorTexts::minutes_unit, " min. "},
  };
  for (const auto& c : texts) EXPECT_EQ(t.texts.*c.member, c.value) << c.name;

  const struct {
    const char* name;
    int16_t DoorSettings::*member;
    int16_t value;
  } numbers[] = {
      {"hang_up_ticks", &DoorSettings::hang_up_ticks, 55},
      {"display_pause_seconds", &DoorSettings::display_pause_seconds, 15},
      {"inactivity_seconds", &DoorSettings::inactivity_seconds, 120},
      {"carrier_lost_ticks", &DoorSettings::carrier_lost_ticks, 18},
      {"file_not_found_ticks", &DoorSettings::file_not_found_ticks, 72},
      {"window_bottom", &DoorSettings::window_bottom, 23},
      {"status_attribute", &DoorSettings::status_attribute, 10},
      {"shell_cursor_row", &DoorSettings::shell_cursor_row, 5},
      {"low_time_seconds", &DoorSettings::low_time_seconds, 120},
      {"connection_column", &DoorSettings::connection_column, 42},
  };
  for (const auto& c : numbers) EXPECT_EQ(t.settings.*c.member, c.value) << c.name;
  const struct {
    const char* name;
    bool DoorSettings::*member;
    bool value;
  } flags[] = {
      {"watch_carrier", &DoorSettings::watch_carrier, true},
      {"sysop_exit_keys", &DoorSettings::sysop_exit_keys, true},
      {"sysop_time_keys", &DoorSettings::sysop_time_keys, true},
      {"status_shown", &DoorSettings::status_shown, true},
      {"local_avatar", &DoorSettings::local_avatar, true},
      {"release_time_slices", &DoorSettings::release_time_slices, true},
  };
  for (const auto& c : flags) EXPECT_EQ(t.settings.*c.member, c.value) << c.name;
}

TEST(CommandTail, JoinsTheArgumentsWithSingleBlanks) {
  const char* none[] = {"graffito"};
  const char* one[] = {"graffito", "/bbs/DOOR.SYS"};
  const char* three[] = {"graffito", "/bbs/My Door", "", "x"};
  EXPECT_EQ(CommandTail(1, none), "");
  EXPECT_EQ(CommandTail(2, one), "/bbs/DOOR.SYS");
  EXPECT_EQ(CommandTail(4, three), "/bbs/My Door  x");
}

TEST(FileExists, FindsPlainFilesOnly) {
  TempDir tmp;
  const std::string file = tmp.Write("DOOR.SYS", "x\r\n").string();
  std::filesystem::create_directory(tmp.path() / "DIR.SYS");
  FakeMachine machine;
  const struct {
    std::string name;
    bool exists;
  } cases[] = {
      {file, true},
      {(tmp.path() / "DIR.SYS").string(), false},
      {(tmp.path() / "door.sys").string(), false},  // names are case-sensitive
      {(tmp.path() / "NONE").string(), false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(machine, c.name), c.exists) << c.name;
    EXPECT_EQ(PlainFileExists(c.name), c.exists) << c.name;
  }
}

// --- Reading the call ---------------------------------------------------------

class ReadCallTest : public ::testing::Test {
 protected:
  StartupPlan Read(const std::string& tail) {
    return ReadCall(tail, [this](const std::string& name) { return FileExists(machine, name); });
  }
  TempDir tmp;
  FakeMachine machine;
};

TEST_F(ReadCallTest, WithoutADropFileTheBuiltInLocalCallIsUsed) {
  for (const std::string tail : {"", "   "}) {
    const StartupPlan plan = Read(tail);
    ASSERT_TRUE(plan.ok()) << plan.error;
    EXPECT_EQ(plan.drop_file_path, "No file Name");
    EXPECT_EQ(plan.drop_file_type, 0);
    EXPECT_FALSE(plan.hint.from_door32);
    const CallRecord& r = plan.record;
    EXPECT_EQ(r.caller_name, "Unknown");
    EXPECT_EQ(r.caller_location, "Nowhere");
    EXPECT_EQ(r.connection, "0 BAUD,N,8,1");
    EXPECT_EQ(r.port, "0");
    EXPECT_EQ(r.graphics, "2");
    EXPECT_EQ(r.minutes_allowed, "180");
    EXPECT_EQ(r.security, "90");
    EXPECT_EQ(BuildDoorConfig(r, 0, kIdentity).texts.status_title, Title("  (AVT)", " (DOS)"));
  }
}

TEST_F(ReadCallTest, StopsWhenTheFileIsMissingOrOfNoKnownFormat) {
  const std::string door_sys =
      tmp.Write("DOOR.SYS", "COM1:\r\n2400\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\nA\r\n").string();
  const std::string notes = tmp.Write("notes.txt", "hello\r\n").string();
  const std::string missing = (tmp.path() / "DORINFO1.DEF").string();
  for (const std::string& tail :
       {missing, notes, door_sys + " extra", (tmp.path() / "DOOR.sys").string()}) {
    const StartupPlan plan = Read(tail);
    EXPECT_FALSE(plan.ok()) << tail;
    EXPECT_EQ(plan.error, "ERROR: " + tail + " not found or BBS type not recognized");
  }
  EXPECT_EQ(Read(missing).drop_file_type, -1);
  EXPECT_EQ(Read(notes).drop_file_type, 0);
}

TEST_F(ReadCallTest, StopsWithTheReadersReasonWhenTheFileIsBad) {
  const std::string path = tmp.Write("DOOR.SYS", "COM1:\r\n2400\r\n8\r\n").string();
  const StartupPlan plan = Read(path);
  EXPECT_FALSE(plan.ok());
  EXPECT_EQ(plan.drop_file_type, 2);
  EXPECT_EQ(plan.error, "ERROR: " + path + " has only 3 lines; line 10 (caller's name) is missing");
  EXPECT_EQ(plan.record.node, 0) << "the node line was never reached";
}

TEST_F(ReadCallTest, AFileCutShortStillNamesTheNodeItGave) {
  struct Case {
    const char* name;
    std::string bytes;
    int node;
  };
  const Case cases[] = {
      {"DOOR.SYS", "COM1:\r\n2400\r\n8\r\n3\r\nY\r\n", 3},
      {"DORINFO2.DEF", "BBS\r\nSYS\r\nOP\r\nCOM1\r\n", 2},
      {"DOOR32.SYS", "2\r\n5\r\n38400\r\nBBS\r\n1\r\nANN\r\n", 0},
  };
  for (const Case& c : cases) {
    const StartupPlan plan = Read(tmp.Write(c.name, c.bytes).string());
    EXPECT_FALSE(plan.ok()) << c.name;
    EXPECT_EQ(plan.record.node, c.node) << c.name;
  }
}

TEST_F(ReadCallTest, FindsTheFileByThePathAsGivenAndProperCasesTheName) {
  std::string lines = "COM2:\r\n19200\r\n";
  for (int n = 3; n <= 9; ++n) lines += "x\r\n";
  lines += "JOHN O'BRIEN-SMITH\r\n";
  for (int n = 11; n <= 14; ++n) lines += "x\r\n";
  lines += "25\r\nx\r\nx\r\nx\r\n60\r\nGR\r\n";
  // A lower-case name: the upper-cased path would name another file. A
  // directory whose name is another format's word does not change it.
  std::filesystem::create_directory(tmp.path() / "pcboard");
  for (const std::string name : {"door.sys", "pcboard/DOOR.SYS"}) {
    const std::string path = tmp.Write(name, lines).string();
    const StartupPlan plan = Read("  " + path);
    ASSERT_TRUE(plan.ok()) << plan.error;
    EXPECT_EQ(plan.drop_file_path, path);
    EXPECT_EQ(plan.drop_file_type, 2);
    EXPECT_EQ(plan.record.caller_name, "John O'Brien-Smith");
    EXPECT_EQ(plan.record.port, "2");
    EXPECT_EQ(plan.record.connection, "19200 Baud");
    EXPECT_EQ(plan.record.security, "25");
    EXPECT_EQ(plan.record.minutes_allowed, "60");
    EXPECT_EQ(plan.record.graphics, "1");
  }
}

TEST_F(ReadCallTest, CutsTheCallersNameToEightyCharacters) {
  for (const size_t length :
       {size_t{41}, size_t{60}, size_t{79}, size_t{80}, size_t{81}, size_t{10000}}) {
    SCOPED_TRACE(length);
    std::string lines = "COM1:\r\n2400\r\n";
    for (int n = 3; n <= 9; ++n) lines += "x\r\n";
    lines += std::string(length, 'N') + "\r\n";
    for (int n = 11; n <= 20; ++n) lines += "1\r\n";
    const StartupPlan plan = Read(tmp.Write("DOOR.SYS", lines).string());
    ASSERT_TRUE(plan.ok()) << plan.error;
    EXPECT_EQ(plan.record.caller_name, "N" + std::string(std::min<size_t>(length, 80) - 1, 'n'));
  }
}

TEST_F(ReadCallTest, PassesDoor32LineOn) {
  const std::string path =
      tmp.Write("door32.sys", "2\n-1\n38400\nBBS\n1\nREAL NAME\n\n10\n30\n2\n1\n").string();
  const StartupPlan plan = Read(path);
  ASSERT_TRUE(plan.ok()) << plan.error;
  EXPECT_EQ(plan.drop_file_type, 10);
  EXPECT_EQ(plan.record.caller_name, "Real Name");
  EXPECT_EQ(plan.record.port, "1");
  EXPECT_EQ(plan.record.graphics, "2");
  EXPECT_TRUE(plan.hint.from_door32);
  EXPECT_EQ(plan.hint.comm_type, 2);
  EXPECT_EQ(plan.hint.handle, -1);
}

// --- The stop message ------------------------------------------------------------

TEST(ShowStartupMessage, ClearsTheScreenAndWritesTheTextBelowAnEmptyLine) {
  FakeMachine machine;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      machine.Video().WriteCell(((row - 1) * 80 + col - 1) * 2, '#', 0x1F);
    }
  }
  const std::string text = "ERROR: /bbs/DOOR.SYS not found or BBS type not recognized";
  ShowStartupMessage(machine, text);

  EXPECT_EQ(machine.Video().RowTextTrimmed(1), "");
  EXPECT_EQ(machine.Video().RowTextTrimmed(2), text);
  for (int row = 3; row <= 25; ++row) EXPECT_EQ(machine.Video().RowTextTrimmed(row), "") << row;
  EXPECT_EQ(machine.Video().Attr(2, 1), 0x07);
  EXPECT_EQ(machine.Video().Attr(25, 80), 0x07);
  EXPECT_EQ(machine.Video().CursorRow0(), 2);
  EXPECT_EQ(machine.Video().CursorCol0(), 0);
  EXPECT_EQ(machine.reported, std::vector<std::string>{text});
}

TEST(ShowStartupMessage, WrapsALongPathAtTheRightEdge) {
  FakeMachine machine;
  const std::string text = "ERROR: /" + std::string(100, 'd') + "/DOOR.SYS";
  ShowStartupMessage(machine, text);
  EXPECT_EQ(machine.Video().RowText(2), text.substr(0, 80));
  EXPECT_EQ(machine.Video().RowTextTrimmed(3), text.substr(80));
  EXPECT_EQ(machine.Video().CursorRow0(), 3);
}

}  // namespace
}  // namespace graffito
