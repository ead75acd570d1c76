// The network wall's call start, post export and stand-alone toss.
#include "net/network.h"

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
  ExportPost(loaded_->settings, dir_, LocalPost{name, text}, clock_(), log_);
}

int RunToss(const std::filesystem::path& data_dir, EventLog& log, std::ostream& out,
            std::ostream& err, files::ChangeObserver* observer) {
  const LoadedSettings loaded = LoadNetSettings(data_dir);
  if (!loaded.found) {
    err << "graffito: no " << kNetSettingsFileName << " in " << data_dir.string() << "\n";
    return 1;
  }
  ReportSettingsErrors(loaded, log);
  for (const std::string& e : loaded.errors) err << "graffito: " << e << "\n";
  const NetSettings& s = loaded.settings;
  if (!s.network) {
    if (loaded.errors.empty())
      err << "graffito: " << loaded.file.string() << " has no [network] section\n";
    return 1;
  }
  bool ok = loaded.errors.empty();
  if (s.export_posts) {
    if (const Status sent = SendQueue(s, data_dir, log); !sent.ok()) {
      err << "graffito: " << sent.reason() << "\n";
      ok = false;
    }
  }
  if (s.receive_dir.empty()) {
    err << "graffito: " << loaded.file.string() << " names no receive_dir: nothing to toss\n";
    return 1;
  }
  const files::DataDir files(data_dir, nullptr, observer);
  TossLimits limits;
  limits.now_ms = SteadyMs;
  const TossReport r = Toss(s, files, log, std::time(nullptr), limits);
  if (r.busy) {
    const std::string text = "another toss of " + data_dir.string() + " still runs after " +
                             std::to_string(kTossWaitMs / 1000) + " s: the packets are left to it";
    log.Write(LogEvent::kNetwork, text);
    err << "graffito: " << text << "\n";
    return 1;
  }
  for (const std::string& p : r.problems) err << "graffito: " << p << "\n";
  out << "graffito: " << r.packets << " packets, " << r.messages << " messages: " << r.entries
      << " new entries on the wall, " << r.dupes << " dupes, " << r.own << " own posts, "
      << r.refused << " not for the wall; " << r.bad << " packets and " << r.set_aside
      << " other files moved into " << (s.receive_dir / kBadDirName).string() << "\n";
  return ok && r.problems.empty() ? 0 : 1;
}

}  // namespace graffito::net
