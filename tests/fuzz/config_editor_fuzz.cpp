// The sysop's configuration editor in a whole call over the fake machine and
// line, from any configuration the file can hold, with any typing in every
// field: the file it saves is whole and reads back as the values the editor
// took (names in upper case, as they are read), and a prompt the line's form
// can hold reads back as typed.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "machine/fake_machine.h"
#include "serial/fake_serial.h"
#include "startup/file_exists.h"
#include "startup/startup.h"
#include "support/recording_event_log.h"
#include "system/event_log.h"
#include "text/text.h"
#include "wall/config.h"
#include "wall/sysop.h"
#include "wall/wall.h"

namespace {

using namespace graffito;
using wall::WallConfig;

// What the line editor makes of these keys (no Enter, no ESC among them):
// Backspace and DEL take back one, other control bytes are ignored, and
// nothing past `maximum` is taken.
std::string Edited(std::string_view keys, size_t maximum) {
  std::string out;
  for (const char c : keys) {
    if (c == '\b' || c == '\x7f') {
      if (!out.empty()) out.pop_back();
    } else if (!IsControlByte(c) && out.size() < maximum) {
      out.push_back(c);
    }
  }
  return out;
}

// Typing for one field: any bytes but the ones that end or clear it.
std::string Typing(FuzzedDataProvider& in, size_t most) {
  std::string keys = in.ConsumeRandomLengthString(most);
  std::erase_if(keys, [](char c) { return c == '\r' || c == '\n' || c == '\x1b'; });
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The configuration before: any values, as the editor or a text editor
  // wrote them.
  WallConfig before;
  before.reserved_number = in.ConsumeIntegral<int16_t>();
  before.sysop_name = PrintableText(in.ConsumeRandomLengthString(24));
  before.bbs_name = PrintableText(in.ConsumeRandomLengthString(24));
  for (std::string* toggle : {&before.ask_toggle, &before.log_toggle, &before.old_format_toggle,
                              &before.anonymous_toggle}) {
    *toggle = in.ConsumeBool() ? (in.ConsumeBool() ? "yes" : "NO")
                               : PrintableText(in.ConsumeRandomLengthString(4));
  }
  // Plain-question mode has no main menu to reach the editor from.
  if (wall::IsYes(before.old_format_toggle)) before.old_format_toggle = "no";
  before.sysop_level = in.ConsumeIntegral<int16_t>();
  for (Color* color :
       {&before.line_color, &before.name_color, &before.message_color, &before.question_color}) {
    *color = Color(in.ConsumeIntegral<int16_t>());
  }
  before.input_prompt = PrintableText(in.ConsumeRandomLengthString(5));

  // The typing: names, the four toggles (Enter keeps, 7 is YES, 1 is NO),
  // the level, the four colours, the prompt.
  const std::string sysop_name = Typing(in, 24);
  const std::string bbs_name = Typing(in, 30);
  std::string toggle_keys[4];
  for (std::string& k : toggle_keys)
    k = std::string(
            "\0"
            "71",
            3)
            .substr(in.ConsumeIntegralInRange(0, 2), 1);
  const std::string level = Typing(in, 8);
  std::string colors[4];
  for (std::string& c : colors) c = Typing(in, 4);
  const std::string prompt = Typing(in, 6);

  fuzz::ScratchDir bbs;
  fuzz::ScratchDir door_dir;
  door_dir.Write(std::string(wall::kConfigFileName), files::JoinLines(wall::ConfigLines(before)));
  const WallConfig loaded = fuzz::StoredConfig(files::JoinLines(wall::ConfigLines(before)));
  const std::string drop_file =
      bbs.Write("DOOR32.SYS",
                "2\r\n-1\r\n38400\r\nFUZZ BBS\r\n1\r\nSysop Fuzz\r\n\r\n32767\r\n60\r\n1\r\n1\r\n")
          .string();

  // Main menu "Sysop Commands", the editor (fourth entry), every field, a
  // key at its end, then back to the main menu and out to the BBS.
  std::string keys = "S222\r";
  keys += sysop_name + "\r" + bbs_name + "\r";
  for (const std::string& k : toggle_keys) keys += (k == std::string(1, '\0') ? "" : k) + "\r";
  keys += level + "\r";
  for (const std::string& c : colors) keys += c + "\r";
  keys += prompt + "\r";
  keys += " QQ";

  FakeMachine machine;
  FakeSerialPort line;
  line.PushInput(keys);
  machine.on_tick = [&line](uint64_t) {
    if (line.CharsWaiting() == 0) line.carrier = false;
  };
  const StartupPlan plan = ReadCall(drop_file, PlainFileExists);
  FUZZ_CHECK(plan.ok());
  RecordingEventLog log;
  WallDoor wall_door(door_dir.path(), log);
  FUZZ_CHECK(RunDoor(plan, machine, line, WallIdentity(), wall_door, log) == 0);
  FUZZ_CHECK(log.entries.empty());

  WallConfig expected = loaded;
  const std::string name = Edited(sysop_name, 15);
  const std::string board = Edited(bbs_name, 20);
  if (!name.empty()) expected.sysop_name = UpperAscii(name);
  if (!board.empty()) expected.bbs_name = UpperAscii(board);
  std::string* toggles[] = {&expected.ask_toggle, &expected.log_toggle, &expected.old_format_toggle,
                            &expected.anonymous_toggle};
  for (size_t i = 0; i < 4; ++i) {
    const bool yes = toggle_keys[i] == "7" || (toggle_keys[i] != "1" && wall::IsYes(*toggles[i]));
    *toggles[i] = yes ? "YES" : "NO";
  }
  expected.sysop_level = wall::EditedLevel(Edited(level, 5), loaded.sysop_level);
  Color* shades[] = {&expected.line_color, &expected.name_color, &expected.message_color,
                     &expected.question_color};
  for (size_t i = 0; i < 4; ++i) *shades[i] = wall::EditedColor(Edited(colors[i], 2), *shades[i]);
  const std::string typed_prompt = Edited(prompt, 3);
  if (!typed_prompt.empty()) expected.input_prompt = typed_prompt;

  const std::string saved = fuzz::ReadBytes(door_dir.path() / wall::kConfigFileName);
  FUZZ_CHECK(fuzz::WholeLines(saved));
  WallConfig again = fuzz::StoredConfig(saved);
  // A prompt the line cannot hold as it is (a comma in it, a blank or a
  // quote first) reads back cut, as the file's reading rules say.
  const std::string& p = expected.input_prompt;
  if (p.find(',') != std::string::npos || p.starts_with(' ') || p.starts_with('"')) {
    again.input_prompt = p;
  }
  FUZZ_CHECK(again == expected);
  return 0;
}
