// Telnet on the caller's socket, parsed by libtelnet.
#include "serial/telnet_codec.h"

#include <libtelnet.h>

#include <cstddef>  // libtelnet.h uses size_t without including it

namespace graffito {
namespace {

constexpr unsigned char kIac = 255;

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
  for (size_t i = 0; i < wire.size(); ++i) {
    Feed(wire.substr(i, 1));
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
