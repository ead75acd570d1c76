// WALL.DAT and the wall on screen: the file's form (a count line, then an
// author line and a text line per entry, oldest first), the in-memory wall,
// the view flow with the trim of a full wall, and the wall display.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/doorkit.h"
#include "system/status.h"

namespace graffito::files {
class DataDir;
}

namespace graffito::wall {

struct WallSession;
enum class FlowStep;

inline constexpr std::string_view kWallFileName = "WALL.DAT";
// The most entries the wall holds in memory and on file.
inline constexpr size_t kWallCapacity = 10;

struct WallEntry {
  std::string author;
  std::string text;
  bool operator==(const WallEntry&) const = default;
};

// The in-memory wall: at most kWallCapacity entries, oldest first.
struct Wall {
  std::vector<WallEntry> entries;
  int Count() const { return static_cast<int>(entries.size()); }
  // Full after reading: the next display trims the oldest entry.
  bool Full() const { return entries.size() > 9; }
  bool operator==(const Wall&) const = default;
};

// The wall held by the lines of WALL.DAT into `wall`. A count above
// kWallCapacity keeps the kWallCapacity newest entries; a negative count
// reads as an empty wall; entries beyond the count are ignored; control
// bytes in entries are dropped. A file without any line is an empty wall.
// kInputPastEnd when the file holds fewer entries than its count,
// kNotANumber or kNumberOutOfRange for a count line without a 16-bit number.
Status ParseWall(const std::vector<std::string>& lines, Wall* wall);
// WALL.DAT read from `files` and parsed into `wall` (kFileNotFound when
// it is missing).
Status ReadWallFile(const files::DataDir& files, Wall* wall);
// The lines that store a wall: the count in number form, then the entries.
std::vector<std::string> WallLines(const Wall& wall);

// Each of the three changes below tells the files' observer (DataDir::Changed)
// once WALL.DAT is changed on disk.

// Under one exclusive lock: if WALL.DAT still holds more than nine entries,
// rewrites it without its oldest one (keeping at most the nine newest).
// `now` gets the wall now on file.
Status TrimWallFile(const files::DataDir& files, Wall* now);
// Under one exclusive lock: adds the entry after the entries WALL.DAT holds
// now (a missing file counts as empty), keeping the kWallCapacity newest.
// `older` (when given) gets how many of the older entries were written
// with it.
Status AddToWallFile(const files::DataDir& files, const WallEntry& entry, int* older = nullptr);
// Deletes WALL.DAT, keeping it as WALL.DAT.bak (replacing an older copy)
// unless it holds no entry: deleting an already empty wall never replaces
// the copy of the last real one. kFileNotFound when missing.
Status DeleteWallFile(const files::DataDir& files);

// One step of drawing the wall screen: a colour (background black), a text,
// or a text that ends its line.
struct ScreenStep {
  enum class Kind { kColor, kText, kLine };
  Kind kind = Kind::kText;
  Color color;       // kColor
  std::string text;  // kText and kLine, code page 437
  bool operator==(const ScreenStep&) const = default;
};
// The steps that draw the title, the credit line and the entries, or the
// empty-wall text, in the frame, name and message colours given: what
// ShowWall sends, for anything else that shows the wall as a caller sees it.
std::vector<ScreenStep> WallScreen(const Wall& wall, Color line_color, Color name_color,
                                   Color message_color);

// Reads WALL.DAT into the session's wall, error_context at kWallContext.
void ReadWall(WallSession& session);
// Trims a full wall on file and in memory, with its notice and dots.
void TrimWall(WallSession& session);
// Draws the title, the credit line and the entries, or the empty-wall text.
void ShowWall(WallSession& session);
// The view flow: the optional view question, reading, trimming, the display.
// Returns the next step (posting); a "N" to the question returns to the BBS.
FlowStep ViewWall(WallSession& session);

}  // namespace graffito::wall
