// Runs the real graffito program as a BBS would, for end-to-end tests and
// benchmarks: in a working directory, with a drop file, an environment and
// the caller's side of a line (a pseudo-terminal or a connected socket).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace graffito::testing {

// Milliseconds from now until `deadline`, 0 once it has passed: the
// time-out of one poll() in a wait with a deadline.
int RemainingMs(std::chrono::steady_clock::time_point deadline);

// What a program run to its end without a terminal gave.
struct ProgramResult {
  int code = -1;  // its exit status; -1 when a signal ended it
  std::string out, err;
};

// Runs `program` with `args`, after `prefix` when given (a program that
// runs it, such as setpriv, looked up on the search path), with standard
// input from /dev/null, until it ends.
ProgramResult RunToEnd(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& prefix = {});

class DoorProcess {
 public:
  enum class LineType {
    kPty,         // the door gets a pseudo-terminal slave named by GRAFFITO_COM<n>
    kSocket,      // the door inherits a connected socket (DOOR32.SYS or fd:K)
    kNone,        // no caller line (local mode); standard I/O goes to /dev/null
    kListen,      // the door connects back to a loopback port the caller side
                  // listens on; "{port}" in `args` and `env` values names it
    kListenUnix,  // the same on a UNIX stream socket in the working
                  // directory; "{path}" in `args` and `env` values names it
  };

  struct Options {
    std::filesystem::path binary;
    std::filesystem::path work_dir;
    std::vector<std::string> args;  // the command line after the program name
    std::map<std::string, std::string>
        env;  // added to a minimal environment, or replacing its values
    LineType line = LineType::kNone;
    // Descriptor number the door inherits the socket on (kSocket).
    int child_socket_fd = 5;
    // Name of the environment variable that gets the pty slave's path (kPty).
    std::string pty_env = "GRAFFITO_COM1";
    // kPty: the slave is the door's standard input, output and error instead
    // (a BBS that runs doors on a pseudo-terminal); pty_env is not set.
    bool standard_io_on_pty = false;
    // The largest file the door may write (RLIMIT_FSIZE), with SIGXFSZ at
    // its default as a BBS may leave it; none when RLIM_INFINITY.
    rlim_t file_size_limit = RLIM_INFINITY;
    // When not -1, the door also inherits a connected socket at this
    // descriptor whose other end (bbs_socket()) no caller uses: the caller's
    // socket a BBS that carries the caller itself leaves open in the door.
    int bbs_socket_fd = -1;
    // kSocket: the test keeps the door's end of the socket open too
    // (door_socket()), as a BBS that made the socket for the door does.
    bool keep_door_socket = false;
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
  // Waits for `needle` in what arrived after the text the last successful
  // Await found, so a script of Awaits checks the order of the door's
  // output; on success the next Await starts behind this needle.
  bool Await(const std::string& needle,
             std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // What arrived after the last awaited text, printable, for failure messages.
  std::string Unawaited() const;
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
  // The other end of the socket Options::bbs_socket_fd names, -1 when none.
  int bbs_socket() const { return bbs_socket_; }
  // The door's end of its socket as the test keeps it, -1 unless
  // Options::keep_door_socket.
  int door_socket() const { return door_socket_; }

 private:
  bool ReadSome(int timeout_ms);
  // Blocks until the door sends something (added to received_), it ends
  // (then reaped), the pseudo-terminal's slave is opened again after a
  // hang-up, or `deadline` passes; false only at the deadline.
  bool WaitForEvent(std::chrono::steady_clock::time_point deadline);
  // Reads what the line holds now; notes its hang-up.
  void ReadLine();
  // The line gave end of file or a hang-up: nothing more to read there
  // until, on a pseudo-terminal, the door opens the slave again.
  void LineHungUp();
  void Reap();
  bool LineReadable() const { return caller_fd_ >= 0 && !line_dry_; }

  pid_t pid_ = -1;
  int pid_fd_ = -1;  // readable once the door has ended
  int caller_fd_ = -1;
  int bbs_socket_ = -1;
  int door_socket_ = -1;
  std::string pty_path_;  // the slave's path (kPty)
  bool line_dry_ = false;
  int slave_opens_ = -1;  // inotify watch for opens of the slave, once hung up
  std::string received_;
  size_t awaited_ = 0;  // end of the text the last Await found
  bool exited_ = false;
  int status_ = 0;
};

// Writes a DOOR32.SYS naming socket handle `fd`, comm type `comm_type`,
// emulation `emulation` (0 ASCII, 1 ANSI, 2 AVATAR), and returns its path.
std::filesystem::path WriteDoor32(const std::filesystem::path& dir, int comm_type, int fd,
                                  int emulation, const std::string& user = "Test Caller",
                                  int security = 10, int minutes = 60);

// Copies the example data files (the files of examples/) into `dir`.
void CopyExamples(const std::filesystem::path& dir);

// Writes a DOOR.SYS (the 20 lines a BBS fills) naming `port` ("COM1:"), the
// caller's name, security level and minutes, with ANSI graphics ("GR") or
// without, and returns its path.
std::filesystem::path WriteDoorSysFile(const std::filesystem::path& dir, const std::string& port,
                                       const std::string& user, int security, int minutes = 45,
                                       bool ansi = true);

// Options for a call of the program `binary` on a connected socket named by
// a DOOR32.SYS written in `dir` (the examples are not copied).
DoorProcess::Options SocketCall(const std::filesystem::path& binary,
                                const std::filesystem::path& dir, int emulation,
                                const std::string& user = "Test Caller", int security = 10);
// Options for an ANSI call on a pseudo-terminal: a DOOR.SYS naming COM1 and
// GRAFFITO_COM1 set to the slave's path.
DoorProcess::Options PtyCall(const std::filesystem::path& binary, const std::filesystem::path& dir,
                             const std::string& user = "Test Caller", int security = 10);

// Bytes with control and 8-bit characters written as \xNN, for messages.
std::string Printable(const std::string& bytes);

// One entry of WALL.DAT.
struct WallFileEntry {
  std::string author;
  std::string text;
  bool operator==(const WallFileEntry&) const = default;
};

// Reads WALL.DAT bytes strictly: every line ends in CR LF with no other
// control byte, the first line is the count (optional blanks around a
// number), then exactly count author/text pairs, at most ten. Returns
// nullopt and says why in `why` otherwise.
std::optional<std::vector<WallFileEntry>> ParseWallFile(const std::string& bytes, std::string* why);

// One record of Graffito.Log.
struct LogFileRecord {
  std::string time;  // hh:mm:ss
  std::string date;  // mm-dd-yyyy
  std::string name;
  bool author_hidden = false;
  bool filtered = false;
  std::string message;
};

// Reads Graffito.Log bytes strictly as whole records (header, "<name> Wrote
// a Message", the optional hidden-author and filter lines, "The Message
// Is:", the message, an empty line), all CR LF. Returns nullopt and says
// why in `why` when any byte does not fit.
std::optional<std::vector<LogFileRecord>> ParseLogFile(const std::string& bytes, std::string* why);

}  // namespace graffito::testing
