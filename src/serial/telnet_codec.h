// The telnet layer of a socket line, without any descriptor: bytes from the
// wire go in and come out as the caller's keys plus the answers owed to the
// peer; the door's text goes in and comes out as wire bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace graffito {

// How the socket's telnet is treated. kRaw: 0xFF in the door's output is
// doubled (IAC IAC), as a raw telnet stream needs. kDecoded: sent as it is,
// for a socket on which the BBS has already taken telnet off. kServer: raw,
// and the door opens the negotiation itself, as a telnet server does, for a
// socket with no BBS in front.
enum class TelnetMode { kRaw, kDecoded, kServer };

class TelnetCodec {
 public:
  explicit TelnetCodec(TelnetMode mode);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // Takes bytes as they arrived (a command may be split across calls).
  // Appends the caller's data to `data`, with CR LF and CR NUL made a single
  // CR, and the replies to the peer's commands to `replies`.
  void Receive(std::string_view wire, std::string& data, std::string& replies);
  // Appends `text` to `wire` as it must go out.
  void Encode(std::string_view text, std::string& wire) const;
  // Appends a telnet server's opening to `wire` in server mode (WILL ECHO,
  // WILL and DO SUPPRESS-GO-AHEAD, WILL and DO BINARY); nothing otherwise.
  void Open(std::string& wire);

 private:
  // Where the wire stands between telnet's commands, followed byte by byte
  // beside the parser so that a subnegotiation's length is known.
  enum class WireState : unsigned char { kData, kIac, kOption, kSubOption, kSub, kSubIac };

  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Take(char c);
  void AfterIac(unsigned char b);
  void Feed(std::string_view wire);
  void Reset();

  TelnetMode mode_;
  telnet_t* telnet_ = nullptr;
  bool after_cr_ = false;  // the last data byte was CR
  bool restart_ = false;   // the peer tried to switch on compression
  WireState wire_ = WireState::kData;
  // Bytes of the subnegotiation under way handed to the parser.
  size_t sub_bytes_ = 0;
  // An IAC inside an overlong subnegotiation, not handed on yet.
  bool held_iac_ = false;
  std::string* data_ = nullptr;  // sinks for the Receive call under way
  std::string* replies_ = nullptr;
};

}  // namespace graffito
