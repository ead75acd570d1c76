// Whole calls of the real program for callers on UTF-8 and code page 437
// terminals: typed UTF-8 stored as code page 437 and echoed as each
// terminal shows it, Enter sent as LF alone, and the start-up probe of an
// `auto` line deciding for the whole call.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace graffito::testing {
namespace {

using namespace std::chrono_literals;

const std::string kBbs = "GRAFFITO TEST BBS";  // the examples' configuration

// True when `bytes` is well-formed UTF-8 from start to end.
bool WellFormedUtf8(const std::string& bytes, std::string* where) {
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const size_t len = b < 0x80                   ? 1
                       : (b >= 0xC2 && b <= 0xDF) ? 2
                       : (b >= 0xE0 && b <= 0xEF) ? 3
                       : (b >= 0xF0 && b <= 0xF4) ? 4
                                                  : 0;
    bool ok = len != 0 && i + len <= bytes.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (!ok) {
      *where = Printable(bytes.substr(i >= 20 ? i - 20 : 0, 40));
      return false;
    }
    i += len;
  }
  return true;
}

// Main menu, the wall, a post typed as UTF-8 and ended with LF alone, the
// author shown, back to the BBS. Returns the echo the caller got.
void PostTypedAsUtf8(DoorProcess& door, const std::string& echo) {
  AWAIT(door, "iew Wall");
  door.Send("V");
  AWAIT(door, "Do you want to Post a Message ");
  AWAIT(door, "]");
  door.Send("\n");
  AWAIT(door, "Input your Message 70 Bytes Max");
  AWAIT(door, "[70D");
  door.Send("caf\xC3\xA9 ol\xC3\xA9");
  AWAIT(door, echo);
  door.Send("\n");
  AWAIT(door, "Show Who Wrote it ");
  AWAIT(door, "]");
  door.Send("\n");
  AWAIT(door, "Saving Message");
  AWAIT(door, "Returning to: ");
  AWAIT(door, kBbs);
  EXPECT_EQ(door.WaitExit(10s), 0);
}

TEST(CharsetEndToEnd, TypedUtf8IsStoredAsCodePage437AndEchoedAsEachTerminalShowsIt) {
  struct Case {
    const char* name;
    const char* charset;
    int emulation;  // DOOR32.SYS: 1 ANSI, 2 AVATAR
    std::string echo;
  };
  const Case cases[] = {
      {"code page 437 ANSI terminal", "cp437", 1, "caf\x82 ol\x82"},
      {"UTF-8 terminal", "utf8", 1, "caf\xC3\xA9 ol\xC3\xA9"},
      {"UTF-8 terminal whose BBS asks for AVATAR", "utf8", 2, "caf\xC3\xA9 ol\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CopyExamples(dir.path());
    const size_t before = ReadWall(dir.path()).size();
    DoorProcess::Options o = SocketCall(GRAFFITO_BINARY, dir.path(), c.emulation, "Ann Oleson");
    o.env = {{"GRAFFITO_CHARSET", c.charset}};
    DoorProcess door(o);
    PostTypedAsUtf8(door, c.echo);

    const auto wall = ReadWall(dir.path());
    ASSERT_EQ(wall.size(), before + 1);
    EXPECT_EQ(wall.back(), (WallFileEntry{"Ann Oleson", "caf\x82 ol\x82"}));
    EXPECT_EQ(ReadLog(dir.path()).back().message, "caf\x82 ol\x82");
    if (std::string(c.charset) == "utf8") {
      std::string where;
      EXPECT_TRUE(WellFormedUtf8(door.Received(), &where)) << "near " << where;
      EXPECT_NE(door.Received().find("\xE2\x95"), std::string::npos) << "box lines as UTF-8";
      EXPECT_EQ(door.Received().find('\x16'), std::string::npos) << "no AVATAR codes";
    } else {
      EXPECT_NE(door.Received().find_first_of("\xB3\xC4\xCD\xBA"), std::string::npos)
          << "box lines as code page 437";
    }
  }
}

TEST(CharsetEndToEnd, AnAutoLineProbesOnceBeforeAnythingElseAndKeepsTheAnswer) {
  struct Case {
    const char* name;
    const char* answer;  // nullptr: the terminal does not answer
    bool utf8;
  };
  const Case cases[] = {
      {"a UTF-8 terminal", "\x1b[1;2R", true},
      {"a code page 437 terminal", "\x1b[1;3R", false},
      {"a terminal that does not answer", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CopyExamples(dir.path());
    DoorProcess::Options o = SocketCall(GRAFFITO_BINARY, dir.path(), 1);
    o.env = {{"GRAFFITO_CHARSET", "auto"}};
    DoorProcess door(o);
    AWAIT(door, "\x1b[6n");
    EXPECT_EQ(door.Received(), "\r\xC3\xA9\x1b[6n") << "the probe comes first, and alone";
    if (c.answer != nullptr) door.Send(c.answer);
    AWAIT(door, "\x1b[2J");
    AWAIT(door, "iew Wall");
    door.Send("V");
    AWAIT(door, "Do you want to Post a Message ");
    door.Drain();
    EXPECT_EQ(door.Received().find("\x1b[6n", 7), std::string::npos) << "probed once";
    std::string where;
    const std::string after_probe = door.Received().substr(7);
    if (c.utf8) {
      EXPECT_TRUE(WellFormedUtf8(after_probe, &where)) << "near " << where;
      EXPECT_NE(after_probe.find("\xE2\x95"), std::string::npos);
    } else {
      EXPECT_NE(after_probe.find_first_of("\xB3\xC4\xCD\xBA"), std::string::npos);
    }
    door.HangUpCaller();
    EXPECT_EQ(door.WaitExit(10s), 0);
  }
}

}  // namespace
}  // namespace graffito::testing
