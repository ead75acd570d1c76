// WallApp: the wall application's run of one call, a loop over the flow's
// steps until one of them returns the caller to the BBS.
#include "wall/wall.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wall/config.h"
#include "wall/failure.h"
#include "wall/lock_wait.h"
#include "wall/menu.h"
#include "wall/post.h"
#include "wall/session.h"
#include "wall/sysop.h"
#include "wall/wallfile.h"

namespace graffito {

namespace {

using wall::FlowStep;

// What the node list says the caller is doing in each step.
NodeActivity ActivityOf(FlowStep step) {
  switch (step) {
    case FlowStep::kViewWall:
      return NodeActivity::kWall;
    case FlowStep::kPostMessage:
      return NodeActivity::kPosting;
    case FlowStep::kSysopMenu:
      return NodeActivity::kSysopMenu;
    case FlowStep::kMainMenu:
    case FlowStep::kAboutScreen:
      break;
  }
  return NodeActivity::kMainMenu;
}

FlowStep RunStep(wall::WallSession& s, FlowStep step) {
  s.door.Machine().Node().activity = ActivityOf(step);
  switch (step) {
    case FlowStep::kMainMenu:
      return wall::MainMenu(s);
    case FlowStep::kViewWall:
      return wall::ViewWall(s);
    case FlowStep::kPostMessage:
      return wall::PostMessage(s);
    case FlowStep::kSysopMenu:
      return wall::SysopMenu(s);
    case FlowStep::kAboutScreen:
      return wall::AboutScreen(s);
  }
  return FlowStep::kMainMenu;
}

// Takes the failure handler out of the door when the run ends: it refers to
// the run's session.
class HandlerInstalled {
 public:
  HandlerInstalled(Door& door, wall::WallSession& s) : door_(door) {
    // The kit's codes are DOS error numbers, as the data files' own are.
    door_.SetFailureHandler([&s](DoorFailureCode code, const std::string& what) {
      wall::HandleFailure(s, static_cast<int>(code), what);
    });
  }
  ~HandlerInstalled() { door_.SetFailureHandler(nullptr); }
  HandlerInstalled(const HandlerInstalled&) = delete;
  HandlerInstalled& operator=(const HandlerInstalled&) = delete;

 private:
  Door& door_;
};

// The user this process runs as: its name, or its number without one.
std::string UserName() {
  const uid_t uid = ::geteuid();
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// Says at the start of a call, in one line of the sysop's log, when the
// data files cannot be written: callers could read the wall, but every
// post would fail. The call goes on either way.
void ReportUnwritableDataFiles(wall::WallSession& s) {
  const Status writable = s.files.CheckWritable(
      {wall::kWallFileName, wall::kReplaceFileName, wall::kLogFileName, wall::kConfigFileName},
      {wall::kLogFileName});
  if (writable.ok()) return;
  const std::string& problem = writable.reason();
  const std::string dir = s.files.Path().string();
  const std::string user = UserName();
  const std::string text = "data directory " + dir + " not writable by user " + user + " (uid " +
                           std::to_string(::geteuid()) + "), whom the door runs as: " + problem +
                           "; callers can read the wall but every post fails: give the "
                           "directory and its files to " +
                           user + " (chown -R " + user + " " + dir + ")";
  s.door.Machine().ReportLocal(text);
  s.log.Write(LogEvent::kStartupError, text);
}

}  // namespace

namespace wall {

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace wall

DoorIdentity WallIdentity() { return DoorIdentity{"Graffito v4.6, A Hollowmere Development"}; }

WallApp::WallApp(Door& door, const CallRecord& caller, std::filesystem::path data_dir,
                 EventLog& log, files::LockWait* lock_wait, wall::NetworkHooks* network,
                 files::ChangeObserver* observer, files::FileCalls* calls)
    : door_(door),
      caller_(caller),
      dir_(std::move(data_dir)),
      log_(log),
      lock_wait_(lock_wait),
      network_(network),
      observer_(observer),
      calls_(calls) {}

void WallApp::Run() {
  wall::DoorLockWait door_wait(door_);
  wall::WallSession session(door_, caller_, dir_, log_,
                            lock_wait_ != nullptr ? lock_wait_ : &door_wait, observer_, calls_);
  if (listed_ != nullptr) session.files.ShareListing(*listed_);
  HandlerInstalled handler(door_, session);
  session.network = network_;
  ReportUnwritableDataFiles(session);
  wall::LoadConfig(session);
  if (network_ != nullptr) network_->CallStarts(session);
  session.plain_question_mode =
      wall::DecidePlainQuestionMode(door_.CallerEmulation(), session.config);
  for (FlowStep step = wall::StartDecision(session);;) step = RunStep(session, step);
}

void WallDoor::RunCall(Door& door, const CallRecord& caller) {
  door.ClearScreen();
  door.SetColor(Color::kLightMagenta, Color::kBlack);
  WallApp app(door, caller, dir_, log_, nullptr, network_, observer_);
  app.ShareListing(listed_);
  app.Run();
}

}  // namespace graffito
