// The Linux line over real pseudo-terminals and socket pairs: bytes in
// order, raw mode, telnet, carrier loss, bounded sends, purges, DTR and the
// call's signals.
#include "serial/linux_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "machine/fake_machine.h"
#include "support/paths.h"

namespace graffito {
namespace {

using std::chrono::steady_clock;

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) path = ::ttyname(slave);
  }
  ~Pty() {
    CloseMaster();
    if (slave >= 0) ::close(slave);
  }
  void CloseMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
};

struct SocketPair {
  int door = -1;
  int caller = -1;
  SocketPair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      door = sv[0];
      caller = sv[1];
    }
  }
  ~SocketPair() {
    CloseCaller();
    if (door >= 0) ::close(door);
  }
  void CloseCaller() {
    if (caller >= 0) ::close(caller);
    caller = -1;
  }
};

LinuxSerialPort::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string Fd(int fd) { return "fd:" + std::to_string(fd); }

// Opens port 1 the way the door kit does.
void Open(LinuxSerialPort& port, int flow = kFlowRtsCts) {
  uint16_t status = 0;
  port.Open({.port = 1, .flow_control = flow, .use_fossil = true}, status);
  port.SetCarrierWatch(1);
}

bool Readable(int fd, int timeout_ms = 0) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

// Takes n characters from the port, waiting in poll() on its descriptor.
std::string ReadPort(LinuxSerialPort& port, size_t n) {
  std::string got;
  while (got.size() < n) {
    if (port.CharsWaiting() != 0) {
      got.push_back(static_cast<char>(port.ReadChar()));
    } else if (!Readable(port.PollDescriptor(), 2000)) {
      break;
    }
  }
  return got;
}

// What the caller's side receives until `quiet_ms` pass without a byte.
std::string ReadPeer(int fd, int quiet_ms = 300) {
  std::string got;
  char buf[4096];
  while (Readable(fd, quiet_ms)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void WritePeer(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

termios Attributes(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  return t;
}

TEST(LinuxSerialPort, PortZeroOpensNothing) {
  LinuxSerialPort port(LineHint{}, Env({}));
  uint16_t status = 7;
  port.Open({.port = 0}, status);
  port.SetCarrierWatch(1);
  EXPECT_EQ(status, 7);
  EXPECT_FALSE(Readable(port.PollDescriptor(), 0));
  EXPECT_EQ(port.CharsWaiting(), 0);
  EXPECT_EQ(port.CarrierLost(), 0);
  port.SendText("nowhere");
  port.FlushOutput();
  EXPECT_FALSE(port.UsesStandardIo(0));
}

TEST(LinuxSerialPort, AnswersAsAFossilDriverAndFillsTheStatusWord) {
  SocketPair s;
  LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", Fd(s.door)}}));
  EXPECT_EQ(port.FossilProbe(0), 0x1954);
  EXPECT_EQ(port.FossilProbe(3), 0x1954);
  EXPECT_EQ(port.FossilProbe(-1), 0);
  uint16_t status = 0;
  port.Open({.port = 1, .flow_control = kFlowRtsCts, .use_fossil = true}, status);
  EXPECT_EQ(status, 0x1954);
  uint16_t uart_status = 0;
  port.Open({.port = 1, .flow_control = kFlowRtsCts}, uart_status);
  EXPECT_EQ(uart_status, 0);
  EXPECT_EQ(port.CarrierLost(), 0);
}

// --- A pseudo-terminal named by GRAFFITO_COM1 ------------------------------

class PtyLine : public ::testing::Test {
 protected:
  Pty pty;
  LinuxSerialPort port{LineHint{}, Env({{"GRAFFITO_COM1", pty.path}})};
};

TEST_F(PtyLine, RawWhileOpenSettingsBackOnClose) {
  struct Case {
    int flow;
    bool rts_cts;
    bool xon_xoff;
  };
  const Case cases[] = {
      {kFlowNone, false, false},
      {kFlowXonXoff, false, true},
      {kFlowRtsCts, true, false},
      {kFlowBoth, true, true},
  };
  const termios before = Attributes(pty.slave);
  ASSERT_NE(before.c_lflag & ICANON, 0u);  // a fresh pseudo-terminal is cooked
  for (const auto& c : cases) {
    Open(port, c.flow);
    const termios t = Attributes(pty.slave);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "flow " << c.flow;
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | HUPCL), static_cast<tcflag_t>(CS8));
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rts_cts) << "flow " << c.flow;
    EXPECT_EQ((t.c_iflag & IXON) != 0 && (t.c_iflag & IXOFF) != 0, c.xon_xoff) << "flow " << c.flow;
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));  // speed 0 keeps the speed
    port.Close();
    const termios after = Attributes(pty.slave);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag & ~static_cast<tcflag_t>(HUPCL),
              before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
  }
}

TEST_F(PtyLine, EveryByteValuePassesInOrderBothWays) {
  Open(port);
  EXPECT_EQ(port.CarrierLost(), 0);
  const std::string all = AllBytes();
  // Typed bytes pass as they are, but for LF (an Enter) and the bytes that
  // start UTF-8 sequences (they would take the next bytes with them).
  std::string typed;
  for (const char c : all) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\n' && (b < 0xC2 || b > 0xF4)) typed.push_back(c);
  }
  WritePeer(pty.master, typed + typed);
  EXPECT_EQ(ReadPort(port, 2 * typed.size()), typed + typed);
  port.SendText(all);
  port.SendText("\r\n");
  port.FlushOutput();
  EXPECT_EQ(ReadPeer(pty.master), all + "\r\n");
}

TEST_F(PtyLine, PeekShowsWhatArrivedWithoutTakingIt) {
  Open(port);
  EXPECT_EQ(port.Peek(4), "");
  WritePeer(pty.master, "\x1b[D");
  ASSERT_TRUE(Readable(port.PollDescriptor(), 1000));
  EXPECT_EQ(port.Peek(2), "\x1b[");
  EXPECT_EQ(port.Peek(16), "\x1b[D");
  EXPECT_FALSE(Readable(port.PollDescriptor(), 0)) << "taken in: no more wake for these bytes";
  EXPECT_EQ(ReadPort(port, 3), "\x1b[D");
  EXPECT_EQ(port.Peek(16), "");
}

TEST_F(PtyLine, OutputWaitsForTheFlush) {
  Open(port);
  port.SendText("abc");
  port.SendText("def");
  EXPECT_FALSE(Readable(pty.master, 100));
  port.FlushOutput();
  EXPECT_EQ(ReadPeer(pty.master), "abcdef");
}

TEST_F(PtyLine, HeldOutputLeavesWithALaterTextEvenWithoutAFlush) {
  Open(port);
  port.SendText("slow");
  ::usleep(120 * 1000);  // a door busy computing between two prints
  port.SendText(" work");
  EXPECT_EQ(ReadPeer(pty.master), "slow work");
}

TEST_F(PtyLine, HangUpIsCarrierLossAndStopsWakingTheWait) {
  Open(port);
  pty.CloseMaster();
  EXPECT_TRUE(Readable(port.PollDescriptor(), 1000));  // the hang-up wakes a waiting door
  EXPECT_EQ(port.CarrierLost(), 1);
  EXPECT_EQ(port.CharsWaiting(), 0);
  const auto start = steady_clock::now();
  port.SendText(std::string(100000, 'x'));
  port.FlushOutput();
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  // A dead line must not keep the idle wait spinning.
  EXPECT_FALSE(Readable(port.PollDescriptor(), 50));
  EXPECT_EQ(port.CarrierLost(), 1);
  port.Close();
  EXPECT_EQ(port.CarrierLost(), 0);  // closed: no carrier to lose
}

TEST_F(PtyLine, HangUpSeenThroughReadingToo) {
  Open(port);
  pty.CloseMaster();
  ASSERT_TRUE(Readable(port.PollDescriptor(), 1000));
  EXPECT_EQ(port.CharsWaiting(), 0);
  EXPECT_EQ(port.CarrierLost(), 1);
}

// Pseudo-terminals have no modem lines: DTR cannot be driven and DCD cannot
// be read, so SetDtr changes nothing and the line carries on.
TEST_F(PtyLine, DtrOnALineWithoutModemLinesLeavesItUp) {
  Open(port);
  port.SetDtr(0);
  port.SetDtr(1);
  EXPECT_EQ(port.CarrierLost(), 0);
  WritePeer(pty.master, "still here");
  EXPECT_EQ(ReadPort(port, 10), "still here");
}

// --- Purges, on both kinds of line ------------------------------------------

struct PurgeCase {
  const char* name;
  bool socket;
  bool fossil_purge;  // FossilPurgeInput rather than FlushInput
};
void PrintTo(const PurgeCase& c, std::ostream* os) { *os << c.name; }

class Purges : public ::testing::TestWithParam<PurgeCase> {
 protected:
  void SetUp() override {
    const int door = GetParam().socket ? sockets.door : -1;
    peer = GetParam().socket ? sockets.caller : pty.master;
    port = std::make_unique<LinuxSerialPort>(
        LineHint{}, Env({{"GRAFFITO_COM1", door >= 0 ? Fd(door) : pty.path}}));
    Open(*port);
  }
  Pty pty;
  SocketPair sockets;
  int peer = -1;
  std::unique_ptr<LinuxSerialPort> port;
};

TEST_P(Purges, InputPurgeDropsWhatWasNotRead) {
  WritePeer(peer, "junk typed ahead");
  ASSERT_TRUE(Readable(port->PollDescriptor(), 1000));
  ASSERT_EQ(ReadPort(*port, 1), "j");  // some of it already taken in
  if (GetParam().fossil_purge) {
    port->FossilPurgeInput();
  } else {
    port->FlushInput();
  }
  EXPECT_EQ(port->CharsWaiting(), 0);
  WritePeer(peer, "k");
  EXPECT_EQ(ReadPort(*port, 1), "k");
}

TEST_P(Purges, OutputPurgeDropsWhatIsQueued) {
  port->SendText("secret");
  port->FossilPurgeOutput();
  port->SendText("shown");
  port->FlushOutput();
  EXPECT_EQ(ReadPeer(peer), "shown");
}

INSTANTIATE_TEST_SUITE_P(Lines, Purges,
                         ::testing::Values(PurgeCase{"PtyFlush", false, false},
                                           PurgeCase{"PtyFossil", false, true},
                                           PurgeCase{"SocketFlush", true, false},
                                           PurgeCase{"SocketFossil", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A telnet socket (fd:K) -------------------------------------------------

class SocketLine : public ::testing::Test {
 protected:
  SocketPair s;
  LinuxSerialPort port{LineHint{}, Env({{"GRAFFITO_COM1", Fd(s.door)}})};
};

TEST_F(SocketLine, TelnetIsStrippedAndAnsweredAcrossReads) {
  Open(port);
  WritePeer(s.caller, std::string("ab\xff", 3));  // the command is cut after IAC
  EXPECT_EQ(ReadPort(port, 2), "ab");
  WritePeer(s.caller, std::string("\xfd\x01"
                                  "c\r",
                                  4));
  EXPECT_EQ(ReadPort(port, 2), "c\r");
  WritePeer(s.caller, std::string("\n\xff\xfb\x1f"
                                  "d",
                                  5));
  EXPECT_EQ(ReadPort(port, 1), "d");  // the LF after CR is gone
  port.FlushOutput();
  EXPECT_EQ(ReadPeer(s.caller), std::string("\xff\xfb\x01\xff\xfe\x1f", 6));
}

TEST_F(SocketLine, NeverStartsANegotiation) {
  Open(port);
  port.FlushOutput();
  EXPECT_FALSE(Readable(s.caller, 100));
  WritePeer(s.caller, "x");
  EXPECT_EQ(ReadPort(port, 1), "x");
  port.FlushOutput();
  EXPECT_FALSE(Readable(s.caller, 100));
}

TEST(SocketLineSetting, IacDoublingFollowsTheTelnetSetting) {
  struct Case {
    std::optional<std::string> setting;
    std::string wire;
  };
  const Case cases[] = {
      {std::nullopt, std::string("a\xff\xff"
                                 "b",
                                 4)},
      {"raw", std::string("a\xff\xff"
                          "b",
                          4)},
      {"decoded", std::string("a\xff"
                              "b",
                              3)},
  };
  for (const auto& c : cases) {
    SocketPair s;
    std::map<std::string, std::string> env{{"GRAFFITO_COM1", Fd(s.door)}};
    if (c.setting) env["GRAFFITO_TELNET"] = *c.setting;
    LinuxSerialPort port(LineHint{}, Env(env));
    Open(port);
    port.SendText(
        std::string("a\xff"
                    "b",
                    3));
    port.FlushOutput();
    EXPECT_EQ(ReadPeer(s.caller), c.wire) << c.setting.value_or("unset");
  }
}

TEST_F(SocketLine, ClosedPeerIsCarrierLossAndSendsReturnAtOnce) {
  Open(port);
  s.CloseCaller();
  EXPECT_EQ(port.CarrierLost(), 1);
  const auto start = steady_clock::now();
  port.SendText(std::string(1 << 20, 'x'));
  port.FlushOutput();
  // Well inside the default send timeout: a dead socket fails at once.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(port.CarrierLost(), 1);
  EXPECT_FALSE(Readable(port.PollDescriptor(), 50));
}

TEST_F(SocketLine, ClosedPeerFoundByAWriteNotAPoll) {
  Open(port);
  port.SetCarrierWatch(0);
  s.CloseCaller();
  port.SendText("anyone?");  // SIGPIPE would end the test program here
  port.FlushOutput();
  EXPECT_EQ(port.CarrierLost(), 1);
}

TEST(SocketLineSetting, AStalledCallerIsGivenUpAfterTheSendTimeout) {
  SocketPair s;
  LinuxSerialPort port(LineHint{},
                       Env({{"GRAFFITO_COM1", Fd(s.door)}, {"GRAFFITO_SEND_TIMEOUT", "0.3"}}));
  Open(port);
  const auto start = steady_clock::now();
  port.SendText(std::string(8 << 20, 'x'));  // far more than the socket buffers
  port.FlushOutput();
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(port.CarrierLost(), 1);
  // Nothing more is attempted on the dead line.
  const auto again = steady_clock::now();
  port.SendText("more");
  port.FlushOutput();
  EXPECT_LT(steady_clock::now() - again, std::chrono::milliseconds(300));
}

TEST_F(SocketLine, DroppingDtrHangsUpAfterTheLastWords) {
  Open(port);
  port.SendText("bye");
  port.SetDtr(0);
  EXPECT_EQ(ReadPeer(s.caller), "bye");
  char c;
  EXPECT_EQ(::read(s.caller, &c, 1), 0);  // the caller sees the connection end
  EXPECT_EQ(port.CarrierLost(), 1);
  port.SetDtr(1);
  EXPECT_EQ(port.CarrierLost(), 1);
}

// --- The line as a part of the door's one wait ------------------------------

// One blocking wait of the door's kind on the line alone, for up to
// `timeout_ms`: true when the line's part reported something.
bool WaitOnLine(LinuxSerialPort& port, int timeout_ms) {
  class PartSource final : public WaitSource {
   public:
    explicit PartSource(ReadyPart& part) : part_(part) {}
    void AddFds(WaitSet& set) override { part_.AddFds(set); }
    int64_t NextDeadline(int64_t) override { return kNoDeadline; }
    bool Serve(const WaitSet& set, int64_t) override { return part_.Serve(set); }

   private:
    ReadyPart& part_;
  };
  SteadyWaiter clock;
  PartSource line(*port.WaitPart());
  WaitSource* sources[] = {&line};
  WaitSet set;
  return BlockOnce(sources, set, clock.NowMicros() + int64_t{timeout_ms} * 1000,
                   [&] { return clock.NowMicros(); });
}

// Takes every character the port has without another wait.
std::string TakeAll(LinuxSerialPort& port) {
  std::string got;
  while (port.CharsWaiting() != 0) got.push_back(static_cast<char>(port.ReadChar()));
  return got;
}

TEST_F(SocketLine, InputAWaitReportedIsTakenWholeThoughItFillsSeveralReads) {
  Open(port);
  const std::string paste(10000, 'x');  // more than one read takes
  WritePeer(s.caller, paste);
  ASSERT_TRUE(WaitOnLine(port, 1000));
  EXPECT_TRUE(port.WaitPart()->StillReady()) << "reported and not yet read";
  EXPECT_EQ(TakeAll(port), paste);
  EXPECT_FALSE(port.WaitPart()->StillReady()) << "drained: a guard must not count this wake";
  WritePeer(s.caller, "y");
  ASSERT_TRUE(WaitOnLine(port, 1000));
  EXPECT_EQ(TakeAll(port), "y");
}

TEST_F(SocketLine, AKeyThatCameAfterTheWaitIsSeenOnceTheLineHasSent) {
  Open(port);
  EXPECT_FALSE(WaitOnLine(port, 20));
  // Typed while the door works between waits, as a Stop key during a
  // long display: found at the latest once output has gone out again.
  WritePeer(s.caller, "k");
  port.SendText("more of the file");
  port.FlushOutput();
  EXPECT_EQ(TakeAll(port), "k");
}

TEST(LineInTheWait, EveryEndOfTheCallIsTakenFromTheWaitOrLookedForAfterAnotherWait) {
  struct Case {
    const char* name;
    void (*end)(SocketPair&);
  };
  const Case cases[] = {
      {"peer closed", [](SocketPair& p) { p.CloseCaller(); }},
      {"peer shut its side", [](SocketPair& p) { ::shutdown(p.caller, SHUT_WR); }},
      {"SIGHUP", [](SocketPair&) { ::raise(SIGHUP); }},
  };
  for (const Case& c : cases) {
    for (const bool in_the_wait : {true, false}) {
      struct sigaction before {};
      ::sigaction(SIGHUP, nullptr, &before);
      SocketPair s;
      LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", Fd(s.door)}}));
      Open(port);
      if (in_the_wait) {
        c.end(s);
        EXPECT_TRUE(WaitOnLine(port, 1000)) << c.name;
      } else {
        // The door's wait saw nothing; then the call ends during a wait
        // outside it (the sysop's shell in a watcher's terminal).
        EXPECT_FALSE(WaitOnLine(port, 20)) << c.name;
        std::vector<pollfd> end = port.EndPollFds();
        c.end(s);
        EXPECT_GT(::poll(end.data(), end.size(), 1000), 0) << c.name;
      }
      EXPECT_EQ(port.CarrierLost(), 1) << c.name << (in_the_wait ? " in" : " after") << " the wait";
      port.Close();
      ::sigaction(SIGHUP, &before, nullptr);
    }
  }
}

TEST(SocketLineSignals, HangUpAndTerminateEndTheCallAsCarrierLoss) {
  for (int sig : {SIGHUP, SIGTERM}) {
    struct sigaction before {};
    ::sigaction(sig, nullptr, &before);
    SocketPair s;
    LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", Fd(s.door)}}));
    Open(port);
    ASSERT_EQ(port.CarrierLost(), 0);
    ::raise(sig);
    EXPECT_TRUE(Readable(port.PollDescriptor(), 1000)) << sig;  // wakes the idle wait
    EXPECT_EQ(port.CarrierLost(), 1) << sig;
    // After a hang-up nothing more goes out; a caller whose door was asked
    // to stop still gets the door's last words.
    port.SendText("last");
    port.FlushOutput();
    if (sig == SIGHUP) {
      EXPECT_FALSE(Readable(s.caller, 100));
    } else {
      EXPECT_EQ(ReadPeer(s.caller), "last");
    }
    EXPECT_EQ(port.CarrierLost(), 1) << sig;
    port.Close();
    struct sigaction after {};
    ::sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << sig;
  }
}

TEST(LocalSignals, TerminateAndHangUpEndALocalCallTheOrderlyWay) {
  for (int sig : {SIGHUP, SIGTERM}) {
    struct sigaction before {};
    ::sigaction(sig, nullptr, &before);
    LinuxSerialPort port(LineHint{}, Env({}));
    uint16_t status = 0;
    port.Open({.port = 0}, status);
    ASSERT_EQ(port.CarrierLost(), 0);
    ::raise(sig);
    EXPECT_TRUE(Readable(port.PollDescriptor(), 1000)) << sig;  // wakes the idle wait
    EXPECT_EQ(port.CarrierLost(), 1) << sig;
    port.Close();
    struct sigaction after {};
    ::sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << sig;
  }
}

// --- DOOR32.SYS lines --------------------------------------------------------

TEST(Door32Line, ASocketHandleSpeaksTelnet) {
  SocketPair s;
  LinuxSerialPort port(LineHint{.from_door32 = true, .comm_type = 2, .handle = s.door, .line = {}},
                       Env({}));
  EXPECT_FALSE(port.UsesStandardIo(1));
  Open(port);
  WritePeer(s.caller, std::string("\xff\xfd\x03"
                                  "y\r\n",
                                  6));
  EXPECT_EQ(ReadPort(port, 2), "y\r");
  port.SendText("\xff");
  port.FlushOutput();
  EXPECT_EQ(ReadPeer(s.caller), std::string("\xff\xfb\x03\xff\xff", 5));
}

TEST(Door32Line, ATerminalHandleIsARawSerialLine) {
  Pty pty;
  LinuxSerialPort port(
      LineHint{.from_door32 = true, .comm_type = 1, .handle = pty.slave, .line = {}}, Env({}));
  EXPECT_FALSE(port.UsesStandardIo(1));
  Open(port);
  EXPECT_EQ(Attributes(pty.slave).c_lflag & (ICANON | ECHO), 0u);
  WritePeer(pty.master, std::string("\xff\xfd\x01\r\n", 5));
  EXPECT_EQ(ReadPort(port, 4), std::string("\xff\xfd\x01\r", 4));  // no telnet here
  EXPECT_EQ(port.CharsWaiting(), 0);                               // CR LF is one Enter
  port.SendText("\xff");
  port.FlushOutput();
  EXPECT_EQ(ReadPeer(pty.master), "\xff");
  port.Close();
  EXPECT_NE(Attributes(pty.slave).c_lflag & ICANON, 0u);
  EXPECT_GE(::fcntl(pty.slave, F_GETFD), 0);  // the BBS's descriptor is left open
}

// A relaying BBS's socket (Synchronet's passthru) carries decoded telnet
// unless GRAFFITO_TELNET says otherwise, and dropping DTR ends the call but
// leaves the socket to the BBS: its side can still write and read. Another
// BBS's socket is raw telnet and hung up both ways. The relay is the
// DOOR32.SYS handle that Synchronet names, or a socket --line names when
// Synchronet started the door (SBBSNODE, which it sets for the programs it
// starts), as for a DOOR.SYS with --line fd:N; SBBSCTRL alone is a
// sysop's setting, not Synchronet starting the door.
TEST(Door32Line, ARelayingBbssSocketIsDecodedAndNeverShutDown) {
  struct Case {
    const char* label;
    bool from_door32;  // the DOOR32.SYS handle, else a DOOR.SYS (no hint)
    bool relayed;      // DOOR32.SYS names Synchronet
    std::map<std::string, std::string> env;
    bool by_line_option;
    bool expect_relayed;
    std::string wire;  // what 0xFF from the door becomes
  };
  const std::map<std::string, std::string> synchronet = {{"SBBSNODE", "/sbbs/node1/"},
                                                         {"SBBSCTRL", "/sbbs/ctrl"}};
  const Case cases[] = {
      {"relayed", true, true, {}, false, true, "\xff"},
      {"relayed, the sysop's raw",
       true,
       true,
       {{"GRAFFITO_TELNET", "raw"}},
       false,
       true,
       "\xff\xff"},
      {"another BBS", true, false, {}, false, false, "\xff\xff"},
      {"relayed, the socket named by --line", true, true, {}, true, false, "\xff\xff"},
      {"--line under Synchronet", false, false, synchronet, true, true, "\xff"},
      {"--line under Synchronet, the sysop's raw",
       false,
       false,
       {{"SBBSNODE", "/sbbs/node1/"}, {"GRAFFITO_TELNET", "raw"}},
       true,
       true,
       "\xff\xff"},
      {"DOOR32.SYS and --line under Synchronet", true, true, synchronet, true, true, "\xff"},
      {"--line with SBBSCTRL alone",
       false,
       false,
       {{"SBBSCTRL", "/sbbs/ctrl"}},
       true,
       false,
       "\xff\xff"},
      {"--line without Synchronet", false, false, {}, true, false, "\xff\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SocketPair s;
    LinuxSerialPort port(LineHint{.from_door32 = c.from_door32,
                                  .comm_type = c.from_door32 ? 2 : 0,
                                  .handle = c.from_door32 ? s.door : -1,
                                  .line = c.by_line_option ? Fd(s.door) : "",
                                  .relayed = c.relayed},
                         Env(c.env));
    EXPECT_EQ(port.IsRelayed(), c.expect_relayed);
    Open(port);
    port.SendText("\xff");
    port.FlushOutput();
    EXPECT_EQ(ReadPeer(s.caller), c.wire);
    port.SetDtr(0);
    EXPECT_EQ(port.CarrierLost(), 1);
    port.SetDtr(1);
    port.Close();
    // The BBS's side of the socket, after the door let go of it.
    if (c.expect_relayed) {
      EXPECT_EQ(::send(s.caller, "k", 1, MSG_NOSIGNAL), 1);
      char got = 0;
      EXPECT_EQ(::recv(s.door, &got, 1, MSG_DONTWAIT), 1);
      EXPECT_EQ(::send(s.door, "m", 1, MSG_NOSIGNAL), 1);
      EXPECT_EQ(ReadPeer(s.caller), "m");
    } else {
      char got = 0;
      EXPECT_EQ(::recv(s.caller, &got, 1, MSG_DONTWAIT), 0);  // the end of the connection
    }
  }
}

// --- What the caller types and sees ---------------------------------------------

TEST_F(PtyLine, AUtf8CharacterCutBetweenWritesIsStillOneKey) {
  Open(port);
  WritePeer(pty.master, "caf\xC3");
  EXPECT_EQ(ReadPort(port, 3), "caf");
  const uint32_t held = port.HeldInput();
  EXPECT_NE(held, 0u);  // held without blocking the read
  WritePeer(pty.master, "\xA9\n");
  EXPECT_EQ(ReadPort(port, 2), "\x82\r");
  EXPECT_EQ(port.HeldInput(), 0u);
  // A lead byte whose rest never comes is a code page 437 character once
  // the door lets it through.
  WritePeer(pty.master, "\xC3");
  ASSERT_TRUE(Readable(port.PollDescriptor(), 1000));
  EXPECT_EQ(port.CharsWaiting(), 0);
  EXPECT_NE(port.HeldInput(), 0u);
  EXPECT_NE(port.HeldInput(), held) << "a new character held is told from the last";
  port.ReleaseHeldInput();
  EXPECT_EQ(port.HeldInput(), 0u);
  EXPECT_EQ(ReadPort(port, 1), "\xC3");
}

TEST(CharsetSetting, Utf8LinesGetUtf8TextAndTypingFollowsTheLinesCharacterSet) {
  // Typed: a UTF-8 letter, then the code page 437 pairs double line and
  // corner (CD BB) and line and tee (C4 B4), which read as UTF-8 are
  // characters code page 437 lacks.
  const std::string typed = "ol\xC3\xA9 \xCD\xBB\xC4\xB4\r\n";
  struct Case {
    std::optional<std::string> charset;
    std::string wire;
    std::string keys;
  };
  const Case cases[] = {
      {std::nullopt, "\x1b[1mcaf\x82 \xC9\xCD\r\n", "ol\x82 \xCD\xBB\xC4\xB4\r"},
      {"cp437", "\x1b[1mcaf\x82 \xC9\xCD\r\n", "ol\x82 \xCD\xBB\xC4\xB4\r"},
      {"utf8", "\x1b[1mcaf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\r\n", "ol\x82 \r"},
  };
  for (const auto& c : cases) {
    SocketPair s;
    std::map<std::string, std::string> env{{"GRAFFITO_COM1", Fd(s.door)}};
    if (c.charset) env["GRAFFITO_CHARSET"] = *c.charset;
    LinuxSerialPort port(LineHint{}, Env(env));
    Open(port);
    EXPECT_EQ(port.ShowsUtf8(), c.charset == "utf8");
    port.SendText("\x1b[1mcaf\x82 \xC9\xCD\r\n");
    port.FlushOutput();
    EXPECT_EQ(ReadPeer(s.caller), c.wire) << c.charset.value_or("unset");
    WritePeer(s.caller, typed);
    EXPECT_EQ(ReadPort(port, c.keys.size()), c.keys) << c.charset.value_or("unset");
  }
}

// What the probe leaves on a terminal: the bytes the caller's side got,
// played on a small screen that moves its cursor as both kinds of terminal
// do (CR to column 1, a printed cell to the right) and counts columns for
// a two-byte character as one (UTF-8) or two (code page 437).
struct ProbeScreen {
  std::string row = std::string(10, '.');
  size_t col = 0;
  void Play(const std::string& wire, bool utf8) {
    for (size_t i = 0; i < wire.size(); ++i) {
      const auto b = static_cast<unsigned char>(wire[i]);
      if (b == '\r') {
        col = 0;
      } else if (b == 0x1b) {
        while (i < wire.size() && !std::isalpha(static_cast<unsigned char>(wire[i]))) ++i;
      } else if (utf8 && (b & 0xC0) == 0x80) {
        continue;  // the rest of a character already shown
      } else {
        row[col++] = b == ' ' ? '.' : '#';
      }
    }
  }
};

// The probe waits in the machine it is given: here the fake machine, whose
// clock moves only while it waits, so the half second costs no real time.
TEST(CharsetProbe, TheTerminalsAnswerChoosesAndNothingIsLeftOfIt) {
  struct Case {
    const char* name;
    std::string answer;  // already waiting when the door starts
    bool utf8;
    std::string typed;  // what reaches the door as keys
  };
  const Case cases[] = {
      {"a UTF-8 terminal", "\x1b[1;2R", true, ""},
      {"a code page 437 terminal", "\x1b[7;3R", false, ""},
      {"keys typed around the answer", "y\x1b[1;2R\xC3\xA9\r\n", true, "y\x82\r"},
      {"an odd column", "\x1b[1;5R", false, ""},
      {"a column off any screen is no answer", "\x1b[1;4294967298R", false, "\x1b[1;4294967298R"},
      {"no answer", "", false, ""},
  };
  for (const auto& c : cases) {
    for (const char* telnet : {"decoded", "server"}) {
      SocketPair s;
      FakeMachine machine;
      LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", Fd(s.door)},
                                            {"GRAFFITO_CHARSET", "auto"},
                                            {"GRAFFITO_TELNET", telnet}}));
      port.UseWaiter(&machine);
      WritePeer(s.caller, c.answer);
      const int64_t start = machine.NowMicros();
      Open(port);
      const auto took = std::chrono::microseconds(machine.NowMicros() - start);
      EXPECT_EQ(port.ShowsUtf8(), c.utf8) << c.name;
      if (c.typed == c.answer) {  // nothing was an answer
        EXPECT_GE(took, LinuxSerialPort::kProbeWait) << "waits for it";
        EXPECT_LT(took, LinuxSerialPort::kProbeWait + std::chrono::milliseconds(60));
      } else {
        EXPECT_EQ(took.count(), 0) << c.name << ": an answer waiting is taken at once";
      }
      EXPECT_EQ(ReadPort(port, c.typed.size()), c.typed) << c.name;
      EXPECT_EQ(port.CharsWaiting(), 0) << c.name << ": the answer is no key";
      // Everything the probe sent is in the socket once the open returns.
      std::string wire = ReadPeer(s.caller, 10);
      if (std::string(telnet) == "server") {
        ASSERT_EQ(wire.rfind("\xff", 0), 0u) << "the negotiation comes first";
        wire = wire.substr(15);
      }
      EXPECT_NE(wire.find("\x1b[6n"), std::string::npos) << c.name;
      for (const bool utf8 : {true, false}) {
        ProbeScreen screen;
        screen.Play(wire, utf8);
        EXPECT_EQ(screen.row, "..........") << c.name << (utf8 ? " on UTF-8" : " on CP437");
        EXPECT_EQ(screen.col, 0u) << c.name;
      }
    }
  }
}

TEST(CharsetProbe, AnAnswerCountsWithinTheWaitAndALateOneIsNoKeys) {
  struct Case {
    int64_t at_ms;  // when the terminal answers, on the machine's clock
    bool utf8;
  };
  for (const Case c : {Case{200, true}, Case{450, true}, Case{600, false}, Case{4000, false}}) {
    SCOPED_TRACE(c.at_ms);
    SocketPair s;
    FakeMachine machine;
    LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", Fd(s.door)},
                                          {"GRAFFITO_CHARSET", "auto"},
                                          {"GRAFFITO_TELNET", "decoded"}}));
    port.UseWaiter(&machine);
    bool answered = false;
    const auto answer = [&] {
      if (answered || machine.NowMicros() < c.at_ms * 1000) return;
      WritePeer(s.caller, "\x1b[1;2Rx");
      answered = true;
    };
    machine.on_tick = [&](uint64_t) { answer(); };
    Open(port);
    EXPECT_EQ(port.ShowsUtf8(), c.utf8);
    // The door waits on: a late answer comes while it does.
    while (!answered) machine.WaitTicks(1);
    EXPECT_EQ(ReadPort(port, 1), "x");
    EXPECT_EQ(port.ShowsUtf8(), c.utf8) << "the choice was made";
    WritePeer(s.caller, "\x1b[1;2R");  // only the first answer is the probe's
    EXPECT_EQ(ReadPort(port, 6), "\x1b[1;2R");
  }
}

TEST(CharsetProbe, ALateAnswerAfterItsWindowIsTyping) {
  SocketPair s;
  FakeMachine machine;
  LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", Fd(s.door)},
                                        {"GRAFFITO_CHARSET", "auto"},
                                        {"GRAFFITO_TELNET", "decoded"}}));
  port.UseWaiter(&machine);
  Open(port);  // nothing answers in time
  machine.WaitTicks(
      static_cast<int>((LinuxSerialPort::kLateReportWait.count() + 100) * kTicksPerSecond / 1000));
  WritePeer(s.caller, "\x1b[1;2R");
  EXPECT_EQ(ReadPort(port, 6), "\x1b[1;2R");
}

TEST(CharsetProbe, ALateReportOffAnyScreenIsNoAnswer) {
  for (const std::string odd : {"\x1b[12;99999999999R", "\x1b[1;4294967298R"}) {
    SocketPair s;
    FakeMachine machine;
    LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", Fd(s.door)},
                                          {"GRAFFITO_CHARSET", "auto"},
                                          {"GRAFFITO_TELNET", "decoded"}}));
    port.UseWaiter(&machine);
    Open(port);  // nothing answers in time
    WritePeer(s.caller, odd);
    EXPECT_EQ(ReadPort(port, odd.size()), odd) << "not the probe's answer: keys";
    WritePeer(s.caller, "\x1b[1;2Rx");
    EXPECT_EQ(ReadPort(port, 1), "x") << "the window still waits for the answer";
    EXPECT_EQ(port.CharsWaiting(), 0);
  }
}

TEST(CharsetProbe, OnlyAnAutoLineIsProbed) {
  for (const char* charset : {"cp437", "utf8"}) {
    SocketPair s;
    LinuxSerialPort port(LineHint{},
                         Env({{"GRAFFITO_COM1", Fd(s.door)}, {"GRAFFITO_CHARSET", charset}}));
    Open(port);
    port.FlushOutput();
    EXPECT_FALSE(Readable(s.caller, 100)) << charset;
  }
}

// --- Lines the door connects to (tcp:HOST:PORT) --------------------------------

// A listening TCP socket on the IPv4 loopback address, on a port of the
// system's choosing.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // The door's connection, once it has been made.
  int Accept() const { return Readable(fd, 2000) ? ::accept(fd, nullptr, nullptr) : -1; }
};

TEST(ConnectLine, TheDoorConnectsToANamedOrNumericHost) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Listener bbs;
    ASSERT_NE(bbs.port, 0);
    const std::string value = std::string("tcp:") + host + ":" + std::to_string(bbs.port);
    LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", value}}));
    EXPECT_FALSE(port.UsesStandardIo(1));
    Open(port);
    EXPECT_EQ(port.OpenStatus().reason(), "") << value;
    const int peer = bbs.Accept();
    ASSERT_GE(peer, 0) << value;
    EXPECT_EQ(port.CarrierLost(), 0);
    port.SendText("hi\xff");  // a raw telnet line unless told otherwise
    port.FlushOutput();
    EXPECT_EQ(ReadPeer(peer), "hi\xff\xff") << value;
    WritePeer(peer, "ok\r\n");
    EXPECT_EQ(ReadPort(port, 3), "ok\r") << value;
    ::close(peer);
    EXPECT_TRUE(Readable(port.PollDescriptor(), 2000));
    EXPECT_EQ(port.CarrierLost(), 1) << "the BBS hung up";
  }
}

TEST(ConnectLine, ARefusedConnectionIsALostCarrierAtOnceWithTheReason) {
  Listener closed;
  const std::string value = "tcp:127.0.0.1:" + std::to_string(closed.port);
  closed.Close();  // nothing listens there any more
  LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", value}}));
  const auto start = steady_clock::now();
  Open(port);
  EXPECT_LT(steady_clock::now() - start, LinuxSerialPort::kConnectWait / 2);
  EXPECT_EQ(port.OpenStatus().reason(), "GRAFFITO_COM1=" + value + ": connect: Connection refused");
  EXPECT_EQ(port.CarrierLost(), 1);

  LinuxSerialPort unknown(LineHint{}, Env({{"GRAFFITO_COM1", "tcp:no-such-host.invalid:23"}}));
  Open(unknown);
  EXPECT_NE(unknown.OpenStatus().reason().find(
                "GRAFFITO_COM1=tcp:no-such-host.invalid:23: getaddrinfo: "),
            std::string::npos)
      << unknown.OpenStatus().reason();
  EXPECT_EQ(unknown.CarrierLost(), 1);
}

// --- Lines the door connects to (unix:PATH) --------------------------------------

// A listening UNIX stream socket in a fresh directory.
struct UnixListener {
  testing::TempDir dir;
  std::string path = (dir.path() / "door.sock").string();
  int fd = -1;
  UnixListener() {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~UnixListener() {
    if (fd >= 0) ::close(fd);
  }
  int Accept() const { return Readable(fd, 2000) ? ::accept(fd, nullptr, nullptr) : -1; }
};

TEST(UnixSocketLine, CarriesTheCallersBytesAsTheyAreBothWays) {
  UnixListener bbs;
  ASSERT_GE(bbs.fd, 0);
  // Not even a telnet server's opening: the socket has no telnet on it.
  LinuxSerialPort port(LineHint{},
                       Env({{"GRAFFITO_COM1", "unix:" + bbs.path}, {"GRAFFITO_TELNET", "server"}}));
  EXPECT_FALSE(port.UsesStandardIo(1));
  Open(port);
  ASSERT_EQ(port.OpenStatus().reason(), "");
  const int peer = bbs.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(port.CarrierLost(), 0);
  port.SendText(AllBytes());
  port.FlushOutput();
  EXPECT_EQ(ReadPeer(peer), AllBytes());
  WritePeer(peer, std::string("\xff\xfd\x03y\r\n", 6));
  EXPECT_EQ(ReadPort(port, 5), std::string("\xff\xfd\x03y\r", 5));
  EXPECT_EQ(port.CharsWaiting(), 0);  // CR LF is one Enter
  ::close(peer);
  EXPECT_TRUE(Readable(port.PollDescriptor(), 2000));
  EXPECT_EQ(port.CarrierLost(), 1) << "the BBS hung up";
}

TEST(UnixSocketLine, ASocketThatCannotBeReachedIsALostCarrierAtOnceWithTheReason) {
  UnixListener gone;
  ::close(gone.fd);  // the file stays, nothing listens
  gone.fd = -1;
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {gone.path, "connect: Connection refused"},
      {gone.path + ".none", "connect: No such file or directory"},
      {std::string(200, 'x'), "connect: File name too long"},
  };
  for (const auto& c : cases) {
    const std::string value = "unix:" + c.path;
    LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", value}}));
    const auto start = steady_clock::now();
    Open(port);
    EXPECT_LT(steady_clock::now() - start, LinuxSerialPort::kConnectWait / 2);
    EXPECT_EQ(port.OpenStatus().reason(), "GRAFFITO_COM1=" + value + ": " + c.says);
    EXPECT_EQ(port.CarrierLost(), 1);
  }
}

TEST(CommandLineLine, NamesTheLineWhateverTheDropFileOrEnvironmentSay) {
  Listener bbs;
  SocketPair other;
  const std::string address = "tcp:127.0.0.1:" + std::to_string(bbs.port);
  const LineHint hints[] = {
      LineHint{.from_door32 = true, .comm_type = 2, .handle = -1, .line = address},
      LineHint{.from_door32 = true, .comm_type = 2, .handle = other.door, .line = address},
      LineHint{.from_door32 = false, .comm_type = 0, .handle = -1, .line = address},
  };
  for (const LineHint& hint : hints) {
    LinuxSerialPort port(hint, Env({{"GRAFFITO_COM1", Fd(other.door)}}));
    EXPECT_FALSE(port.UsesStandardIo(1));
    Open(port);
    const int peer = bbs.Accept();
    ASSERT_GE(peer, 0);
    port.SendText("x");
    port.FlushOutput();
    EXPECT_EQ(ReadPeer(peer, 100), "x");
    EXPECT_FALSE(Readable(other.caller, 0));
    ::close(peer);
  }
  LinuxSerialPort bad(LineHint{.from_door32 = false, .comm_type = 0, .handle = -1, .line = "fd:?"},
                      Env({}));
  Open(bad);
  EXPECT_EQ(bad.OpenStatus().reason(),
            "--line fd:?: not a device path, fd:K, tcp:HOST:PORT, unix:PATH or stdio");
}

// --- Settings that name nothing usable ---------------------------------------

TEST(BadLineSetting, OpensWithTheCarrierLostAndSaysWhy) {
  const int closed_fd = 987;
  ASSERT_EQ(::fcntl(closed_fd, F_GETFD), -1);
  struct Case {
    std::string value;
    std::string says;
  };
  const Case cases[] = {
      {"/nonexistent/ttyS9", "open: No such file or directory"},
      {"fd:x", "not a device path"},
      {Fd(closed_fd), "fstat: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    LinuxSerialPort port(LineHint{}, Env({{"GRAFFITO_COM1", c.value}}));
    Open(port);
    EXPECT_NE(port.OpenStatus().reason().find("GRAFFITO_COM1=" + c.value), std::string::npos)
        << port.OpenStatus().reason();
    EXPECT_NE(port.OpenStatus().reason().find(c.says), std::string::npos)
        << port.OpenStatus().reason();
    EXPECT_EQ(port.CarrierLost(), 1) << c.value;
    EXPECT_EQ(port.CharsWaiting(), 0);
    port.SendText("x");
    port.FlushOutput();
    port.SetDtr(0);
    EXPECT_FALSE(Readable(port.PollDescriptor(), 20));
  }
  SocketPair s;
  LinuxSerialPort good(LineHint{}, Env({{"GRAFFITO_COM1", Fd(s.door)}}));
  Open(good);
  EXPECT_EQ(good.OpenStatus().reason(), "");
}

TEST(UsesStandardIo, OnlyLinesOnTheDoorsOwnStandardIo) {
  SocketPair s;
  Pty pty;
  struct Case {
    LineHint hint;
    std::map<std::string, std::string> env;
    int port;
    bool want;
  };
  const Case cases[] = {
      {LineHint{}, {}, 1, true},
      {LineHint{}, {{"GRAFFITO_COM2", "stdio"}}, 2, true},
      {LineHint{}, {{"GRAFFITO_COM1", Fd(s.door)}}, 1, false},
      {LineHint{}, {{"GRAFFITO_COM1", "fd:0"}}, 1, true},
      {LineHint{}, {{"GRAFFITO_COM1", pty.path}}, 1, false},
      {LineHint{}, {{"GRAFFITO_COM1", pty.path}}, 2, true},  // COM2 is unset
      {LineHint{}, {}, 0, false},
      {LineHint{.from_door32 = true, .comm_type = 2, .handle = s.door, .line = {}}, {}, 1, false},
      {LineHint{.from_door32 = true, .comm_type = 2, .handle = -1, .line = {}}, {}, 1, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const LinuxSerialPort port(cases[i].hint, Env(cases[i].env));
    EXPECT_EQ(port.UsesStandardIo(cases[i].port), cases[i].want) << "case " << i;
  }
}

}  // namespace
}  // namespace graffito
