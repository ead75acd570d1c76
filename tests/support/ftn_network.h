// Two FTN systems on loopback for end-to-end tests, built from Debian's
// crashmail (tosser, with crashwrite) and binkd (mailer) exactly as
// docs/interbbs.md's worked example shows them: its files and set-up
// commands are read from the page itself, so the page cannot drift from
// what is tested. Every program the test starts is waited for or stopped,
// within a deadline.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace graffito::testing {

// What a program run to its end left behind.
struct ProgramRun {
  int status = -1;     // exit status; -1 when killed at the deadline, -2 by another signal
  std::string output;  // standard output and standard error, interleaved
};

// The full path of `program` on the search path or in the system
// directories (binkd lives in /usr/sbin); "" when it is not installed.
std::filesystem::path FindProgram(const std::string& program);

// Runs `argv` (argv[0] found with FindProgram) in `cwd` with a minimal
// environment and waits for it to end and close its output, at most
// `timeout`; after that it is killed with everything it started.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A program left running in its own process group, its output collected
// while the test waits for it; stopped (SIGTERM, then SIGKILL after a
// deadline) with everything it started when the object dies.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& argv, const std::filesystem::path& cwd);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Reads the program's output until `needle` appears in it after byte
  // `from`, the program closes its output, or `timeout` passes. Returns
  // whether it appeared.
  bool WaitForOutput(const std::string& needle, size_t from, std::chrono::milliseconds timeout);
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
};

// `count` distinct TCP ports free on 127.0.0.1 at the moment of asking.
std::vector<int> FreeLoopbackPorts(int count);

// Why the FTN end-to-end tests cannot run: a message naming crashmail,
// crashwrite or binkd when one is missing, "" when all are installed.
std::string MissingFtnPrograms();

// docs/interbbs.md's worked example as the page shows it, in the page's
// order: fenced blocks marked "file=PATH" (a file's whole text), "setup"
// (shell commands) and "change=PATH" (lines that change a file).
struct WorkedExample {
  struct Block {
    enum class Kind { kFile, kSetup, kChange } kind;
    std::string path;  // as the page writes it, for a file and a change
    std::string text;
  };
  std::vector<Block> blocks;
};
WorkedExample ReadWorkedExample(const std::filesystem::path& page);

// What the page's names stand for in a test: its /srv/ftn, the two ports
// its binkd listen on, its graffito and its examples folder.
struct WorkedExamplePlace {
  std::filesystem::path root;
  int port_a = 0, port_b = 0;
  std::filesystem::path door;
  std::filesystem::path examples;
};

// Builds both boards of the worked example: each block in the page's order,
// files written and set-up commands run (with /bin/sh) with the page's
// names replaced by the test's. Fails when a block cannot be written or a
// command fails, or when the page has no such example.
::testing::AssertionResult BuildWorkedExample(const WorkedExample& example,
                                              const WorkedExamplePlace& place);
// Applies the example's "change" blocks for `path` (as the page writes it):
// each line replaces the file's line that begins with the same two words,
// and a line that replaces none goes just before the first line the block
// replaces.
::testing::AssertionResult ApplyWorkedExampleChange(const WorkedExample& example,
                                                    const WorkedExamplePlace& place,
                                                    const std::string& path);

// One board of the worked example: 21:1/<node> under <root>, its door at
// point 1, its mailer answering on 127.0.0.1:<port>.
class FtnSystem {
 public:
  FtnSystem(std::filesystem::path root, std::string bbs_name, int node, int port,
            std::filesystem::path door);

  const std::string& bbs_name() const { return bbs_name_; }
  int node() const { return node_; }
  std::string address() const;       // 21:1/100
  std::string door_address() const;  // 21:1/100.1
  const std::filesystem::path& root() const { return root_; }
  // The door's data directory.
  std::filesystem::path door_dir() const { return root_ / "door"; }
  // The protected inbound crashmail tosses: binkd's inbound for password
  // sessions and where the door writes its packets.
  std::filesystem::path inbound() const { return root_ / "inbound"; }
  // The BinkleyTerm-style outbound directory of the door's point address,
  // where crashmail leaves the door's mail.
  std::filesystem::path door_outbound() const;

  // Takes the door's toss out of the after-session script: binkd's session
  // then only tosses, and the door's next call takes its mail.
  void LeaveTossToTheNextCall() const;
  // Starts binkd as the system's answering mailer and waits until it listens.
  ::testing::AssertionResult StartMailer();
  // crashmail tosses the protected inbound with its security checks and
  // sends on what it imported.
  ::testing::AssertionResult Toss() const;
  // What another program on the BBS posting to `area` does: crashwrite
  // writes a message from the system itself with `body` (lines ending in
  // LF), and crashmail tosses it without security checks, as crashmail's
  // own documentation recommends for crashwrite's packets.
  ::testing::AssertionResult PostWithCrashwrite(const std::string& area, const std::string& from,
                                                const std::string& to, const std::string& subject,
                                                const std::string& body) const;
  // `door --toss` on the door's data directory, as cron or the tosser's
  // after-toss hook runs it.
  ::testing::AssertionResult TossDoor() const;
  // One binkd session from this system to `peer`, run to its end, and then
  // the peer's mailer seen to have finished the session, its after-session
  // script included, and that script to have ended well.
  ::testing::AssertionResult Call(FtnSystem& peer);
  // The logs of crashmail and binkd, for failure messages.
  std::string Logs() const;

 private:
  std::filesystem::path root_;
  std::string bbs_name_;
  int node_;
  int port_;
  std::filesystem::path door_program_;
  std::unique_ptr<Daemon> mailer_;
};

// Every file below `root` whose bytes hold `needle`, ASCII letter case
// aside, as paths relative to `root`.
std::vector<std::string> FilesHolding(const std::filesystem::path& root, const std::string& needle);

}  // namespace graffito::testing
