// The post dialogue, the word filter, storing the post and logging it.
#include "wall/post.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "files/datafile.h"
#include "text/text.h"
#include "wall/config.h"
#include "wall/failure.h"
#include "wall/menu.h"
#include "wall/session.h"
#include "wall/wallfile.h"

namespace graffito::wall {

namespace {

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string TimeText(const std::tm& when, const char* format) {
  char buffer[32];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &when);
  return std::string(buffer, n);
}

// A plain yes/no question in old format: "N" (either case) answers no.
bool PlainAnswerIsNo(Door& d, Color color, std::string_view question) {
  d.SetColor(color, Color::kBlack);
  d.Print(question);
  return UpperAscii(d.WaitKey()) == "N";
}

// The option bar YES!/NO! with YES preselected: true when NO is chosen.
bool ChoiceIsNo(Door& d) { return d.ChoicePrompt("YES!;NO!", 1) == 2; }

}  // namespace

std::vector<std::string> ParseReplaceList(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};  // a file without a single line lists nothing
  std::vector<std::string> entries;
  const WholeNumber count = ReadWholeNumber(lines[0]);
  if (count.found) {
    // A count beyond the capacity (or beyond any range) still takes the
    // first kReplaceCapacity entries, and a short file the ones it has.
    const size_t wanted = count.value < 0 ? 0
                          : static_cast<uint64_t>(count.value) < kReplaceCapacity
                              ? static_cast<size_t>(count.value)
                              : kReplaceCapacity;
    const size_t held = std::min(wanted, lines.size() - 1);
    entries.assign(lines.begin() + 1, lines.begin() + 1 + static_cast<std::ptrdiff_t>(held));
    return entries;
  }
  // No count line: a plain list of words, the first line among them.
  for (const std::string& line : lines) {
    if (entries.size() == kReplaceCapacity) break;
    if (!IsBlank(line)) entries.push_back(line);
  }
  return entries;
}

FilterResult FilterWords(std::string_view message, const std::vector<std::string>& entries,
                         const std::function<void()>& after_pass) {
  FilterResult result = WordFilter(entries).Apply(message);
  if (after_pass) {
    for (size_t i = 0; i < message.size(); ++i) after_pass();
  }
  return result;
}

std::vector<std::string> LogRecord(std::string_view name, bool hidden, bool matched,
                                   std::string_view message, const std::tm& when) {
  std::vector<std::string> lines;
  lines.push_back("\xC4\xC4\xCD\xCD Log Opened at " + TimeText(when, "%H:%M:%S") + " on " +
                  TimeText(when, "%m-%d-%Y") + " \xCD\xCD\xC4\xC4");
  lines.push_back(std::string(name) + " Wrote a Message");
  if (hidden) lines.push_back(std::string(name) + "'s Message did not Display Author");
  if (matched) lines.push_back("Graffito has Dected a word that is in REPLACE.DAT, Replaceing");
  lines.push_back("The Message Is:");
  lines.push_back(std::string(message));
  lines.push_back("");
  return lines;
}

int StoreWall(WallSession& s, const WallEntry& entry) {
  s.error_context = kWallContext;
  int older = 0;
  Guarded(s, [&] { return AddToWallFile(s.files, entry, &older); });
  return older;
}

void WriteLog(WallSession& s, std::string_view name, bool hidden, bool matched,
              std::string_view message) {
  const std::vector<std::string> record = LogRecord(name, hidden, matched, message, s.local_time());
  s.error_context = kLogContext;
  Guarded(s, [&] { return s.files.AppendLines(kLogFileName, record); });
}

FlowStep PostMessage(WallSession& s) {
  Door& d = s.door;
  d.PrintLine("");
  bool declined;
  if (s.plain_question_mode) {
    declined = PlainAnswerIsNo(d, s.config.question_color, "Do you Want to Post a Message (Y/n): ");
  } else {
    d.SetColor(s.config.question_color, Color::kBlack);
    d.Print("Do you want to Post a Message ");
    declined = ChoiceIsNo(d);
  }
  if (declined) ReturnToBbs(s);

  d.PrintLine("");
  d.ClearScreen();
  d.SetColor(Color::kLightBlue, Color::kBlack);
  if (s.config.input_prompt.empty() || s.config.input_prompt.size() > 3)
    s.config.input_prompt = ">";
  d.PrintLine("Input your Message 70 Bytes Max");
  const std::string typed =
      d.EditLine(s.config.input_prompt + " ", Color::kWhite, Color::kBlue, 70);
  d.PrintLine("");
  // The message is stored as the printable text the caller saw.
  const std::string message = PrintableText(typed);
  if (UpperAscii(message) == "RUNMENU" && AtSysopLevel(s)) return FlowStep::kMainMenu;
  if (message.empty()) ReturnToBbs(s);

  bool hidden = false;
  if (!IsNo(s.config.anonymous_toggle)) {
    if (s.plain_question_mode) {
      hidden = PlainAnswerIsNo(d, s.config.question_color, "Show Who Wrote it (Y/n)");
    } else {
      d.Print("Show Who Wrote it ");
      hidden = ChoiceIsNo(d);
    }
    d.PrintLine("");
  }

  d.SetColor(Color::kDarkGray, Color::kBlack);
  d.Print("Saving Message");
  s.error_context = kReplaceContext;
  std::vector<std::string> replace;
  Guarded(s, [&] {
    std::vector<std::string> lines;
    const Status read = s.files.ReadLines(kReplaceFileName, &lines);
    if (read.ok()) replace = ParseReplaceList(lines);
    return read;
  });
  const FilterResult filtered = FilterWords(message, replace, [&] { d.Print("."); });

  // Both files are written before the dots for the stored entries, so that a
  // call ended by the monitor at one of those dots has its post on the wall
  // and in the log alike. The wall comes first: the log then never records
  // a post the wall refused; a door killed between the two leaves a post
  // without its record.
  const std::string name = PrintableText(s.caller.caller_name);
  const int older = StoreWall(s, WallEntry{hidden ? "Anonymous" : name, filtered.text});
  if (IsYes(s.config.log_toggle)) WriteLog(s, name, hidden, filtered.matched, filtered.text);
  if (s.network != nullptr) s.network->Posted(s, hidden ? std::string() : name, filtered.text);
  for (int i = 0; i < older; ++i) d.Print(".");
  d.PrintLine("");
  ReturnToBbs(s);
}

}  // namespace graffito::wall
