// Two FTN systems on loopback for end-to-end tests, built from Debian's
// crashmail (tosser, with crashwrite) and binkd (mailer): each system has
// its own crashmail settings, binkd configuration, inbound, BinkleyTerm-style
// outbound, packet directory and message bases under one root, is linked to
// the other for one echo area, and has a door as its point. Every program
// the test starts is waited for or stopped, within a deadline.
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

// One system of the test network: 21:1/<node>, its door at point 1, its
// mailer answering on 127.0.0.1:<port>.
class FtnSystem {
 public:
  FtnSystem(std::filesystem::path root, std::string bbs_name, int node, int port);

  const std::string& bbs_name() const { return bbs_name_; }
  int node() const { return node_; }
  std::string address() const;       // 21:1/100
  std::string door_address() const;  // 21:1/100.1
  const std::filesystem::path& root() const { return root_; }
  // The door's data directory (the door's files are the test's to write).
  std::filesystem::path door_dir() const { return root_ / "door"; }
  // The protected inbound crashmail tosses: binkd's inbound for password
  // sessions and where the door writes its packets.
  std::filesystem::path inbound() const { return root_ / "inbound"; }
  // The BinkleyTerm-style outbound directory of the door's point address,
  // where crashmail leaves the door's mail.
  std::filesystem::path door_outbound() const;

  // Packet password between the door and the system's crashmail.
  static constexpr const char* kDoorPassword = "DOORPW";

  // Writes crashmail's settings, binkd's configuration and the door's
  // network settings: `peer` linked for `area` both ways (binkd session
  // password, packet password), the door (the program `door`, its data
  // directory holding the example files) linked for the same area as a
  // point with kDoorPassword. binkd runs the script `after-session` when
  // a session brought packets: crashmail tosses them, then `door --toss`
  // takes the door's share onto its wall, unless `toss_at_call_start`
  // leaves that to the start of the door's next call.
  void Configure(const FtnSystem& peer, const std::string& area, const std::filesystem::path& door,
                 bool toss_at_call_start = false);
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
