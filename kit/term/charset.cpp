/*
 * Converts text between CP437 bytes and UTF-8. Output is mapped byte by byte through cp437_utf8,
 * and the reverse table is built from that same function, so both directions agree. Typed input
 * runs through a decoder whose members keep a partial character between feed calls.
 */
#include "kit/term/charset.h"

#include <array>

#include "kit/term/cp437.h"

namespace kit {

namespace {

// The code point of a short, valid UTF-8 text (one table entry).
uint32_t decode_one(std::string_view s) {
  // Through uint8_t first: where char is signed, a direct cast would sign-extend bytes from 0x80
  // up.
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
  if (s.size() == 1) return b(0);
  if (s.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

struct Reverse {
  std::array<uint32_t, 128> code_point{};  // of bytes 128 to 255
  Reverse() {
    for (int b = 128; b < 256; ++b) code_point[static_cast<size_t>(b - 128)] = decode_one(cp437_utf8(static_cast<uint8_t>(b)));
  }
};

}  // namespace

void cp437_to_utf8_link(std::string_view bytes, std::string& out) {
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 128)
      out.push_back(c);
    else
      out += cp437_utf8(b);
  }
}

uint8_t cp437_from_unicode(uint32_t code_point) {
  // Built once, on the first call; later calls only scan it.
  static const Reverse reverse;
  if (code_point < 128) return 0;
  for (size_t i = 0; i < reverse.code_point.size(); ++i)
    if (reverse.code_point[i] == code_point) return static_cast<uint8_t>(128 + i);
  return 0;
}

void Utf8KeyDecoder::feed(std::string_view in, std::string& out) {
  for (char ch : in) {
    const auto b = static_cast<uint8_t>(ch);
    if (need_ > 0 && (b & 0xC0) == 0x80) {
      code_point_ = (code_point_ << 6) | (b & 0x3F);
      if (--need_ > 0) continue;
      // Indexed by sequence length, to reject overlong forms: E0 80 80 gives 0, below 0x800, and
      // is dropped.
      static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
      const bool valid = code_point_ >= kSmallest[length_] && code_point_ <= 0x10FFFF &&
                         !(code_point_ >= 0xD800 && code_point_ <= 0xDFFF);
      if (valid) {
        const uint8_t cp437 = cp437_from_unicode(code_point_);
        out.push_back(cp437 ? static_cast<char>(cp437) : '?');
      }
      continue;
    }
    need_ = 0;  // a sequence cut short is dropped; this byte starts afresh
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b >= 0xC2 && b <= 0xDF) {
      // The lead byte's payload bits; C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
      code_point_ = b & 0x1F;
      need_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      code_point_ = b & 0x0F;
      need_ = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      code_point_ = b & 0x07;
      need_ = 3;
    }  // a stray continuation byte, C0, C1 or F5 to FF: dropped
    // Kept apart because need_ has counted down to 0 when the range check needs the length.
    length_ = need_ + 1;
  }
}

}  // namespace kit
