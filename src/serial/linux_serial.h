// The caller's line on Linux: the serial port kit's operations over a
// serial or pseudo-terminal device, an inherited telnet socket, a TCP or
// UNIX-socket connection the door makes, or the door's standard input and
// output.
// Which one stands behind a port is decided when the port is opened, from
// the command line's --line, the DOOR32.SYS line or the environment (see
// line_settings.h). The caller's typing reaches the door as code page 437
// keys; for a UTF-8 terminal the door's text goes out as UTF-8.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "machine/wait.h"
#include "serial/caller_text.h"
#include "serial/charset_probe.h"
#include "serial/line_settings.h"
#include "serial/serial.h"
#include "serial/signals.h"
#include "serial/telnet_codec.h"
#include "serial/terminal_mode.h"
#include "system/status.h"

namespace graffito {

class LinuxSerialPort : public SerialPort {
 public:
  // Looks up an environment variable; nothing when it is unset.
  using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

  // `hint` says what a DOOR32.SYS named; `env` defaults to the process
  // environment (tests pass their own).
  explicit LinuxSerialPort(LineHint hint, EnvLookup env = {});
  ~LinuxSerialPort() override;
  LinuxSerialPort(const LinuxSerialPort&) = delete;
  LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;

  // Would Open(port_number) talk to the caller over the door's own
  // standard input or output? Then the console must stay off that terminal.
  bool UsesStandardIo(int port_number) const;
  // Is the line the socket of a BBS that relays the caller itself, and how
  // the door knows? Its telnet is decoded unless GRAFFITO_TELNET says
  // otherwise, and dropping DTR ends the call without shutting the socket
  // down.
  enum class Relay {
    kNone,
    kDoor32Handle,      // the DOOR32.SYS handle, the file naming Synchronet (LineHint::relayed)
    kLineOfSynchronet,  // a socket --line fd:N names, the door started by Synchronet
  };
  Relay RelayedBy() const;
  bool IsRelayed() const { return RelayedBy() != Relay::kNone; }
  // The wait the line blocks in for the probe's answer, a connection and a
  // peer that takes output slowly (not owned; nullptr: a steady-clock wait
  // of its own). The door gives it its machine, so those waits serve the
  // console and the watchers too, and run on a test machine's virtual
  // time.
  void UseWaiter(Waiter* waiter) { waiter_ = waiter != nullptr ? waiter : &own_waiter_; }
  // Whether the last Open could drive its line; when not, why (the
  // setting, the call and the system's error text). Such a line opens with
  // its carrier lost, so the call ends at once.
  const Status& OpenStatus() const { return open_status_; }

  void Open(const SerialOpenSettings& settings, uint16_t& status) override;
  void Close() override;
  void FlushInput() override;
  int CharsWaiting() override;
  uint8_t ReadChar() override;
  std::string Peek(size_t max) override;
  void SendText(std::string_view text) override;
  int CarrierLost() override;
  void SetDtr(int level) override;
  void SetCarrierWatch(int mode) override { carrier_watch_ = mode; }
  // The line layer carries every port it can open, so it answers as a
  // FOSSIL driver for all of them.
  uint16_t FossilProbe(int fossil_port) override;
  void FossilPurgeInput() override;
  void FossilPurgeOutput() override;
  int PollDescriptor() const override;
  ReadyPart* WaitPart() override { return &part_; }
  std::vector<pollfd> EndPollFds() override;
  void FlushOutput() override;
  bool ShowsUtf8() const override { return utf8_; }
  bool CarrierNeedsTicks() const override { return open_ && !lost_ && modem_lines_; }
  uint32_t HeldInput() const override { return input_.HeldSequence(); }
  void ReleaseHeldInput() override;

  // How long the start of the call waits for the terminal's answer to the
  // character-set probe.
  static constexpr std::chrono::milliseconds kProbeWait{CharsetProbe::kWaitUs / 1000};
  // How long after a probe without an answer a cursor report that arrives
  // late is still taken out of the caller's input.
  static constexpr std::chrono::milliseconds kLateReportWait{CharsetProbe::kLateWaitUs / 1000};
  // How long connecting to a tcp: or unix: line may take.
  static constexpr std::chrono::milliseconds kConnectWait{15000};

 private:
  // One direction's descriptor and what must be undone when it is released.
  struct Endpoint {
    int fd = -1;
    bool owned = false;   // opened by the line layer: closed on release
    bool socket = false;  // use send/recv without blocking and without SIGPIPE
    bool plain = false;   // a socket carrying the caller's bytes as they are, no telnet
    bool terminal = false;
    // Whether a wait can watch it, known from what it is (a socket, a pipe
    // or a terminal can be, a regular file or a folder cannot); nullopt for
    // another device, which only an epoll set can tell.
    std::optional<bool> waitable;
    std::optional<int> saved_flags;  // file status flags before O_NONBLOCK
  };

  std::optional<std::string> Env(const std::string& name) const;
  LineTarget Resolve(int port, std::string& setting) const;
  std::optional<Endpoint> Prepare(int fd, const std::string& what);
  void OpenDescriptor(int fd, const std::string& what);
  void OpenDevice(const std::string& path, const std::string& what);
  void OpenStdio();
  void OpenConnection(const LineTarget& target, const std::string& what);
  void OpenUnixSocket(const std::string& path, const std::string& what);
  // Blocks in the waiter until `fd` is ready for `events`, the call's
  // signals arrive (collected) or `until_us` passes; what it saw on `fd`.
  short WaitFor(int fd, short events, int64_t until_us);
  void Queue(std::string_view wire);
  void ProbeCharset();
  void SetUpPoll();
  // The epoll set PollDescriptor hands out, made when first asked for (the
  // door's own wait takes the descriptors one by one through Part).
  void MakePollSet() const;
  // Adds `fd` to the epoll set for `events`; false when it is refused.
  bool AddToPollSet(int fd, uint32_t events) const;
  void Release(Endpoint& e);
  // The line cannot be driven: `what`'s system `call` failed with `error`.
  void Fail(const std::string& what, const char* call, int error);
  // The line cannot be driven, for `why`: Open leaves its carrier lost.
  void Refuse(Status why);

  // The line as a part of the door's wait (WaitPart): the call's signals,
  // the input with its hang-up and the output's hang-up, each a descriptor
  // of the wait, so that its report says which of them is ready.
  class Part final : public ReadyPart {
   public:
    explicit Part(LinuxSerialPort& line) : line_(line) {}
    void AddFds(WaitSet& set) override;
    bool Serve(const WaitSet& set) override;
    bool StillReady() const override;

   private:
    LinuxSerialPort& line_;
    size_t signals_slot_ = WaitSet::kNone;
    size_t in_slot_ = WaitSet::kNone;
    size_t out_slot_ = WaitSet::kNone;
  };

  const Endpoint& Out() const { return out_ep_.fd >= 0 ? out_ep_ : in_ep_; }
  // Nothing the door's last wait reported stands any more: the line looks
  // at its descriptors again.
  void ForgetReport();
  // What the door's last wait reported on the output side, or while no
  // report stands, what it shows now.
  short OutputState() const;
  void CollectSignals();
  void ReadAvailable();
  ssize_t ReadChunk(char* buf, size_t size);
  void Deliver(std::string_view bytes, std::string& into);
  void DiscardPendingInput();
  bool DcdOff() const;
  void LoseCarrier();
  void Drain();

  LineHint hint_;
  EnvLookup env_;

  bool open_ = false;
  bool lost_ = false;
  // SIGTERM seen: the carrier counts as lost, but output still goes out.
  bool terminated_ = false;
  bool modem_lines_ = false;
  // The line is a relaying BBS's socket (LineHint::relayed): decoded
  // telnet, and never shut down.
  bool relayed_ = false;
  bool utf8_ = false;  // the caller's terminal shows UTF-8
  int carrier_watch_ = 0;
  std::chrono::milliseconds send_timeout_ = kDefaultSendTimeout;
  Status open_status_;

  Endpoint in_ep_;
  Endpoint out_ep_;  // fd -1 when output goes through in_ep_
  TerminalMode in_mode_;
  TerminalMode out_mode_;
  std::unique_ptr<TelnetCodec> telnet_;
  CallerInput input_;
  std::string text_;  // scratch for the door's text converted to UTF-8
  std::unique_ptr<LineSignals> signals_;
  mutable int epoll_fd_ = -1;
  mutable bool poll_set_made_ = false;  // epoll_fd_ is made (or could not be)
  bool input_polled_ = false;           // in_ep_.fd is waited for (in epoll_fd_ too)
  bool output_polled_ = false;          // so is out_ep_.fd, for its hang-up

  // What the door's last wait reported on the line (see Part). Its hang-ups
  // stand until another wait runs (the line's own, one outside the door's
  // wait); whether input is there stands until then or until the line
  // sends, after which the caller may have answered. Reads update it: one
  // that comes back short has taken what there was.
  Part part_{*this};
  bool reported_ = false;        // in_seen_ and out_seen_ stand
  bool input_reported_ = false;  // input_ready_ stands
  bool input_ready_ = false;     // input was reported and no read came back short since
  short in_seen_ = 0;
  short out_seen_ = 0;

  std::string in_;  // received, decoded, not yet read
  size_t in_pos_ = 0;
  std::string out_;  // wire bytes not yet written
  int64_t oldest_queued_us_ = 0;
  // The probe of an auto line, and after it the look-out for a late answer.
  CharsetProbe probe_;
  SteadyWaiter own_waiter_;
  Waiter* waiter_ = &own_waiter_;
};

}  // namespace graffito
