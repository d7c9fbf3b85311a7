// The PC's character set, CP437: the Unicode text of each of its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// Unicode text of a CP437 byte, including the PC glyphs of bytes 1 to 31 and 127.
std::string_view cp437_utf8(uint8_t byte);
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace kit
