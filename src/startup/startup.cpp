// Start-up before the door opens: the command tail, the call record, the
// caller's name, the door kit's tables and the stop message.
#include "startup/startup.h"

#include <algorithm>

namespace graffito {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kTitle = " Graffito v4.6, A Hollowmere Development";
constexpr int kTitleWidth = 80;
constexpr size_t kEmulationTagAt = 65;    // column 66
constexpr size_t kMultitaskerTagAt = 73;  // column 74

// Light grey on black: the screen a stopped start-up leaves.
constexpr uint8_t kPlainAttribute = 0x07;

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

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
  std::transform(out.begin(), out.end(), out.begin(), ToLower);
  out[0] = ToUpper(out[0]);
  for (size_t i = 1; i < out.size(); ++i) {
    if (StartsWord(out[i - 1])) out[i] = ToUpper(out[i]);
  }
  return out;
}

std::string EmulationTag(std::string_view graphics_text) {
  if (graphics_text == "0") return "(ASCII)";
  if (graphics_text == "1") return " (ANSI)";
  // Compared as text, so "2", "3" and "A" are AVATAR but "10" is not.
  if (graphics_text >= std::string_view("2")) return "  (AVT)";
  return "";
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

std::string StatusTitle(std::string_view graphics_text, int16_t multitasker) {
  std::string title(kTitle);
  title.resize(kTitleWidth, ' ');
  const std::string emulation = EmulationTag(graphics_text);
  if (!emulation.empty()) title.replace(kEmulationTagAt, emulation.size(), emulation);
  const std::string tasker = MultitaskerTag(multitasker);
  title.replace(kMultitaskerTagAt, tasker.size(), tasker);
  return title;
}

CallRecord LocalCallRecord() {
  CallRecord r;
  r.UserName = "Unknown";
  r.Location = "Nowhere";
  r.BaudText = "0 BAUD,N,8,1";
  r.PortText = "0";
  r.GraphicsText = "2";
  r.TimeLeftText = "180";
  r.SecurityText = "90";
  return r;
}

DoorTables BuildDoorTables(const CallRecord& record, int16_t multitasker) {
  DoorTables t;
  t.Text(1) = Join({"\x0c", kCrLf, kCrLf, "Sysop Chat Mode Entered..."});
  t.Text(2) = Join({"\xfe", " ESC to End Chat Mode", kCrLf});
  t.Text(3) = Join({kCrLf, "Hello ", record.UserName, ", this is the Sysop.", kCrLf});
  t.Text(4) = "";
  t.Text(5) = "";
  t.Text(6) = Join({kCrLf, kCrLf, "Sysop Chat Mode Ended.", kCrLf});
  t.Text(7) = Join({kCrLf, kCrLf, "**** Warning - User inactivity timeout in 30 seconds."});
  t.Text(8) = Join({kCrLf, "**** User inactivity timeout, Hanging Up..."});
  t.Text(9) = "ERROR: ";
  t.Text(10) = Join({"\x0c", "Press S to Stop or P to Pause", kCrLf});
  t.Text(11) = Join({"\x0c", "Press P to Pause", kCrLf});
  t.Text(12) = "P";
  t.Text(13) = "S";
  t.Text(14) = " Hanging Up...";
  t.Text(15) = "No Carrier, Communication Lost.";
  t.Text(16) = Join({kCrLf, kCrLf, "Data file not found.", kCrLf});
  t.Text(17) = "  Returning to BBS...";
  t.Text(18) = "Exceeded  ";
  t.Text(19) =
      Join({kCrLf, kCrLf, "**** Time Limit Exceeded. Call Back Tomorrow ****", kCrLf, kCrLf});
  t.Text(20) = Join({"More ", "Y", "/", "n", "? "});
  t.Text(21) = "Y";
  t.Text(22) = "N";
  t.Text(23) = std::string(12, '\b');
  t.Text(24) = StatusTitle(record.GraphicsText, multitasker);
  t.Text(25) = " Paused   ";
  t.Text(26) = Join({kCrLf, "The Sysop has shelled to DOS..."});
  t.Text(27) = Join({"Sysop DOS Shell Function:", kCrLf, kCrLf, "Type EXIT to return to door"});
  t.Text(28) = Join({kCrLf, "The Sysop has Returned from DOS, Thanks for Waiting!"});
  t.Text(29) = Join({kCrLf, "**** Warning: Less than 2 minutes remaining this call.", kCrLf});
  t.Text(30) = record.UserName;
  t.Text(31) = record.Location;
  t.Text(32) = record.BaudText;
  t.Text(33) = record.PortText;
  t.Text(34) = record.GraphicsText;
  t.Text(35) = record.TimeLeftText;
  t.Text(36) = "Local Mode";
  t.Text(37) = " min. ";

  t.Setting(1) = 55;    // ticks DTR is held low to hang up
  t.Setting(2) = 15;    // seconds a paused file display waits
  t.Setting(3) = 120;   // inactivity limit, seconds
  t.Setting(4) = 18;    // ticks of pause after the carrier-loss message
  t.Setting(5) = 72;    // ticks of pause after "Data file not found."
  t.Setting(6) = 23;    // last row of the caller window
  t.Setting(7) = 1;     // watch the carrier
  t.Setting(8) = 10;    // attribute of the status area
  t.Setting(9) = 1;     // the call's clock runs
  t.Setting(10) = 0;    // unused
  t.Setting(11) = 5;    // cursor row when the sysop shells out
  t.Setting(12) = 1;    // sysop exit keys honoured
  t.Setting(13) = 120;  // seconds before the end for the time warning
  t.Setting(14) = 1;    // sysop time keys honoured
  t.Setting(15) = 0;    // set by the chat and shell keys
  t.Setting(16) = 0;    // chat in progress
  t.Setting(17) = 1;    // the status line is shown
  t.Setting(18) = 42;   // column of the speed field
  t.Setting(19) = 1;    // the local emulator interprets AVATAR codes
  t.Setting(20) = 1;    // give time slices back while waiting for a key
  return t;
}

DoorTables StartupTables(Door& door, const CallRecord& record) {
  return BuildDoorTables(record, door.DetectMultitasker());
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
      plan.message = "ERROR: " + path + " not found or BBS type not recognized";
      return plan;
    }
    DropFileRead read = ReadDropFile(path, plan.drop_file_type);
    if (!read.ok) {
      plan.message = "ERROR: " + read.error;
      return plan;
    }
    plan.record = std::move(read.record);
    plan.hint = read.hint;
  }
  plan.record.UserName = ProperCaseName(plan.record.UserName);
  plan.ok = true;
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
