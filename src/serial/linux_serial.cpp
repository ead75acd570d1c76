// The caller's line on Linux: choosing the backend, connecting a tcp: or
// unix: line, the character-set probe, non-blocking reads and bounded
// writes, carrier detection, purges, DTR and the signals of a call.
#include "serial/linux_serial.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "serial/line_kind.h"
#include "text/cp437.h"

namespace graffito {
namespace {

constexpr uint16_t kFossilSignature = 0x1954;
// Output is written when the door flushes, once this much has piled up, or
// when the oldest queued byte has waited this long (a door busy between two
// waits still shows its progress).
constexpr size_t kWriteThreshold = 16 * 1024;
constexpr int64_t kHoldLimitUs = 50'000;
// Bytes taken from the line per read.
constexpr size_t kReadChunk = 4096;
// At most this much unread input is thrown away by one purge.
constexpr size_t kPurgeLimit = 1 << 20;

bool SameObject(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Is this the same file, socket or terminal as standard input or output?
bool IsStandardIo(const struct stat& st) {
  for (int std_fd : {STDIN_FILENO, STDOUT_FILENO}) {
    struct stat other {};
    if (::fstat(std_fd, &other) == 0 && SameObject(st, other)) return true;
  }
  return false;
}

// A terminal's own path, opened again for a file description of the line
// layer's own, so that non-blocking mode never leaks to the BBS's copy.
int ReopenTerminal(int fd, const struct stat& st) {
  char name[256];
  if (::ttyname_r(fd, name, sizeof name) != 0) return -1;
  const int again = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (again < 0) return -1;
  struct stat check {};
  if (::fstat(again, &check) != 0 || !SameObject(st, check)) {
    ::close(again);
    return -1;
  }
  return again;
}

// True when `fd` is the door's controlling terminal and another process
// group has it in the foreground: the door was started as a background
// job there. Reading it, or changing its mode, would stop the door
// (SIGTTIN, SIGTTOU) or take the terminal from the job in front.
bool BackgroundOfTerminal(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground >= 0 && foreground != ::getpgrp();
}

constexpr const char* kBackgroundProblem =
    ": the door's own terminal, and the door is a background job there";

// What the epoll set watches the caller's descriptors for. The output
// side asks for no events: its hang-up or error still wakes the wait, as
// the input side's does.
constexpr uint32_t kInputEvents = EPOLLIN | EPOLLRDHUP;
constexpr uint32_t kOutputEvents = 0;

// Whether poll() can wait for a descriptor of this kind: sockets and pipes
// can, regular files and folders cannot (they are always ready); for a
// device nullopt (a terminal can, other drivers may not).
std::optional<bool> WaitableKind(const struct stat& st) {
  if (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode)) return true;
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return false;
  return std::nullopt;
}

}  // namespace

LinuxSerialPort::LinuxSerialPort(LineHint hint, EnvLookup env)
    : hint_(hint), env_(std::move(env)) {}

LinuxSerialPort::~LinuxSerialPort() { Close(); }

std::optional<std::string> LinuxSerialPort::Env(const std::string& name) const {
  if (env_) return env_(name);
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

LineTarget LinuxSerialPort::Resolve(int port, std::string& setting) const {
  if (!hint_.line.empty()) {
    setting = "--line " + hint_.line;
    return ParseLineTarget(&hint_.line);
  }
  if (hint_.from_door32) {
    setting = "DOOR32.SYS handle " + std::to_string(hint_.handle);
    const LineKind kind =
        hint_.kind ? *hint_.kind : ClassifyDoor32Line(hint_.comm_type, hint_.handle);
    if (kind == LineKind::kTelnetSocket || kind == LineKind::kTerminal) {
      LineTarget t;
      t.kind = LineTarget::Kind::kDescriptor;
      t.descriptor = static_cast<int>(hint_.handle);
      return t;
    }
    setting = "standard I/O";
    return LineTarget{};
  }
  setting = PortVariable(port);
  const std::optional<std::string> value = Env(setting);
  if (value) setting += "=" + *value;
  return ParseLineTarget(value ? &*value : nullptr);
}

bool LinuxSerialPort::UsesStandardIo(int port_number) const {
  if (port_number == 0) return false;
  std::string setting;
  const LineTarget t = Resolve(port_number, setting);
  struct stat st {};
  switch (t.kind) {
    case LineTarget::Kind::kStdio:
      return true;
    case LineTarget::Kind::kDescriptor:
      return ::fstat(t.descriptor, &st) == 0 && IsStandardIo(st);
    case LineTarget::Kind::kDevice:
      return ::stat(t.path.c_str(), &st) == 0 && IsStandardIo(st);
    case LineTarget::Kind::kConnect:
    case LineTarget::Kind::kUnixSocket:
    case LineTarget::Kind::kInvalid:
      return false;
  }
  return false;
}

LinuxSerialPort::Relay LinuxSerialPort::RelayedBy() const {
  // Synchronet passes its relay's socket on DOOR32.SYS (its name on line
  // 4), or through the command line with the other drop files (--line
  // fd:%H); a program Synchronet starts finds SBBSNODE set, which Synchronet
  // sets for it and the sysop never does (SBBSCTRL may be in the sysop's
  // own profile).
  Relay relay = Relay::kNone;
  if (hint_.line.empty()) {
    if (hint_.relayed) relay = Relay::kDoor32Handle;
  } else if (Env("SBBSNODE")) {
    relay = Relay::kLineOfSynchronet;
  }
  if (relay == Relay::kNone) return relay;
  std::string setting;
  const LineTarget t = Resolve(1, setting);
  struct stat st {};
  const bool socket = t.kind == LineTarget::Kind::kDescriptor && ::fstat(t.descriptor, &st) == 0 &&
                      S_ISSOCK(st.st_mode);
  return socket ? relay : Relay::kNone;
}

void LinuxSerialPort::Fail(const std::string& what, const char* call, int error) {
  Refuse(Status::Failed(what + ": " + call + ": " + std::strerror(error), error));
}

void LinuxSerialPort::Refuse(Status why) {
  open_status_ = std::move(why);
  lost_ = true;
}

std::optional<LinuxSerialPort::Endpoint> LinuxSerialPort::Prepare(int fd, const std::string& what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Fail(what, "fstat", errno);
    return std::nullopt;
  }
  Endpoint e;
  e.fd = fd;
  e.waitable = WaitableKind(st);
  if (S_ISSOCK(st.st_mode)) {
    e.socket = true;
    return e;
  }
  if (::isatty(fd) == 1) {
    e.waitable = true;
    if (BackgroundOfTerminal(fd)) {
      Refuse(Status::Failed(what + kBackgroundProblem));
      return std::nullopt;
    }
    e.terminal = true;
    if (const int again = ReopenTerminal(fd, st); again >= 0) {
      e.fd = again;
      e.owned = true;
      return e;
    }
  }
  // Regular files never block; anything else (a pipe, a terminal that
  // could not be opened again) gets O_NONBLOCK, undone on release.
  if (!S_ISREG(st.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
      e.saved_flags = flags;
    }
  }
  return e;
}

void LinuxSerialPort::Release(Endpoint& e) {
  if (e.fd >= 0) {
    if (e.saved_flags) ::fcntl(e.fd, F_SETFL, *e.saved_flags);
    if (e.owned) ::close(e.fd);
  }
  e = Endpoint{};
}

void LinuxSerialPort::OpenDescriptor(int fd, const std::string& what) {
  if (auto e = Prepare(fd, what)) in_ep_ = *e;
}

void LinuxSerialPort::OpenDevice(const std::string& path, const std::string& what) {
  // O_NONBLOCK also keeps the open from waiting for a modem's carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail(what, "open", errno);
    return;
  }
  if (BackgroundOfTerminal(fd)) {
    ::close(fd);
    Refuse(Status::Failed(what + kBackgroundProblem));
    return;
  }
  in_ep_.fd = fd;
  in_ep_.owned = true;
  in_ep_.terminal = ::isatty(fd) == 1;
  struct stat st {};
  const bool examined = ::fstat(fd, &st) == 0;
  in_ep_.socket = examined && S_ISSOCK(st.st_mode);
  if (in_ep_.terminal) {
    in_ep_.waitable = true;
  } else if (examined) {
    in_ep_.waitable = WaitableKind(st);
  }
}

void LinuxSerialPort::OpenConnection(const LineTarget& target, const std::string& what) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int r = ::getaddrinfo(target.path.c_str(), target.port.c_str(), &hints, &found);
      r != 0) {
    Refuse(Status::Failed(
        what + ": getaddrinfo: " + (r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r))));
    return;
  }
  // Each address in turn, all within one time limit; the last failure is
  // the one reported.
  const int64_t deadline = waiter_->NowMicros() + std::chrono::microseconds(kConnectWait).count();
  int error = ETIMEDOUT;
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    const int s =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      error = errno;
      continue;
    }
    int r = ::connect(s, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      // The call's signals too: a hang-up while connecting ends the wait.
      short seen = 0;
      while (seen == 0 && !lost_ && !terminated_ && waiter_->NowMicros() < deadline) {
        seen = WaitFor(s, POLLOUT, deadline);
      }
      socklen_t len = sizeof error;
      if ((seen & (POLLOUT | POLLERR | POLLHUP)) != 0 &&
          ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0) {
        r = error == 0 ? 0 : -1;
      } else {
        error = seen == 0 && (lost_ || terminated_) ? EINTR : ETIMEDOUT;
        r = -1;
      }
    } else if (r != 0) {
      error = errno;
    }
    if (r == 0) {
      fd = s;
    } else {
      ::close(s);
      if (waiter_->NowMicros() >= deadline || error == EINTR) break;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    Fail(what, "connect", error);
    return;
  }
  in_ep_.fd = fd;
  in_ep_.owned = true;
  in_ep_.socket = true;
  in_ep_.waitable = true;
}

void LinuxSerialPort::OpenUnixSocket(const std::string& path, const std::string& what) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    Fail(what, "connect", ENAMETOOLONG);
    return;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail(what, "socket", errno);
    return;
  }
  // A connect waits only while the listener's queue is full; the send
  // time-out bounds that wait and makes a signal (a hang-up) end it.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kConnectWait);
  const timeval limit{.tv_sec = static_cast<time_t>(seconds.count()), .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno == EAGAIN ? ETIMEDOUT : errno;
    ::close(fd);
    Fail(what, "connect", error);
    return;
  }
  const timeval none{};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  in_ep_.fd = fd;
  in_ep_.owned = true;
  in_ep_.socket = true;
  in_ep_.plain = true;
  in_ep_.waitable = true;
}

void LinuxSerialPort::OpenStdio() {
  struct stat in_st {};
  struct stat out_st {};
  const bool in_ok = ::fstat(STDIN_FILENO, &in_st) == 0;
  const bool out_ok = ::fstat(STDOUT_FILENO, &out_st) == 0;
  if (!in_ok || !out_ok) {
    Fail(in_ok ? "standard output" : "standard input", "fstat", errno);
    return;
  }
  const bool one_terminal =
      ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1 && SameObject(in_st, out_st);
  auto in = Prepare(STDIN_FILENO, "standard input");
  if (!in) return;
  in_ep_ = *in;
  if (one_terminal && in_ep_.owned) return;  // one descriptor carries both ways
  auto out = Prepare(STDOUT_FILENO, "standard output");
  if (!out) return;
  out_ep_ = *out;
}

void LinuxSerialPort::SetUpPoll() {
  const auto known = [](const Endpoint& e) { return e.fd < 0 || e.waitable.has_value(); };
  if (known(in_ep_) && known(out_ep_)) {
    // What the line is says which of its descriptors a wait can watch; the
    // epoll set is left until someone asks for PollDescriptor.
    input_polled_ = in_ep_.fd >= 0 && !lost_ && *in_ep_.waitable;
    output_polled_ = out_ep_.fd >= 0 && !lost_ && *out_ep_.waitable;
    return;
  }
  // A device of another kind: the epoll set says whether it can be waited
  // for, by taking it or refusing it (EPERM).
  poll_set_made_ = true;
  if (in_ep_.fd < 0 && !signals_->Active()) return;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return;
  if (signals_->Active()) AddToPollSet(signals_->Descriptor(), EPOLLIN);
  // A device that cannot be watched refuses (EPERM); it never needs
  // waiting for.
  if (in_ep_.fd >= 0 && !lost_) input_polled_ = AddToPollSet(in_ep_.fd, kInputEvents);
  if (out_ep_.fd >= 0 && !lost_) output_polled_ = AddToPollSet(out_ep_.fd, kOutputEvents);
}

void LinuxSerialPort::MakePollSet() const {
  if (poll_set_made_) return;
  poll_set_made_ = true;
  if (in_ep_.fd < 0 && !(signals_ && signals_->Active())) return;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return;
  if (signals_ && signals_->Active()) AddToPollSet(signals_->Descriptor(), EPOLLIN);
  if (input_polled_) AddToPollSet(in_ep_.fd, kInputEvents);
  if (output_polled_) AddToPollSet(out_ep_.fd, kOutputEvents);
}

bool LinuxSerialPort::AddToPollSet(int fd, uint32_t events) const {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void LinuxSerialPort::Open(const SerialOpenSettings& settings, uint16_t& status) {
  const int port = settings.port;
  Close();
  ForgetReport();
  input_ready_ = false;
  open_status_ = Status();
  if (port == 0) {
    // No line in local mode, but a SIGTERM or SIGHUP (the sysop's terminal
    // went away) still ends the call the orderly way, so the console is
    // given back; the idle wait wakes up for it.
    signals_ = std::make_unique<LineSignals>();
    SetUpPoll();
    return;
  }
  open_ = true;
  lost_ = false;
  terminated_ = false;
  carrier_watch_ = 0;
  const std::optional<std::string> timeout = Env("GRAFFITO_SEND_TIMEOUT");
  send_timeout_ = ParseSendTimeout(timeout ? &*timeout : nullptr);
  signals_ = std::make_unique<LineSignals>();

  std::string setting;
  const LineTarget target = Resolve(port, setting);
  switch (target.kind) {
    case LineTarget::Kind::kStdio:
      OpenStdio();
      break;
    case LineTarget::Kind::kDescriptor:
      OpenDescriptor(target.descriptor, setting);
      break;
    case LineTarget::Kind::kDevice:
      OpenDevice(target.path, setting);
      break;
    case LineTarget::Kind::kConnect:
      OpenConnection(target, setting);
      break;
    case LineTarget::Kind::kUnixSocket:
      OpenUnixSocket(target.path, setting);
      break;
    case LineTarget::Kind::kInvalid:
      Refuse(
          Status::Failed(setting + ": not a device path, fd:K, tcp:HOST:PORT, unix:PATH or stdio"));
      break;
  }

  if (!lost_) {
    if (in_ep_.terminal) {
      in_mode_.Apply(in_ep_.fd, settings.data_bits, settings.parity, settings.stop_bits,
                     settings.speed, settings.flow_control);
      modem_lines_ = ReadModemLines(in_ep_.fd).has_value();
    }
    if (out_ep_.fd >= 0 && out_ep_.terminal) {
      out_mode_.Apply(out_ep_.fd, settings.data_bits, settings.parity, settings.stop_bits,
                      settings.speed, settings.flow_control);
    }
    // A relaying BBS's socket: what the BBS relays is decoded telnet
    // already, unless the sysop's setting says otherwise.
    relayed_ = in_ep_.socket && IsRelayed();
    if ((in_ep_.socket || Out().socket) && !in_ep_.plain) {
      const std::optional<std::string> mode = Env("GRAFFITO_TELNET");
      const TelnetMode telnet_mode =
          mode || !relayed_ ? ParseTelnetMode(mode ? &*mode : nullptr) : TelnetMode::kDecoded;
      telnet_ = std::make_unique<TelnetCodec>(telnet_mode);
      std::string opening;
      telnet_->Open(opening);
      Queue(opening);
      Drain();
    }
    const std::optional<std::string> charset = Env("GRAFFITO_CHARSET");
    switch (ParseCharset(charset ? &*charset : nullptr)) {
      case LineCharset::kCp437:
        break;
      case LineCharset::kUtf8:
        utf8_ = true;
        input_.SetUtf8Line(true);
        break;
      case LineCharset::kAuto:
        ProbeCharset();
        break;
    }
  }
  SetUpPoll();
  if (settings.use_fossil) status = kFossilSignature;
}

void LinuxSerialPort::Close() {
  if (!open_) {
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    epoll_fd_ = -1;
    poll_set_made_ = false;
    signals_.reset();
    return;
  }
  Drain();
  // Output first: when both name one terminal, the input side holds the
  // settings found before the call.
  out_mode_.Restore();
  in_mode_.Restore();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  epoll_fd_ = -1;
  poll_set_made_ = false;
  input_polled_ = false;
  output_polled_ = false;
  Release(out_ep_);
  Release(in_ep_);
  telnet_.reset();
  signals_.reset();
  in_.clear();
  in_pos_ = 0;
  input_ = CallerInput{};
  probe_ = CharsetProbe{};
  out_.clear();
  open_ = false;
  lost_ = false;
  terminated_ = false;
  modem_lines_ = false;
  relayed_ = false;
  utf8_ = false;
}

void LinuxSerialPort::Queue(std::string_view wire) {
  if (wire.empty()) return;
  if (out_.empty()) oldest_queued_us_ = waiter_->NowMicros();
  out_.append(wire);
}

void LinuxSerialPort::ForgetReport() {
  reported_ = false;
  input_reported_ = false;
}

short LinuxSerialPort::OutputState() const {
  return reported_ ? out_seen_ : StateNow(out_ep_.fd, 0);
}

void LinuxSerialPort::Part::AddFds(WaitSet& set) {
  LinuxSerialPort& l = line_;
  // Until this wait is served nothing of the last one stands.
  l.ForgetReport();
  signals_slot_ = l.signals_ && l.signals_->Active() ? set.Add(l.signals_->Descriptor(), POLLIN)
                                                     : WaitSet::kNone;
  in_slot_ = WaitSet::kNone;
  out_slot_ = WaitSet::kNone;
  if (!l.open_ || l.lost_) return;
  // The same descriptors as the line's epoll set: a regular file is never
  // waited for, and a hung-up line is left out once its loss is known.
  if (l.input_polled_) in_slot_ = set.Add(l.in_ep_.fd, POLLIN | POLLRDHUP);
  if (l.output_polled_) out_slot_ = set.Add(l.out_ep_.fd, 0);
}

bool LinuxSerialPort::Part::Serve(const WaitSet& set) {
  LinuxSerialPort& l = line_;
  l.in_seen_ = set.Seen(in_slot_);
  l.out_seen_ = set.Seen(out_slot_);
  l.reported_ = true;
  l.input_reported_ = true;
  // A hang-up is found by reading too (end of file, EIO).
  l.input_ready_ = l.in_seen_ != 0;
  return l.in_seen_ != 0 || l.out_seen_ != 0 || set.Seen(signals_slot_) != 0;
}

bool LinuxSerialPort::Part::StillReady() const {
  const LinuxSerialPort& l = line_;
  if (l.signals_ && l.signals_->Pending()) return true;
  if (!l.open_ || l.lost_) return false;
  constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;
  return l.input_ready_ || (l.reported_ && (l.out_seen_ & kGone) != 0);
}

std::vector<pollfd> LinuxSerialPort::EndPollFds() {
  // A wait outside the door's own follows: the line looks for itself after it.
  ForgetReport();
  std::vector<pollfd> fds;
  // The signals' pipe holds only signals; the line's descriptors are asked
  // for a hang-up alone (an error and a hang-up are always reported).
  if (signals_ && signals_->Active()) fds.push_back({signals_->Descriptor(), POLLIN, 0});
  if (open_ && !lost_) {
    if (in_ep_.fd >= 0) fds.push_back({in_ep_.fd, POLLRDHUP, 0});
    if (out_ep_.fd >= 0 && out_ep_.fd != in_ep_.fd) fds.push_back({out_ep_.fd, 0, 0});
  }
  return fds;
}

short LinuxSerialPort::WaitFor(int fd, short events, int64_t until_us) {
  ForgetReport();
  DescriptorWait line(fd, events);
  DescriptorWait signals(signals_ && signals_->Active() ? signals_->Descriptor() : -1);
  WaitSource* sources[] = {&line, &signals};
  waiter_->WaitUntil(sources, until_us);
  if (signals.Seen() != 0) CollectSignals();
  return line.Seen();
}

// Sends the probe's question and waits for the answer in the waiter; the
// probe decides (see CharsetProbe). The probe is then blanked out and the
// cursor put back. Anything the caller typed meanwhile is kept.
void LinuxSerialPort::ProbeCharset() {
  if (lost_ || in_ep_.fd < 0) return;
  std::string wire;
  if (telnet_) {
    telnet_->Encode(CharsetProbe::kQuestion, wire);
  } else {
    wire.assign(CharsetProbe::kQuestion);
  }
  Queue(wire);
  Drain();
  probe_.Start(waiter_->NowMicros());
  while (!lost_ && !probe_.Decided()) {
    const short seen = WaitFor(in_ep_.fd, POLLIN, probe_.Deadline());
    const int64_t now = waiter_->NowMicros();
    if (seen != 0 && !lost_) {
      char buf[kReadChunk];
      const ssize_t n = ReadChunk(buf, sizeof buf);
      if (n > 0) {
        std::string data;
        if (telnet_) {
          std::string replies;
          telnet_->Receive(std::string_view(buf, static_cast<size_t>(n)), data, replies);
          Queue(replies);
          Drain();
        } else {
          data.assign(buf, static_cast<size_t>(n));
        }
        probe_.Feed(data, now);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        LoseCarrier();
      }
    }
    probe_.Tick(now);
  }
  utf8_ = probe_.Decided() && probe_.Utf8();
  input_.Feed(probe_.TakeTyped(), in_);
  wire.clear();
  if (telnet_) {
    telnet_->Encode(CharsetProbe::kBlank, wire);
  } else {
    wire.assign(CharsetProbe::kBlank);
  }
  Queue(wire);
  Drain();
}

void LinuxSerialPort::CollectSignals() {
  if (!signals_) return;
  signals_->Collect();
  if (lost_) return;
  if (signals_->HangUpSeen()) {
    LoseCarrier();
  } else if (signals_->TerminateSeen()) {
    // Asked to stop: the call ends as on carrier loss, but the caller is
    // still on the line, so what the door sends on its way out (the colour
    // reset) still reaches them.
    terminated_ = true;
  }
}

void LinuxSerialPort::LoseCarrier() {
  lost_ = true;
  out_.clear();
  // A hung-up descriptor stays readable for ever; the idle wait must not
  // keep waking up for it.
  if (input_polled_ && epoll_fd_ >= 0) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, in_ep_.fd, nullptr);
  if (output_polled_ && epoll_fd_ >= 0) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, out_ep_.fd, nullptr);
  input_polled_ = false;
  output_polled_ = false;
}

ssize_t LinuxSerialPort::ReadChunk(char* buf, size_t size) {
  ssize_t n;
  do {
    n = in_ep_.socket ? ::recv(in_ep_.fd, buf, size, MSG_DONTWAIT) : ::read(in_ep_.fd, buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

void LinuxSerialPort::Deliver(std::string_view bytes, std::string& into) {
  std::string data;
  if (telnet_) {
    std::string replies;
    telnet_->Receive(bytes, data, replies);
    Queue(replies);
  } else {
    data.assign(bytes);
  }
  if (probe_.LateUntil() != 0) probe_.TakeLateAnswer(data, waiter_->NowMicros());
  input_.Feed(data, into);
}

void LinuxSerialPort::ReadAvailable() {
  CollectSignals();
  if (!open_ || lost_ || in_ep_.fd < 0) return;
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;
  if (input_reported_ && !input_ready_) {
    // The wait reported no input, or what it reported has been read: there
    // is nothing to take until a wait reports more. A wake may have come
    // from the output side hanging up.
    if (output_polled_ && (out_seen_ & kGone) != 0) LoseCarrier();
    return;
  }
  char buf[kReadChunk];
  const ssize_t n = ReadChunk(buf, sizeof buf);
  // A read that fills the buffer may have left more behind.
  input_ready_ = n == static_cast<ssize_t>(sizeof buf);
  if (n > 0) {
    // A UTF-8 sequence cut short stays held in input_ until its other
    // bytes come, or the door lets it through (ReleaseHeldInput).
    Deliver(std::string_view(buf, static_cast<size_t>(n)), in_);
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    // End of file, a hung-up terminal (EIO) or a reset connection.
    LoseCarrier();
  } else if (output_polled_) {
    // Nothing to read: a wake may have come from the output side hanging up.
    if ((OutputState() & kGone) != 0) LoseCarrier();
  }
}

void LinuxSerialPort::ReleaseHeldInput() {
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  input_.Release(in_);
}

int LinuxSerialPort::CharsWaiting() {
  if (!open_) return 0;
  if (in_pos_ == in_.size()) ReadAvailable();
  return in_pos_ < in_.size() ? 1 : 0;
}

uint8_t LinuxSerialPort::ReadChar() {
  if (in_pos_ >= in_.size()) return 0;
  return static_cast<uint8_t>(in_[in_pos_++]);
}

std::string LinuxSerialPort::Peek(size_t max) {
  if (!open_) return {};
  if (in_.size() - in_pos_ < max) ReadAvailable();
  return in_.substr(in_pos_, max);
}

void LinuxSerialPort::DiscardPendingInput() {
  in_.clear();
  in_pos_ = 0;
  input_.Reset();
  if (!open_ || lost_ || in_ep_.fd < 0) return;
  if (in_ep_.terminal) {
    ::tcflush(in_ep_.fd, TCIFLUSH);
    input_ready_ = false;
    return;
  }
  // Sockets and pipes: read what is there now and forget it. Telnet
  // commands in it are still answered.
  std::string scratch;
  size_t dropped = 0;
  char buf[kReadChunk];
  while (dropped < kPurgeLimit) {
    const ssize_t n = in_ep_.socket ? ::recv(in_ep_.fd, buf, sizeof buf, MSG_DONTWAIT)
                                    : ::read(in_ep_.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      LoseCarrier();
      break;
    }
    Deliver(std::string_view(buf, static_cast<size_t>(n)), scratch);
    scratch.clear();
    dropped += static_cast<size_t>(n);
  }
  input_ready_ = dropped >= kPurgeLimit;
  input_.Reset();
}

void LinuxSerialPort::FlushInput() { DiscardPendingInput(); }

void LinuxSerialPort::FossilPurgeInput() { DiscardPendingInput(); }

void LinuxSerialPort::FossilPurgeOutput() {
  out_.clear();
  const Endpoint& out = Out();
  if (open_ && !lost_ && out.terminal) ::tcflush(out.fd, TCOFLUSH);
}

bool LinuxSerialPort::DcdOff() const {
  if (!modem_lines_) return false;
  const std::optional<int> bits = ReadModemLines(in_ep_.fd);
  return bits && (*bits & TIOCM_CAR) == 0;
}

int LinuxSerialPort::CarrierLost() {
  if (!open_) {
    // Local mode sees no carrier, only a request to stop.
    if (!signals_) return 0;
    signals_->Collect();
    return signals_->HangUpSeen() || signals_->TerminateSeen() ? 1 : 0;
  }
  CollectSignals();
  if (!lost_ && in_ep_.fd >= 0) {
    // What the door's last wait saw, while that stands; else a look now.
    constexpr short kGone = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;
    const short in = reported_ ? in_seen_ : StateNow(in_ep_.fd, POLLRDHUP);
    if (((in | OutputState()) & kGone) != 0) LoseCarrier();
  }
  if (lost_ || terminated_) return 1;
  return DcdOff() ? 1 : 0;
}

void LinuxSerialPort::SendText(std::string_view text) {
  if (!open_ || lost_ || text.empty()) return;
  if (carrier_watch_ != 0 && DcdOff()) return;
  const int64_t now = waiter_->NowMicros();
  if (out_.empty()) oldest_queued_us_ = now;
  if (utf8_) {
    text_.clear();
    AppendAsUtf8(text, text_);
    text = text_;
  }
  if (telnet_) {
    telnet_->Encode(text, out_);
  } else {
    out_.append(text);
  }
  if (out_.size() >= kWriteThreshold || now - oldest_queued_us_ >= kHoldLimitUs) Drain();
}

void LinuxSerialPort::FlushOutput() { Drain(); }

// Writes everything queued. A peer that takes nothing for the send timeout
// is given up, as is the queue when the line dies or its carrier is lost
// under carrier watch.
void LinuxSerialPort::Drain() {
  if (!open_ || out_.empty()) return;
  const Endpoint& out = Out();
  if (lost_ || out.fd < 0) {
    out_.clear();
    return;
  }
  const int64_t timeout_us = std::chrono::microseconds(send_timeout_).count();
  int64_t deadline = waiter_->NowMicros() + timeout_us;
  size_t sent = 0;
  while (sent < out_.size() && !lost_) {
    const char* p = out_.data() + sent;
    const size_t len = out_.size() - sent;
    const ssize_t n =
        out.socket ? ::send(out.fd, p, len, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(out.fd, p, len);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      deadline = waiter_->NowMicros() + timeout_us;
      // The caller may answer what went out: input is looked for again.
      input_reported_ = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      LoseCarrier();
      break;
    }
    if (carrier_watch_ != 0 && DcdOff()) break;
    const int64_t now = waiter_->NowMicros();
    if (now >= deadline) {
      LoseCarrier();  // stalled: nothing went out for the whole send timeout
      break;
    }
    // Carrier watch on a modem line: look at DCD at least once a second.
    const int64_t until = modem_lines_ ? std::min(deadline, now + 1'000'000) : deadline;
    const short seen = WaitFor(out.fd, POLLOUT, until);
    if ((seen & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (seen & POLLOUT) == 0) LoseCarrier();
  }
  // Everything went out, or the rest is given up: the line died, or its
  // carrier dropped under carrier watch.
  out_.clear();
}

void LinuxSerialPort::SetDtr(int level) {
  if (!open_ || lost_ || in_ep_.fd < 0) return;
  if (level == 0) Drain();  // the last words reach the caller before the line drops
  if (lost_) return;
  if (modem_lines_) {
    graffito::SetDtr(in_ep_.fd, level != 0);
  } else if (level == 0 && relayed_) {
    // The relaying BBS's socket serves the rest of the call: the door lets
    // go of it without a shutdown, and the call ends as though hung up.
    LoseCarrier();
  } else if (level == 0 && (in_ep_.socket || Out().socket)) {
    ::shutdown(in_ep_.socket ? in_ep_.fd : Out().fd, SHUT_RDWR);
    LoseCarrier();
  }
}

uint16_t LinuxSerialPort::FossilProbe(int fossil_port) {
  return fossil_port >= 0 ? kFossilSignature : 0;
}

int LinuxSerialPort::PollDescriptor() const {
  MakePollSet();
  if (!open_) return epoll_fd_;
  if (epoll_fd_ >= 0) return epoll_fd_;
  return lost_ ? -1 : in_ep_.fd;
}

}  // namespace graffito
