// The side record of the wall's network entries: for each entry that came
// from the network, the BBS it came from and its date, so that pages built
// from the wall (wall.json) can show them. It holds at most the wall's ten
// entries and is rewritten, under WALL.DAT's lock, with every import.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wall/wallfile.h"

namespace graffito::net {

inline constexpr std::string_view kEntriesFileName = "entries";

struct NetworkEntry {
  std::string author;    // as on the wall: NAME@BBS
  std::string text;      // as on the wall
  std::string bbs;       // the BBS name it came from
  std::time_t date = 0;  // when it was written (UTC seconds; the arrival time for a future one)
  std::string key;       // its message's key against dupes (empty in records of older versions)
  bool operator==(const NetworkEntry&) const = default;
};

// The record's lines, and the entries they hold (bounded; damaged records
// skipped).
std::vector<std::string> NetworkEntryLines(const std::vector<NetworkEntry>& entries);
std::vector<NetworkEntry> ParseNetworkEntries(const std::vector<std::string>& lines);

// The record of a data directory into `entries` (empty when there is
// none), or why it cannot be read. Read under the record's own lock.
Status ReadNetworkEntries(const std::filesystem::path& data_dir,
                          std::vector<NetworkEntry>* entries);
// The record of a wall entry, when that entry came from the network (the
// newest record with its author and text).
std::optional<NetworkEntry> FindNetworkEntry(const std::vector<NetworkEntry>& records,
                                             const wall::WallEntry& entry);

// The records still on `wall` plus `added`, at most kWallCapacity, newest
// last.
std::vector<NetworkEntry> KeepOnWall(const std::vector<NetworkEntry>& records,
                                     const std::vector<NetworkEntry>& added,
                                     const wall::Wall& wall);

}  // namespace graffito::net
