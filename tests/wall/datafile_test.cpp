// The data-file layer: line ends, case-insensitive lookup, atomic rewrites
// that keep the old file on failure, whole-record appends, and locking
// between processes.
#include "files/datafile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/lock.h"
#include "support/data_files.h"
#include "support/failure_code.h"
#include "support/file_size_limit.h"
#include "support/paths.h"
#include "wall/post.h"
#include "wall/wallfile.h"

namespace graffito::wall {
namespace {

using graffito::testing::FileSizeLimit;

namespace fs = std::filesystem;
using graffito::testing::FailureCode;
using graffito::testing::LinesOf;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;
using graffito::testing::TryRead;
using graffito::testing::WallIn;
using Lines = std::vector<std::string>;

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

TEST(JoinLines, WritesCrLfAndDropsControlBytes) {
  EXPECT_EQ(files::JoinLines({"Bob\x1b[2J", "a\tb\rc\nd\x7f", "\xC4\xB4 \xFF"}),
            "Bob[2J\r\na bcd\r\n\xC4\xB4 \xFF\r\n");
}

TEST(DataDir, FindsNamesWhateverTheirCase) {
  TempDir dir;
  files::DataDir files(dir.path());
  dir.Write("wall.dat", " 0 \r\n");
  EXPECT_EQ(files.Locate("WALL.DAT"), dir.path() / "wall.dat");
  EXPECT_EQ(LinesOf(files, "WALL.DAT"), Lines{" 0 "});
  // A rewrite keeps the sysop's spelling.
  EXPECT_OK(files.WriteLines("WALL.DAT", {" 1 ", "A", "B"}));
  EXPECT_EQ(VisibleFiles(dir.path()), std::vector<std::string>{"wall.dat"});
  // The exact spelling wins over another one.
  dir.Write("WALL.DAT", " 2 \r\n");
  EXPECT_EQ(files.Locate("WALL.DAT"), dir.path() / "WALL.DAT");
  // A directory of that name does not count.
  fs::create_directory(dir.path() / "graffito.log");
  EXPECT_EQ(files.Locate("Graffito.Log"), dir.path() / "Graffito.Log");
}

TEST(DataDir, TheFolderIsListedOnceAndKeptUpToDateWithTheDoorsOwnChanges) {
  TempDir dir;
  const files::DataDir files(dir.path());
  // The first lookup of a missing name lists the folder.
  EXPECT_EQ(files.Locate("GRAFFITO.LOG"), dir.path() / "GRAFFITO.LOG");
  // Files this object makes are found under any spelling from then on...
  EXPECT_OK(files.AppendLines("Graffito.Log", {"a record"}));
  EXPECT_OK(files.WriteLines("Replace.dat", {"darn,d*rn"}));
  EXPECT_EQ(files.Locate("GRAFFITO.LOG"), dir.path() / "Graffito.Log");
  EXPECT_EQ(files.Locate("REPLACE.DAT"), dir.path() / "Replace.dat");
  // ...and a file it deleted is gone, and its copy is known.
  EXPECT_OK(files.Remove("REPLACE.DAT", [](const Lines&) { return true; }));
  EXPECT_EQ(files.Locate("REPLACE.DAT"), dir.path() / "REPLACE.DAT");
  EXPECT_EQ(files.Locate("replace.dat.BAK"), dir.path() / "Replace.dat.bak");
}

TEST(DataDir, ASharedListingIsMadeOnceAndKeptUpToDateByEither) {
  TempDir dir;
  const files::DataDir first(dir.path());
  EXPECT_EQ(first.Locate("GRAFFITO.NET"), dir.path() / "GRAFFITO.NET");
  // Made after the first listing: only a listing of its own would see it.
  dir.Write("wall.dat", " 0 \r\n");
  files::DataDir second(dir.path());
  second.ShareListing(first);
  EXPECT_EQ(second.Locate("WALL.DAT"), dir.path() / "WALL.DAT");
  // What one of them makes, the other finds under any spelling.
  EXPECT_OK(second.AppendLines("Graffito.Log", {"a record"}));
  EXPECT_EQ(first.Locate("GRAFFITO.LOG"), dir.path() / "Graffito.Log");
  // Another folder's listing is not taken.
  TempDir other;
  files::DataDir elsewhere(other.path());
  elsewhere.ShareListing(first);
  EXPECT_EQ(elsewhere.Locate("graffito.log"), other.path() / "graffito.log");
}

TEST(DataDir, ReadingMissingFilesAndTheWritableCheckLeaveNoLockFiles) {
  // A local run in a folder without the data files.
  TempDir dir;
  const files::DataDir files(dir.path());
  for (const char* name : {"Graffito.cfg", "WALL.DAT", "REPLACE.DAT"}) {
    EXPECT_EQ(TryRead(files, name).code(), kFileNotFound) << name;
    EXPECT_EQ(files.CheckReadable(name).code(), kFileNotFound) << name;
  }
  EXPECT_TRUE(files.CheckWritable({kWallFileName, kLogFileName}, {kLogFileName}).ok());
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // A file that is there is read under its lock, made then.
  dir.Write("WALL.DAT", " 0 \r\n");
  EXPECT_EQ(LinesOf(files, "WALL.DAT"), Lines{" 0 "});
  EXPECT_TRUE(fs::exists(dir.path() / ".WALL.DAT.lock"));
}

TEST(DataDir, CreatesWithTheProgramsSpelling) {
  TempDir dir;
  files::DataDir files(dir.path());
  EXPECT_OK(files.WriteLines("REPLACE.DAT", {"0"}));
  EXPECT_OK(files.AppendLines("Graffito.Log", {"x"}));
  EXPECT_EQ(VisibleFiles(dir.path()), (std::vector<std::string>{"Graffito.Log", "REPLACE.DAT"}));
  EXPECT_EQ(ReadFileBytes(dir.path() / "REPLACE.DAT"), "0\r\n");
}

TEST(DataDir, MissingFilesAreNotFound) {
  TempDir dir;
  files::DataDir files(dir.path());
  EXPECT_EQ(TryRead(files, "WALL.DAT").code(), kFileNotFound);
  EXPECT_EQ(files.CheckReadable("Graffito.Log").code(), kFileNotFound);
  EXPECT_EQ(files.Remove("WALL.DAT").code(), kFileNotFound);
  // Writing into a directory that is gone is not a missing file.
  files::DataDir gone(dir.path() / "nowhere");
  EXPECT_EQ(gone.WriteLines("WALL.DAT", {"0"}).code(), kPathNotFound);
}

TEST(DataDir, RewriteKeepsPermissionsAndLeavesNoTemporaryFile) {
  TempDir dir;
  files::DataDir files(dir.path());
  const fs::path wall = dir.Write("WALL.DAT", " 0 \r\n");
  ::chmod(wall.c_str(), 0640);
  // A temporary file left by a writer that was killed is cleared away.
  dir.Write(".WALL.DAT.99999-0.tmp", "half");
  EXPECT_OK(files.WriteLines("WALL.DAT", {" 1 ", "Ann", "Hi"}));
  EXPECT_EQ(ReadFileBytes(wall), " 1 \r\nAnn\r\nHi\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(wall.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(VisibleFiles(dir.path()), std::vector<std::string>{"WALL.DAT"});
}

TEST(DataDir, CreateIfMissingKeepsAFileThatAppeared) {
  TempDir dir;
  files::DataDir files(dir.path());
  EXPECT_OK(files.CreateIfMissing("WALL.DAT", {"0"}));
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), "0\r\n");
  EXPECT_OK(files.WriteLines("WALL.DAT", {" 1 ", "Ann", "Hi"}));
  EXPECT_OK(files.CreateIfMissing("WALL.DAT", {"0"}));
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), " 1 \r\nAnn\r\nHi\r\n");
}

TEST(DataDir, UpdateCanLeaveTheFileAlone) {
  TempDir dir;
  files::DataDir files(dir.path());
  bool saw_missing = false;
  EXPECT_OK(
      files.Update("WALL.DAT", [&](const std::optional<Lines>& current, std::optional<Lines>*) {
        saw_missing = !current.has_value();
        return Status();
      }));
  EXPECT_TRUE(saw_missing);
  EXPECT_FALSE(fs::exists(dir.path() / "WALL.DAT"));
}

TEST(DataDir, TooLargeAFileIsRefused) {
  TempDir dir;
  files::DataDir files(dir.path());
  dir.Write("REPLACE.DAT", std::string(files::kMaxDataFileBytes + 1, 'x'));
  EXPECT_EQ(TryRead(files, "REPLACE.DAT").code(), kFileTooLarge);
}

TEST(DataDir, AFullDiskLeavesTheOldFiles) {
  TempDir dir;
  files::DataDir files(dir.path());
  const std::string wall = " 1 \r\nAnn\r\nHi\r\n";
  const std::string log = "first record\r\n";
  dir.Write("WALL.DAT", wall);
  dir.Write("Graffito.Log", log);
  const std::string big(200, 'x');
  {
    FileSizeLimit limit(64);
    EXPECT_EQ(files.WriteLines("WALL.DAT", {" 1 ", "Bob", big}).code(), kDiskFull);
    EXPECT_EQ(files.AppendLines("Graffito.Log", {"second", big}).code(), kDiskFull);
  }
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), wall);
  // The part of the record that fitted was taken back.
  EXPECT_EQ(ReadFileBytes(dir.path() / "Graffito.Log"), log);
  EXPECT_EQ(VisibleFiles(dir.path()), (std::vector<std::string>{"Graffito.Log", "WALL.DAT"}));
}

// Runs `operation` in a child process as an unprivileged user when this
// process is root (root writes anywhere), and returns the failure code.
int CodeAsUnprivileged(const std::function<Status()>& operation) {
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

// Runs `check` in a child process as an unprivileged user when this
// process is root (root writes anywhere); true when it held.
bool HoldsAsUnprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DataDir, CheckWritableNamesWhatKeepsTheFilesFromBeingWritten) {
  struct Case {
    const char* what;
    mode_t dir_mode;
    bool log_read_only;    // Graffito.Log there, owned by root (or this user) and read-only
    bool lock_unreadable;  // WALL.DAT's lock file there, owned by root and private
    std::string problem;   // what the text must hold after the path; "" for none
  };
  const Case cases[] = {
      {"all writable", 0777, false, false, ""},
      {"a directory given to root", 0555, false, false, ": cannot create files: Permission denied"},
      {"a log only root may write", 0777, true, false,
       "Graffito.Log: cannot append: Permission denied"},
      {"a lock file that cannot be opened", 0777, false, true,
       ".WALL.DAT.lock: cannot open the lock file: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("WALL.DAT", " 0 \r\n");
    if (c.log_read_only) {
      dir.Write("Graffito.Log", "");
      ::chmod((dir.path() / "Graffito.Log").c_str(), 0444);
    }
    if (c.lock_unreadable) {
      dir.Write(".WALL.DAT.lock", "");
      ::chmod((dir.path() / ".WALL.DAT.lock").c_str(), 0);
    }
    ::chmod(dir.path().c_str(), c.dir_mode);
    const files::DataDir files(dir.path());
    const bool held = HoldsAsUnprivileged([&] {
      const std::string problem =
          files.CheckWritable({kWallFileName, kLogFileName}, {kLogFileName}).reason();
      if (c.problem.empty()) return problem.empty();
      return problem.starts_with(dir.path().string()) && problem.ends_with(c.problem);
    });
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_TRUE(held);
    // The check makes no lock file: each is made when its lock is first
    // needed.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".Graffito.Log.lock"));
  }
}

TEST(DataDir, CheckWritableLooksAtALockFileThisObjectMadeAfterListingTheFolder) {
  TempDir dir;
  dir.Write("WALL.DAT", " 0 \r\n");
  const files::DataDir files(dir.path());
  // The missing log lists the folder; the read then makes WALL.DAT's lock.
  EXPECT_EQ(files.Locate("Graffito.Log"), dir.path() / "Graffito.Log");
  EXPECT_EQ(LinesOf(files, "WALL.DAT"), Lines{" 0 "});
  ::chmod((dir.path() / ".WALL.DAT.lock").c_str(), 0);
  ::chmod(dir.path().c_str(), 0777);
  const bool held = HoldsAsUnprivileged([&] {
    return files.CheckWritable({kWallFileName, kLogFileName}, {kLogFileName})
        .reason()
        .ends_with(".WALL.DAT.lock: cannot open the lock file: Permission denied");
  });
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_TRUE(held);
}

// The folder's listing of this start answers the check's looks only where
// it says all: a data file that is a link is still followed to its folder.
TEST(DataDir, CheckWritableAfterTheListingFollowsALinkToItsFolder) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "shared");
  std::filesystem::create_directories(root.path() / "node");
  root.Write("shared/main.wall", " 0 \r\n");
  std::filesystem::create_symlink("../shared/main.wall", root.path() / "node" / "WALL.DAT");
  const files::DataDir files(root.path() / "node");
  // The missing log lists the folder first.
  EXPECT_EQ(files.Locate("Graffito.Log"), root.path() / "node" / "Graffito.Log");
  ::chmod(root.path().c_str(), 0755);
  ::chmod((root.path() / "node").c_str(), 0777);
  ::chmod((root.path() / "shared").c_str(), 0555);
  const bool held = HoldsAsUnprivileged([&] {
    const std::string problem =
        files.CheckWritable({kWallFileName, kLogFileName}, {kLogFileName}).reason();
    return problem ==
           (root.path() / "shared").string() + ": cannot create files: Permission denied";
  });
  ::chmod((root.path() / "shared").c_str(), 0755);
  ::chmod((root.path() / "node").c_str(), 0755);
  EXPECT_TRUE(held);
}

TEST(DataDir, AReadOnlyDirectoryLeavesTheOldFile) {
  TempDir dir;
  files::DataDir files(dir.path());
  const std::string wall = " 1 \r\nAnn\r\nHi\r\n";
  dir.Write("WALL.DAT", wall);
  ::chmod(dir.path().c_str(), 0555);
  EXPECT_EQ(CodeAsUnprivileged([&] { return files.WriteLines("WALL.DAT", {" 0 "}); }),
            kPermissionDenied);
  // Reading still works without a lock file there.
  EXPECT_EQ(CodeAsUnprivileged([&] { return TryRead(files, "WALL.DAT"); }), 0);
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), wall);
}

// Runs `operation` in a child process and returns its failure code, or -1
// when it had not ended after five seconds (it hung, and was killed).
int CodeWithinFiveSeconds(const std::function<Status()>& operation) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);
    ::_exit(FailureCode(operation));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A link that leads round in a circle is a failure of the operations that
// use the file, with the other-error code; looking the name up and checking
// the folder answer as for any name.
TEST(DataDir, ALinkInACircleFailsOnlyTheOperationsOnTheFile) {
  TempDir dir;
  files::DataDir files(dir.path());
  fs::create_symlink("WALL.DAT", dir.path() / "WALL.DAT");
  EXPECT_EQ(files.Locate("WALL.DAT"), dir.path() / "WALL.DAT");
  EXPECT_EQ(files.LocateExisting("WALL.DAT"), dir.path() / "WALL.DAT");
  EXPECT_OK(files.CheckWritable({"WALL.DAT"}, {"WALL.DAT"}));
  const Status read = TryRead(files, "WALL.DAT");
  EXPECT_EQ(read.code(), kDeviceError);
  EXPECT_NE(read.reason().find("cannot follow the links"), std::string::npos) << read.reason();
  EXPECT_EQ(files.WriteLines("WALL.DAT", {"0"}).code(), kDeviceError);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "WALL.DAT"));
  EXPECT_EQ(fs::read_symlink(dir.path() / "WALL.DAT"), "WALL.DAT");
}

// Something other than a regular file under a data file's name: every
// operation fails at once with the other-error code and leaves it alone.
TEST(DataDir, ANonRegularFileFailsAtOnce) {
  const std::function<void(const fs::path&)> kinds[] = {
      [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); },
      [](const fs::path& p) { fs::create_directory(p); },
      [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
  };
  struct Operation {
    std::string name;
    std::function<Status(const files::DataDir&)> run;
  };
  const Operation operations[] = {
      {"WALL.DAT", [](const files::DataDir& f) { return TryRead(f, "WALL.DAT"); }},
      {"WALL.DAT",
       [](const files::DataDir& f) {
         return AddToWallFile(f, {"Ann", "Hi"});
       }},
      {"WALL.DAT", [](const files::DataDir& f) { return DeleteWallFile(f); }},
      {"Graffito.cfg", [](const files::DataDir& f) { return f.WriteLines("Graffito.cfg", {"0"}); }},
      {"Graffito.Log", [](const files::DataDir& f) { return f.CheckReadable("Graffito.Log"); }},
      {"Graffito.Log",
       [](const files::DataDir& f) { return f.AppendLines("Graffito.Log", {"a record"}); }},
      {"Graffito.Log", [](const files::DataDir& f) { return f.Remove("Graffito.Log"); }},
  };
  int kind_number = 0;
  for (const auto& make : kinds) {
    ++kind_number;
    for (const Operation& op : operations) {
      TempDir dir;
      files::DataDir files(dir.path());
      const fs::path path = dir.path() / op.name;
      make(path);
      const fs::file_type before = fs::symlink_status(path).type();
      EXPECT_EQ(CodeWithinFiveSeconds([&] { return op.run(files); }), kDeviceError)
          << "kind " << kind_number << ", " << op.name;
      EXPECT_EQ(fs::symlink_status(path).type(), before);
      EXPECT_EQ(VisibleFiles(dir.path()), std::vector<std::string>{op.name});
    }
  }
}

// A wall and a configuration shared by two door directories through
// symbolic links: every write lands in the one file the links lead to, its
// lock and temporary files beside it, and the links stay links.
TEST(DataDir, SharedFilesAreRewrittenWhereTheLinksLead) {
  TempDir root;
  const fs::path shared = root.path() / "shared";
  fs::create_directories(shared / "walls");
  fs::create_directories(root.path() / "node1");
  fs::create_directories(root.path() / "node2");
  root.Write("shared/walls/main.wall", " 0 \r\n");
  root.Write("shared/Graffito.cfg", "old\r\n");
  // node1: a relative link; node2: an absolute link to a relative link.
  fs::create_symlink("../shared/walls/main.wall", root.path() / "node1" / "WALL.DAT");
  fs::create_symlink("walls/main.wall", shared / "current.wall");
  fs::create_symlink(shared / "current.wall", root.path() / "node2" / "wall.dat");
  fs::create_symlink("../shared/Graffito.cfg", root.path() / "node1" / "Graffito.cfg");
  const files::DataDir node1(root.path() / "node1");
  const files::DataDir node2(root.path() / "node2");

  EXPECT_OK(AddToWallFile(node1, {"Ann", "From one"}));
  EXPECT_OK(AddToWallFile(node2, {"Bob", "From two"}));
  EXPECT_OK(node1.WriteLines("Graffito.cfg", {"new"}));
  EXPECT_EQ(WallIn(LinesOf(node2, "WALL.DAT")).Count(), 2);
  EXPECT_EQ(ReadFileBytes(shared / "walls" / "main.wall"),
            " 2 \r\nAnn\r\nFrom one\r\nBob\r\nFrom two\r\n");
  EXPECT_EQ(ReadFileBytes(shared / "Graffito.cfg"), "new\r\n");
  EXPECT_TRUE(fs::is_symlink(root.path() / "node1" / "WALL.DAT"));
  EXPECT_TRUE(fs::is_symlink(root.path() / "node2" / "wall.dat"));
  EXPECT_TRUE(fs::is_symlink(shared / "current.wall"));
  EXPECT_TRUE(fs::is_symlink(root.path() / "node1" / "Graffito.cfg"));
  // The locks lie beside the targets; no temporary file is left anywhere.
  EXPECT_TRUE(fs::exists(shared / "walls" / ".WALL.DAT.lock"));
  EXPECT_TRUE(fs::exists(shared / ".Graffito.cfg.lock"));
  EXPECT_EQ(VisibleFiles(shared / "walls"), std::vector<std::string>{"main.wall"});
  EXPECT_EQ(VisibleFiles(root.path() / "node1"),
            (std::vector<std::string>{"Graffito.cfg", "WALL.DAT"}));

  // Deleting keeps the shared wall's copy beside it; the wall made again
  // afterwards is the shared one, so both nodes still see one wall.
  EXPECT_OK(DeleteWallFile(node2));
  EXPECT_EQ(ReadFileBytes(shared / "walls" / "main.wall.bak"),
            " 2 \r\nAnn\r\nFrom one\r\nBob\r\nFrom two\r\n");
  EXPECT_OK(node1.CreateIfMissing("WALL.DAT", {"0"}));
  EXPECT_EQ(ReadFileBytes(shared / "walls" / "main.wall"), "0\r\n");
  EXPECT_TRUE(fs::is_symlink(root.path() / "node1" / "WALL.DAT"));
  EXPECT_OK(AddToWallFile(node2, {"Cy", "Again"}));
  EXPECT_EQ(WallIn(LinesOf(node1, "WALL.DAT")).Count(), 1);
  // The log is appended to where its link leads.
  fs::create_symlink("../shared/shared.log", root.path() / "node1" / "Graffito.Log");
  EXPECT_OK(node1.AppendLines("Graffito.Log", {"a record"}));
  EXPECT_EQ(ReadFileBytes(shared / "shared.log"), "a record\r\n");

  // A loop of links is an error, not a hang.
  fs::create_symlink("loop2", root.path() / "node2" / "loop1");
  fs::create_symlink("loop1", root.path() / "node2" / "loop2");
  fs::create_symlink("loop1", root.path() / "node2" / "REPLACE.DAT");
  EXPECT_EQ(node2.WriteLines("REPLACE.DAT", {"0"}).code(), kDeviceError);
}

// A link whose target goes through a folder link and then up: the kernel
// follows the folder link first and takes `..` from where it leads, and
// the door goes to the same file, not to a new one beside the first link.
TEST(DataDir, LinkChainsThroughFolderLinksLeadWhereTheKernelGoes) {
  TempDir root;
  fs::create_directories(root.path() / "bbs" / "node1");
  fs::create_directories(root.path() / "srv" / "common" / "door");
  root.Write("srv/common/WALL.real", " 1 \r\nAnn\r\nShared\r\n");
  fs::create_symlink("shared/WALL.DAT", root.path() / "bbs" / "node1" / "WALL.DAT");
  fs::create_symlink("../../srv/common/door", root.path() / "bbs" / "node1" / "shared");
  fs::create_symlink("../WALL.real", root.path() / "srv" / "common" / "door" / "WALL.DAT");
  const files::DataDir node1(root.path() / "bbs" / "node1");

  EXPECT_EQ(WallIn(LinesOf(node1, "WALL.DAT")).Count(), 1);
  EXPECT_OK(AddToWallFile(node1, {"Bob", "Also"}));
  EXPECT_EQ(ReadFileBytes(root.path() / "srv" / "common" / "WALL.real"),
            " 2 \r\nAnn\r\nShared\r\nBob\r\nAlso\r\n");
  EXPECT_FALSE(fs::exists(root.path() / "bbs" / "node1" / "WALL.real"));
  EXPECT_TRUE(fs::is_symlink(root.path() / "bbs" / "node1" / "WALL.DAT"));

  // A chain whose end names nothing yet is made where the kernel would
  // make it: beside the last link's target folder, through the folder link.
  fs::create_symlink("shared/../new.log", root.path() / "bbs" / "node1" / "Graffito.Log");
  EXPECT_OK(node1.AppendLines("Graffito.Log", {"a record"}));
  EXPECT_EQ(ReadFileBytes(root.path() / "srv" / "common" / "new.log"), "a record\r\n");
  EXPECT_FALSE(fs::exists(root.path() / "bbs" / "new.log"));
}

// A lock wait in virtual time: each Block moves the clock to the lock's
// deadline, or to the moment of the next scripted event, and runs that event
// there with the lock's source.
class VirtualLockWait : public files::LockWait {
 public:
  struct Event {
    int64_t at_ms;
    std::function<void(WaitSource& lock)> run;
  };
  explicit VirtualLockWait(std::vector<Event> events) : events_(std::move(events)) {}

  int64_t NowMicros() override { return now_ms_ * 1000; }
  void Block(WaitSource& lock) override {
    ++blocks;
    const int64_t deadline_ms = lock.NextDeadline(NowMicros()) / 1000;
    deadlines.push_back(deadline_ms);
    if (next_ < events_.size() && events_[next_].at_ms < deadline_ms) {
      now_ms_ = std::max(now_ms_, events_[next_].at_ms);
      events_[next_++].run(lock);
    } else {
      now_ms_ = std::max(now_ms_, deadline_ms);
    }
  }
  // A caller who left ends the call as the kit ends it: by throwing.
  Status Check() override {
    if (caller_left) throw CallerLeft{};
    return Status();
  }
  int64_t NowMs() const { return now_ms_; }

  struct CallerLeft {};
  bool caller_left = false;
  int blocks = 0;
  std::vector<int64_t> deadlines;

 private:
  std::vector<Event> events_;
  size_t next_ = 0;
  int64_t now_ms_ = 5000;  // any start
};

// Another node's lock, taken through a descriptor of its own (flock locks
// of two open files conflict in one process as between two).
class HeldLock {
 public:
  HeldLock(const fs::path& lock_file, int op)
      : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT, 0666)) {
    EXPECT_EQ(::flock(fd_, op), 0);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Whether one of the lock source's descriptors (its notice) is ready now.
bool Readable(WaitSource& lock) {
  WaitSet set;
  lock.AddFds(set);
  return LookNow(set);
}

TEST(DataDir, ALockHeldElsewhereIsWaitedForTenSecondsAtMost) {
  TempDir dir;
  const std::string wall = " 1 \r\nAnn\r\nHi\r\n";
  dir.Write("WALL.DAT", wall);
  HeldLock other(dir.path() / ".WALL.DAT.lock", LOCK_EX);
  VirtualLockWait wait({});
  files::DataDir files(dir.path(), &wait);
  EXPECT_EQ(AddToWallFile(files, {"Bob", "Waited"}).code(), kDeviceError);
  EXPECT_EQ(wait.NowMs(), 5000 + files::kLockWaitMs);
  EXPECT_EQ(wait.deadlines, std::vector<int64_t>{5000 + files::kLockWaitMs});
  EXPECT_EQ(ReadFileBytes(dir.path() / "WALL.DAT"), wall);
  EXPECT_EQ(VisibleFiles(dir.path()), std::vector<std::string>{"WALL.DAT"});
  // Readers share: a reader waits only for a writer.
  other.Release();
  HeldLock reader(dir.path() / ".WALL.DAT.lock", LOCK_SH);
  EXPECT_EQ(LinesOf(files, "WALL.DAT").size(), 3u);
  EXPECT_EQ(wait.blocks, 1);
}

TEST(DataDir, ReadersJoiningAStuckReaderAreNoChangeOfHands) {
  // One node keeps its shared lock; other nodes read the wall every 3 s
  // beside it. The lock never comes free, so a writer gives up after ten
  // seconds however many readers come and go. A reader that finds the lock
  // free does take it over: a writer behind a stream of readers one after
  // another waits on.
  struct Case {
    const char* what;
    bool stuck_reader;
    int64_t gave_up_after_ms;  // 0: the write went through
  };
  const Case cases[] = {
      {"beside a stuck reader", true, files::kLockWaitMs},
      {"readers one after another", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("WALL.DAT", " 0 \r\n");
    const files::DataDir reader(dir.path());
    // A reader in the middle of its read, holding the shared lock.
    auto reading = std::make_unique<HeldLock>(dir.path() / ".WALL.DAT.lock", LOCK_SH);
    std::vector<VirtualLockWait::Event> events;
    for (int64_t at = 5000 + 3000; at < 5000 + 31000; at += 3000) {
      events.push_back({at, [&](WaitSource&) {
                          if (!c.stuck_reader) reading.reset();
                          EXPECT_EQ(LinesOf(reader, "WALL.DAT").size(), 1u);
                          if (!c.stuck_reader) {
                            reading =
                                std::make_unique<HeldLock>(dir.path() / ".WALL.DAT.lock", LOCK_SH);
                          }
                        }});
    }
    // The stream of readers ends after the last event.
    events.push_back({5000 + 32000, [&](WaitSource&) { reading.reset(); }});
    VirtualLockWait wait(std::move(events));
    const files::DataDir writer(dir.path(), &wait);
    const int code = AddToWallFile(writer, {"Bob", "Waited"}).code();
    if (c.gave_up_after_ms > 0) {
      EXPECT_EQ(code, kDeviceError);
      EXPECT_EQ(wait.NowMs(), 5000 + c.gave_up_after_ms);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(wait.NowMs(), 5000 + 32000);
    }
  }
}

TEST(DataDir, AReleasedLockIsNoticedAndTaken) {
  TempDir root;
  fs::create_directories(root.path() / "shared");
  fs::create_directories(root.path() / "node");
  root.Write("shared/WALL.DAT", " 0 \r\n");
  fs::create_symlink("../shared/WALL.DAT", root.path() / "node" / "WALL.DAT");
  // The lock that counts is the one beside the link's target.
  auto other = std::make_unique<HeldLock>(root.path() / "shared" / ".WALL.DAT.lock", LOCK_EX);
  bool noticed = false;
  VirtualLockWait wait({{5000 + 3000, [&](WaitSource& lock) {
                           EXPECT_FALSE(Readable(lock));
                           other.reset();  // the other node is done
                           noticed = Readable(lock);
                         }}});
  files::DataDir files(root.path() / "node", &wait);
  EXPECT_OK(AddToWallFile(files, {"Bob", "After the wait"}));
  EXPECT_TRUE(noticed) << "the kernel's notice of the release";
  EXPECT_EQ(wait.NowMs(), 5000 + 3000);
  EXPECT_EQ(wait.blocks, 1);
  EXPECT_EQ(ReadFileBytes(root.path() / "shared" / "WALL.DAT"), " 1 \r\nBob\r\nAfter the wait\r\n");
}

TEST(DataDir, ACallerWhoLeavesDuringTheWaitEndsItWithTheFilesUntouched) {
  TempDir dir;
  dir.Write("Graffito.Log", "a record\r\n");
  HeldLock other(dir.path() / ".Graffito.Log.lock", LOCK_SH);
  VirtualLockWait* seen = nullptr;
  VirtualLockWait wait({{5000 + 2000, [&](WaitSource&) { seen->caller_left = true; }}});
  seen = &wait;
  files::DataDir files(dir.path(), &wait);
  EXPECT_THROW((void)files.AppendLines("Graffito.Log", {"never written"}),
               VirtualLockWait::CallerLeft);
  EXPECT_EQ(wait.NowMs(), 5000 + 2000);
  EXPECT_EQ(ReadFileBytes(dir.path() / "Graffito.Log"), "a record\r\n");
}

// Starts `nodes` processes that each run `work(node)`, and waits for all;
// a node whose work fails fails the test.
void RunNodes(int nodes, const std::function<Status(int)>& work) {
  std::vector<pid_t> pids;
  for (int n = 0; n < nodes; ++n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        ::_exit(work(n).ok() ? 0 : 1);
      } catch (...) {
        ::_exit(1);
      }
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
    files::DataDir files(dir.path());
    EXPECT_OK(files.WriteLines("WALL.DAT", {"0"}));
    RunNodes(5, [&](int node) {
      for (int i = 0; i < 2; ++i) {
        const Status posted =
            AddToWallFile(files, {"Node " + std::to_string(node), "Post " + std::to_string(i)});
        if (!posted.ok()) return posted;
      }
      return Status();
    });
    const Wall wall = WallIn(LinesOf(files, "WALL.DAT"));
    ASSERT_EQ(wall.Count(), 10) << "round " << round;
    for (int node = 0; node < 5; ++node) {
      for (int i = 0; i < 2; ++i) {
        const WallEntry e{"Node " + std::to_string(node), "Post " + std::to_string(i)};
        EXPECT_NE(std::find(wall.entries.begin(), wall.entries.end(), e), wall.entries.end())
            << e.author << " " << e.text;
      }
    }
  }
}

TEST(DataDir, LogRecordsOfNodesNeverInterleave) {
  TempDir dir;
  files::DataDir files(dir.path());
  constexpr int kNodes = 4;
  constexpr int kRecords = 50;
  RunNodes(kNodes, [&](int node) {
    const std::string tag = "node" + std::to_string(node);
    for (int i = 0; i < kRecords; ++i) {
      const Status appended = files.AppendLines(
          "Graffito.Log", {tag + " begin", tag + " " + std::string(300, 'x'), tag + " end"});
      if (!appended.ok()) return appended;
    }
    return Status();
  });
  const Lines lines = LinesOf(files, "Graffito.Log");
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
