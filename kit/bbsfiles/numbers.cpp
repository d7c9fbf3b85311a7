/*
 * Turns a word into a signed number digit by digit, giving up at the first character that does not
 * fit.
 */
#include "kit/bbsfiles/numbers.h"

namespace kit {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<int64_t> read_number(std::string_view w, bool hex_without_dollar) {
  size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  int base = 10;
  if (i < w.size() && w[i] == '$') {
    base = 16;
    ++i;
  } else if (hex_without_dollar) {
    base = 16;
  }
  // Empty words, a lone sign and a lone '$' end here.
  if (i == w.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < w.size(); ++i) {
    const int d = hex_digit(w[i]);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * base + d;
    // Checked after each digit, so v peaks at 0xFFFFFFFF * 16 + 15 and cannot overflow.
    if (v > kMaxMagnitude) return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace kit
