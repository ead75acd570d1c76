// Export of local posts: the packet's form as the network reads it, the
// anonymous post, unique serials, the queue when the tosser's directory
// cannot take a packet.
#include "net/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "files/busy_mark.h"
#include "net/echomail.h"
#include "net/packet.h"
#include "net/spool.h"
#include "net_fixture.h"
#include "support/failure_code.h"
#include "support/faulty_file_calls.h"
#include "support/file_size_limit.h"
#include "support/paths.h"
#include "support/recording_event_log.h"
#include "system/event_log.h"

namespace graffito::net {
namespace {

namespace fs = std::filesystem;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;

std::vector<fs::path> Packets(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

// 2026-12-24 20:15:30 UTC.
constexpr std::time_t kNow = 1798143330;

TEST(Export, PostBecomesOneEchomailPacketToTheUplink) {
  TempDir dir;
  NetSettings s = DoorSettings(dir.path());
  s.password = "SECRET";
  RecordingEventLog log;
  ASSERT_TRUE(ExportPost(s, dir.path(), {"Ann Caller", "hello network"}, kNow, log).ok());
  EXPECT_TRUE(log.entries.empty());
  const auto files = Packets(s.send_dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".pkt");
  EXPECT_EQ(files[0].filename().string().size(), 12u);

  const std::string bytes = ReadFileBytes(files[0]);
  PacketReader r(bytes);
  ASSERT_EQ(r.Error(), "");
  EXPECT_EQ(r.Header().orig, (FtnAddress{21, 1, 100, 7}));
  EXPECT_EQ(r.Header().dest, (FtnAddress{21, 1, 100, 0}));
  EXPECT_EQ(r.Header().password, "SECRET");
  const auto m = r.Next();
  ASSERT_TRUE(m);
  EXPECT_FALSE(r.Next());
  EXPECT_TRUE(r.Finished());
  EXPECT_EQ(m->from, "Ann Caller");
  EXPECT_EQ(m->to, "IBBS1LINE");
  EXPECT_EQ(m->subject, "InterBBS Oneliner");
  EXPECT_EQ(m->orig_net, 1);
  EXPECT_EQ(m->orig_node, 100);
  EXPECT_EQ(m->dest_node, 100);
  // The FTS-0001 date form, in the door's local time.
  ASSERT_EQ(m->date_time.size(), 19u);
  EXPECT_EQ(m->date_time[2], ' ');
  EXPECT_EQ(m->date_time.substr(6, 4), " 26 ");

  const EchoText t = ReadEchoText(m->text);
  EXPECT_EQ(t.area, "FSX_GRAF");
  EXPECT_EQ(t.msgid.substr(0, 11), "21:1/100.7 ");
  EXPECT_EQ(t.msgid.size(), 19u);
  EXPECT_EQ(t.chrs, "CP437 2");
  EXPECT_FALSE(t.pid.empty());
  EXPECT_EQ(t.tzutc.find_first_not_of("-0123456789"), std::string::npos);
  EXPECT_EQ(t.body, (std::vector<std::string>{"Author: Ann Caller", "Source: Board A",
                                              "Oneliner: hello network"}));
  EXPECT_EQ(t.origin, "Board A (21:1/100.7)");
  // The kludges come first, each after a ^A, and every line ends in CR.
  EXPECT_TRUE(m->text.starts_with("AREA:FSX_GRAF\r\x01MSGID: 21:1/100.7 "));
  EXPECT_TRUE(m->text.ends_with("\r * Origin: Board A (21:1/100.7)\r"));
  EXPECT_EQ(m->text.find('\n'), std::string::npos);
}

TEST(Export, HiddenAuthorLeavesNoTraceOfTheName) {
  TempDir dir;
  const NetSettings s = DoorSettings(dir.path());
  RecordingEventLog log;
  ASSERT_TRUE(ExportPost(s, dir.path(), {"", "who am I"}, kNow, log).ok());
  const auto files = Packets(s.send_dir);
  ASSERT_EQ(files.size(), 1u);
  const std::string bytes = ReadFileBytes(files[0]);
  PacketReader r(bytes);
  const auto m = r.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, "Anonymous");
  EXPECT_NE(m->text.find("Author: Anonymous\r"), std::string::npos);
  // Nothing in the wall's own folder names the poster either.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(ReadFileBytes(e.path()).find("Caller"), std::string::npos) << e.path();
    }
  }
}

TEST(Export, SerialsStayUniqueAcrossFastPostsRestartsAndAClockGoingBack) {
  TempDir dir;
  const NetSettings s = DoorSettings(dir.path());
  RecordingEventLog log;
  std::set<std::string> ids, names;
  // Three posts in one second, then a "restart" with the clock set back.
  for (std::time_t when : {kNow, kNow, kNow, kNow - 3600}) {
    ASSERT_TRUE(ExportPost(s, dir.path(), {"Ann", "x"}, when, log).ok());
  }
  for (const fs::path& p : Packets(s.send_dir)) {
    names.insert(p.filename().string());
    const std::string bytes = ReadFileBytes(p);
    PacketReader r(bytes);
    ids.insert(ReadEchoText(r.Next()->text).msgid);
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(names.size(), 4u);
  const auto next = [&] {
    return graffito::testing::Made<uint32_t>(
        [&](uint32_t* serial) { return NextSerial(dir.path(), 0, serial); });
  };
  const uint32_t first = next();
  EXPECT_EQ(first - next(), 0xFFFFFFFFu);
}

// Exports a post while the door's send_dir is missing, so that it is
// queued: `s` names the missing folder afterwards, and the real one is
// returned.
fs::path ExportWithSendDirMissing(const fs::path& data, NetSettings& s, RecordingEventLog& log,
                                  const std::string& text) {
  const fs::path real_send = s.send_dir;
  s.send_dir = data / "missing";
  EXPECT_FALSE(ExportPost(s, data, {"Ann", text}, kNow, log).ok());
  return real_send;
}

TEST(Export, PacketThatCannotBeWrittenIsQueuedAndSentLater) {
  TempDir dir;
  NetSettings s = DoorSettings(dir.path());
  RecordingEventLog log;
  const fs::path real_send = ExportWithSendDirMissing(dir.path(), s, log, "queued one");
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].event, LogEvent::kNetwork);
  EXPECT_NE(log.entries[0].text.find("queued"), std::string::npos);
  EXPECT_NE(log.entries[0].text.find("missing"), std::string::npos);
  const fs::path queue = dir.path() / kStateDirName / kQueueDirName;
  ASSERT_EQ(Packets(queue).size(), 1u);
  const std::string queued = ReadFileBytes(Packets(queue)[0]);

  // Still no directory: the packet stays queued, the reason logged.
  const Status stuck = SendQueue(s, dir.path(), log);
  EXPECT_FALSE(stuck.ok());
  EXPECT_NE(stuck.reason().find("missing"), std::string::npos);
  EXPECT_EQ(Packets(queue).size(), 1u);

  s.send_dir = real_send;
  EXPECT_TRUE(SendQueue(s, dir.path(), log).ok());
  EXPECT_TRUE(Packets(queue).empty());
  ASSERT_EQ(Packets(s.send_dir).size(), 1u);
  EXPECT_EQ(ReadFileBytes(Packets(s.send_dir)[0]), queued);
}

// A claim on a queued packet whose node died is put back and sent by the
// next look; one of a live node stays its own. The claim names its maker by
// number and, since a number is given again, by its start.
TEST(Export, AClaimOfANodeThatIsGoneIsSentAndOneOfALiveNodeIsLeft) {
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const pid_t parent = ::getppid();
  uint64_t parent_start = 0;
  ASSERT_TRUE(files::StartTicks(parent, parent_start));
  const struct {
    std::string mark;
    bool sent;
  } cases[] = {
      {"." + std::to_string(gone) + ".send", true},
      {"." + std::to_string(gone) + "-" + std::to_string(parent_start) + ".send", true},
      {"." + std::to_string(parent) + ".send", false},
      {"." + std::to_string(parent) + "-" + std::to_string(parent_start) + ".send", false},
      // The parent's number, of a process of another start: the claimer is gone.
      {"." + std::to_string(parent) + "-" + std::to_string(parent_start + 1) + ".send", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mark);
    TempDir dir;
    NetSettings s = DoorSettings(dir.path());
    RecordingEventLog log;
    const fs::path real_send = ExportWithSendDirMissing(dir.path(), s, log, "claimed");
    const fs::path queue = dir.path() / kStateDirName / kQueueDirName;
    ASSERT_EQ(Packets(queue).size(), 1u);
    const fs::path queued = Packets(queue)[0];
    const fs::path claim = queue / (queued.filename().string() + c.mark);
    fs::rename(queued, claim);
    s.send_dir = real_send;
    EXPECT_TRUE(SendQueue(s, dir.path(), log).ok());
    EXPECT_EQ(Packets(s.send_dir).size(), c.sent ? 1u : 0u);
    EXPECT_EQ(fs::exists(claim), !c.sent);
  }
}

TEST(Export, FullDiskIsLoggedAndNothingHalfWrittenIsLeft) {
  TempDir dir;
  const NetSettings s = DoorSettings(dir.path());
  RecordingEventLog log;
  {
    // Room for the serial, not for a packet, in send_dir or in the queue.
    graffito::testing::FileSizeLimit full(64);
    EXPECT_FALSE(ExportPost(s, dir.path(), {"Ann", "no room"}, kNow, log).ok());
  }
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_NE(log.entries[0].text.find("post not sent to the network"), std::string::npos);
  EXPECT_NE(log.entries[0].text.find("not queued either"), std::string::npos);
  EXPECT_TRUE(Packets(s.send_dir).empty());
  EXPECT_TRUE(Packets(dir.path() / kStateDirName / kQueueDirName).empty());
}

TEST(Export, APacketCutShortBySendDirsDiskIsQueuedWholeAndNoPartOfItIsSent) {
  TempDir dir;
  const NetSettings s = DoorSettings(dir.path());
  RecordingEventLog log;
  // Writes of 16 bytes, the third of which finds the disk full: the packet
  // for send_dir is cut short, the one for the queue written whole.
  graffito::testing::FaultyFileCalls faulty;
  faulty.write_limit = 16;
  faulty.failing_write = 3;
  const Status sent = ExportPost(s, dir.path(), {"Ann", "cut short"}, kNow, log, faulty);
  EXPECT_TRUE(sent.IsDiskFull()) << sent.reason();
  EXPECT_NE(sent.reason().find("post queued as"), std::string::npos) << sent.reason();
  EXPECT_GT(faulty.writes, 3);
  EXPECT_TRUE(Packets(s.send_dir).empty());
  EXPECT_TRUE(fs::is_empty(s.send_dir));
  const fs::path queue = dir.path() / kStateDirName / kQueueDirName;
  ASSERT_EQ(Packets(queue).size(), 1u);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_NE(log.entries[0].text.find("No space left on device"), std::string::npos);
  // The queued packet is the whole post.
  const std::string queued = ReadFileBytes(Packets(queue)[0]);
  PacketReader r(queued);
  const auto message = r.Next();
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->text.find("cut short"), std::string::npos);
  EXPECT_TRUE(SendQueue(s, dir.path(), log).ok());
  ASSERT_EQ(Packets(s.send_dir).size(), 1u);
  EXPECT_EQ(ReadFileBytes(Packets(s.send_dir)[0]), queued);
}

TEST(Export, NoPacketAnywhereIsLoggedAndThePostStands) {
  TempDir dir;
  NetSettings s = DoorSettings(dir.path());
  s.send_dir = dir.path() / "missing";
  // The queue's folder cannot be made either: a plain file holds its
  // parent's name (which stops root as well as anyone).
  const fs::path data = dir.path() / "data";
  fs::create_directory(data);
  { std::ofstream(data / kStateDirName) << "not a folder"; }
  RecordingEventLog log;
  EXPECT_FALSE(ExportPost(s, data, {"Ann", "lost?"}, kNow, log).ok());
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_NE(log.entries[0].text.find("not sent"), std::string::npos);
}

}  // namespace
}  // namespace graffito::net
