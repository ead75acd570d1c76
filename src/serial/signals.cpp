// Self-pipe signal handling for the caller's line.
#include "serial/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace graffito {
namespace {

// The write end of the pipe the handlers report into (-1: none installed),
// whether a signal was written into it since the owner last read it (so the
// owner reads the pipe only then), and a hang-up that came while there was
// none. The process-wide state a handler needs: it has nowhere else to look.
volatile std::sig_atomic_t g_signal_pipe = -1;
volatile std::sig_atomic_t g_signal_written = 0;
volatile std::sig_atomic_t g_early_hang_up = 0;
// Set once CatchHangUpUntilExit has installed the handler for good: a
// LineSignals then finds SIGHUP caught already and leaves it so.
volatile std::sig_atomic_t g_hang_up_caught = 0;

extern "C" void ReportSignal(int number) {
  const int saved = errno;
  const int fd = g_signal_pipe;
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already says a signal is waiting; losing this byte is fine.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    g_signal_written = 1;
  } else if (number == SIGHUP) {
    g_early_hang_up = 1;
  }
  errno = saved;
}

void Install(int number, int flags, struct sigaction& old) {
  struct sigaction sa {};
  sa.sa_handler = ReportSignal;
  ::sigemptyset(&sa.sa_mask);
  // SA_RESTART keeps other code's blocking calls (waiting for the shell,
  // file reads) going; poll() returns EINTR whatever the flag says.
  sa.sa_flags = SA_RESTART | flags;
  ::sigaction(number, &sa, &old);
}

}  // namespace

void CatchHangUpUntilExit() {
  struct sigaction old {};
  Install(SIGHUP, 0, old);
  g_hang_up_caught = 1;
}

LineSignals::LineSignals() {
  if (g_signal_pipe >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  g_signal_pipe = write_fd_;
  g_signal_written = 0;
  // The same handler serves the call, as it writes into the pipe now.
  own_hup_ = g_hang_up_caught == 0;
  if (own_hup_) Install(SIGHUP, 0, old_hup_);
  // A second SIGTERM finds the default action again and ends the program,
  // should the orderly way out be stuck.
  Install(SIGTERM, SA_RESETHAND, old_term_);
  // Caught rather than ignored: a caught signal goes back to its default in
  // programs the door starts (the sysop's shell), an ignored one would not.
  Install(SIGPIPE, 0, old_pipe_);
  // A data file written past the file-size limit: the write fails with
  // EFBIG, so the door takes back a partial log record and shows its
  // failure screen instead of dying half-way through the record.
  Install(SIGXFSZ, 0, old_xfsz_);
  // A hang-up that came during start-up, before the line was there to take
  // it, ends the call as soon as the call looks.
  if (g_early_hang_up != 0) {
    g_early_hang_up = 0;
    ReportSignal(SIGHUP);
  }
}

LineSignals::~LineSignals() {
  if (read_fd_ < 0) return;
  if (own_hup_) ::sigaction(SIGHUP, &old_hup_, nullptr);
  ::sigaction(SIGTERM, &old_term_, nullptr);
  ::sigaction(SIGPIPE, &old_pipe_, nullptr);
  ::sigaction(SIGXFSZ, &old_xfsz_, nullptr);
  g_signal_pipe = -1;
  g_signal_written = 0;
  g_early_hang_up = 0;
  ::close(write_fd_);
  ::close(read_fd_);
}

bool LineSignals::Pending() const { return read_fd_ >= 0 && g_signal_written != 0; }

void LineSignals::Collect() {
  if (!Pending()) return;
  // Cleared before the pipe is read: a signal that comes during the read
  // sets it again, and its byte is read now or next time.
  g_signal_written = 0;
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(read_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == SIGHUP) hang_up_ = true;
      if (buf[i] == SIGTERM) terminate_ = true;
    }
  }
}

}  // namespace graffito
