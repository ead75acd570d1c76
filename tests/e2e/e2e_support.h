// What the end-to-end tests share: waiting for the door's next text, the
// way to the message input and on to a post, and reading the data files a
// call left behind strictly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/door_process.h"
#include "support/paths.h"

namespace graffito::testing {

// Fails the test with what arrived when the door does not send `needle` next.
#define AWAIT(door, needle)         \
  ASSERT_TRUE((door).Await(needle)) \
      << "waiting for: " << Printable(needle) << "\nafter: " << (door).Unawaited()

// Takes an ANSI caller from the main menu to the message input: the wall
// viewed, the post question accepted, then `message` typed and echoed but
// not yet sent.
inline void TypeMessage(DoorProcess& door, const std::string& message) {
  AWAIT(door, "iew Wall");
  door.Send("V");
  AWAIT(door, "Do you want to Post a Message ");
  AWAIT(door, "]");
  door.Send("\r");
  AWAIT(door, "[70D");
  if (message.empty()) return;
  door.Send(message);
  AWAIT(door, message);
}

// Sends the typed message, keeps the name shown at the author question and
// waits for the door's return to the BBS.
inline void PostShowingTheName(DoorProcess& door) {
  door.Send("\r");
  AWAIT(door, "Show Who Wrote it ");
  AWAIT(door, "]");
  door.Send("\r");
  AWAIT(door, "Returning to: ");
}

// WALL.DAT in `dir`, which must parse.
inline std::vector<WallFileEntry> ReadWall(const std::filesystem::path& dir) {
  std::string why;
  const auto wall = ParseWallFile(ReadFileBytes(dir / "WALL.DAT"), &why);
  EXPECT_TRUE(wall.has_value()) << why;
  return wall.value_or(std::vector<WallFileEntry>{});
}

// Graffito.Log in `dir`, which must hold whole records only.
inline std::vector<LogFileRecord> ReadLog(const std::filesystem::path& dir) {
  std::string why;
  const auto log = ParseLogFile(ReadFileBytes(dir / "Graffito.Log"), &why);
  EXPECT_TRUE(log.has_value()) << why;
  return log.value_or(std::vector<LogFileRecord>{});
}

}  // namespace graffito::testing
