// The network wall as the door's program runs it: at the start of each
// call the queue is sent and the receive directory tossed (bounded in
// time, never waiting for another node's toss); each post is exported;
// and `graffito --toss` does the same work on its own.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <utility>

#include "files/datafile.h"
#include "net/settings.h"
#include "wall/network_hooks.h"

namespace graffito {
class EventLog;
}

namespace graffito::wall {
class DataDir;
}

namespace graffito::net {

// The longest a call's start spends on the receive directory before it
// leaves the rest to the next call or toss.
inline constexpr int64_t kCallStartBudgetMs = 500;

class NetworkWall final : public wall::NetworkHooks {
 public:
  // `clock` gives the arrival time (UTC seconds).
  NetworkWall(
      std::filesystem::path data_dir, EventLog& log,
      std::function<std::time_t()> clock = [] { return std::time(nullptr); });
  // Settings the program has read already (at its start): the call's start
  // takes these instead of reading Graffito.net again.
  void UseSettings(LoadedSettings loaded) { given_ = std::move(loaded); }
  // Reads Graffito.net unless given (its mistakes to the log), then sends
  // the queue and tosses when the settings ask for it.
  void CallStarts(wall::WallSession& session) override;
  // The work of CallStarts on the wall of `files` (whose lock wait serves
  // the wall's lock).
  void StartOfCall(const files::DataDir& files);
  void Posted(wall::WallSession& session, const std::string& name,
              const std::string& text) override;
  // The settings read at the call's start; nullopt before it.
  const std::optional<LoadedSettings>& Settings() const { return loaded_; }

 private:
  std::filesystem::path dir_;
  EventLog& log_;
  std::function<std::time_t()> clock_;
  std::optional<LoadedSettings> given_;
  std::optional<LoadedSettings> loaded_;
};

// `graffito --toss [DIR]`: sends the queue (when export is on) and tosses
// the receive directory into the wall of `data_dir`, waiting for another
// node's toss. A summary goes to `out`, each problem to `err` and the log.
// `observer` (not owned; nullptr: none) hears of the change to WALL.DAT;
// `settings` is Graffito.net as read already (nullptr: read here).
// Returns the exit status: 0 when all went well, 1 otherwise.
int RunToss(const std::filesystem::path& data_dir, EventLog& log, std::ostream& out,
            std::ostream& err, files::ChangeObserver* observer = nullptr,
            const LoadedSettings* settings = nullptr);

}  // namespace graffito::net
