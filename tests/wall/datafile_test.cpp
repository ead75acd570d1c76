// The data-file layer: line ends, case-insensitive lookup, atomic rewrites
// that keep the old file on failure, whole-record appends, and locking
// between processes.
#include "wall/datafile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/paths.h"
#include "wall/post.h"
#include "wall/wallfile.h"

namespace graffito::wall {
namespace {

using graffito::testing::FileSizeLimit;

namespace fs = std::filesystem;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;
using Lines = std::vector<std::string>;

int FailureCode(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const FileFailure& f) {
    return f.code;
  }
  return 0;
}

// Names of the files in a directory other than the lock files.
std::vector<std::string> VisibleFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (!n.ends_with(".lock")) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SplitLines, AcceptsEveryLineEnd) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},  // mixed, last line without an end
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"", {}},
      {"0\r\n\x1a", {"0"}},  // DOS end-of-file mark
      {"a\n\r\nb", {"a", "", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitLines(c.bytes), c.lines) << c.bytes;
}

TEST(JoinLines, WritesCrLfAndDropsControlBytes) {
  EXPECT_EQ(JoinLines({"Bob\x1b[2J", "a\tb\rc\nd\x7f", "\xC4\xB4 \xFF"}),
            "Bob[2J\r\na bcd\r\n\xC4\xB4 \xFF\r\n");
}

TEST(DataDir, FindsNamesWhateverTheirCase) {
  TempDir dir;
  DataDir files(dir.path());
  dir.Write("wall.dat", " 0 \r\n");
  EXPECT_EQ(files.Locate("WALL.DAT"), dir.path() / "wall.dat");
  EXPECT_EQ(files.ReadLines("WALL.DAT"), Lines{" 0 "});
  // A rewrite keeps the sysop's spelling.
  files.WriteLines("WALL.DAT", {" 1 ", "A", "B"});
  EXPECT_EQ(VisibleFiles(dir.path()), std::vector<std::string>{"wall.dat"});
  // The exact spelling wins over another one.
  dir.Write("WALL.DAT", " 2 \r\n");
  EXPECT_EQ(files.Locate("WALL.DAT"), dir.path() / "WALL.DAT");
  // A directory of that name does not count.
  fs::create_directory(dir.path() / "graffito.log");
  EXPECT_EQ(files.Locate("Graffito.Log"), dir.path() / "Graffito.Log");
}

TEST(DataDir, CreatesWithTheProgramsSpelling) {
  TempDir dir;
  DataDir files(dir.path());
  files.WriteLines("REPLACE.DAT", {"0"});
  files.AppendLines("Graffito.Log", {"x"});
  EXPECT_EQ(VisibleFiles(dir.path()), (std::vector<std::string>{"Graffito.Log", "REPLACE.DAT"}));
  EXPECT_EQ(ReadFileBytes(dir.path() / "REPLACE.DAT"), "0\r\n");
}

TEST(DataDir, MissingFilesAreNotFound) {
  TempDir dir;
  DataDir files(dir.path());
  EXPECT_EQ(FailureCode([&] { files.ReadLines("WALL.DAT"); }), kFileNotFound);
  EXPECT_EQ(FailureCode([&] { files.CheckReadable("Graffito.Log"); }), kFileNotFound);
  EXPECT_EQ(FailureCode([&] { files.Remove("WALL.DAT"); }), kFileNotFound);
  // Writing into a directory that is gone is not a missing file.
  DataDir gone(dir.path() / "nowhere");
  EXPECT_EQ(FailureCode([&] { gone.WriteLines("WALL.DAT", {"0"}); }), kPathNotFound);
}

TEST(DataDir, RewriteKeepsPermissionsAndLeavesNoTemporaryFile) {
  TempDir dir;
  DataDir files(dir.path());
  const fs::path wall = dir.Write("WALL.DAT", " 0 \r\n");
  ::chmod(wall.c_str(), 0640);
  // A temporary file left by a writer that was killed is cleared away.
  dir.Write(".WALL.DAT.99999-0.tmp", "half");
  files.WriteLines("WALL.DAT", {" 1 ", "Ann", "Hi"});
  EXPECT_EQ(ReadFileBytes(wall), " 1 \r\nAnn\r\nHi\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(wall.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(VisibleFiles(dir.path()), std::vector<std::string>{"WALL.DAT"});
}

TEST(DataDir, CreateIfMissingKeepsAFileThatAppeared) {
  TempDir dir;
  DataDir files(dir.path());
  files.CreateIfMissing("WALL.DAT", {"0"});
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), "0\r\n");
  files.WriteLines("WALL.DAT", {" 1 ", "Ann", "Hi"});
  files.CreateIfMissing("WALL.DAT", {"0"});
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), " 1 \r\nAnn\r\nHi\r\n");
}

TEST(DataDir, UpdateCanLeaveTheFileAlone) {
  TempDir dir;
  DataDir files(dir.path());
  bool saw_missing = false;
  files.Update("WALL.DAT", [&](const std::optional<Lines>& current) -> std::optional<Lines> {
    saw_missing = !current.has_value();
    return std::nullopt;
  });
  EXPECT_TRUE(saw_missing);
  EXPECT_FALSE(fs::exists(dir.path() / "WALL.DAT"));
}

TEST(DataDir, TooLargeAFileIsRefused) {
  TempDir dir;
  DataDir files(dir.path());
  dir.Write("REPLACE.DAT", std::string(kMaxDataFileBytes + 1, 'x'));
  EXPECT_EQ(FailureCode([&] { files.ReadLines("REPLACE.DAT"); }), kFileTooLarge);
}

TEST(DataDir, AFullDiskLeavesTheOldFiles) {
  TempDir dir;
  DataDir files(dir.path());
  const std::string wall = " 1 \r\nAnn\r\nHi\r\n";
  const std::string log = "first record\r\n";
  dir.Write("WALL.DAT", wall);
  dir.Write("Graffito.Log", log);
  const std::string big(200, 'x');
  {
    FileSizeLimit limit(64);
    EXPECT_EQ(FailureCode([&] { files.WriteLines("WALL.DAT", {" 1 ", "Bob", big}); }), kDiskFull);
    EXPECT_EQ(FailureCode([&] { files.AppendLines("Graffito.Log", {"second", big}); }), kDiskFull);
  }
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), wall);
  // The part of the record that fitted was taken back.
  EXPECT_EQ(ReadFileBytes(dir.path() / "Graffito.Log"), log);
  EXPECT_EQ(VisibleFiles(dir.path()), (std::vector<std::string>{"Graffito.Log", "WALL.DAT"}));
}

// Runs `operation` in a child process as an unprivileged user when this
// process is root (root writes anywhere), and returns the failure code.
int CodeAsUnprivileged(const std::function<void()>& operation) {
  if (::geteuid() != 0) return FailureCode(operation);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
    ::_exit(FailureCode(operation));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DataDir, AReadOnlyDirectoryLeavesTheOldFile) {
  TempDir dir;
  DataDir files(dir.path());
  const std::string wall = " 1 \r\nAnn\r\nHi\r\n";
  dir.Write("WALL.DAT", wall);
  ::chmod(dir.path().c_str(), 0555);
  EXPECT_EQ(CodeAsUnprivileged([&] { files.WriteLines("WALL.DAT", {" 0 "}); }), kPermissionDenied);
  // Reading still works without a lock file there.
  EXPECT_EQ(CodeAsUnprivileged([&] { files.ReadLines("WALL.DAT"); }), 0);
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), wall);
}

// Starts `nodes` processes that each run `work(node)`, and waits for all.
void RunNodes(int nodes, const std::function<void(int)>& work) {
  std::vector<pid_t> pids;
  for (int n = 0; n < nodes; ++n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        work(n);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(DataDir, PostsOfNodesWritingAtOnceAreAllKept) {
  // Five nodes post two messages each at the same moment, several rounds:
  // ten posts fit on the wall, so every one of them must be there.
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    DataDir files(dir.path());
    files.WriteLines("WALL.DAT", {"0"});
    RunNodes(5, [&](int node) {
      for (int i = 0; i < 2; ++i) {
        AddToWallFile(files, {"Node " + std::to_string(node), "Post " + std::to_string(i)});
      }
    });
    const Wall wall = ParseWall(files.ReadLines("WALL.DAT"));
    ASSERT_EQ(wall.Count(), 10) << "round " << round;
    for (int node = 0; node < 5; ++node) {
      for (int i = 0; i < 2; ++i) {
        const WallEntry e{"Node " + std::to_string(node), "Post " + std::to_string(i)};
        EXPECT_NE(std::find(wall.entries.begin(), wall.entries.end(), e), wall.entries.end())
            << e.Author << " " << e.Text;
      }
    }
  }
}

TEST(DataDir, LogRecordsOfNodesNeverInterleave) {
  TempDir dir;
  DataDir files(dir.path());
  constexpr int kNodes = 4;
  constexpr int kRecords = 50;
  RunNodes(kNodes, [&](int node) {
    const std::string tag = "node" + std::to_string(node);
    for (int i = 0; i < kRecords; ++i) {
      files.AppendLines("Graffito.Log",
                        {tag + " begin", tag + " " + std::string(300, 'x'), tag + " end"});
    }
  });
  const Lines lines = files.ReadLines("Graffito.Log");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kNodes * kRecords * 3));
  for (size_t i = 0; i < lines.size(); i += 3) {
    const std::string tag = lines[i].substr(0, lines[i].find(' '));
    EXPECT_EQ(lines[i], tag + " begin");
    EXPECT_EQ(lines[i + 1], tag + " " + std::string(300, 'x'));
    EXPECT_EQ(lines[i + 2], tag + " end");
  }
}

}  // namespace
}  // namespace graffito::wall
