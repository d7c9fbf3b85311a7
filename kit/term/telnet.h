// The telnet side of a socket link, over Debian's libtelnet. The door
// offers to echo and to suppress go-ahead, refuses every other option, and
// sees only the caller's keys: commands and subnegotiations are stripped,
// CR NUL, CR LF and a lone CR are one Enter. No system calls here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace kit {

class TelnetCodec {
 public:
  // Bytes fed without one event (a subnegotiation that never ends, a
  // broken command) after which the parser starts afresh, so that the
  // caller's next keys get through.
  static constexpr size_t kMaxSilentBytes = 512;

  TelnetCodec();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // The opening negotiation: IAC WILL ECHO, IAC WILL SGA.
  void start(std::string& wire);
  // The door's bytes for the wire: byte 255 goes as IAC IAC.
  void encode(std::string_view bytes, std::string& wire);
  // Bytes from the wire: the caller's keys, and the answers to its
  // requests, which must go back on the wire.
  void decode(std::string_view wire, std::string& keys, std::string& replies);

 private:
  static void on_event(telnet_t* t, telnet_event_t* e, void* self);
  void event(telnet_event_t* e);
  void data(std::string_view bytes);
  void restart();

  telnet_t* telnet_ = nullptr;
  std::string* keys_ = nullptr;
  std::string* wire_ = nullptr;
  bool after_cr_ = false;
  bool got_event_ = false;
  bool broken_ = false;  // the parser gave up, or was told to inflate
  size_t silent_ = 0;
};

}  // namespace kit
