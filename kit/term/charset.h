// The caller's character set on the link. Inside the door every text is
// CP437; a caller whose terminal speaks UTF-8 gets each byte in its UTF-8
// form and types UTF-8 that comes back as CP437 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// CP437 bytes as UTF-8 for a caller's terminal. Bytes below 128 stay as
// they are: control bytes must still steer the terminal (ESC, CR, BS).
void cp437_to_utf8_link(std::string_view bytes, std::string& out);

// The CP437 byte (128 to 255) of a Unicode character; 0 when it has none.
uint8_t cp437_from_unicode(uint32_t code_point);

// UTF-8 keys to CP437, fed in pieces as they arrive. A character without a
// CP437 form becomes '?'; a broken or overlong sequence is dropped.
class Utf8KeyDecoder {
 public:
  void feed(std::string_view in, std::string& out);

 private:
  uint32_t code_point_ = 0;
  int need_ = 0;  // continuation bytes still to come
  int length_ = 0;
};

}  // namespace kit
