// The main menu, the information screen and the start decision.
#include "wall/menu.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"
#include "wall/config.h"
#include "wall/failure.h"
#include "wall/session.h"

namespace graffito::wall {

bool DecidePlainQuestionMode(Emulation emulation, const WallConfig& config) {
  return emulation == Emulation::kAscii || IsYes(config.old_format_toggle);
}

bool AtSysopLevel(const WallSession& s) {
  return ReadNumberValue(s.caller.security) >= s.config.sysop_level;
}

FlowStep StartDecision(const WallSession& s) {
  return s.plain_question_mode ? FlowStep::kViewWall : FlowStep::kMainMenu;
}

LightbarLayout WallMenuLayout(int count) {
  return LightbarLayout{.count = count,
                        .text = Color::kWhite,
                        .hotkey = Color::kYellow,
                        .background = Color::kBlue,
                        .top = 5,
                        .style = 2,
                        .shadow = true};
}

FlowStep MainMenu(WallSession& s) {
  Door& d = s.door;
  const std::vector<std::string> entries{"View Wall", "Quit Back to BBS", "About Graffito",
                                         "Sysop Commands"};
  d.ClearScreen();
  const int count = AtSysopLevel(s) ? 4 : 3;
  const int chosen = d.LightbarMenu("Graffito v4.6", entries, WallMenuLayout(count));
  switch (chosen) {
    case 1:
      return FlowStep::kViewWall;
    case 2:
      ReturnToBbs(s);
    case 3:
      return FlowStep::kAboutScreen;
    case 4:
      return FlowStep::kSysopMenu;
    default:
      return FlowStep::kMainMenu;
  }
}

FlowStep AboutScreen(WallSession& s) {
  Door& d = s.door;
  // Rows 5-9 and 12-14 at column 13, at most 51 characters each.
  static constexpr std::string_view kLines[] = {
      "Graffito is a wall where the callers of this BBS",
      "leave short messages for each other. Each caller",
      "reads the newest messages and may add one of at",
      "most 70 characters, with or without their name.",
      "Words the sysop has listed are starred out.",
      "The sysop can empty the wall, read or delete the",
      "post log and change the configuration through",
      "Sysop Commands in the main menu.",
  };
  static constexpr int kRows[] = {5, 6, 7, 8, 9, 12, 13, 14};
  static_assert(std::size(kLines) == std::size(kRows));
  static_assert(std::all_of(std::begin(kLines), std::end(kLines),
                            [](std::string_view line) { return line.size() <= 51; }));
  d.SetColor(Color::kLightCyan, Color::kCyan);
  d.DrawBox(10, 3, 70, 17, 2, true);
  for (size_t i = 0; i < std::size(kLines); ++i) {
    d.GotoXY(kRows[i], 13);
    d.PrintLine(kLines[i]);
  }
  d.GotoXY(16, 13);
  d.PrintLine("Press Any Key to Return");
  d.WaitKey();
  return FlowStep::kMainMenu;
}

}  // namespace graffito::wall
