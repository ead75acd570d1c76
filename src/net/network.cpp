// The network wall's call start, post export and stand-alone toss.
#include "net/network.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <ostream>

#include "files/datafile.h"
#include "net/export.h"
#include "net/toss.h"
#include "system/event_log.h"
#include "wall/session.h"

namespace graffito::net {

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// SIGTERM and SIGINT while `graffito --toss` runs: held back and seen as a
// descriptor (a signalfd) that the toss watches, so that it starts nothing
// more and ends the orderly way (its busy marks removed, nothing written
// half), and afterwards ends by the signal as asked: held back until then,
// it is delivered when the old signal mask comes back.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &set_, &old_) != 0) return;
    blocked_ = true;
    fd_ = ::signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~StopSignals() {
    if (fd_ >= 0) ::close(fd_);
    if (blocked_) ::sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  int Descriptor() const { return fd_; }

 private:
  sigset_t set_{};
  sigset_t old_{};
  bool blocked_ = false;
  int fd_ = -1;
};

// "1 packet", "2 packets".
std::string Count(int n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

NetworkWall::NetworkWall(std::filesystem::path data_dir, EventLog& log,
                         std::function<std::time_t()> clock)
    : dir_(std::move(data_dir)), log_(log), clock_(std::move(clock)) {}

void NetworkWall::CallStarts(wall::WallSession& session) { StartOfCall(session.files); }

void NetworkWall::StartOfCall(const files::DataDir& files) {
  loaded_ = given_ ? *given_ : LoadNetSettings(dir_);
  ReportSettingsErrors(*loaded_, log_);
  const NetSettings& s = loaded_->settings;
  if (!s.network) return;
  if (s.export_posts) {
    (void)SendQueue(s, dir_, log_);  // a failure is in the log; the call goes on
  }
  if (s.import_entries) {
    TossLimits limits;
    limits.now_ms = SteadyMs;
    limits.budget_ms = kCallStartBudgetMs;
    limits.wait_for_other = false;
    Toss(s, files, log_, clock_(), limits);
  }
}

void NetworkWall::Posted(wall::WallSession&, const std::string& name, const std::string& text) {
  if (!loaded_ || !loaded_->settings.network || !loaded_->settings.export_posts) return;
  // A failure is in the log; the post stands on the wall.
  (void)ExportPost(loaded_->settings, dir_, LocalPost{name, text}, clock_(), log_);
}

int RunToss(const std::filesystem::path& data_dir, EventLog& log, std::ostream& out,
            std::ostream& err, files::ChangeObserver* observer, const LoadedSettings* settings) {
  const StopSignals stop;
  const LoadedSettings loaded = settings != nullptr ? *settings : LoadNetSettings(data_dir);
  if (!loaded.found) {
    err << "graffito: no " << kNetSettingsFileName << " in " << data_dir.string() << "\n";
    return 1;
  }
  ReportSettingsErrors(loaded, log);
  for (const Status& e : loaded.errors) err << "graffito: " << e.reason() << "\n";
  const NetSettings& s = loaded.settings;
  if (!s.network) {
    if (loaded.errors.empty())
      err << "graffito: " << loaded.file.string() << " has no [network] section\n";
    return 1;
  }
  bool ok = loaded.errors.empty();
  int sent = 0;
  if (s.export_posts) {
    if (const Status queue = SendQueue(s, data_dir, log, &sent); !queue.ok()) {
      err << "graffito: " << queue.reason() << "\n";
      ok = false;
    }
  }
  if (s.receive_dir.empty()) {
    err << "graffito: " << loaded.file.string() << " names no receive_dir: nothing to toss\n";
    return 1;
  }
  TossLockWait wall_wait(nullptr, stop.Descriptor());
  const files::DataDir files(data_dir, &wall_wait, observer);
  TossLimits limits;
  limits.now_ms = SteadyMs;
  limits.stop_fd = stop.Descriptor();
  const TossReport r = Toss(s, files, log, std::time(nullptr), limits);
  if (r.busy) {
    const std::string text = "another toss of " + data_dir.string() + " still runs after " +
                             std::to_string(kTossWaitMs / 1000) + " s: the packets are left to it";
    log.Write(LogEvent::kNetwork, text);
    err << "graffito: " << text << "\n";
    return 1;
  }
  for (const Status& p : r.problems) err << "graffito: " << p.reason() << "\n";
  out << "graffito: " << Count(r.packets, "packet", "packets") << ", "
      << Count(r.messages, "message", "messages") << ": "
      << Count(r.entries, "new entry", "new entries") << " on the wall, "
      << Count(r.dupes, "dupe", "dupes") << ", " << Count(r.own, "own post", "own posts") << ", ";
  if (r.blocked > 0) out << r.blocked << " blocked, ";
  out << r.refused << " not for the wall";
  if (sent > 0) out << "; " << Count(sent, "queued packet", "queued packets") << " sent";
  if (r.bad + r.set_aside > 0) {
    out << "; " << Count(r.bad, "packet", "packets") << " and "
        << Count(r.set_aside, "other file", "other files") << " moved into "
        << (s.receive_dir / kBadDirName).string();
  }
  if (r.kept > 0) out << "; " << Count(r.kept, "flow line", "flow lines") << " kept for later";
  if (r.more_left) out << "; the rest is left for the next toss";
  out << "\n";
  if (r.stopped) {
    err << "graffito: asked to stop: what was read is left for the next toss\n";
  }
  out.flush();
  err.flush();
  // Whatever was set aside needs the sysop's eye as much as a failure.
  return ok && r.problems.empty() && r.bad + r.set_aside == 0 && !r.stopped ? 0 : 1;
}

}  // namespace graffito::net
