// Runs the real graffito program as a BBS would, for end-to-end tests and
// benchmarks: in a working directory, with a drop file, an environment and
// the caller's side of a line (a pseudo-terminal or a connected socket).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace graffito::testing {

class DoorProcess {
 public:
  enum class LineType {
    kPty,     // the door gets a pseudo-terminal slave named by GRAFFITO_COM<n>
    kSocket,  // the door inherits a connected socket (DOOR32.SYS or fd:K)
    kNone,    // no caller line (local mode); standard I/O goes to /dev/null
  };

  struct Options {
    std::filesystem::path binary;
    std::filesystem::path work_dir;
    std::vector<std::string> args;           // the command line after the program name
    std::map<std::string, std::string> env;  // added to a minimal environment
    LineType line = LineType::kNone;
    // Descriptor number the door inherits the socket on (kSocket).
    int child_socket_fd = 5;
    // Name of the environment variable that gets the pty slave's path (kPty).
    std::string pty_env = "GRAFFITO_COM1";
  };

  explicit DoorProcess(Options options);
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends bytes as the caller.
  void Send(const std::string& bytes);
  // Reads what the door sent until `needle` has appeared (anywhere in all
  // output so far) or the timeout passed. Returns true when it appeared.
  bool WaitFor(const std::string& needle,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same, looking only at what arrived from byte `from` of Received() on.
  bool WaitForFrom(const std::string& needle, size_t from,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything the caller has received so far.
  const std::string& Received() const { return received_; }
  // Reads whatever arrives within `quiet` of silence.
  void Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
  // The caller hangs up: closes its side of the line.
  void HangUpCaller();
  // Waits for the program to end; returns its exit status (or -1 on
  // timeout, -2 when killed by a signal).
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a signal to the program.
  void Kill(int sig);
  // The caller side's descriptor (pty master or socket), -1 when none.
  int caller_fd() const { return caller_fd_; }

 private:
  bool ReadSome(int timeout_ms);

  pid_t pid_ = -1;
  int caller_fd_ = -1;
  std::string received_;
  bool exited_ = false;
  int status_ = 0;
};

// Writes a DOOR32.SYS naming socket handle `fd`, comm type `comm_type`,
// emulation `emulation` (0 ASCII, 1 ANSI, 2 AVATAR), and returns its path.
std::filesystem::path WriteDoor32(const std::filesystem::path& dir, int comm_type, int fd,
                                  int emulation, const std::string& user = "Test Caller",
                                  int security = 10, int minutes = 60);

// Copies the example data files (examples/) into `dir`.
void CopyExamples(const std::filesystem::path& dir);

}  // namespace graffito::testing
