// Graffito.net: the values each key takes, the mistakes named by file,
// line and key, and the sections that a mistake switches off.
#include "net/settings.h"

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/recording_event_log.h"
#include "system/event_log.h"

namespace graffito::net {
namespace {

namespace fs = std::filesystem;
using graffito::testing::TempDir;

constexpr const char* kGood =
    "; the door's network settings\n"
    "[Network]\n"
    "address = 21:1/100.7\n"
    "UPLINK = 21:1/100@fsxnet   ; the BBS\n"
    "password = SeCrEt\n"
    "area = FSX_GRAF\n"
    "bbs_name = Board A\n"
    "send_dir = /srv/ftn/in\n"
    "receive_dir = out/00010064.pnt\n"
    "export = No\n"
    "import = YES\n";

TEST(NetSettings, EveryKeyIsRead) {
  const LoadedSettings l = ParseNetSettings(kGood, "/door/Graffito.net", "/door");
  EXPECT_TRUE(l.errors.empty()) << l.errors[0].reason();
  const NetSettings& s = l.settings;
  EXPECT_TRUE(s.network);
  EXPECT_EQ(s.address, (FtnAddress{21, 1, 100, 7}));
  EXPECT_EQ(s.uplink, (FtnAddress{21, 1, 100, 0}));
  EXPECT_EQ(s.password, "SeCrEt");
  EXPECT_EQ(s.area, "FSX_GRAF");
  EXPECT_EQ(s.bbs_name, "Board A");
  EXPECT_EQ(s.send_dir, fs::path("/srv/ftn/in"));
  EXPECT_EQ(s.receive_dir, fs::path("/door/out/00010064.pnt"));
  EXPECT_FALSE(s.export_posts);
  EXPECT_TRUE(s.import_entries);
}

TEST(NetSettings, DefaultsAndSectionsLeftOut) {
  const LoadedSettings no_import = ParseNetSettings(
      "[network]\naddress=1:2/3.4\nuplink=1:2/3\narea=A\nbbs_name=B\nsend_dir=s\nimport=no\n",
      "G.net", "/d");
  EXPECT_TRUE(no_import.errors.empty()) << no_import.errors[0].reason();
  EXPECT_TRUE(no_import.settings.network);
  EXPECT_TRUE(no_import.settings.export_posts);
}

const std::string kNetworkRest =
    "uplink = 21:1/100\narea = FSX_GRAF\nbbs_name = Board A\nsend_dir = /s\nreceive_dir = /r\n";

TEST(NetSettings, ModerationListsAddUpOverLinesAndTheCapHasADefault) {
  const std::string network = "[network]\naddress = 21:1/100.7\n" + kNetworkRest;
  const LoadedSettings l = ParseNetSettings(network +
                                                "block_boards = Evil BBS,  Spam Board ,,\n"
                                                "block_authors = Mallory\n"
                                                "  Troll, Eve\n"
                                                "block_boards = Third\n"
                                                "max_per_board = 10\n",
                                            "G.net", "/d");
  EXPECT_TRUE(l.errors.empty()) << l.errors[0].reason();
  EXPECT_EQ(l.settings.blocked_boards,
            (std::vector<std::string>{"Evil BBS", "Spam Board", "Third"}));
  EXPECT_EQ(l.settings.blocked_authors, (std::vector<std::string>{"Mallory", "Troll", "Eve"}));
  EXPECT_EQ(l.settings.max_entries_per_board, 10);
  const LoadedSettings plain = ParseNetSettings(network, "G.net", "/d");
  EXPECT_EQ(plain.settings.max_entries_per_board, kDefaultEntriesPerBoard);
  EXPECT_TRUE(plain.settings.blocked_boards.empty());
}

// What other systems' editors leave in the file: a byte-order mark before
// the first line, and lines as long as the documented limit.
TEST(NetSettings, ByteOrderMarkAndLongestLinesAreTaken) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string network = "[network]\naddress = 21:1/100.7\n" + kNetworkRest;
  const std::string name = "bbs_name = Board A ; " + std::string(199 - 21, 'c');
  ASSERT_EQ(name.size(), 199u);
  struct Case {
    std::string what, text;
  };
  const std::vector<Case> cases = {
      {"mark before [network]", mark + network},
      {"mark before a comment", mark + "; settings\n" + network},
      {"mark, CR LF lines", mark + "[network]\r\naddress = 21:1/100.7\r\n" + kNetworkRest},
      {"a line of 199 characters", "[network]\naddress = 21:1/100.7\n" + name + "\n" +
                                       "uplink = 21:1/100\narea = FSX_GRAF\nsend_dir = /s\n"
                                       "receive_dir = /r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LoadedSettings l = ParseNetSettings(c.text, "G.net", "/d");
    EXPECT_TRUE(l.errors.empty()) << l.errors[0].reason();
    EXPECT_TRUE(l.settings.network);
    EXPECT_EQ(l.settings.address, (FtnAddress{21, 1, 100, 7}));
    EXPECT_EQ(l.settings.bbs_name, "Board A");
  }
  // The mark is the file's start only: elsewhere it is a mistake, named.
  const LoadedSettings later = ParseNetSettings(network + mark + "[web]\n", "G.net", "/d");
  ASSERT_FALSE(later.errors.empty());
  EXPECT_EQ(later.errors[0].reason().substr(0, 13), "G.net line 8:");
  // One character more than the limit is refused.
  const LoadedSettings longer = ParseNetSettings(
      "[network]\naddress = 21:1/100.7\n" + kNetworkRest + "; " + std::string(198, 'c') + "\n",
      "G.net", "/d");
  ASSERT_FALSE(longer.errors.empty());
  EXPECT_EQ(longer.errors[0].reason(), "G.net line 8: longer than 199 characters");
  EXPECT_FALSE(longer.settings.network);
  // And as the door finds the file.
  TempDir dir;
  dir.Write("Graffito.net", mark + network);
  EXPECT_TRUE(LoadNetSettings(dir.path()).settings.network);
}

TEST(NetSettings, SendDirThroughALinkToTheReceiveDirIsAMistake) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "out");
  std::filesystem::create_directory_symlink(dir.path() / "out", dir.path() / "in");
  const LoadedSettings l = ParseNetSettings(
      "[network]\naddress = 21:1/100.7\nuplink = 21:1/100\narea = A\nbbs_name = B\nsend_dir = " +
          (dir.path() / "out").string() + "\nreceive_dir = " + (dir.path() / "in").string() + "\n",
      "G.net", dir.path());
  ASSERT_EQ(l.errors.size(), 1u);
  EXPECT_NE(l.errors[0].reason().find("the same directory as send_dir"), std::string::npos);
  EXPECT_FALSE(l.settings.network);
}

TEST(NetSettings, FileFoundWhateverItsCaseAndMistakesLoggedAsStartupErrors) {
  TempDir dir;
  EXPECT_FALSE(LoadNetSettings(dir.path()).found);
  EXPECT_TRUE(LoadNetSettings(dir.path()).errors.empty());

  dir.Write("graffito.NET", "[network]\r\naddress = nowhere\r\n");
  const LoadedSettings l = LoadNetSettings(dir.path());
  EXPECT_TRUE(l.found);
  EXPECT_FALSE(l.settings.network);
  RecordingEventLog log;
  ReportSettingsErrors(l, log);
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries[0].event, LogEvent::kStartupError);
  EXPECT_TRUE(l.errors[0].IsInvalidArgument());
  EXPECT_EQ(log.entries[0].text, (dir.path() / "graffito.NET").string() +
                                     " line 2: key \"address\": \"nowhere\" is not an FTN address "
                                     "(ZONE:NET/NODE[.POINT])");
}

}  // namespace
}  // namespace graffito::net
