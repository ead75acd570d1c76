// The kit's screens, objects behind the Door facade: the status area below
// the caller window (written straight into the text page, never sent), and
// the boxes and lightbar menu drawn through the facade's output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "doorkit/doorkit.h"
#include "machine/video.h"

namespace graffito {

class StatusArea {
 public:
  StatusArea(VideoMemory& video, const DoorConfig& config) : video_(video), config_(config) {}

  // The last row of the caller window; the status area is the rows below.
  void SetWindowBottom(int row) { window_bottom_ = row; }
  int window_bottom() const { return window_bottom_; }

  // Writes text with an attribute from row, column on (1-based), unclipped.
  void Put(std::string_view text, int row, int column, int attribute);
  // Blanks the status area (when it is shown).
  void Clear();
  // The caller's name, the connection (or the local-mode label) and the
  // title row (when the window leaves room for it).
  void Draw(bool local);
  // A message centred on the last row.
  void Message(std::string_view text);

 private:
  VideoMemory& video_;
  const DoorConfig& config_;
  int window_bottom_ = 23;
};

class DoorMenus {
 public:
  explicit DoorMenus(Door& door) : door_(door) {}

  void DrawBox(int left, int top, int right, int bottom, int style, bool shadow);
  int LightbarMenu(std::string_view title, const std::vector<std::string>& entries, int count,
                   int text_color, int hotkey_color, int background, int top, int style,
                   bool shadow);

 private:
  Door& door_;
};

}  // namespace graffito
