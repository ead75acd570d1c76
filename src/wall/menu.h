// The main menu, the information screen, the sysop gate and the start
// decision between the menu and the plain-question flow.
#pragma once

#include <cstdint>

#include "doorkit/doorkit.h"

namespace graffito::wall {

struct WallSession;
struct WallConfig;
enum class FlowStep;

// Plain yes/no questions instead of menus: the caller's terminal has no
// ANSI or AVATAR, or the old-format toggle reads YES.
bool DecidePlainQuestionMode(Emulation emulation, const WallConfig& config);
// The caller's security level reaches the configured sysop level.
bool AtSysopLevel(const WallSession& session);
// The look of the wall's two menus (main and sysop): white entries with
// yellow hot keys on blue, a double frame from row 5, with a shadow.
LightbarLayout WallMenuLayout(int count);

// Where a call starts once the configuration is loaded: the wall in
// plain-question mode, else the main menu.
FlowStep StartDecision(const WallSession& session);
// The lightbar main menu; returns the chosen entry's step. "Quit Back to
// BBS" returns to the BBS.
FlowStep MainMenu(WallSession& session);
// The information screen over the menu; returns to the main menu on a key.
FlowStep AboutScreen(WallSession& session);

}  // namespace graffito::wall
