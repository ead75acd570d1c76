// Deciding what a DOOR32.SYS line really is from its descriptor.
#include "serial/line_kind.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

namespace graffito {
namespace {

TEST(ClassifyDoor32Line, TheDescriptorDecidesNotTheCommType) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct Case {
    int comm_type;
    long handle;
    LineKind want;
  };
  const Case cases[] = {
      {0, sv[0], LineKind::kTelnetSocket},  // type 0 with a live socket
      {2, sv[0], LineKind::kTelnetSocket}, {1, sv[0], LineKind::kTelnetSocket},
      {1, slave, LineKind::kTerminal},     {2, slave, LineKind::kTerminal},
      {2, -1, LineKind::kStdio},  // type 2 with an unusable handle
      {2, 987, LineKind::kStdio},          {1, 1L << 40, LineKind::kStdio},
      {0, -1, LineKind::kLocal},           {0, slave, LineKind::kLocal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyDoor32Line(c.comm_type, c.handle), c.want)
        << "comm " << c.comm_type << " handle " << c.handle;
  }
  for (int fd : {sv[0], sv[1], master, slave}) ::close(fd);
}

}  // namespace
}  // namespace graffito
