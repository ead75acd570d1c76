// WALL.DAT on file: reading (hostile counts included), the trim of a full
// wall, adding a post under the lock, and the observer told of each change.
#include "wall/wallfile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/datafile.h"
#include "support/data_files.h"
#include "support/failure_code.h"
#include "support/paths.h"

namespace graffito::wall {
namespace {

using graffito::testing::LinesOf;
using graffito::testing::Made;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;
using graffito::testing::WallIn;
using Lines = std::vector<std::string>;

// A wall file of `n` entries "Author i" / "Text i", i = 1..n, with count `count`.
Lines WallOf(int n, int count) {
  Lines lines{" " + std::to_string(count) + " "};
  for (int i = 1; i <= n; ++i) {
    lines.push_back("Author " + std::to_string(i));
    lines.push_back("Text " + std::to_string(i));
  }
  return lines;
}
Lines WallOf(int n) { return WallOf(n, n); }

int FailureCode(const Lines& lines) {
  Wall wall;
  return ParseWall(lines, &wall).code();
}

// The wall on file after TrimWallFile.
Wall Trimmed(const files::DataDir& files) {
  return Made<Wall>([&](Wall* now) { return TrimWallFile(files, now); });
}

// How many older entries AddToWallFile wrote with the post.
int Added(const files::DataDir& files, const WallEntry& entry) {
  return Made<int>([&](int* older) { return AddToWallFile(files, entry, older); });
}

TEST(ParseWall, ReadsTheCountAndEntries) {
  const Wall wall = WallIn(WallOf(3));
  ASSERT_EQ(wall.Count(), 3);
  EXPECT_EQ(wall.entries[0], (WallEntry{"Author 1", "Text 1"}));
  EXPECT_EQ(wall.entries[2], (WallEntry{"Author 3", "Text 3"}));
  EXPECT_FALSE(wall.Full());
  EXPECT_TRUE(WallIn(WallOf(10)).Full());
  EXPECT_EQ(WallIn({"0"}).Count(), 0);
  EXPECT_EQ(WallIn({}).Count(), 0);  // a file without a line
  // The count ends at a blank or a comma; blanks and commas of entries stay.
  EXPECT_EQ(WallIn({"1,", "A, B", " x "}).entries[0], (WallEntry{"A, B", " x "}));
}

TEST(ParseWall, HostileCountsStayWithinTheWall) {
  // Fifteen entries: the ten newest are held.
  const Wall big = WallIn(WallOf(15));
  ASSERT_EQ(big.Count(), 10);
  EXPECT_EQ(big.entries.front().author, "Author 6");
  EXPECT_EQ(big.entries.back().author, "Author 15");
  // A negative count is an empty wall; lines beyond the count are ignored.
  EXPECT_EQ(WallIn(WallOf(2, -4)).Count(), 0);
  EXPECT_EQ(WallIn(WallOf(4, 2)).Count(), 2);
  // Control bytes in an entry never reach the screen.
  EXPECT_EQ(WallIn({"1", "Ann\x1b[2J", "Hi\x07"}).entries[0], (WallEntry{"Ann[2J", "Hi"}));
}

TEST(ParseWall, ShortOrUnreadableFilesFail) {
  EXPECT_EQ(FailureCode(WallOf(2, 5)), kInputPastEnd);
  EXPECT_EQ(FailureCode({""}), kNotANumber);
  EXPECT_EQ(FailureCode({"1", "Author only"}), kInputPastEnd);
  EXPECT_EQ(FailureCode({"many"}), kNotANumber);
  EXPECT_EQ(FailureCode({"32768"}), kNumberOutOfRange);
  EXPECT_EQ(FailureCode(WallOf(32767)), 0);
}

TEST(WallLines, CountInNumberForm) {
  Wall wall;
  wall.entries = {{"Ann", "Hi"}};
  EXPECT_EQ(WallLines(wall), (Lines{" 1 ", "Ann", "Hi"}));
  EXPECT_EQ(WallLines(Wall{}), Lines{" 0 "});
}

TEST(TrimWallFile, TenEntriesLoseTheOldest) {
  TempDir dir;
  files::DataDir files(dir.path());
  EXPECT_OK(files.WriteLines(kWallFileName, WallOf(10)));
  const Wall now = Trimmed(files);
  ASSERT_EQ(now.Count(), 9);
  EXPECT_EQ(now.entries.front().author, "Author 2");
  const std::string bytes = ReadFileBytes(dir.path() / "WALL.DAT");
  EXPECT_TRUE(bytes.starts_with(" 9 \r\nAuthor 2\r\nText 2\r\n")) << bytes;
  EXPECT_TRUE(bytes.ends_with("Author 10\r\nText 10\r\n")) << bytes;
}

TEST(TrimWallFile, NineEntriesStay) {
  TempDir dir;
  files::DataDir files(dir.path());
  EXPECT_OK(files.WriteLines(kWallFileName, WallOf(9)));
  const std::string before = ReadFileBytes(dir.path() / "WALL.DAT");
  EXPECT_EQ(Trimmed(files).Count(), 9);
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), before);
}

TEST(TrimWallFile, AnOversizedFileKeepsItsNineNewest) {
  TempDir dir;
  files::DataDir files(dir.path());
  EXPECT_OK(files.WriteLines(kWallFileName, WallOf(14)));
  const Wall now = Trimmed(files);
  ASSERT_EQ(now.Count(), 9);
  EXPECT_EQ(now.entries.front().author, "Author 6");
  EXPECT_EQ(WallIn(LinesOf(files, kWallFileName)), now);
}

TEST(AddToWallFile, AppendsAfterWhatIsOnFileNow) {
  TempDir dir;
  files::DataDir files(dir.path());
  // No file yet: the post is the only entry.
  EXPECT_EQ(Added(files, {"Ann", "First"}), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), " 1 \r\nAnn\r\nFirst\r\n");
  // This node read the wall with one entry; another node posts meanwhile.
  const Wall seen = WallIn(LinesOf(files, kWallFileName));
  ASSERT_EQ(seen.Count(), 1);
  EXPECT_OK(AddToWallFile(files, {"Bob", "Second"}));
  EXPECT_EQ(Added(files, {"Cid", "Third"}), 2);
  const Wall now = WallIn(LinesOf(files, kWallFileName));
  EXPECT_EQ(now.entries,
            (std::vector<WallEntry>{{"Ann", "First"}, {"Bob", "Second"}, {"Cid", "Third"}}));
}

TEST(AddToWallFile, KeepsTheTenNewest) {
  TempDir dir;
  files::DataDir files(dir.path());
  EXPECT_OK(files.WriteLines(kWallFileName, WallOf(10)));
  EXPECT_EQ(Added(files, {"New", "Post"}), 9);
  const Wall now = WallIn(LinesOf(files, kWallFileName));
  ASSERT_EQ(now.Count(), 10);
  EXPECT_EQ(now.entries.front().author, "Author 2");
  EXPECT_EQ(now.entries.back(), (WallEntry{"New", "Post"}));
}

TEST(AddToWallFile, ACorruptWallIsLeftAlone) {
  TempDir dir;
  files::DataDir files(dir.path());
  const auto path = dir.Write("WALL.DAT", " 5 \r\nA\r\nB\r\n");
  EXPECT_EQ(AddToWallFile(files, {"New", "Post"}).code(), kInputPastEnd);
  EXPECT_EQ(ReadFileBytes(path), " 5 \r\nA\r\nB\r\n");
}

// Records what it is told, with the wall on file at that moment: the change
// must be on disk and its lock released (a shared read succeeds).
class RecordingObserver final : public files::ChangeObserver {
 public:
  void Changed(const files::DataDir& files, std::string_view name) override {
    std::string seen = std::string(name) + ":";
    EXPECT_OK(files.ReadHeld(kWallFileName, [&](const std::optional<files::DataDir::Lines>& lines) {
      seen += lines ? std::to_string(WallIn(*lines).Count()) : "missing";
      return Status();
    }));
    told.push_back(seen);
  }
  std::vector<std::string> told;
};

TEST(WallChanges, EveryChangeOfTheFileIsToldOnceAfterItIsOnDisk) {
  struct Case {
    const char* what;
    int entries_before;  // -1: no WALL.DAT
    Status (*change)(const files::DataDir&);
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"a post",
       3,
       [](const files::DataDir& f) {
         return AddToWallFile(f, {"New", "Post"});
       },
       {"WALL.DAT:4"}},
      {"a post on a missing wall",
       -1,
       [](const files::DataDir& f) {
         return AddToWallFile(f, {"New", "Post"});
       },
       {"WALL.DAT:1"}},
      {"a trim",
       10,
       [](const files::DataDir& f) {
         Wall now;
         return TrimWallFile(f, &now);
       },
       {"WALL.DAT:9"}},
      {"no trim needed",
       9,
       [](const files::DataDir& f) {
         Wall now;
         return TrimWallFile(f, &now);
       },
       {}},
      {"a delete",
       4,
       [](const files::DataDir& f) { return DeleteWallFile(f); },
       {"WALL.DAT:missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.entries_before >= 0) dir.Write("WALL.DAT", files::JoinLines(WallOf(c.entries_before)));
    RecordingObserver observer;
    const files::DataDir files(dir.path(), nullptr, &observer);
    EXPECT_OK(c.change(files));
    EXPECT_EQ(observer.told, c.told);
  }
}

TEST(WallChanges, AFailedChangeTellsNothing) {
  TempDir dir;
  dir.Write("WALL.DAT", " 5 \r\nA\r\nB\r\n");
  RecordingObserver observer;
  const files::DataDir files(dir.path(), nullptr, &observer);
  EXPECT_FALSE(AddToWallFile(files, {"New", "Post"}).ok());
  Wall now;
  EXPECT_FALSE(TrimWallFile(files, &now).ok());
  EXPECT_TRUE(observer.told.empty());
}

}  // namespace
}  // namespace graffito::wall
