// The data files as tests read them back: a file's lines, WALL.DAT's and
// Graffito.cfg's lines parsed and the network wall's side record of its
// entries, each failing the test (with the failure's code and reason) when
// the step it takes for granted fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/datafile.h"
#include "net/entries.h"
#include "support/failure_code.h"
#include "wall/config.h"
#include "wall/wallfile.h"

namespace graffito::testing {

// The lines of the data file `name` stands for.
inline std::vector<std::string> LinesOf(const files::DataDir& files, std::string_view name) {
  return Made<std::vector<std::string>>(
      [&](std::vector<std::string>* lines) { return files.ReadLines(name, lines); });
}

// What reading the data file `name` stands for comes to, its lines
// dropped.
inline Status TryRead(const files::DataDir& files, std::string_view name) {
  std::vector<std::string> lines;
  return files.ReadLines(name, &lines);
}

// The wall that WALL.DAT's lines hold.
inline wall::Wall WallIn(const std::vector<std::string>& lines) {
  return Made<wall::Wall>([&](wall::Wall* w) { return wall::ParseWall(lines, w); });
}

// The configuration that Graffito.cfg's lines hold.
inline wall::WallConfig ConfigIn(const std::vector<std::string>& lines) {
  return Made<wall::WallConfig>([&](wall::WallConfig* c) { return wall::ParseConfig(lines, c); });
}

// The side record of the network entries of the data directory `dir`.
inline std::vector<net::NetworkEntry> EntriesOf(const std::filesystem::path& dir) {
  return Made<std::vector<net::NetworkEntry>>([&](std::vector<net::NetworkEntry>* entries) {
    return net::ReadNetworkEntries(dir, entries);
  });
}

}  // namespace graffito::testing
