// The wall on screen: the exact bytes of the title, credit line and
// entries, and the 80-column name line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/recording_event_log.h"
#include "wall/wallfile.h"
#include "wall_fixture.h"

namespace graffito::wall {
namespace {

// The AVATAR colour code for foreground `fg` on black.
std::string Avt(int fg) { return std::string("\x16\x01") + static_cast<char>(fg); }

class ShowWallTest : public ::testing::Test {
 protected:
  // Shows a wall of these entries on a cleared screen of a freshly opened
  // door and returns the bytes ShowWall sent.
  std::string Show(const std::string& graphics, const std::vector<WallEntry>& entries) {
    rig_ = std::make_unique<graffito::testing::DoorRig>();
    graffito::testing::TestCall call;
    call.graphics = graphics;
    rig_->Open(call);
    WallSession session(rig_->door, caller_, dir_.path(), log_);
    session.config = TestConfig();  // lines 9, names 14, messages 7
    session.wall.entries = entries;
    rig_->door.ClearScreen();
    rig_->line.TakeSent();
    ShowWall(session);
    return rig_->line.TakeSent();
  }
  const VideoMemory& Screen() { return rig_->machine.Video(); }

 private:
  graffito::testing::TempDir dir_;
  CallRecord caller_;
  RecordingEventLog log_;
  std::unique_ptr<graffito::testing::DoorRig> rig_;
};

const std::string kHeader = Avt(8) + "G" + Avt(7) + "r" + Avt(15) + "affi" + Avt(11) + "t" +
                            Avt(9) + "o " + Avt(1) + "v" + Avt(9) + "4" + Avt(11) + ".6 " + Avt(9) +
                            "\xC4\xC4\xC4\xC4\xC4\xB4" + Avt(4) + "\r\n" + "A " + Avt(15) +
                            "Hollowmere " + Avt(14) + "Development " + "\r\n";

TEST_F(ShowWallTest, EntriesInAvatar) {
  const std::string sent = Show("2", {{"Ann", "Hello"}, {"Bob", "Bye"}});
  const std::string name_line_end = " \xC3" + std::string(70, '\xC4');
  EXPECT_EQ(sent, kHeader + Avt(9) + "\xC4\xC4\xC4\xB4 " + Avt(14) + "Ann" + Avt(9) +
                      name_line_end + Avt(7) + "Hello\r\n" + Avt(9) + "\xC4\xC4\xC4\xB4 " +
                      Avt(14) + "Bob" + Avt(9) + name_line_end + Avt(7) + "Bye\r\n");
}

TEST_F(ShowWallTest, EmptyWallInAvatar) {
  EXPECT_EQ(Show("2", {}), kHeader + Avt(11) + "\r\n\r\n" +
                               "The Wall is Blank, Why Don't you Post a Message?\r\n");
}

TEST_F(ShowWallTest, PlainTextHasNoColourCodes) {
  EXPECT_EQ(Show("0", {{"Ann", "Hello"}}),
            "Graffito v4.6 \xC4\xC4\xC4\xC4\xC4\xB4\r\nA Hollowmere Development \r\n"
            "\xC4\xC4\xC4\xB4 Ann \xC3" +
                std::string(70, '\xC4') + "Hello\r\n");
}

TEST_F(ShowWallTest, NameLineFillsEightyColumns) {
  struct Case {
    size_t author_length;
    size_t fill;
  };
  for (const Case& c : {Case{72, 1}, Case{73, 0}}) {
    const std::string author(c.author_length, 'a');
    const std::string sent = Show("1", {{author, "The text"}});
    EXPECT_NE(sent.find(author + "\x1b[34m \xC3" + std::string(c.fill, '\xC4') + "\x1b[0m"),
              std::string::npos);
    const VideoMemory& screen = Screen();
    EXPECT_EQ(screen.RowText(3),
              "\xC4\xC4\xC4\xB4 " + author + " \xC3" + std::string(c.fill, '\xC4'));
    EXPECT_EQ(screen.RowTextTrimmed(4), "The text");
  }
}

TEST_F(ShowWallTest, LongerNamesRunPastTheLine) {
  const std::string author(75, 'b');
  Show("1", {{author, "Text"}});
  const VideoMemory& screen = Screen();
  EXPECT_EQ(screen.RowText(3), "\xC4\xC4\xC4\xB4 " + author);
  EXPECT_EQ(screen.RowTextTrimmed(4), " \xC3Text");
}

}  // namespace
}  // namespace graffito::wall
