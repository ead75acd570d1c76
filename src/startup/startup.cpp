// Start-up before the door opens: the command tail, the call record, the
// caller's name, the door kit's texts and settings and the stop message.
#include "startup/startup.h"

#include <algorithm>

#include "doorkit/door_internal.h"
#include "text/text.h"

namespace graffito {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr int kTitleWidth = 80;
constexpr size_t kMultitaskerTagAt = 73;  // column 74

// Light grey on black: the screen a stopped start-up leaves.
constexpr uint8_t kPlainAttribute = 0x07;

bool StartsWord(char before) {
  return before == '\'' || before == ' ' || before == '-' || before == '.';
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace

std::string ProperCaseName(std::string_view text) {
  std::string out(text);
  if (out.empty()) return out;
  for (char& c : out) c = LowerAscii(c);
  out[0] = UpperAscii(out[0]);
  for (size_t i = 1; i < out.size(); ++i) {
    if (StartsWord(out[i - 1])) out[i] = UpperAscii(out[i]);
  }
  return out;
}

std::string EmulationTag(std::string_view graphics_text) {
  if (graphics_text == "0") return std::string(kAsciiTag);
  if (graphics_text == "1") return std::string(kAnsiTag);
  // Every other text that sorts before "2", the empty one of a drop file
  // without the line included, gets no tag.
  if (graphics_text < std::string_view("2")) return "";
  // From "2" on the tag names the codes the caller is sent: AVATAR for a
  // number, plain codes for a text that reads as none ("A").
  switch (EmulationForGraphics(graphics_text)) {
    case Emulation::kAvatar:
      return std::string(kAvatarTag);
    case Emulation::kAnsi:
      return std::string(kAnsiTag);
    case Emulation::kAscii:
      break;
  }
  return std::string(kAsciiTag);
}

std::string MultitaskerTag(int16_t multitasker) {
  switch (multitasker) {
    case 1:
      return " (WIN)";
    case 2:
      return "  (DV)";
    case 3:
      return "(DDOS)";
    case 4:
      return " (PCM)";
    case 5:
      return "(OS/2)";
    default:
      return " (DOS)";
  }
}

std::string StatusTitle(const DoorIdentity& identity, std::string_view graphics_text,
                        int16_t multitasker) {
  std::string title = " " + identity.title;
  title.resize(kTitleWidth, ' ');
  const std::string emulation = EmulationTag(graphics_text);
  if (!emulation.empty()) title.replace(kEmulationTagAt, emulation.size(), emulation);
  const std::string tasker = MultitaskerTag(multitasker);
  title.replace(kMultitaskerTagAt, tasker.size(), tasker);
  return title;
}

CallRecord LocalCallRecord() {
  CallRecord r;
  r.caller_name = "Unknown";
  r.caller_location = "Nowhere";
  r.connection = "0 BAUD,N,8,1";
  r.port = "0";
  r.graphics = "2";
  r.minutes_allowed = "180";
  r.security = "90";
  return r;
}

DoorConfig BuildDoorConfig(const CallRecord& record, int16_t multitasker,
                           const DoorIdentity& identity) {
  DoorConfig config;
  DoorTexts& x = config.texts;
  x.chat_entered = Join({"\x0c", kCrLf, kCrLf, "Sysop Chat Mode Entered..."});
  x.chat_local_hint = Join({"\xfe", " ESC to End Chat Mode", kCrLf});
  x.chat_greeting = Join({kCrLf, "Hello ", record.caller_name, ", this is the Sysop.", kCrLf});
  x.chat_sysop_turn = "";
  x.chat_caller_turn = "";
  x.chat_ended = Join({kCrLf, kCrLf, "Sysop Chat Mode Ended.", kCrLf});
  x.idle_warning = Join({kCrLf, kCrLf, "**** Warning - User inactivity timeout in 30 seconds."});
  x.idle_hang_up = Join({kCrLf, "**** User inactivity timeout, Hanging Up..."});
  x.error_prefix = "ERROR: ";
  x.stop_pause_hint = Join({"\x0c", "Press S to Stop or P to Pause", kCrLf});
  x.pause_hint = Join({"\x0c", "Press P to Pause", kCrLf});
  x.pause_key = "P";
  x.stop_key = "S";
  x.hanging_up = " Hanging Up...";
  x.carrier_lost = "No Carrier, Communication Lost.";
  x.file_not_found = Join({kCrLf, kCrLf, "Data file not found.", kCrLf});
  x.returning_to_bbs = "  Returning to BBS...";
  x.time_exceeded_field = "Exceeded  ";
  x.time_limit_exceeded =
      Join({kCrLf, kCrLf, "**** Time Limit Exceeded. Call Back Tomorrow ****", kCrLf, kCrLf});
  x.more_prompt = Join({"More ", "Y", "/", "n", "? "});
  x.yes_key = "Y";
  x.no_key = "N";
  x.more_erase = std::string(12, '\b');
  x.status_title = StatusTitle(identity, record.graphics, multitasker);
  x.paused_field = " Paused   ";
  x.shell_notice = Join({kCrLf, "The Sysop has shelled to DOS..."});
  x.shell_banner = Join({"Sysop DOS Shell Function:", kCrLf, kCrLf, "Type EXIT to return to door"});
  x.shell_returned = Join({kCrLf, "The Sysop has Returned from DOS, Thanks for Waiting!"});
  x.low_time_warning =
      Join({kCrLf, "**** Warning: Less than 2 minutes remaining this call.", kCrLf});
  x.caller_name = record.caller_name;
  x.caller_location = record.caller_location;
  x.connection = record.connection;
  x.port = record.port;
  x.graphics = record.graphics;
  x.minutes_allowed = record.minutes_allowed;
  x.local_mode_label = "Local Mode";
  x.minutes_unit = " min. ";

  DoorSettings& o = config.settings;
  o.hang_up_ticks = 55;
  o.display_pause_seconds = 15;
  o.inactivity_seconds = 120;
  o.carrier_lost_ticks = 18;
  o.file_not_found_ticks = 72;
  o.window_bottom = 23;
  o.watch_carrier = true;
  o.status_attribute = 10;
  o.shell_cursor_row = 5;
  o.sysop_exit_keys = true;
  o.low_time_seconds = 120;
  o.sysop_time_keys = true;
  o.status_shown = true;
  o.connection_column = 42;
  o.local_avatar = true;
  o.release_time_slices = true;
  return config;
}

DoorConfig StartupConfig(Door& door, const CallRecord& record, const DoorIdentity& identity) {
  return BuildDoorConfig(record, door.Kit().pc.DetectMultitasker(), identity);
}

std::string CommandTail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

StartupPlan ReadCall(const std::string& command_tail,
                     const std::function<bool(const std::string&)>& file_exists) {
  StartupPlan plan;
  const size_t first = command_tail.find_first_not_of(' ');
  const std::string path = first == std::string::npos ? "" : command_tail.substr(first);

  if (path.empty()) {
    plan.drop_file_path = "No file Name";
    plan.drop_file_type = kNoDropFile;
    plan.record = LocalCallRecord();
  } else {
    plan.drop_file_path = path;
    // The format comes from the path's name; the file is found and opened by
    // the path exactly as given (Linux names are case-sensitive).
    if (file_exists(path)) plan.drop_file_type = ChooseDropFileType(path);
    if (plan.drop_file_type <= kNoDropFile) {
      plan.error = "ERROR: " + path + " not found or BBS type not recognized";
      return plan;
    }
    DropFileRead read = ReadDropFile(path, plan.drop_file_type);
    if (!read.ok()) {
      plan.error = "ERROR: " + read.error;
      // The node, when the file reached its line, still names the node
      // that stopped in the sysop's log.
      plan.record.node = read.record.node;
      return plan;
    }
    plan.record = std::move(read.record);
    plan.hint = read.hint;
  }
  // The name goes into every wall entry and log line; a drop file may hold
  // one of any length, so only its first characters are kept.
  plan.record.caller_name = ProperCaseName(plan.record.caller_name.substr(0, kMaxCallerName));
  return plan;
}

void ShowStartupMessage(Machine& machine, const std::string& text) {
  VideoMemory& video = machine.Video();
  video.Clear(kPlainAttribute);
  // Row 1 stays empty; the text wraps at the right edge.
  int row = 2;
  int col = 1;
  for (const char c : text) {
    if (row > VideoMemory::kRows) break;
    const int offset = (row - 1) * VideoMemory::kRowBytes + (col - 1) * 2;
    video.WriteCell(offset, static_cast<uint8_t>(c), kPlainAttribute);
    if (++col > VideoMemory::kCols) {
      col = 1;
      ++row;
    }
  }
  if (col > 1) ++row;
  video.SetCursor(std::min(row, VideoMemory::kRows) - 1, 0);
  machine.ReportLocal(text);
}

}  // namespace graffito
