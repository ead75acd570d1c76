// The door as a telnet service without a BBS, started by socat exactly as
// docs/bbs-setup.md gives the command (the paths, the port and the listening
// address put in for the test), with the example DOOR32.SYS: a caller
// speaking telnet gets the door's negotiation first, UTF-8 frames once its
// terminal answers the probe as a UTF-8 one does, and its post lands on the
// wall of the data directory. Skipped when socat is not installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "e2e_support.h"
#include "support/ftn_network.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The one-line socat command in the code blocks of the document's "Without
// a BBS" section; "" when there is none.
std::string SocatRecipe() {
  const std::string doc = ReadFileBytes(SourceDir() / "docs" / "bbs-setup.md");
  size_t at = doc.find("\n## Without a BBS");
  while (at != std::string::npos) {
    const size_t open = doc.find("\n```\n", at);
    if (open == std::string::npos) return "";
    const size_t close = doc.find("\n```\n", open + 5);
    if (close == std::string::npos) return "";
    const std::string block = doc.substr(open + 5, close - open - 5);
    if (block.find(" socat ") != std::string::npos && block.find('\n') == std::string::npos) {
      return block;
    }
    at = close + 4;
  }
  return "";
}

// Replaces every `from` in `text` with `to`; false when there was none.
bool ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  bool found = false;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    found = true;
  }
  return found;
}

// A caller's telnet connection: what arrived, and waiting for more.
class TelnetCaller {
 public:
  explicit TelnetCaller(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TelnetCaller() { ::close(fd_); }
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  bool connected() const { return connected_; }
  const std::string& received() const { return received_; }

  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `needle` arrives after what earlier waits found, the door
  // closes the connection, or 10 seconds pass.
  bool Await(const std::string& needle) {
    const auto deadline = Clock::now() + 10s;
    for (;;) {
      if (const size_t at = received_.find(needle, from_); at != std::string::npos) {
        from_ = at + needle.size();
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      received_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
  size_t from_ = 0;
};

TEST(NoBbsEndToEnd, TheDocumentsSocatServiceServesATelnetCaller) {
  if (FindProgram("socat").empty()) GTEST_SKIP() << "socat is not installed";
  std::string command = SocatRecipe();
  ASSERT_FALSE(command.empty()) << "docs/bbs-setup.md gives no one-line socat command";
  TempDir dir;
  CopyExamples(dir.path());
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "DOOR32.SYS")) << "examples/ has no DOOR32.SYS";
  const int port = FreeLoopbackPorts(1).at(0);
  ASSERT_TRUE(ReplaceAll(command, "/var/lib/graffito/node-data", dir.path().string())) << command;
  ASSERT_TRUE(ReplaceAll(command, "/usr/bin/graffito", GRAFFITO_BINARY)) << command;
  ASSERT_TRUE(ReplaceAll(command, "TCP-LISTEN:2323",
                         "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1"))
      << command;

  // Started from another folder: the command itself changes to the data
  // directory.
  TempDir elsewhere;
  Daemon socat({"sh", "-c", command}, elsewhere.path());
  ASSERT_TRUE(socat.WaitForOutput("listening on", 0, 10s)) << command << "\n" << socat.output();

  TelnetCaller caller(port);
  ASSERT_TRUE(caller.connected());
  // GRAFFITO_TELNET=server: the door's offers come first, then the
  // character-set probe of GRAFFITO_CHARSET=auto.
  ASSERT_TRUE(caller.Await("\x1b[6n")) << Printable(caller.received());
  const std::string offers("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00", 15);
  EXPECT_EQ(caller.received().rfind(offers, 0), 0u) << Printable(caller.received());
  // A UTF-8 terminal: the probe's two-byte letter took one column.
  caller.Send("\x1b[1;2R");
  caller.Send(std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00", 15));
  ASSERT_TRUE(caller.Await("iew Wall")) << Printable(caller.received());
  EXPECT_NE(caller.received().find("\xe2\x95\x90"), std::string::npos)
      << "the frames come as UTF-8: " << Printable(caller.received());

  caller.Send("V");
  ASSERT_TRUE(caller.Await("Do you want to Post a Message "));
  ASSERT_TRUE(caller.Await("]"));
  caller.Send("\r");
  ASSERT_TRUE(caller.Await("[70D"));
  caller.Send("Hello without a BBS\r");
  ASSERT_TRUE(caller.Await("Show Who Wrote it "));
  ASSERT_TRUE(caller.Await("]"));
  caller.Send("\r");
  ASSERT_TRUE(caller.Await("Returning to: ")) << Printable(caller.received());
  EXPECT_EQ(ReadWall(dir.path()), (std::vector<WallFileEntry>{{"Guest", "Hello without a BBS"}}));
}

}  // namespace
}  // namespace graffito::testing
