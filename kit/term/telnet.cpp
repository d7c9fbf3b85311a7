#include "kit/term/telnet.h"

#include <libtelnet.h>

namespace kit {

namespace {

// Options we agree to; libtelnet refuses everything else on its own.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

TelnetCodec::TelnetCodec() { telnet_ = telnet_init(kOptions, &TelnetCodec::on_event, 0, this); }

TelnetCodec::~TelnetCodec() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::restart() {
  if (telnet_) telnet_free(telnet_);
  telnet_ = telnet_init(kOptions, &TelnetCodec::on_event, 0, this);
  silent_ = 0;
}

void TelnetCodec::on_event(telnet_t*, telnet_event_t* e, void* self) { static_cast<TelnetCodec*>(self)->event(e); }

void TelnetCodec::event(telnet_event_t* e) {
  got_event_ = true;
  switch (e->type) {
    case TELNET_EV_DATA:
      data(std::string_view(e->data.buffer, e->data.size));
      break;
    case TELNET_EV_SEND:
      if (wire_) wire_->append(e->data.buffer, e->data.size);
      break;
    case TELNET_EV_ERROR:
    case TELNET_EV_COMPRESS:  // never agreed: the keys after it would be garbled
      broken_ = true;
      break;
    default:  // commands, negotiation, subnegotiations, warnings: nothing for the door
      break;
  }
}

void TelnetCodec::data(std::string_view bytes) {
  if (!keys_) return;
  for (char c : bytes) {
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\0' || c == '\n') continue;
    }
    if (c == '\r') after_cr_ = true;
    if (c == '\0') continue;  // padding of the network terminal, never a key
    keys_->push_back(c);
  }
}

void TelnetCodec::start(std::string& wire) {
  wire_ = &wire;
  if (telnet_) {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  }
  wire_ = nullptr;
}

void TelnetCodec::encode(std::string_view bytes, std::string& wire) {
  wire_ = &wire;
  if (telnet_) telnet_send(telnet_, bytes.data(), bytes.size());
  wire_ = nullptr;
}

void TelnetCodec::decode(std::string_view wire, std::string& keys, std::string& replies) {
  keys_ = &keys;
  wire_ = &replies;
  // One byte at a time, so that a run of bytes without any event is seen
  // where it happens and cut off there.
  for (char c : wire) {
    if (!telnet_) restart();
    if (!telnet_) break;
    got_event_ = false;
    telnet_recv(telnet_, &c, 1);
    if (broken_) {
      broken_ = false;
      restart();
    } else if (got_event_) {
      silent_ = 0;
    } else if (++silent_ > kMaxSilentBytes) {
      restart();
    }
  }
  keys_ = nullptr;
  wire_ = nullptr;
}

}  // namespace kit
