// Busy marks between the programs of one outbound, and the files other
// programs name to the door: opened by their own name only, and removed,
// emptied or moved only while the name still stands for the file read.
#include "files/busy_mark.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "files/mail_file.h"
#include "support/paths.h"

namespace graffito::files {
namespace {

namespace fs = std::filesystem;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;

TEST(BusyMarkTest, MadeWithThePidAndRemovedWhenDone) {
  TempDir dir;
  const fs::path path = dir.path() / "00000007.bsy";
  {
    const BusyMark mark(path, std::time(nullptr));
    ASSERT_TRUE(mark.Held());
    EXPECT_EQ(ReadFileBytes(path), std::to_string(::getpid()) + "\n");
    // A second try in the meantime finds it live.
    const BusyMark again(path, std::time(nullptr));
    EXPECT_EQ(again.state(), BusyMark::State::kBusy);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(BusyMarkTest, AMarkReplacedMeanwhileIsNotRemoved) {
  TempDir dir;
  const fs::path path = dir.path() / "00000007.bsy";
  {
    const BusyMark mark(path, std::time(nullptr));
    ASSERT_TRUE(mark.Held());
    // Another program took it back (as a leftover) and made its own.
    fs::remove(path);
    std::ofstream(path) << "1\n";
  }
  EXPECT_EQ(ReadFileBytes(path), "1\n");
}

// Whether a mark naming a running process is honoured depends on when
// that process started: one started after the mark was made cannot have
// made it (its number was given again after the maker ended).
TEST(BusyMarkTest, AMarkOfARunningProcessStartedAfterItIsALeftover) {
  // A child that waits for the pipe to close, started now.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[1]);
    char c;
    (void)!::read(pipe_fds[0], &c, 1);
    ::_exit(0);
  }
  ::close(pipe_fds[0]);
  const std::time_t now = std::time(nullptr);
  // Half the hour a mark is honoured for whatever it says: before this
  // test's process and its child started, but not old enough on its own.
  const std::time_t long_ago = now - kStaleBusyMarkSeconds / 2;
  struct Case {
    const char* name;
    pid_t pid;
    std::time_t made;
    bool taken_back;
  };
  const Case cases[] = {
      {"this process, started after the mark", ::getpid(), long_ago, true},
      {"a child started after the mark", child, long_ago, true},
      {"this process, started before the mark", ::getpid(), now, false},
      {"a child started before the mark", child, now + 5, false},
      // A file system that keeps a file's time to two seconds (FAT), or a
      // file server whose clock is behind, dates a live mark before its
      // maker started.
      {"a child started a moment after the mark's time stamp", child, now - 2, false},
      {"the parent, started before the mark", ::getppid(), now, false},
  };
  TempDir dir;
  const fs::path path = dir.path() / "00000007.bsy";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    std::ofstream(path) << c.pid << "\n";
    const timespec times[2] = {{c.made, 0}, {c.made, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const BusyMark mark(path, now);
    EXPECT_EQ(mark.Held(), c.taken_back);
    if (c.taken_back) {
      EXPECT_NE(mark.TakenBack().find("of process " + std::to_string(c.pid) + ", which is gone"),
                std::string::npos)
          << mark.TakenBack();
      EXPECT_EQ(ReadFileBytes(path), std::to_string(::getpid()) + "\n");
    } else {
      EXPECT_EQ(ReadFileBytes(path), std::to_string(c.pid) + "\n");
    }
  }
  ::close(pipe_fds[1]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

TEST(BusyMarkTest, WhatCannotBeMadeSaysWhy) {
  TempDir dir;
  dir.Write("file", "");
  const BusyMark mark(dir.path() / "file" / "00000007.bsy", std::time(nullptr));
  EXPECT_EQ(mark.state(), BusyMark::State::kFailed);
  EXPECT_NE(mark.Why().reason().find("cannot make the busy mark: Not a directory"),
            std::string::npos);
}

TEST(MailFileTest, OpensOnlyARegularFileByItsOwnName) {
  TempDir dir;
  const fs::path file = dir.Write("a.pkt", "bytes");
  fs::create_symlink(file, dir.path() / "link.pkt");
  fs::create_hard_link(file, dir.path() / "other.pkt");
  fs::create_directory(dir.path() / "folder.pkt");
  struct Case {
    const char* name;
    MailFile::Kind kind;
  };
  for (const Case& c :
       {Case{"a.pkt", MailFile::Kind::kOpen}, Case{"link.pkt", MailFile::Kind::kLink},
        Case{"folder.pkt", MailFile::Kind::kNotRegular},
        Case{"gone.pkt", MailFile::Kind::kMissing}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MailFile(dir.path() / c.name).kind(), c.kind);
  }
  const MailFile opened(file);
  EXPECT_EQ(opened.OtherNames(), 1u);
  std::string head;
  ASSERT_TRUE(opened.ReadHead(3, head).ok());
  EXPECT_EQ(head, "byt");
}

// A name swapped for another file between the read and the act: the new
// file is left as it is.
TEST(MailFileTest, ActsOnlyWhileTheNameStandsForTheFileRead) {
  TempDir dir;
  const fs::path name = dir.Write("a.pkt", "packet");
  const MailFile read(name);
  fs::remove(name);
  dir.Write("a.pkt", "someone else's");
  EXPECT_TRUE(RemoveIfSame(name, read.Id()).ok());
  EXPECT_FALSE(TruncateIfSame(name, read.Id()).ok());
  fs::path moved;
  EXPECT_FALSE(MoveIntoFolder(name, read.Id(), dir.path() / "bad", false, moved).ok());
  EXPECT_EQ(ReadFileBytes(name), "someone else's");
}

TEST(MailFileTest, MovesIntoAFolderUnderAFreeNameButNotThroughALink) {
  TempDir dir;
  fs::create_directories(dir.path() / "bad");
  dir.Write("bad/a.pkt", "older");
  const fs::path name = dir.Write("a.pkt", "newer");
  fs::path moved;
  ASSERT_TRUE(MoveIntoFolder(name, MailFile(name).Id(), dir.path() / "bad", false, moved).ok());
  EXPECT_EQ(moved, dir.path() / "bad" / "a.pkt.1");
  EXPECT_EQ(ReadFileBytes(moved), "newer");
  EXPECT_FALSE(fs::exists(name));
  // A folder that is a link to elsewhere is refused.
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "linked");
  const fs::path next = dir.Write("b.pkt", "b");
  EXPECT_FALSE(MoveIntoFolder(next, MailFile(next).Id(), dir.path() / "linked", false, moved).ok());
  EXPECT_TRUE(fs::exists(next));
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

TEST(MailFileTest, FoldersAreComparedAsTheKernelResolvesThem) {
  TempDir dir;
  fs::create_directories(dir.path() / "in");
  fs::create_directory_symlink("in", dir.path() / "link");
  EXPECT_TRUE(SameDirectory(dir.path() / "in", dir.path() / "link"));
  EXPECT_TRUE(SameDirectory(dir.path() / "in", dir.path() / "x" / ".." / "in"));
  EXPECT_FALSE(SameDirectory(dir.path() / "in", dir.path()));
  // Names that do not resolve yet, as written.
  EXPECT_TRUE(SameDirectory(dir.path() / "new", dir.path() / "new/"));
  EXPECT_FALSE(SameDirectory(dir.path() / "new", dir.path() / "in"));
}

}  // namespace
}  // namespace graffito::files
