// WALL.DAT reading, trimming and rewriting, and the wall on screen.
#include "wall/wallfile.h"

#include <algorithm>

#include "files/datafile.h"
#include "text/text.h"
#include "wall/config.h"
#include "wall/failure.h"
#include "wall/session.h"

namespace graffito::wall {

namespace {

// Code page 437 frame characters.
constexpr char kHorizontal = '\xC4';
constexpr char kRightTee = '\xB4';
constexpr char kLeftTee = '\xC3';

// The count line into `count`: leading blanks skipped, the number ends at a
// blank, a comma or the end of the line.
Status CountField(std::string_view line, int* count) {
  int16_t value = 0;
  const Status read = Int16Field(line, std::string(kWallFileName) + " count line", &value);
  if (read.ok()) *count = value;
  return read;
}

// Keeps the kWallCapacity newest entries.
void KeepNewest(std::vector<WallEntry>& entries) {
  if (entries.size() > kWallCapacity) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kWallCapacity));
  }
}

}  // namespace

Status ParseWall(const std::vector<std::string>& lines, Wall* parsed) {
  // A file without a single line (made with touch, say) is an empty wall.
  if (lines.empty()) {
    *parsed = Wall{};
    return Status();
  }
  int count = 0;
  if (Status s = CountField(lines[0], &count); !s.ok()) return s;
  count = std::max(0, count);
  const size_t needed = 1 + 2 * static_cast<size_t>(count);
  if (lines.size() < needed) {
    return Status::WithCode(kInputPastEnd,
                            std::string(kWallFileName) + ": fewer entries than the count says");
  }
  // Only the newest kWallCapacity entries are taken, so a huge count never
  // makes a huge wall.
  Wall wall;
  const size_t first = count > static_cast<int>(kWallCapacity) ? count - kWallCapacity : 0;
  for (size_t i = first; i < static_cast<size_t>(count); ++i) {
    wall.entries.push_back(
        WallEntry{PrintableText(lines[1 + 2 * i]), PrintableText(lines[2 + 2 * i])});
  }
  *parsed = std::move(wall);
  return Status();
}

Status ReadWallFile(const files::DataDir& files, Wall* wall) {
  std::vector<std::string> lines;
  if (Status s = files.ReadLines(kWallFileName, &lines); !s.ok()) return s;
  return ParseWall(lines, wall);
}

std::vector<std::string> WallLines(const Wall& wall) {
  std::vector<std::string> lines{NumberItem(wall.Count())};
  for (const WallEntry& e : wall.entries) {
    lines.push_back(e.author);
    lines.push_back(e.text);
  }
  return lines;
}

Status TrimWallFile(const files::DataDir& files, Wall* now) {
  *now = Wall{};
  return files.Update(kWallFileName, [&](const std::optional<files::DataDir::Lines>& current,
                                         std::optional<files::DataDir::Lines>* changed) {
    if (!current) return Status();  // deleted meanwhile: nothing to trim
    if (Status s = ParseWall(*current, now); !s.ok()) return s;
    if (!now->Full()) return Status();  // another node trimmed it already
    now->entries.erase(now->entries.begin(), now->entries.end() - 9);
    *changed = WallLines(*now);
    return Status();
  });
}

Status AddToWallFile(const files::DataDir& files, const WallEntry& entry, int* older) {
  if (older != nullptr) *older = 0;
  return files.Update(kWallFileName, [&](const std::optional<files::DataDir::Lines>& current,
                                         std::optional<files::DataDir::Lines>* changed) {
    Wall wall;
    if (current) {
      if (Status s = ParseWall(*current, &wall); !s.ok()) return s;
    }
    wall.entries.push_back(WallEntry{PrintableText(entry.author), PrintableText(entry.text)});
    KeepNewest(wall.entries);
    if (older != nullptr) *older = wall.Count() - 1;
    *changed = WallLines(wall);
    return Status();
  });
}

Status DeleteWallFile(const files::DataDir& files) {
  return files.Remove(kWallFileName, [](const files::DataDir::Lines& current) {
    Wall wall;
    // A damaged wall may still be worth mending by hand.
    return !ParseWall(current, &wall).ok() || !wall.entries.empty();
  });
}

void ReadWall(WallSession& s) {
  s.error_context = kWallContext;
  Guarded(s, [&] { return ReadWallFile(s.files, &s.wall); });
}

void TrimWall(WallSession& s) {
  Door& d = s.door;
  const int before = s.wall.Count();
  d.SetColor(Color::kDarkGray, Color::kBlack);
  d.Print("Making Room on the Wall");
  // The file is rewritten whole under its lock before any dot is printed, so
  // no call monitor ending can fall into the write. The dots then come in
  // the number the rewrite and the re-read take: three for the delete, the
  // create and the count, one per entry kept, one for the close, then one
  // for the re-open, one per entry read back and one for the close.
  Wall trimmed;
  Guarded(s, [&] { return TrimWallFile(s.files, &trimmed); });
  s.wall = std::move(trimmed);
  const int dots = 3 + (before - 1) + 1 + 1 + s.wall.Count() + 1;
  for (int i = 0; i < dots; ++i) d.Print(".");
}

std::vector<ScreenStep> WallScreen(const Wall& wall, Color line_color, Color name_color,
                                   Color message_color) {
  std::vector<ScreenStep> steps;
  const auto color = [&](Color c) { steps.push_back({ScreenStep::Kind::kColor, c, {}}); };
  const auto text = [&](std::string t) {
    steps.push_back({ScreenStep::Kind::kText, {}, std::move(t)});
  };
  const auto line = [&](std::string t) {
    steps.push_back({ScreenStep::Kind::kLine, {}, std::move(t)});
  };
  struct Run {
    Color color;
    const char* text;
  };
  // The product name and version in its colour runs.
  static constexpr Run kTitle[] = {{Color::kDarkGray, "G"},   {Color::kLightGray, "r"},
                                   {Color::kWhite, "affi"},   {Color::kLightCyan, "t"},
                                   {Color::kLightBlue, "o "}, {Color::kBlue, "v"},
                                   {Color::kLightBlue, "4"},  {Color::kLightCyan, ".6 "}};
  for (const Run& r : kTitle) {
    color(r.color);
    text(r.text);
  }
  color(line_color);
  text(std::string(5, kHorizontal) + kRightTee);
  color(Color::kRed);
  line("");
  text("A ");  // still in red
  static constexpr Run kCredit[] = {{Color::kWhite, "Hollowmere "},
                                    {Color::kYellow, "Development "}};
  for (const Run& r : kCredit) {
    color(r.color);
    text(r.text);
  }
  line("");
  if (wall.entries.empty()) {
    color(Color::kLightCyan);
    line("");
    line("");
    line("The Wall is Blank, Why Don't you Post a Message?");
    return steps;
  }
  for (const WallEntry& e : wall.entries) {
    color(line_color);
    text(std::string(3, kHorizontal) + kRightTee + " ");
    color(name_color);
    text(e.author);
    color(line_color);
    text(std::string(" ") + kLeftTee);
    const size_t fill = e.author.size() < 73 ? 73 - e.author.size() : 0;
    text(std::string(fill, kHorizontal));
    color(message_color);
    line(e.text);
  }
  return steps;
}

void ShowWall(WallSession& s) {
  Door& d = s.door;
  const WallConfig& c = s.config;
  for (const ScreenStep& step : WallScreen(s.wall, c.line_color, c.name_color, c.message_color)) {
    switch (step.kind) {
      case ScreenStep::Kind::kColor:
        d.SetColor(step.color, Color::kBlack);
        break;
      case ScreenStep::Kind::kText:
        d.Print(step.text);
        break;
      case ScreenStep::Kind::kLine:
        d.PrintLine(step.text);
        break;
    }
  }
}

FlowStep ViewWall(WallSession& s) {
  Door& d = s.door;
  d.ClearScreen();
  if (IsYes(s.config.old_format_toggle) && IsYes(s.config.ask_toggle)) {
    d.SetColor(s.config.question_color, Color::kBlack);
    d.Print("Do you Want to View the Wall (Y/n): ");
    if (UpperAscii(d.WaitKey()) == "N") ReturnToBbs(s);
  }
  ReadWall(s);
  const bool full = s.wall.Full();
  d.ClearScreen();
  if (full) TrimWall(s);
  d.ClearScreen();
  ShowWall(s);
  return FlowStep::kPostMessage;
}

}  // namespace graffito::wall
