// The failure handler (missing data files created, everything else shown
// as the failure screen) and the return to the BBS.
#include "wall/failure.h"

#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"
#include "wall/post.h"
#include "wall/session.h"

namespace graffito::wall {

namespace {

#ifndef GRAFFITO_EXAMPLES_DIR
#error "GRAFFITO_EXAMPLES_DIR must be defined by the build"
#endif
// Where the installation put the example data files.
constexpr const char* kExamplesFolder = GRAFFITO_EXAMPLES_DIR;

// Writes a failure screen to the event log: what the caller was shown, both
// codes, and the file concerned with what the system said about it (the
// program error only tells which operation was last under way).
void LogFailure(WallSession& s, const std::string& shown, int code, const std::string& detail) {
  std::string text = shown + ": internal error " + std::to_string(code) + ", program error " +
                     std::to_string(s.error_context);
  if (!detail.empty()) text += ": " + detail;
  s.log.Write(LogEvent::kFailureScreen, text);
}

// The screen for a failure the handler cannot mend.
[[noreturn]] void ShowFailure(WallSession& s, int code, const std::string& detail) {
  LogFailure(s, "Unknown Error", code, detail);
  Door& d = s.door;
  d.SetColor(Color::kLightRed, Color::kBlack);
  d.PrintLine("Unknown Error, The Internal Error Was: " + SignedNumberText(code));
  d.PrintLine("               The Program Error Was: " + SignedNumberText(s.error_context));
  d.PrintLine("");
  d.SetColor(Color::kWhite, Color::kBlack);
  d.Print("Press any Key to Return to the BBS.");
  d.WaitKey();
  ReturnToBbs(s);
}

// The screen for a missing configuration; the log tells the sysop where
// the example data files to start from were installed.
[[noreturn]] void ShowConfigMissing(WallSession& s, const std::string& detail) {
  LogFailure(s, "Graffito.cfg Not Found or Bad Format", kFileNotFound,
             detail + "; example data files to start from are in " + kExamplesFolder);
  Door& d = s.door;
  d.ClearScreen();
  d.SetColor(Color::kLightRed, Color::kBlack);
  d.PrintLine("Graffito.cfg Not Found or Bad Format");
  d.SetColor(Color::kWhite, Color::kBlack);
  d.PrintLine("");
  d.Print("Press Any Key to Return to the BBS");
  d.WaitKey();
  s.error_context = kNoContext;
  ReturnToBbs(s);
}

}  // namespace

void HandleFailure(WallSession& s, int code, const std::string& detail) {
  if (s.error_context == kConfigContext && code == kFileNotFound) ShowConfigMissing(s, detail);
  // A file another node created meanwhile is kept as it is.
  std::string_view missing;
  std::vector<std::string> empty;
  if (code == kFileNotFound && s.error_context == kWallContext) {
    missing = kWallFileName;
    empty = {"0"};
  } else if (code == kFileNotFound && s.error_context == kLogContext) {
    missing = kLogFileName;
    empty = {""};
  } else if (code == kFileNotFound && s.error_context == kReplaceContext) {
    missing = kReplaceFileName;
    empty = {"0"};
  }
  if (missing.empty()) ShowFailure(s, code, detail);
  const Status created = s.files.CreateIfMissing(missing, empty);
  // The empty file could not be made: that failure is the one shown.
  if (!created.ok()) ShowFailure(s, created.code(), created.reason());
  s.error_context = kNoContext;
}

void Guarded(WallSession& s, const std::function<Status()>& step) {
  for (;;) {
    const Status done = step();
    if (done.ok()) return;
    HandleFailure(s, done.code(), done.reason());
  }
}

void ReturnToBbs(WallSession& s) {
  Door& d = s.door;
  d.PrintLine("");
  d.SetColor(Color::kLightGreen, Color::kBlack);
  d.Print("Returning to: ");
  d.SetColor(Color::kLightBlue, Color::kBlack);
  d.PrintLine(s.config.bbs_name);
  d.ClearScreen();
  VideoMemory& local = d.Machine().Video();
  local.Clear(0x07);
  local.SetCursor(0, 0);
  d.Exit();
}

}  // namespace graffito::wall
