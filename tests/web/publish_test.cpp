// Publishing the web copies from the data files: the three files written
// whole from WALL.DAT and Graffito.cfg, only the wall's changes acted on,
// failures logged instead of handed to the call, the settings' choice and
// the sysop's --export.
#include "web/publish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "files/datafile.h"
#include "net/net_fixture.h"
#include "net/toss.h"
#include "support/data_files.h"
#include "support/faulty_file_calls.h"
#include "support/paths.h"
#include "support/recording_event_log.h"

namespace graffito::web {
namespace {

namespace fs = std::filesystem;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;

// The publisher's clock returns this fixed time, so the expected bytes can be built with the same
// value and compared whole.
constexpr std::time_t kWhen = 1798200000;  // 2026-12-25 12:00:00 UTC

// Colours 9 (frame), 14 (names), 7 (messages).
constexpr const char* kConfig =
    " 0 \r\nSysop\r\nBoard\r\nNO\r\nYES\r\nNO\r\nYES\r\n 90 \r\n 9 , 14 , 7 , 12 ,>\r\n";

// Each test gets a new fixture, so both folders start fresh and the log starts empty. data_ plays
// the door's data folder and web_ the folder a web server serves; keeping them apart lets a test
// spoil one and look at the other.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Write("Graffito.cfg", kConfig);
    // The first line counts the entries, and each entry is an author line and a message line. Byte
    // 82 is é in code page 437, so the copies also have to deal with text that is not ASCII.
    data_.Write("WALL.DAT", " 2 \r\nOld Timer\r\nFirst!\r\nSea Dog\r\nCaf\x82 at the pier\r\n");
  }
  // The directory is a parameter, but the log is the fixture's log_, so what a publisher reports
  // can be read there after the call.
  WallPublisher Publisher(const fs::path& dir) {
    // 30 differs from the default refresh of 60 seconds, so a page that ignored its settings would
    // not match. The empty telnet value means no link.
    return WallPublisher(WebSettings{dir, PageSettings{30, ""}}, log_, [] { return kWhen; });
  }
  // The web directory's file names.
  std::set<std::string> WebFiles() const {
    // A set makes the comparison independent of the order in which the directory is read. Anything
    // left over, such as a temporary file or a lock, shows up as an extra name.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(web_.path())) names.insert(e.path().filename());
    return names;
  }

  TempDir data_;
  TempDir web_;
  RecordingEventLog log_;
};

TEST_F(PublishTest, WritesTheThreeFilesFromTheDataFiles) {
  // A copy's temporary left by a process killed before renaming it.
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  // The child leaves through _exit, so it runs no exit handlers and flushes none of the buffers it
  // shares with the test run.
  if (killed == 0) ::_exit(0);
  // Until it is waited for, an ended child remains as a zombie that still holds its process id.
  // Reaping it makes the id in the file name below one of a process that is really gone.
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  web_.Write(".graffito-" + std::to_string(killed) + "-0.tmp", "half a wall");
  EXPECT_OK(Publisher(web_.path()).Publish(files::DataDir(data_.path())));
  // Colours 9, 14 and 7 of the configuration come back as light blue, yellow and light gray. The
  // last two strings of both entries are empty because they were posted here and carry no board
  // and no date.
  const WebWall expected{
      {{"Old Timer", "First!", "", ""}, {"Sea Dog", "Caf\x82 at the pier", "", ""}},
      Color::kLightBlue,
      Color::kYellow,
      Color::kLightGray,
      "BOARD"};  // Graffito.cfg's BBS name, upper case as loaded
  // The files are held against the output of the writer functions themselves. What those functions
  // produce is tested in the wall page tests; this test is about reading the data and writing the
  // files.
  EXPECT_EQ(ReadFileBytes(web_.path() / "wall.json"), WallJson(expected, kWhen));
  EXPECT_EQ(ReadFileBytes(web_.path() / "wall.html"),
            WallHtml(expected, PageSettings{30, ""}, kWhen));
  EXPECT_EQ(ReadFileBytes(web_.path() / "wall.fragment.html"), WallFragment(expected));
  // No temporary file (nor the killed one's) and no lock file is left in
  // the folder a web server serves.
  EXPECT_EQ(WebFiles(), (std::set<std::string>{"wall.json", "wall.html", "wall.fragment.html"}));
  // Readable by a web server running as another user (the umask allowing).
  struct stat st {};
  // An assertion, since the mode bits below mean nothing if stat failed.
  ASSERT_EQ(::stat((web_.path() / "wall.html").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IROTH, 0u);
}

TEST_F(PublishTest, LinksInTheWebFolderAreReplacedAndNeverFollowed) {
  // The web server's side may write the web folder: links there may lead
  // to the door's own files.
  const std::string config = ReadFileBytes(data_.path() / "Graffito.cfg");
  data_.Write("WALL.bak", "kept\r\n");
  // Three kinds of link are laid out: a symbolic link to a file that exists, a hard link sharing
  // its data with WALL.bak, and a symbolic link to nothing. Opening the copies' names for writing
  // would overwrite the first two targets and create the third.
  fs::create_symlink(data_.path() / "Graffito.cfg", web_.path() / "wall.json");
  fs::create_hard_link(data_.path() / "WALL.bak", web_.path() / "wall.html");
  fs::create_symlink(data_.path() / "nothing-yet", web_.path() / "wall.fragment.html");
  EXPECT_OK(Publisher(web_.path()).Publish(files::DataDir(data_.path())));
  EXPECT_EQ(ReadFileBytes(data_.path() / "Graffito.cfg"), config);
  EXPECT_EQ(ReadFileBytes(data_.path() / "WALL.bak"), "kept\r\n");
  // symlink_status looks at the name itself, so this shows that nothing at all was created there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_.path() / "nothing-yet")));
  for (const char* name : {"wall.json", "wall.html", "wall.fragment.html"}) {
    // With a status that follows links, a symbolic link left in place would pass as a regular
    // file. The hard link is a regular file either way, so for it the unchanged WALL.bak is the
    // proof.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(web_.path() / name))) << name;
  }
  EXPECT_NE(ReadFileBytes(web_.path() / "wall.json").find("Sea Dog"), std::string::npos);
  // A folder under a copy's name is refused and left as it is.
  fs::remove(web_.path() / "wall.json");
  fs::create_directory(web_.path() / "wall.json");
  EXPECT_FALSE(Publisher(web_.path()).Publish(files::DataDir(data_.path())).ok());
  EXPECT_TRUE(fs::is_directory(web_.path() / "wall.json"));
  // The refused publication leaves no temporary file beside the three names.
  EXPECT_EQ(WebFiles(), (std::set<std::string>{"wall.json", "wall.html", "wall.fragment.html"}));
}

TEST_F(PublishTest, AnIOErrorOnARenameKeepsTheLastCopiesAndIsLogged) {
  graffito::testing::FaultyFileCalls faulty;
  WallPublisher publisher = Publisher(web_.path());
  // The publisher hears of changes through this DataDir, and the publisher's file calls go through
  // the faulty ones, which behave normally until a fault is set.
  const files::DataDir files(data_.path(), nullptr, &publisher, &faulty);
  // A first good publication provides the old copy that must survive the failure below.
  files.Changed("WALL.DAT");
  const std::string json = ReadFileBytes(web_.path() / "wall.json");
  ASSERT_NE(json.find("Sea Dog"), std::string::npos);
  // The wall changes; the first copy's rename fails.
  EXPECT_OK(files::DataDir(data_.path()).WriteLines("WALL.DAT", {" 1 ", "New Comer", "Hello"}));
  // The new wall was written through a plain DataDir with neither publisher nor faulty calls, so
  // nothing has been published yet and the one failure is still there for the copy's rename.
  faulty.failing_renames = 1;
  files.Changed("WALL.DAT");
  // Exactly one entry also proves that the first, good publication logged nothing.
  ASSERT_EQ(log_.entries.size(), 1u);
  EXPECT_EQ(log_.entries[0].event, LogEvent::kWebCopy);
  EXPECT_NE(log_.entries[0].text.find("Input/output error"), std::string::npos);
  // The old copy is still there byte for byte, although WALL.DAT already holds the new wall.
  EXPECT_EQ(ReadFileBytes(web_.path() / "wall.json"), json);
  EXPECT_EQ(WebFiles(), (std::set<std::string>{"wall.json", "wall.html", "wall.fragment.html"}));
  // Short writes still give whole copies.
  faulty.write_limit = 5;
  files.Changed("WALL.DAT");
  // The single failure is used up, so the next change brings the copies up to date without any
  // repair step.
  EXPECT_NE(ReadFileBytes(web_.path() / "wall.json").find("New Comer"), std::string::npos);
  // The closing tag is the end of the page, so finding it shows that writing went on after the
  // first short write.
  EXPECT_TRUE(ReadFileBytes(web_.path() / "wall.html").ends_with("</html>\n"));
}

TEST_F(PublishTest, AMissingWallIsAnEmptyOne) {
  fs::remove(data_.path() / "WALL.DAT");
  // A missing file counts as no posts, so the copies are still written and the call succeeds.
  EXPECT_OK(Publisher(web_.path()).Publish(files::DataDir(data_.path())));
  const auto j = nlohmann::json::parse(ReadFileBytes(web_.path() / "wall.json"));
  EXPECT_TRUE(j.at("entries").empty());
  EXPECT_NE(ReadFileBytes(web_.path() / "wall.html").find("The Wall is Blank"), std::string::npos);
}

TEST_F(PublishTest, OnlyChangesOfTheWallOrItsColoursArePublished) {
  WallPublisher publisher = Publisher(web_.path());
  const files::DataDir files(data_.path(), nullptr, &publisher);
  files.Changed("Graffito.Log");
  files.Changed("REPLACE.DAT");
  // Checked before any wall change, while no copy can exist from an earlier publication.
  EXPECT_FALSE(fs::exists(web_.path() / "wall.json"));
  // Both spellings of each name must work, so the names are compared without regard to case.
  for (const char* name : {"WALL.DAT", "wall.dat", "Graffito.cfg", "GRAFFITO.CFG"}) {
    // Removing the copy makes every round prove its own publication. In the first round there is
    // nothing to remove, which fs::remove accepts.
    fs::remove(web_.path() / "wall.json");
    files.Changed(name);
    EXPECT_TRUE(fs::exists(web_.path() / "wall.json")) << name;
  }
  EXPECT_TRUE(log_.entries.empty());
}

TEST_F(PublishTest, AFailureGoesToTheLogAndNeverToTheCall) {
  // Each case damages fresh folders through spoil, then names through web_dir the directory the
  // publisher is to use. The first two fail on the web side, the last two on the data side.
  const struct {
    const char* what;
    std::function<void(const fs::path& data, const fs::path& web)> spoil;
    fs::path (*web_dir)(const fs::path& web);
  } cases[] = {
      {"a web directory that does not exist", [](const fs::path&, const fs::path&) {},
       [](const fs::path& web) { return web / "missing"; }},
      {"a web directory that is a file",
       [](const fs::path&, const fs::path& web) { std::ofstream(web / "file") << "x"; },
       [](const fs::path& web) { return web / "file"; }},
      {"a damaged wall",
       [](const fs::path& data, const fs::path&) {
         // The count promises five entries, but a single line follows.
         std::ofstream(data / "WALL.DAT", std::ios::binary) << " 5 \r\nA\r\n";
       },
       [](const fs::path& web) { return web; }},
      {"a record of the network entries that cannot be read",
       [](const fs::path& data, const fs::path&) {
         // A directory stands where the record is looked for, so reading it as a file fails.
         fs::create_directories(data / ".graffito-net" / "entries");
       },
       [](const fs::path& web) { return web; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Local folders and a local log replace the fixture's, so the damage of one case cannot reach
    // the next. Only the damaged wall case has a WALL.DAT; a missing one is no failure, so the
    // error comes from the spoiling alone.
    TempDir data, web;
    data.Write("Graffito.cfg", kConfig);
    c.spoil(data.path(), web.path());
    RecordingEventLog log;
    WallPublisher publisher(WebSettings{c.web_dir(web.path()), {}}, log, [] { return kWhen; });
    const files::DataDir files(data.path(), nullptr, &publisher);
    EXPECT_NO_THROW(files.Changed("WALL.DAT"));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].event, LogEvent::kWebCopy);
    // The entry names the web directory even when the fault lies in the data files.
    EXPECT_NE(log.entries[0].text.find(c.web_dir(web.path()).string()), std::string::npos)
        << log.entries[0].text;
    // Called directly, the same failure comes back as a result, which is what Changed turns into a
    // log entry.
    EXPECT_FALSE(publisher.Publish(files).ok());
    EXPECT_FALSE(fs::exists(web.path() / "wall.json"));
  }
}

TEST_F(PublishTest, AnImportIsPublishedWithTheBoardAndTheDateOfEachNetworkEntry) {
  WallPublisher publisher = Publisher(web_.path());
  const files::DataDir files(data_.path(), nullptr, &publisher);
  const net::NetSettings settings = net::DoorSettings(data_.path());
  std::ofstream(settings.receive_dir / "0000abcd.pkt", std::ios::binary)
      << net::PacketFor({net::IncomingMessage({})});
  net::TossLimits limits;
  // The clock stands still, so Toss sees no time pass however slow the machine is.
  limits.now_ms = [] { return int64_t{0}; };
  const net::TossReport report = net::Toss(settings, files, log_, kWhen, limits);
  // The test never calls Changed itself: Toss adds the entry through files, which carries the
  // publisher, and the copies follow from that.
  ASSERT_EQ(report.entries, 1) << ::testing::PrintToString(report.problems);

  const auto j = nlohmann::json::parse(ReadFileBytes(web_.path() / "wall.json"));
  // The two entries from SetUp and the imported one, which comes last because the wall is kept
  // oldest first.
  ASSERT_EQ(j.at("entries").size(), 3u) << j.dump(1);
  EXPECT_FALSE(j["entries"][0].contains("bbs"));  // posted here
  EXPECT_FALSE(j["entries"][1].contains("date"));
  EXPECT_EQ(j["entries"][2], (nlohmann::json{{"author", "Bob@Board B"},
                                             {"text", "hello from B"},
                                             {"bbs", "Board B"},
                                             {"date", "2026-12-24T20:00:00Z"}}));
  EXPECT_NE(ReadFileBytes(web_.path() / "wall.fragment.html")
                .find("<footer>from Board B, <time datetime=\"2026-12-24T20:00:00Z\">"),
            std::string::npos);
  EXPECT_TRUE(log_.entries.empty()) << ::testing::PrintToString(log_.entries);
}

TEST_F(PublishTest, TheSettingsFileNamesTheDirectoryUnlessTheEnvironmentDoes) {
  data_.Write("Graffito.net", "[web]\ndir = www\nrefresh = 0\ntelnet = bbs.example.org:2323\n");
  const auto from_file = WebSettingsOf(data_.path(), nullptr);
  ASSERT_TRUE(from_file.has_value());
  // A relative directory is taken from the data folder, not from the folder the process runs in.
  EXPECT_EQ(from_file->dir, data_.path() / "www");
  EXPECT_EQ(from_file->page.refresh_seconds, 0);
  EXPECT_EQ(from_file->page.telnet, "bbs.example.org:2323");
  const auto from_environment = WebSettingsOf(data_.path(), "/srv/wall");
  ASSERT_TRUE(from_environment.has_value());
  EXPECT_EQ(from_environment->dir, "/srv/wall");
  // The environment replaces only the directory; refresh and telnet still come from the file.
  EXPECT_EQ(from_environment->page.refresh_seconds, 0);
  EXPECT_EQ(from_environment->page.telnet, "bbs.example.org:2323");
  // A [web] section with a mistake is off as a whole.
  data_.Write("Graffito.net", "[web]\ndir = www\nrefresh = soon\n");
  EXPECT_FALSE(WebSettingsOf(data_.path(), nullptr).has_value());
  // An empty variable counts as unset, so it does not bring the section back.
  EXPECT_FALSE(WebSettingsOf(data_.path(), "").has_value());
}

TEST(ChooseWebSettings, TheEnvironmentWinsOverTheFile) {
  const fs::path data = "/bbs/doors/graffito";
  // No directory from either side means off, whatever the refresh says. A missing refresh becomes
  // 60, while 0 is a value of its own and is kept: the fourth row gives 0, the third 60. Relative
  // directories are joined to the data folder without being normalised, so "../www" keeps its
  // dots.
  const struct {
    const char* environment;
    std::string file_dir;
    std::optional<int> file_refresh;
    std::optional<fs::path> dir;
    int refresh;
  } cases[] = {
      {nullptr, "", std::nullopt, std::nullopt, 0},
      {"", "", 30, std::nullopt, 0},
      {"/var/www/wall", "", std::nullopt, "/var/www/wall", 60},
      {"/var/www/wall", "/srv/other", 0, "/var/www/wall", 0},
      {nullptr, "/srv/other", 15, "/srv/other", 15},
      {"", "/srv/other", std::nullopt, "/srv/other", 60},
      {"web", "", std::nullopt, "/bbs/doors/graffito/web", 60},
      {nullptr, "../www", std::nullopt, "/bbs/doors/graffito/../www", 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.environment ? c.environment : "(unset)") + " / " + c.file_dir);
    const auto chosen = ChooseWebSettings(c.environment, c.file_dir, c.file_refresh, data);
    ASSERT_EQ(chosen.has_value(), c.dir.has_value());
    // With publishing off there are no settings to compare, so the refresh column of those rows is
    // not looked at.
    if (!chosen) continue;
    EXPECT_EQ(chosen->dir, *c.dir);
    EXPECT_EQ(chosen->page.refresh_seconds, c.refresh);
  }
}

TEST_F(PublishTest, ExportAnswersWithAnExitCodeAndTheReason) {
  std::ostringstream out, err;
  // Neither a configured nor a given directory: exit code 2, with a text that mentions the
  // variable to set. A directory that cannot be used gives 1 below.
  EXPECT_EQ(ExportWall(data_.path(), std::nullopt, "", log_, out, err), 2);
  EXPECT_NE(err.str().find("GRAFFITO_WEB"), std::string::npos);

  // A directory that is missing, or a file, is named as it was given.
  data_.Write("a-file", "x");
  for (const fs::path& named : {web_.path() / "nowhere", data_.path() / "a-file"}) {
    // The stream keeps what earlier calls wrote, and the comparison below is for the whole text.
    err.str("");
    EXPECT_EQ(ExportWall(data_.path(), std::nullopt, named.string(), log_, out, err), 1);
    EXPECT_EQ(err.str(), "graffito: --export: " + named.string() + " is not a directory\n");
  }

  // The directory given wins over the configured one.
  TempDir configured;
  err.str("");
  EXPECT_EQ(ExportWall(data_.path(), WebSettings{configured.path(), {}}, web_.path().string(), log_,
                       out, err),
            0)
      << err.str();
  EXPECT_TRUE(fs::exists(web_.path() / "wall.html"));
  // The configured directory gets no copy, so the given one replaces it rather than being added to
  // it.
  EXPECT_FALSE(fs::exists(configured.path() / "wall.html"));
  EXPECT_NE(out.str().find((web_.path() / "wall.json").string()), std::string::npos);
}

}  // namespace
}  // namespace graffito::web
