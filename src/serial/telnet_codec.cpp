// Telnet on the caller's socket, parsed by libtelnet.
#include "serial/telnet_codec.h"

#include <libtelnet.h>

#include <cstddef>  // libtelnet.h uses size_t without including it

namespace graffito {
namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;

// How much of one subnegotiation the parser is given. libtelnet holds at
// most 16 KB of one; past that it gives up and reads the rest as data, so
// the peer's bytes would become the caller's keys. The door answers no
// subnegotiation, so their content does not matter: the bytes past this
// many are dropped before the parser sees them, and it still gets the
// IAC SE that ends the subnegotiation.
constexpr size_t kSubnegotiationKept = 4096;

// The options the door agrees to when the peer asks: it echoes and
// suppresses go-ahead itself, and 8-bit text wants binary both ways. A BBS
// has usually set these up already, so a late request for them must not be
// refused (refusing ECHO would make the caller's client echo locally). Every
// other option is refused. Only in server mode does the door ask for
// anything itself.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetCodec::TelnetCodec(TelnetMode mode) : mode_(mode) { Reset(); }

TelnetCodec::~TelnetCodec() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetCodec::Reset() {
  if (telnet_ != nullptr) telnet_free(telnet_);
  telnet_ = telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this);
  restart_ = false;
}

void TelnetCodec::OnEvent(telnet_t* /*telnet*/, telnet_event_t* event, void* self_ptr) {
  auto* self = static_cast<TelnetCodec*>(self_ptr);
  switch (event->type) {
    case TELNET_EV_DATA:
      for (size_t i = 0; i < event->data.size; ++i) {
        const char c = event->data.buffer[i];
        if (self->after_cr_ && (c == '\n' || c == '\0')) {
          self->after_cr_ = false;
          continue;
        }
        self->after_cr_ = c == '\r';
        if (self->data_ != nullptr) self->data_->push_back(c);
      }
      break;
    case TELNET_EV_SEND:
      if (self->replies_ != nullptr) self->replies_->append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_COMPRESS:
      if (event->compress.state != 0) self->restart_ = true;
      break;
    default:
      // Other commands, subnegotiations, warnings and errors need no answer.
      break;
  }
}

void TelnetCodec::AfterIac(unsigned char b) {
  if (b >= kWill && b <= kDont) {
    wire_ = WireState::kOption;
  } else if (b == kSb) {
    wire_ = WireState::kSubOption;
  } else {
    wire_ = WireState::kData;  // a bare command, or IAC IAC: a data byte
  }
}

// Hands one wire byte to the parser, unless it lies past the part of an
// overlong subnegotiation the parser is given.
void TelnetCodec::Take(char c) {
  const auto b = static_cast<unsigned char>(c);
  const char iac = static_cast<char>(kIac);
  switch (wire_) {
    case WireState::kData:
      if (b == kIac) wire_ = WireState::kIac;
      break;
    case WireState::kIac:
      AfterIac(b);
      break;
    case WireState::kOption:
      wire_ = WireState::kData;
      break;
    case WireState::kSubOption:
      wire_ = WireState::kSub;
      sub_bytes_ = 0;
      break;
    case WireState::kSub:
      if (b == kIac) {
        wire_ = WireState::kSubIac;
        held_iac_ = sub_bytes_ >= kSubnegotiationKept;
        if (held_iac_) return;
      } else if (sub_bytes_ >= kSubnegotiationKept) {
        return;
      } else {
        ++sub_bytes_;
      }
      break;
    case WireState::kSubIac:
      if (b == kIac) {
        // An escaped 0xFF, one byte of the content.
        wire_ = WireState::kSub;
        if (held_iac_) return;
        ++sub_bytes_;
        break;
      }
      if (held_iac_) Feed(std::string_view(&iac, 1));
      held_iac_ = false;
      // IAC SE ends the subnegotiation; any other command ends it too (the
      // parser takes that as the peer's mistake and the command as a command).
      if (b == kSe) {
        wire_ = WireState::kData;
      } else {
        AfterIac(b);
      }
      break;
  }
  Feed(std::string_view(&c, 1));
}

void TelnetCodec::Feed(std::string_view wire) {
  if (telnet_ == nullptr) {
    // No parser (out of memory): pass the bytes through untouched.
    if (data_ != nullptr) data_->append(wire);
    return;
  }
  telnet_recv(telnet_, wire.data(), wire.size());
}

void TelnetCodec::Receive(std::string_view wire, std::string& data, std::string& replies) {
  data_ = &data;
  replies_ = &replies;
  // libtelnet starts inflating everything after a peer's compression
  // marker, agreed or not. Fed a byte at a time, the parser can be replaced
  // the moment that happens, before it has eaten any data. Callers type
  // slowly; the cost does not matter.
  for (const char c : wire) {
    Take(c);
    if (restart_) Reset();
  }
  data_ = nullptr;
  replies_ = nullptr;
}

void TelnetCodec::Encode(std::string_view text, std::string& wire) const {
  if (mode_ == TelnetMode::kDecoded) {
    wire.append(text);
    return;
  }
  wire.reserve(wire.size() + text.size());
  for (char c : text) {
    wire.push_back(c);
    if (static_cast<unsigned char>(c) == kIac) wire.push_back(c);
  }
}

void TelnetCodec::Open(std::string& wire) {
  if (mode_ != TelnetMode::kServer || telnet_ == nullptr) return;
  // libtelnet keeps each option's state, so the peer's agreement is not
  // answered again and a refusal is taken as final.
  replies_ = &wire;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  replies_ = nullptr;
}

}  // namespace graffito
