// The sysop's moderation from the shell: --list numbers the wall with the
// network entries' boards and dates, --remove takes one entry off under the
// wall's lock, and a network entry so removed never comes back, however
// many messages pass before its own comes again.
#include "net/moderation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "files/datafile.h"
#include "net/entries.h"
#include "net/spool.h"
#include "net/toss.h"
#include "net_fixture.h"
#include "support/data_files.h"
#include "support/door_process.h"
#include "support/recording_event_log.h"
#include "system/event_log.h"
#include "wall/config.h"
#include "wall/wallfile.h"

namespace graffito::net {
namespace {

namespace fs = std::filesystem;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;

constexpr std::time_t kNow = 1798143330;  // 2026-12-24 20:15:30 UTC

class CountingObserver final : public files::ChangeObserver {
 public:
  void Changed(const files::DataDir&, std::string_view name) override {
    if (name == wall::kWallFileName) ++wall_changes;
  }
  int wall_changes = 0;
};

class Moderation : public ::testing::Test {
 protected:
  Moderation() : s(DoorSettings(dir.path())), files(dir.path()) {
    // TZ for the dates --list prints in local time.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  static PackedMessage From(std::string author, std::string board, std::string text,
                            std::string msgid, std::string date = "24 Dec 26  20:00:00") {
    Incoming in;
    in.author = std::move(author);
    in.source = std::move(board);
    in.lines = {std::move(text)};
    in.msgid = std::move(msgid);
    in.date = std::move(date);
    return IncomingMessage(in);
  }
  TossReport TossPacket(const std::string& name, const std::vector<PackedMessage>& messages) {
    std::ofstream(s.receive_dir / name, std::ios::binary) << PacketFor(messages);
    return Toss(s, files, log, kNow, TossLimits{});
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (const wall::WallEntry& e :
         graffito::testing::WallIn(graffito::testing::LinesOf(files, wall::kWallFileName)).entries)
      t.push_back(e.text);
    return t;
  }
  int List(std::string& out, std::string& err) {
    std::ostringstream o, e;
    const int code = RunList(dir.path(), o, e);
    out = o.str();
    err = e.str();
    return code;
  }
  int Remove(long long n, std::string& out, std::string& err,
             files::ChangeObserver* obs = nullptr) {
    std::ostringstream o, e;
    const int code = RunRemove(dir.path(), n, log, o, e, obs);
    out = o.str();
    err = e.str();
    return code;
  }

  TempDir dir;
  NetSettings s;
  files::DataDir files;
  RecordingEventLog log;
};

TEST_F(Moderation, ListNumbersTheWallWithTheNetworkEntriesBoardAndDate) {
  std::string out, err;
  EXPECT_EQ(List(out, err), 0);
  EXPECT_EQ(out, "graffito: the wall of " + dir.path().string() + " is empty\n");

  EXPECT_OK(files.WriteLines(wall::kWallFileName,
                             wall::WallLines(wall::Wall{{{"Ann Lee", "Caf\x82 first"}}})));
  ASSERT_EQ(
      TossPacket("1.pkt", {From("Bob", "Board B", "from B", "21:1/200 1"),
                           From("Cy", "Board C", "from C", "21:1/300 1", "24 Dec 26  19:30:00")})
          .entries,
      2);
  EXPECT_EQ(List(out, err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out,
            "1. Ann Lee: Caf\xC3\xA9 first\n"
            "2. Cy@Board C: from C\n"
            "   from Board C, 2026-12-24 19:30\n"
            "3. Bob@Board B: from B\n"
            "   from Board B, 2026-12-24 20:00\n");

  // A record of the network entries that cannot be read is said, not left out.
  const fs::path record = dir.path() / kStateDirName / kEntriesFileName;
  fs::remove(record);
  fs::create_directory(record);
  EXPECT_EQ(List(out, err), 1);
  EXPECT_NE(err.find(record.string()), std::string::npos) << err;

  EXPECT_OK(files.WriteLines(wall::kWallFileName, {"3", "only one"}));
  EXPECT_EQ(List(out, err), 1);
  EXPECT_NE(err.find("graffito: "), std::string::npos);
}

TEST_F(Moderation, RemoveTakesTheEntryAndItsRecordOffUnderTheLock) {
  EXPECT_OK(
      files.WriteLines(wall::kWallFileName, wall::WallLines(wall::Wall{{{"Ann", "local post"}}})));
  ASSERT_EQ(TossPacket("1.pkt", {From("Bob", "Board B", "spam spam", "21:1/200 1"),
                                 From("Cy", "Board C", "kept", "21:1/300 1")})
                .entries,
            2);
  CountingObserver observer;
  std::string out, err;
  EXPECT_EQ(Remove(2, out, err, &observer), 0) << err;
  // The sysop is told what the log is: where a network entry came from,
  // and that the network will not bring it back.
  EXPECT_EQ(out,
            "graffito: entry 2 removed: Bob@Board B: spam spam (from Board B, kept off the wall "
            "from now on)\n");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"local post", "kept"}));
  EXPECT_EQ(observer.wall_changes, 1);
  const auto records = graffito::testing::EntriesOf(dir.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].author, "Cy@Board C");
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries.back().event, LogEvent::kNetwork);
  EXPECT_NE(log.entries.back().text.find("removed entry 2 from the wall of"), std::string::npos);
  EXPECT_NE(log.entries.back().text.find("Bob@Board B: spam spam (from Board B"),
            std::string::npos);

  // A local entry goes the same way; no entry 3 is left then.
  EXPECT_EQ(Remove(1, out, err), 0) << err;
  EXPECT_EQ(out, "graffito: entry 1 removed: Ann: local post\n");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(Remove(3, out, err, &observer), 1);
  EXPECT_EQ(err, "graffito: no entry 3 on the wall of " + dir.path().string() +
                     " (it holds 1 entry; graffito --list numbers them)\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(observer.wall_changes, 1);
}

// The removed message arrives again after more messages than the seen
// record keeps: it stays off the wall.
TEST_F(Moderation, ARemovedEntryDoesNotComeBackAfterAReToss) {
  const PackedMessage spam = From("Bob", "Board B", "spam spam", "21:1/200 1");
  ASSERT_EQ(TossPacket("1.pkt", {spam}).entries, 1);
  std::string out, err;
  ASSERT_EQ(Remove(1, out, err), 0) << err;

  std::vector<PackedMessage> flood;
  for (size_t i = 0; i < kSeenCapacity + 10; ++i) {
    flood.push_back(From("P", "Board F", "f" + std::to_string(i), "21:1/400 " + std::to_string(i),
                         "24 Dec 26  10:00:00"));
  }
  EXPECT_EQ(TossPacket("2.pkt", flood).entries, kDefaultEntriesPerBoard);
  const TossReport again = TossPacket("3.pkt", {spam});
  EXPECT_EQ(again.dupes, 1);
  EXPECT_EQ(again.entries, 0);
  for (const std::string& t : Texts()) EXPECT_NE(t, "spam spam");
}

// The program: --list and --remove with their exit statuses, the removal
// published to the web copy.
TEST(ModerationProgram, ListAndRemoveAnswerAsTheTossDoes) {
  TempDir dir;
  const fs::path web = dir.path() / "web";
  fs::create_directories(web);
  dir.Write("Graffito.net", "[web]\ndir = " + web.string() + "\n");
  const files::DataDir files(dir.path());
  wall::WallConfig config;  // the web copy shows the wall in its colours
  config.input_prompt = ">";
  EXPECT_OK(files.WriteLines(wall::kConfigFileName, wall::ConfigLines(config)));
  EXPECT_OK(files.WriteLines(
      wall::kWallFileName, wall::WallLines(wall::Wall{{{"Ann", "stays"}, {"Mal", "goes away"}}})));
  const auto run = [&](std::vector<std::string> args, std::string& out) {
    args.push_back(dir.path().string());
    const graffito::testing::ProgramResult r = graffito::testing::RunToEnd(GRAFFITO_BINARY, args);
    out = r.out + r.err;
    return r.code;
  };
  std::string out;
  EXPECT_EQ(run({"--list"}, out), 0);
  EXPECT_EQ(out, "1. Ann: stays\n2. Mal: goes away\n");
  EXPECT_EQ(run({"--remove", "2"}, out), 0) << out;
  EXPECT_EQ(out, "graffito: entry 2 removed: Mal: goes away\n");
  const std::string json = ReadFileBytes(web / "wall.json");
  EXPECT_NE(json.find("stays"), std::string::npos);
  EXPECT_EQ(json.find("goes away"), std::string::npos);
  EXPECT_EQ(run({"--remove", "2"}, out), 1);
  EXPECT_NE(out.find("no entry 2 on the wall"), std::string::npos);
  EXPECT_EQ(run({"--remove", "none"}, out), 2);
  EXPECT_NE(out.find("--remove takes an entry number"), std::string::npos);
}

}  // namespace
}  // namespace graffito::net
