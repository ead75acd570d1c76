// Busy marks between the programs of one outbound, and the files other
// programs name to the door: opened by their own name only, and removed,
// emptied or moved only while the name still stands for the file read.
#include "files/busy_mark.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>

#include "files/mail_file.h"
#include "support/paths.h"

namespace graffito::files {
namespace {

namespace fs = std::filesystem;
using graffito::testing::ReadFileBytes;
using graffito::testing::TempDir;

// This process's start, as the kernel counts it.
uint64_t OwnStart() {
  uint64_t start = 0;
  EXPECT_TRUE(StartTicks(::getpid(), start));
  return start;
}

// The mark this process makes: its pid and its start.
std::string OwnMark() {
  return std::to_string(::getpid()) + " start " + std::to_string(OwnStart()) + "\n";
}

TEST(BusyMarkTest, MadeWithThePidAndRemovedWhenDone) {
  TempDir dir;
  const fs::path path = dir.path() / "00000007.bsy";
  {
    const BusyMark mark(path, std::time(nullptr));
    ASSERT_TRUE(mark.Held());
    EXPECT_EQ(ReadFileBytes(path), OwnMark());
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

// Whether a mark naming a running process but not its start (another
// program's) is honoured depends on when that process started: one started
// after the mark was made cannot have made it (its number was given again
// after the maker ended).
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
      EXPECT_EQ(ReadFileBytes(path), OwnMark());
    } else {
      EXPECT_EQ(ReadFileBytes(path), std::to_string(c.pid) + "\n");
    }
  }
  ::close(pipe_fds[1]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

// A child process, its pid and its start as it read its own. One that
// stays runs, under a name of blanks and parentheses that the reading of
// its start must see past, until `release` is closed; one that does not
// has ended and been waited for.
struct Child {
  pid_t pid = -1;
  uint64_t start = 0;
  int release = -1;
};

Child StartChild(bool stays) {
  int told[2];
  int release[2];
  Child child;
  if (::pipe(told) != 0 || ::pipe(release) != 0) return child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::close(told[0]);
    ::close(release[1]);
    uint64_t start = 0;
    if (!StartTicks(::getpid(), start)) ::_exit(1);
    if (stays) ::prctl(PR_SET_NAME, "a) 1 2 (3");
    if (::write(told[1], &start, sizeof start) != sizeof start) ::_exit(1);
    char c;
    if (stays) (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(told[1]);
  ::close(release[0]);
  if (::read(told[0], &child.start, sizeof child.start) != sizeof child.start) child.start = 0;
  ::close(told[0]);
  child.release = release[1];
  if (!stays) {
    ::close(child.release);
    child.release = -1;
    (void)::waitpid(child.pid, nullptr, 0);
  }
  return child;
}

// A maker that recorded its start is judged by it alone: the same start on
// a running process of its number is the maker at work, whenever the file
// seems made; another start is a later process given the number.
TEST(MakerGoneTest, ARecordedStartTellsTheMakerFromALaterProcessOfItsNumber) {
  const Child live = StartChild(true);
  ASSERT_GT(live.pid, 0);
  ASSERT_NE(live.start, 0u);
  const Child ended = StartChild(false);
  ASSERT_GT(ended.pid, 0);
  ASSERT_NE(ended.start, 0u);
  uint64_t parent_start = 0;
  ASSERT_TRUE(StartTicks(::getppid(), parent_start));
  const uint64_t own = OwnStart();
  const std::time_t now = std::time(nullptr);
  // Before this process and its children started, as the clock tells it.
  const std::time_t long_ago = now - 3600;
  struct Case {
    const char* name;
    pid_t pid;
    std::optional<uint64_t> start;
    std::time_t made;
    bool gone;
  };
  const Case cases[] = {
      {"this process, its start, made now", ::getpid(), own, now, false},
      {"this process, its start, made before it started", ::getpid(), own, long_ago, false},
      {"this process's number, another start", ::getpid(), own + 1, now, true},
      {"a running child, its start, made before it started", live.pid, live.start, long_ago, false},
      {"a running child's number, another start", live.pid, live.start - 1, now + 5, true},
      {"the parent, its start", ::getppid(), parent_start, long_ago, false},
      {"a child that ended, its start", ended.pid, ended.start, now, true},
      {"no start: this process, made before it started", ::getpid(), std::nullopt, long_ago, true},
      {"no start: this process, made now", ::getpid(), std::nullopt, now, false},
      {"no start: a running child, made now", live.pid, std::nullopt, now + 5, false},
      {"no start: a child that ended", ended.pid, std::nullopt, now, true},
      {"no pid", 0, own, long_ago, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakerGone(c.pid, c.start, timespec{c.made, 0}), c.gone);
  }
  ::close(live.release);
  ASSERT_EQ(::waitpid(live.pid, nullptr, 0), live.pid);
}

// What a mark says of its maker's start, read only where it is whole: a
// mark that records none (another program's, whatever else it holds, or
// one cut short) is judged by its time.
TEST(BusyMarkTest, AMarkIsJudgedByTheStartItRecords) {
  const std::string pid = std::to_string(::getpid());
  const std::string own = std::to_string(OwnStart());
  const std::string other = std::to_string(OwnStart() + 1);
  const std::time_t now = std::time(nullptr);
  const std::time_t before_start = now - kStaleBusyMarkSeconds / 2;
  struct Case {
    std::string text;
    std::time_t made;
    bool taken_back;
  };
  const Case cases[] = {
      {pid + " start " + own + "\n", before_start, false},
      {pid + " start " + own + "\r\n", before_start, false},
      {" " + pid + " start " + own + "\n", before_start, false},
      {pid + " start " + other + "\n", now, true},
      {pid + " start " + own, before_start, true},
      {pid + " start " + own + "x\n", before_start, true},
      {pid + " start\n", now, false},
      {pid + " " + other + "\n", now, false},
      {pid + " " + own + "\n", before_start, true},
      {pid + "\n", before_start, true},
      {pid + "\n", now, false},
  };
  TempDir dir;
  const fs::path path = dir.path() / "00000007.bsy";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove(path);
    std::ofstream(path) << c.text;
    const timespec times[2] = {{c.made, 0}, {c.made, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const BusyMark mark(path, now);
    EXPECT_EQ(mark.Held(), c.taken_back);
    EXPECT_EQ(ReadFileBytes(path), c.taken_back ? OwnMark() : c.text);
  }
}

// The system clock stepped forward after a toss made its mark (as a time
// server's first correction shortly after boot does): the live toss's
// start, as the clock now tells it, lies after its mark's time. Its mark is
// still honoured, so no second toss takes the node's flow files too.
TEST(BusyMarkTest, ALiveMarkIsHonouredAfterTheClockSteppedForward) {
  TempDir dir;
  const fs::path path = dir.path() / "00000007.bsy";
  const BusyMark mark(path, std::time(nullptr));
  ASSERT_TRUE(mark.Held());
  // Half an hour before this process started: the step, seen from the mark.
  const std::time_t now = std::time(nullptr);
  const std::time_t before_start = now - kStaleBusyMarkSeconds / 2;
  const timespec times[2] = {{before_start, 0}, {before_start, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const std::string text = ReadFileBytes(path);
  const BusyMark second(path, now);
  EXPECT_EQ(second.state(), BusyMark::State::kBusy) << second.TakenBack();
  EXPECT_EQ(ReadFileBytes(path), text);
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
