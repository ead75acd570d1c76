// The real program on data files a sysop may have set up wrongly or
// shared: a FIFO under a data file's name fails at once instead of hanging
// the node, and a wall shared between door directories through symbolic
// links stays one wall.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "e2e_support.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The example files with the author question switched off, so the Enter
// that ends a message stores it.
void SetUpDoorDirectory(const fs::path& dir) {
  CopyExamples(dir);
  std::ofstream(dir / "Graffito.cfg", std::ios::binary)
      << " 0 \r\nSYSOP\r\nSHARED BOARD\r\nNO\r\nYES\r\nNO\r\nNO\r\n 90 \r\n 9 , 14 , 7 , 12 ,>\r\n";
}

// From the main menu to a stored post: view, accept, type, Enter.
void ViewAndPost(DoorProcess& door, const std::string& message) {
  AWAIT(door, "iew Wall");
  door.Send("V");
  AWAIT(door, "Do you want to Post a Message ");
  AWAIT(door, "]");
  door.Send("\r");
  AWAIT(door, "[70D");
  door.Send(message);
  AWAIT(door, message);
  door.Send("\r");
}

std::string FailureScreen(int code, int context) {
  return "Unknown Error, The Internal Error Was:  " + std::to_string(code) +
         "\r\n               The Program Error Was:  " + std::to_string(context);
}

TEST(DataFileEndToEnd, AFifoUnderADataFileNameIsTheFailureScreenAtOnce) {
  struct Case {
    std::string file;
    int context;
    // The caller's way to the failure screen.
    std::function<void(DoorProcess&)> steps;
  };
  const Case cases[] = {
      {"Graffito.cfg", 1, [](DoorProcess&) {}},
      {"WALL.DAT", 2,
       [](DoorProcess& door) {
         AWAIT(door, "iew Wall");
         door.Send("V");
       }},
      {"REPLACE.DAT", 4, [](DoorProcess& door) { ViewAndPost(door, "Lost to a FIFO?"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    SetUpDoorDirectory(dir.path());
    const std::string wall_before = ReadFileBytes(dir.path() / "WALL.DAT");
    fs::remove(dir.path() / c.file);
    ASSERT_EQ(::mkfifo((dir.path() / c.file).c_str(), 0666), 0);

    DoorProcess door(SocketCall(GRAFFITO_BINARY, dir.path(), 1));
    c.steps(door);
    if (HasFatalFailure()) return;
    AWAIT(door, FailureScreen(57, c.context));
    AWAIT(door, "Press any Key to Return to the BBS.");
    door.Send(" ");
    AWAIT(door, "Returning to: ");
    EXPECT_EQ(door.WaitExit(10s), 0);
    EXPECT_TRUE(fs::is_fifo(dir.path() / c.file));
    if (c.file != "WALL.DAT") {
      EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), wall_before);
    }
  }
}

TEST(DataFileEndToEnd, TwoDoorDirectoriesShareOneWallThroughLinks) {
  TempDir root;
  const fs::path shared = root.path() / "shared";
  const fs::path node1 = root.path() / "node1";
  const fs::path node2 = root.path() / "node2";
  for (const fs::path& d : {shared, node1, node2}) {
    fs::create_directories(d);
    SetUpDoorDirectory(d);
  }
  for (const fs::path& d : {node1, node2}) {
    fs::remove(d / "WALL.DAT");
    fs::create_symlink("../shared/WALL.DAT", d / "WALL.DAT");
  }
  const std::pair<fs::path, std::string> posts[] = {{node1, "Posted on node one"},
                                                    {node2, "Posted on node two"}};
  for (const auto& [node, message] : posts) {
    DoorProcess door(SocketCall(GRAFFITO_BINARY, node, 1, "Link Caller"));
    ViewAndPost(door, message);
    AWAIT(door, "Returning to: ");
    EXPECT_EQ(door.WaitExit(10s), 0);
  }
  // Node two's caller saw node one's post before writing beside it.
  EXPECT_EQ(ReadWall(shared), (std::vector<WallFileEntry>{{"Link Caller", "Posted on node one"},
                                                          {"Link Caller", "Posted on node two"}}));
  EXPECT_TRUE(fs::is_symlink(node1 / "WALL.DAT"));
  EXPECT_TRUE(fs::is_symlink(node2 / "WALL.DAT"));
  EXPECT_TRUE(fs::exists(shared / ".WALL.DAT.lock"));
  EXPECT_FALSE(fs::exists(node1 / ".WALL.DAT.lock"));
}

}  // namespace
}  // namespace graffito::testing
