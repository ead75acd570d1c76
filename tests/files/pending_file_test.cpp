// Whole files put into a folder under a name: replacing the name and never
// what a link there leads to, taking only a free name, and leaving nothing
// of their own behind in the folder on success or failure.
#include "files/pending_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "files/busy_mark.h"
#include "files/datafile.h"
#include "support/failure_code.h"
#include "support/file_size_limit.h"
#include "support/paths.h"

namespace graffito::files {
namespace {

namespace fs = std::filesystem;
using graffito::testing::Made;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

TEST(PendingFile, ReplaceTakesTheNameAndLeavesWhatItLedTo) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder, const fs::path& outside)> before;
    mode_t mode;  // the new file's permissions
  };
  const Case cases[] = {
      {"a free name", [](const fs::path&, const fs::path&) {}, 0644},
      {"a file of the sysop's, whose permissions stay",
       [](const fs::path& folder, const fs::path&) {
         fs::path p = folder / "wall.json";
         std::ofstream(p) << "old";
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
       },
       0600},
      {"a link to a file elsewhere",
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_symlink(outside / "Graffito.cfg", folder / "wall.json");
       },
       0644},
      {"a hard link to a file elsewhere",
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_hard_link(outside / "Graffito.cfg", folder / "wall.json");
       },
       0644},
      {"a link that leads nowhere yet",
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_symlink(outside / "new.cfg", folder / "wall.json");
       },
       0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder, outside;
    outside.Write("Graffito.cfg", "the door's settings\r\n");
    c.before(folder.path(), outside.path());
    const mode_t old_umask = ::umask(022);
    EXPECT_OK(ReplaceInFolder(folder.path(), "wall.json", "{}\n"));
    ::umask(old_umask);
    const fs::path name = folder.path() / "wall.json";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    EXPECT_EQ(ReadFileBytes(name), "{}\n");
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadFileBytes(outside.path() / "Graffito.cfg"), "the door's settings\r\n");
    EXPECT_EQ(Names(outside.path()), std::set<std::string>{"Graffito.cfg"});
    EXPECT_EQ(Names(folder.path()), std::set<std::string>{"wall.json"});
  }
}

TEST(PendingFile, PutNewTakesOnlyAFreeName) {
  TempDir folder;
  folder.Write("00000001.pkt", "someone else's");
  fs::create_symlink("elsewhere", folder.path() / "00000002.pkt");
  // Whether PutNew gave the packet `name`.
  const auto put = [](PendingFile& packet, std::string_view name) {
    return Made<bool>([&](bool* named) { return packet.PutNew(name, named); });
  };
  {
    std::unique_ptr<PendingFile> packet;
    ASSERT_OK(
        PendingFile::Write(folder.path(), "packet bytes", 0666, FileCalls::System(), {}, &packet));
    EXPECT_FALSE(put(*packet, "00000001.pkt"));
    EXPECT_FALSE(put(*packet, "00000002.pkt"));
    EXPECT_TRUE(put(*packet, "00000003.pkt"));
  }
  EXPECT_EQ(ReadFileBytes(folder.path() / "00000001.pkt"), "someone else's");
  EXPECT_TRUE(fs::is_symlink(folder.path() / "00000002.pkt"));
  EXPECT_EQ(ReadFileBytes(folder.path() / "00000003.pkt"), "packet bytes");
  // One never named leaves nothing behind.
  {
    std::unique_ptr<PendingFile> unused;
    EXPECT_OK(PendingFile::Write(folder.path(), "dropped", 0666, FileCalls::System(), {}, &unused));
  }
  EXPECT_EQ(Names(folder.path()),
            (std::set<std::string>{"00000001.pkt", "00000002.pkt", "00000003.pkt"}));
}

TEST(PendingFile, AFailureLeavesTheNameAsItWasAndNothingBehind) {
  TempDir root;
  const fs::path folder = root.path() / "web";
  EXPECT_EQ(ReplaceInFolder(folder, "wall.json", "{}").code(), kPathNotFound);
  fs::create_directory(folder);
  root.Write("web/wall.json", "old");
  {
    graffito::testing::FileSizeLimit full_disk(4);
    EXPECT_EQ(ReplaceInFolder(folder, "wall.json", "new and longer").code(), kDiskFull);
  }
  // A folder under the name is refused.
  fs::create_directory(folder / "wall.html");
  root.Write("web/wall.html/index", "x");
  EXPECT_EQ(ReplaceInFolder(folder, "wall.html", "<html>").code(), kDeviceError);
  EXPECT_EQ(ReadFileBytes(folder / "wall.json"), "old");
  EXPECT_TRUE(fs::is_directory(folder / "wall.html"));
  EXPECT_EQ(Names(folder), (std::set<std::string>{"wall.json", "wall.html"}));
}

// A kill between writing a copy's hidden temporary and renaming it leaves
// the temporary in a folder that is not the door's own; the next copy
// written there removes those of processes that are gone, and nothing else.
TEST(PendingFile, TheNextCopyRemovesTemporariesOfProcessesThatAreGone) {
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  uint64_t own = 0;
  uint64_t parent = 0;
  ASSERT_TRUE(StartTicks(::getpid(), own));
  ASSERT_TRUE(StartTicks(::getppid(), parent));
  const std::string pid = std::to_string(::getpid());
  // Made before this process started, as the clock tells it.
  const std::time_t long_ago = std::time(nullptr) - 3600;
  struct Case {
    std::string name;
    bool long_ago;
    bool removed;
  };
  const Case cases[] = {
      // Named with the maker's start.
      {".graffito-" + pid + "-" + std::to_string(own) + "-0.tmp", true, false},
      {".graffito-" + pid + "-" + std::to_string(own + 1) + "-0.tmp", false, true},
      {".graffito-" + std::to_string(::getppid()) + "-" + std::to_string(parent) + "-0.tmp", true,
       false},
      {".graffito-" + std::to_string(gone) + "-" + std::to_string(own) + "-0.tmp", false, true},
      // Named with the pid alone: judged by the time.
      {".graffito-" + std::to_string(gone) + "-0.tmp", false, true},
      {".graffito-" + pid + "-0.tmp", false, false},
      {".graffito-" + pid + "-1.tmp", true, true},
      {".graffito-" + std::to_string(::getppid()) + "-0.tmp", false, false},
      // Not the door's.
      {".graffito-x.tmp", false, false},
      {".graffito--1.tmp", false, false},
      {".graffito-" + std::to_string(gone) + "-1-2-3.tmp", false, false},
      {".graffito-" + std::to_string(gone) + "--0.tmp", false, false},
      {"notes.tmp", false, false},
  };
  TempDir dir;
  std::set<std::string> kept = {"wall.json"};
  for (const Case& c : cases) {
    dir.Write(c.name, "half a wall");
    const timespec times[2] = {{long_ago, 0}, {long_ago, 0}};
    if (c.long_ago) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / c.name).c_str(), times, 0), 0);
    }
    if (!c.removed) kept.insert(c.name);
  }
  // A link of that form is not the door's temporary.
  const std::string link = ".graffito-" + std::to_string(gone) + "-1.tmp";
  fs::create_symlink("notes.tmp", dir.path() / link);
  kept.insert(link);

  EXPECT_OK(ReplaceInFolder(dir.path(), "wall.json", "{}"));
  EXPECT_EQ(Names(dir.path()), kept);
}

// Renames a copy's temporary only after the system clock stepped forward
// (the temporary's time an hour before this process's start as the clock
// now tells it) and another copy was written into the same folder.
class StepsTheClockBeforeRenaming : public FileCalls {
 public:
  explicit StepsTheClockBeforeRenaming(fs::path dir) : dir_(std::move(dir)) {}
  Status other;
  std::string renamed;  // the temporary's name
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override {
    renamed = from;
    const std::time_t long_ago = std::time(nullptr) - 3600;
    const timespec times[2] = {{long_ago, 0}, {long_ago, 0}};
    if (::utimensat(from_dir, from, times, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    other = ReplaceInFolder(dir_, "wall.html", "<html>");
    return FileCalls::RenameAt(from_dir, from, to_dir, to);
  }

 private:
  fs::path dir_;
};

// A copy's temporary is its live writer's whatever the clock did since it
// was made: another copy in the meantime leaves it alone.
TEST(PendingFile, ALiveCopysTemporaryStaysAfterTheClockSteppedForward) {
  TempDir dir;
  StepsTheClockBeforeRenaming calls(dir.path());
  EXPECT_OK(ReplaceInFolder(dir.path(), "wall.json", "{}", calls));
  EXPECT_OK(calls.other);
  uint64_t start = 0;
  ASSERT_TRUE(StartTicks(::getpid(), start));
  EXPECT_EQ(calls.renamed,
            ".graffito-" + std::to_string(::getpid()) + "-" + std::to_string(start) + "-0.tmp");
  EXPECT_EQ(ReadFileBytes(dir.path() / "wall.json"), "{}");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"wall.json", "wall.html"}));
}

}  // namespace
}  // namespace graffito::files
