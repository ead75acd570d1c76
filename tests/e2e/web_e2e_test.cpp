// The wall's web copies kept by the real program: a post, the trim of a
// full wall, the sysop's delete and --export each leave wall.json,
// wall.html and wall.fragment.html whole and holding the wall as WALL.DAT
// does; without GRAFFITO_WEB nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e_support.h"

namespace graffito::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void WriteWall(const fs::path& dir, const std::vector<WallFileEntry>& entries) {
  std::string text = " " + std::to_string(entries.size()) + " \r\n";
  for (const auto& e : entries) text += e.author + "\r\n" + e.text + "\r\n";
  std::ofstream(dir / "WALL.DAT", std::ios::binary) << text;
}

std::vector<WallFileEntry> Numbered(int n) {
  std::vector<WallFileEntry> entries;
  for (int i = 1; i <= n; ++i)
    entries.push_back({"Caller " + std::to_string(i), "Note " + std::to_string(i)});
  return entries;
}

// The web copies in `web` are whole and hold `entries` (ASCII texts), in
// order, in all three files.
void ExpectWebCopies(const fs::path& web, const std::vector<WallFileEntry>& entries) {
  const std::string json = ReadFileBytes(web / "wall.json");
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << "wall.json is not whole JSON:\n" << json;
  EXPECT_EQ(j.value("version", 0), 1);
  std::vector<WallFileEntry> in_json;
  for (const auto& e : j.at("entries")) in_json.push_back({e.at("author"), e.at("text")});
  EXPECT_EQ(in_json, entries);

  const std::string html = ReadFileBytes(web / "wall.html");
  const std::string fragment = ReadFileBytes(web / "wall.fragment.html");
  EXPECT_TRUE(html.ends_with("</html>\n")) << "wall.html is cut short";
  EXPECT_TRUE(fragment.ends_with("</div>\n")) << "wall.fragment.html is cut short";
  EXPECT_NE(html.find(fragment), std::string::npos);
  size_t articles = 0;
  for (size_t at = fragment.find("<article>"); at != std::string::npos;
       at = fragment.find("<article>", at + 1)) {
    ++articles;
  }
  EXPECT_EQ(articles, entries.size());
  for (const auto& e : entries) {
    EXPECT_NE(fragment.find("<header class=\"author\">" + e.author + "</header><p class=\"text\">" +
                            e.text + "</p>"),
              std::string::npos)
        << e.author;
  }
  if (entries.empty()) {
    EXPECT_NE(fragment.find("The Wall is Blank"), std::string::npos);
  }
}

class WebEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyExamples(dir_.path());
    fs::create_directory(web());
  }
  const fs::path& dir() const { return dir_.path(); }
  fs::path web() const { return www_.path() / "graffito"; }
  DoorProcess::Options Call(const std::string& user, int security) const {
    DoorProcess::Options o = SocketCall(GRAFFITO_BINARY, dir(), 1, user, security);
    o.env["GRAFFITO_WEB"] = web().string();
    return o;
  }

  TempDir dir_;
  TempDir www_;
};

TEST_F(WebEndToEnd, TheTrimAndThePostAreOnTheWebAtOnce) {
  WriteWall(dir(), Numbered(10));
  DoorProcess door(Call("Jane Caller", 10));
  AWAIT(door, "iew Wall");
  door.Send("V");
  AWAIT(door, "Do you want to Post a Message ");
  AWAIT(door, "]");
  // The trim made room during the view: the copies already lack the oldest.
  std::vector<WallFileEntry> expected = Numbered(10);
  expected.erase(expected.begin());
  ExpectWebCopies(web(), expected);
  door.Send("\r");
  AWAIT(door, "[70D");
  door.Send("Lights on at the pier\r");
  AWAIT(door, "Show Who Wrote it ");
  AWAIT(door, "]");
  door.Send("\r");
  AWAIT(door, "Returning to: ");
  EXPECT_EQ(door.WaitExit(10s), 0);
  expected.push_back({"Jane Caller", "Lights on at the pier"});
  ASSERT_EQ(ReadWall(dir()), expected);
  ExpectWebCopies(web(), expected);
}

TEST_F(WebEndToEnd, TheSysopsDeleteEmptiesTheWebCopy) {
  WriteWall(dir(), Numbered(3));
  DoorProcess door(Call("Port Master", 100));
  AWAIT(door, "ysop Commands");
  door.Send("S");
  AWAIT(door, "Sysop Menu");
  AWAIT(door, "uit to Main");
  door.Send("D");
  AWAIT(door, "Sysop Menu");
  AWAIT(door, "uit to Main");
  EXPECT_FALSE(fs::exists(dir() / "WALL.DAT"));
  ExpectWebCopies(web(), {});
  door.Send("Q");
  AWAIT(door, "ysop Commands");
  door.Send("Q");
  AWAIT(door, "Returning to: ");
  EXPECT_EQ(door.WaitExit(10s), 0);
}

// graffito --export [DIR] in the data directory, as a sysop runs it.
int Export(const fs::path& dir, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env = {}) {
  DoorProcess::Options o;
  o.binary = GRAFFITO_BINARY;
  o.work_dir = dir;
  o.args = args;
  o.env = env;
  DoorProcess p(o);
  return p.WaitExit(10s);
}

TEST_F(WebEndToEnd, ExportWritesTheWallAsItIsNow) {
  // A wall mended by hand since the last call.
  WriteWall(dir(), Numbered(4));
  EXPECT_EQ(Export(dir(), {"--export", web().string()}), 0);
  ExpectWebCopies(web(), Numbered(4));

  // Without a directory the configured one is used; the one given wins.
  WriteWall(dir(), Numbered(2));
  EXPECT_EQ(Export(dir(), {"--export"}, {{"GRAFFITO_WEB", web().string()}}), 0);
  ExpectWebCopies(web(), Numbered(2));
  const fs::path other = www_.path() / "other";
  fs::create_directory(other);
  EXPECT_EQ(Export(dir(), {"--export=" + other.string()}, {{"GRAFFITO_WEB", web().string()}}), 0);
  ExpectWebCopies(other, Numbered(2));

  // Nowhere to write, or a directory that is not there: non-zero.
  EXPECT_EQ(Export(dir(), {"--export"}), 2);
  EXPECT_EQ(Export(dir(), {"--export", (www_.path() / "missing").string()}), 1);
  EXPECT_FALSE(fs::exists(www_.path() / "missing"));
}

TEST_F(WebEndToEnd, WithoutTheSettingNothingIsWritten) {
  WriteWall(dir(), Numbered(10));
  DoorProcess door(SocketCall(GRAFFITO_BINARY, dir(), 1, "Jane Caller", 10));
  ASSERT_NO_FATAL_FAILURE(TypeMessage(door, "Quiet night"));
  ASSERT_NO_FATAL_FAILURE(PostShowingTheName(door));
  EXPECT_EQ(door.WaitExit(10s), 0);
  EXPECT_EQ(ReadWall(dir()).back(), (WallFileEntry{"Jane Caller", "Quiet night"}));
  EXPECT_TRUE(fs::is_empty(web()));
  for (const auto& e : fs::recursive_directory_iterator(dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("wall.")) << e.path();
  }
}

TEST_F(WebEndToEnd, LinksInTheWebFolderNeverLeadTheCopiesOutOfIt) {
  // Whoever may write the web folder links the copies' names to the
  // door's own files.
  const std::string config = ReadFileBytes(dir() / "Graffito.cfg");
  WriteWall(dir(), Numbered(2));
  const std::string wall = ReadFileBytes(dir() / "WALL.DAT");
  const auto plant = [&] {
    for (const char* name : {"wall.json", "wall.html", "wall.fragment.html"})
      fs::remove(web() / name);
    fs::create_symlink(dir() / "Graffito.cfg", web() / "wall.json");
    fs::create_symlink(dir() / "WALL.DAT", web() / "wall.html");
    fs::create_hard_link(dir() / "Graffito.cfg", web() / "wall.fragment.html");
  };
  plant();
  EXPECT_EQ(Export(dir(), {"--export", web().string()}), 0);
  EXPECT_EQ(ReadFileBytes(dir() / "Graffito.cfg"), config);
  EXPECT_EQ(ReadFileBytes(dir() / "WALL.DAT"), wall);
  ExpectWebCopies(web(), Numbered(2));

  // A caller's post with GRAFFITO_WEB set, then another call that reads
  // the settings again.
  plant();
  DoorProcess door(Call("Jane Caller", 10));
  ASSERT_NO_FATAL_FAILURE(TypeMessage(door, "Links stay links"));
  ASSERT_NO_FATAL_FAILURE(PostShowingTheName(door));
  EXPECT_EQ(door.WaitExit(10s), 0);
  EXPECT_EQ(ReadFileBytes(dir() / "Graffito.cfg"), config);
  std::vector<WallFileEntry> expected = Numbered(2);
  expected.push_back({"Jane Caller", "Links stay links"});
  EXPECT_EQ(ReadWall(dir()), expected);
  ExpectWebCopies(web(), expected);
  EXPECT_EQ(Export(dir(), {"--export", web().string()}), 0);
}

}  // namespace
}  // namespace graffito::testing
