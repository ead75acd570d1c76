// The signals that end or disturb a call, turned into something the line can
// poll: SIGHUP (the BBS or the terminal hung up), SIGTERM (asked to stop),
// SIGPIPE (a write to a closed pipe) and SIGXFSZ (a write past the file-size
// limit), the last two of which must not kill the door: the write fails with
// EPIPE or EFBIG instead. A handler writes the signal's number into a
// self-pipe, which wakes a wait, and notes that it did; the owner reads the
// pipe back only after such a note.
#pragma once

#include <csignal>

namespace graffito {

// Catches SIGHUP for the rest of the program's life: while a LineSignals
// holds it, through that object; one that comes before (during start-up) is
// kept for the first LineSignals, which sees it at once; after (the BBS
// hanging up as the door leaves, once its line is closed) it is dropped, so
// a call always ends with its own exit code instead of a death by signal.
// Caught rather than ignored, so programs the door starts get the default.
void CatchHangUpUntilExit();

class LineSignals {
 public:
  // Installs the handlers, remembering the dispositions they replace. Only
  // one object can hold the handlers at a time; a second one stays inert
  // (Descriptor() -1, never sees a signal).
  LineSignals();
  // Puts the previous dispositions back and closes the pipe.
  ~LineSignals();
  LineSignals(const LineSignals&) = delete;
  LineSignals& operator=(const LineSignals&) = delete;

  // The pipe's read end: readable when a signal has arrived and not yet been
  // collected. -1 when inert.
  int Descriptor() const { return read_fd_; }
  bool Active() const { return read_fd_ >= 0; }
  // True when a signal has arrived since the last Collect.
  bool Pending() const;
  // Reads every signal that arrived since the last call (the pipe only
  // when one did).
  void Collect();
  // Sticky: true once SIGHUP or SIGTERM has been collected.
  bool HangUpSeen() const { return hang_up_; }
  bool TerminateSeen() const { return terminate_; }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool hang_up_ = false;
  bool terminate_ = false;
  bool own_hup_ = false;  // SIGHUP installed here (not for good before)
  struct sigaction old_hup_ {};
  struct sigaction old_term_ {};
  struct sigaction old_pipe_ {};
  struct sigaction old_xfsz_ {};
};

}  // namespace graffito
