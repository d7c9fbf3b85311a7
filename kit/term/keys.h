// The local keyboard's decoder: the sysop's function keys out of the bytes
// of a terminal in raw mode.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace kit {

// Decodes the local keyboard's bytes (a terminal in raw mode): F1, F2, F7, F8
// and F10 from their escape sequences (xterm, VT220, linux console, rxvt);
// a lone Escape is told from the start of a sequence by a timeout. Every
// other byte, including the bytes of sequences it does not know, comes out
// as a plain key in the order typed.
class KeyDecoder {
 public:
  enum class Kind { none, key, f1, f2, f7, f8, f10 };
  struct Event {
    Kind kind = Kind::none;
    uint8_t key = 0;
  };
  static constexpr double kEscTimeout = 0.05;  // seconds

  void feed(std::string_view bytes, double now);
  // The next event; an Escape that may start a sequence is held back until
  // more bytes arrive or kEscTimeout has passed since it came.
  Event next(double now);
  // True while bytes are held back waiting for the rest of a sequence.
  bool holding() const;

 private:
  void take(uint8_t b);
  void release_held();

  std::string buf_;  // a held, incomplete sequence (starts with ESC)
  double last_feed_ = 0;
  std::deque<Event> ready_;
};

}  // namespace kit
