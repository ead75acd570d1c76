// The watcher against doors that do not fit: another protocol version, a
// refusal, no answer; and the node list's order and columns. The door is a
// child process that answers one connection with scripted frames.
#include "watch/watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/stalled_socket.h"
#include "watch/watch_server.h"

namespace graffito::watch {
namespace {

// A pretend door listening as node `name` in `dir`: every connection gets
// `reply` and is then held open until the child is killed.
class ScriptedDoor {
 public:
  ScriptedDoor(const std::filesystem::path& dir, const std::string& name,
               const std::string& reply) {
    std::filesystem::create_directories(dir / kNodesFolder);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / kNodesFolder / name).c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<int> kept;
      for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) ::_exit(0);
        if (!reply.empty()) {
          [[maybe_unused]] const ssize_t n = ::write(c, reply.data(), reply.size());
        }
        kept.push_back(c);
      }
    }
    ::close(fd);
  }
  ~ScriptedDoor() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

std::string Hello(uint16_t version) { return Encode(Type::kHello, HelloPayload(version)); }

TEST(Watcher, AnEmptyListNamesTheDirectoryByItsAbsolutePath) {
  graffito::testing::TempDir tmp;
  std::ostringstream out, err;
  EXPECT_EQ(ListNodes(tmp.path() / ".", out, err), 0);
  EXPECT_EQ(out.str(),
            "No nodes are running in " + std::filesystem::canonical(tmp.path()).string() + ".\n");
  EXPECT_EQ(err.str(), "");
}

TEST(Watcher, DoorsThatDoNotFitAreNamedWithTheReason) {
  const Info info{"5", "Ann", "ANSI", 12, 3, "wall"};
  const struct {
    std::string reply;
    std::string problem;
    bool stalled = false;  // a door that takes no connections (stopped, busy)
  } cases[] = {
      {Hello(kVersion + 1) + Encode(Type::kInfo, InfoPayload(info)),
       "speaks watch protocol version 2; this graffito speaks version 1"},
      {Encode(Type::kRefused, "user 7 may not watch it"), "refused: user 7 may not watch it"},
      {"", "does not answer"},
      {Encode(Type::kEnd, "a frame before any hello"), "does not speak the watch protocol"},
      {"", "does not answer", true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    std::unique_ptr<ScriptedDoor> door;
    std::unique_ptr<testing::StalledSocket> stopped;
    if (c.stalled) {
      std::filesystem::create_directories(dir.path() / kNodesFolder);
      stopped = std::make_unique<testing::StalledSocket>(dir.path() / kNodesFolder / "5");
      ASSERT_TRUE(stopped->ok());
    } else {
      door = std::make_unique<ScriptedDoor>(dir.path(), "5", c.reply);
    }
    std::vector<NodeEntry> nodes;
    ASSERT_TRUE(FindNodes(dir.path(), nodes).ok());
    ASSERT_EQ(nodes.size(), 1u) << c.problem;
    EXPECT_FALSE(nodes[0].answer.ok());
    EXPECT_EQ(nodes[0].answer.reason(), c.problem);
    EXPECT_EQ(FormatNodes(nodes).substr(FormatNodes(nodes).find('\n') + 1),
              "5        (" + c.problem + ")\n");

    std::ostringstream out, err;
    EXPECT_EQ(AttachNode(dir.path(), "5", false, -1, -1, out, err), 1);
    EXPECT_EQ(err.str(), "graffito: node 5 " + c.problem + "\n");
    EXPECT_EQ(out.str(), "");
  }
}

// Doors that take the connection but never answer (stopped, busy) cost
// the list one answer wait together, not one each, and a door that
// answers beside them is listed as usual.
TEST(Watcher, SilentDoorsShareOneAnswerWait) {
  testing::TempDir dir;
  std::vector<std::unique_ptr<ScriptedDoor>> silent;
  for (const char* name : {"1", "2", "3", "4"})
    silent.push_back(std::make_unique<ScriptedDoor>(dir.path(), name, ""));
  const Info info{"5", "Ann", "ANSI", 12, 3, "wall"};
  ScriptedDoor live(dir.path(), "5", Hello(kVersion) + Encode(Type::kInfo, InfoPayload(info)));
  const auto start = std::chrono::steady_clock::now();
  std::vector<NodeEntry> nodes;
  ASSERT_TRUE(FindNodes(dir.path(), nodes).ok());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(nodes.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(nodes[i].answer.reason(), "does not answer") << i;
  EXPECT_TRUE(nodes[4].answer.ok());
  EXPECT_EQ(nodes[4].info, info);
  EXPECT_LT(took, std::chrono::seconds(4)) << "one wait of 2 s, not four";
}

TEST(Watcher, ListsNodesInNumberOrderWithTheirColumns) {
  testing::TempDir dir;
  auto reply = [](const Info& i) { return Hello(kVersion) + Encode(Type::kInfo, InfoPayload(i)); };
  ScriptedDoor a(dir.path(), "10", reply({"10", "Bob Jones", "AVATAR", 5, 130, "sysop menu"}));
  ScriptedDoor b(dir.path(), "pid4242",
                 reply({"pid4242", "Unknown", "AVATAR", 180, 0, "main menu"}));
  ScriptedDoor c(dir.path(), "9", reply({"9", "Ann", "ASCII", -1, 7, "chat"}));
  std::ostringstream out, err;
  EXPECT_EQ(ListNodes(dir.path(), out, err), 0);
  EXPECT_EQ(out.str(),
            "NODE     CALLER                     EMULATION  MINUTES   IDLE  ACTIVITY\n"
            "9        Ann                        ASCII           -1     7s  chat\n"
            "10       Bob Jones                  AVATAR           5   130s  sysop menu\n"
            "pid4242  Unknown                    AVATAR         180     0s  main menu\n");
  EXPECT_EQ(err.str(), "");

  // A name of more digits than 64 bits hold sorts as the largest number
  // instead of ending the list.
  ScriptedDoor huge(dir.path(), "99999999999999999999999",
                    reply({"99999999999999999999999", "Cy", "ANSI", 1, 0, "wall"}));
  std::vector<NodeEntry> found;
  ASSERT_TRUE(FindNodes(dir.path(), found).ok());
  std::vector<std::string> names;
  for (const NodeEntry& e : found) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"9", "10", "99999999999999999999999", "pid4242"}));

  // Attaching needs a terminal to draw on.
  std::ostringstream none;
  EXPECT_EQ(AttachNode(dir.path(), "9", false, -1, -1, none, err), 1);
  EXPECT_EQ(err.str(), "graffito: watching node 9 needs a terminal\n");
}

}  // namespace
}  // namespace graffito::watch
