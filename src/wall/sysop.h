// The sysop menu (empty the wall, show or delete the post log, edit the
// configuration) and the two-screen configuration editor.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/doorkit.h"

namespace graffito::wall {

struct WallSession;
enum class FlowStep;

// The colour the editor writes for a typed value: the typed number v when
// 0 < v < 16, rounded to the nearest whole number (a half to the even
// neighbour) and still a colour 0..15; else the current colour.
Color EditedColor(std::string_view typed, Color current);
// The level the editor writes: the typed number when it is greater than 1
// and, rounded, fits the 16-bit field; else the current level.
int16_t EditedLevel(std::string_view typed, int16_t current);

// The sysop menu once: draws it, runs the chosen action and returns the next
// step (the sysop menu again, or the main menu after "Quit to Main").
FlowStep SysopMenu(WallSession& session);
// The configuration editor: asks every line, then rewrites Graffito.cfg.
// The configuration in memory stays as loaded.
void EditConfig(WallSession& session);

}  // namespace graffito::wall
