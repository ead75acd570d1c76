// The sysop menu and the configuration editor.
#include "wall/sysop.h"

#include <string>
#include <vector>

#include "text/text.h"
#include "wall/config.h"
#include "wall/failure.h"
#include "wall/menu.h"
#include "wall/post.h"
#include "wall/session.h"
#include "wall/wallfile.h"

namespace graffito::wall {

namespace {

// Where "Saving Config File" is shown on the caller's screen: the row
// below the window. The local screen keeps that row for its status area and
// shows the notice on the window's last row instead.
constexpr int kSavingRow = 24;

std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The editor's drawing helpers over one door.
class EditorScreen {
 public:
  explicit EditorScreen(Door& door) : d_(door) {}

  void Box() {
    d_.ClearScreen();
    d_.SetColor(Color::kLightCyan, Color::kCyan);
    d_.DrawBox(10, 3, 70, 17, 2, true);
  }
  void Line(int row, std::string_view text) {
    d_.GotoXY(row, 13);
    d_.PrintLine(text);
  }
  void Text(int row, std::string_view text) {
    d_.GotoXY(row, 13);
    d_.Print(text);
  }
  // An input field of at most `maximum` characters after the prompt at
  // row 10, white on blue.
  std::string Edit(std::string_view prompt, int16_t maximum) {
    d_.GotoXY(10, 13);
    return d_.EditLine(prompt, Color::kWhite, Color::kBlue, maximum);
  }
  // "New Setting: " and the YES!/NO! bar, preselected from the current value.
  bool ChooseYes(std::string_view current) {
    Text(10, "New Setting: ");
    return d_.ChoicePrompt("YES!;NO!", IsYes(current) ? 1 : 2) == 1;
  }
  void Cyan() { d_.SetColor(Color::kLightCyan, Color::kCyan); }

 private:
  Door& d_;
};

}  // namespace

Color EditedColor(std::string_view typed, Color current) {
  const double v = ReadNumberValue(typed);
  if (v > 0 && v < 16) {
    // 15.5 and above would round to 16, which is no colour: kept as well.
    const double rounded = RoundHalfEven(v);
    if (rounded <= 15) return Color(static_cast<int>(rounded));
  }
  return current;
}

int16_t EditedLevel(std::string_view typed, int16_t current) {
  const double v = ReadNumberValue(typed);
  if (v > 1) {
    const double rounded = RoundHalfEven(v);
    if (rounded <= 32767) return static_cast<int16_t>(rounded);
  }
  return current;
}

FlowStep SysopMenu(WallSession& s) {
  Door& d = s.door;
  const std::vector<std::string> entries{"Delete WALL.DAT", "View GRAFFITO.LOG",
                                         "Delete GRAFFITO.LOG", "Edit GRAFFITO.CFG",
                                         "Quit to Main"};
  d.ClearScreen();
  const int chosen = d.LightbarMenu("Sysop Menu", entries, WallMenuLayout(5));
  switch (chosen) {
    case 1:
      s.error_context = kWallContext;
      Guarded(s, [&] { return DeleteWallFile(s.files); });
      break;
    case 2:
      s.error_context = kLogContext;
      Guarded(s, [&] { return s.files.CheckReadable(kLogFileName); });
      d.ShowFile(s.files.Locate(kLogFileName).string(), true);
      d.PrintLine("");
      d.SetColor(Color::kLightRed, Color::kBlack);
      d.Print("[Hit A Key]");
      d.WaitKey();
      break;
    case 3:
      s.error_context = kLogContext;
      Guarded(s, [&] { return s.files.CheckReadable(kLogFileName); });
      Guarded(s, [&] { return s.files.Remove(kLogFileName); });
      break;
    case 4:
      EditConfig(s);
      break;
    case 5:
      return FlowStep::kMainMenu;
    default:
      break;
  }
  return FlowStep::kSysopMenu;
}

void EditConfig(WallSession& s) {
  Door& d = s.door;
  const WallConfig& c = s.config;
  EditorScreen screen(d);

  screen.Box();
  screen.Line(5, "Graffito will go through the Config one Option at a time");
  screen.Line(6, "And will Display the Current Setting, if you don't want");
  screen.Line(7, "Change it, Just Hit Return.");
  screen.Line(9, "Current Sysop Name: " + c.sysop_name + Blanks(10));
  const std::string sysop_name = screen.Edit("Please Enter Updated Name: ", 15);
  screen.Line(9, "Current BBS Name: " + c.bbs_name + Blanks(10));
  const std::string bbs_name = screen.Edit("Please Enter Updated BBS Name: ", 20);
  screen.Line(9, "Current Ask Toggle: " + c.ask_toggle + Blanks(18));
  screen.Text(10, Blanks(58));
  const bool ask = screen.ChooseYes(c.ask_toggle);
  screen.Cyan();
  screen.Line(9, "Current Log Toggle: " + c.log_toggle + Blanks(16));
  const bool log = screen.ChooseYes(c.log_toggle);
  screen.Cyan();
  screen.Line(9, "Current Old Format Toggle: " + c.old_format_toggle + Blanks(15));
  const bool old_format = screen.ChooseYes(c.old_format_toggle);
  screen.Cyan();
  screen.Line(9, "Current Anonymous Toggle: " + c.anonymous_toggle + Blanks(14));
  const bool anonymous = screen.ChooseYes(c.anonymous_toggle);
  screen.Cyan();
  screen.Line(9, "Current Sysop Required Level: " + SignedNumberText(c.sysop_level) + Blanks(15));
  screen.Text(10, Blanks(55));
  const std::string level = screen.Edit("New Sysop Level: ", 5);

  screen.Box();
  screen.Line(5, "The Below is for the Colors of Graffito, If you are");
  screen.Line(6, "Unsure of the colors or don't want to edit them,");
  screen.Line(7, "Just hit Return to keep current setting.");
  struct ColorItem {
    Color current;
    std::string_view label;
    int blanks;
    std::string_view prompt;
  };
  const ColorItem items[] = {
      {c.line_color, "The Current Line Color is ", 2, "Line Color (as in \xC4\xC4\xC4\xC4\xB4): "},
      {c.name_color, "The Current Name Color is ", 7, "User Name Color (as in Rover): "},
      {c.message_color, "The Current Message Color is ", 7, "User's Message Color (You know): "},
      {c.question_color, "The Current Question Color is ", 6, "Question Color (Like a Y/N one): "},
  };
  std::vector<std::string> colors;
  for (const ColorItem& item : items) {
    screen.Cyan();
    screen.Text(
        9, std::string(item.label) + SignedNumberText(item.current.value) + Blanks(item.blanks));
    screen.Cyan();
    colors.push_back(screen.Edit(item.prompt, 2));
  }
  screen.Cyan();
  screen.Text(9, "The Current Input Prompt is " + c.input_prompt + Blanks(9));
  screen.Cyan();
  const std::string prompt = screen.Edit("New Prompt (When a user inputs a Message): ", 3);

  d.GotoXY(kSavingRow, 1);
  d.SetColor(Color::kDarkGray, Color::kBlack);
  d.Print("Saving Config File");
  WallConfig values = c;
  if (!sysop_name.empty()) values.sysop_name = sysop_name;
  if (!bbs_name.empty()) values.bbs_name = bbs_name;
  values.ask_toggle = ask ? "YES" : "NO";
  values.log_toggle = log ? "YES" : "NO";
  values.old_format_toggle = old_format ? "YES" : "NO";
  values.anonymous_toggle = anonymous ? "YES" : "NO";
  values.sysop_level = EditedLevel(level, c.sysop_level);
  values.line_color = EditedColor(colors[0], c.line_color);
  values.name_color = EditedColor(colors[1], c.name_color);
  values.message_color = EditedColor(colors[2], c.message_color);
  values.question_color = EditedColor(colors[3], c.question_color);
  if (!prompt.empty()) values.input_prompt = prompt;
  SaveConfig(s, values);
  d.GotoXY(kSavingRow, 1);
  d.Print(Blanks(37));
  d.GotoXY(16, 13);
  d.SetColor(Color::kLightCyan, Color::kCyan);
  d.PrintLine("Press Any Key to Return");
  d.WaitKey();
}

}  // namespace graffito::wall
