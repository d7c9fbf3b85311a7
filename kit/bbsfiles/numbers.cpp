#include "kit/bbsfiles/numbers.h"

#include <algorithm>

namespace kit {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number's parts: its sign, its run of digits and what follows.
struct Scan {
  bool negative = false;
  std::string_view digits;
  std::string_view rest;
};

std::optional<Scan> scan(std::string_view s, bool sign_allowed) {
  Scan r;
  size_t i = 0;
  if (sign_allowed && i < s.size() && (s[i] == '+' || s[i] == '-')) r.negative = s[i++] == '-';
  const size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == start) return std::nullopt;
  r.digits = s.substr(start, i - start);
  r.rest = s.substr(i);
  return r;
}

int64_t saturated(std::string_view digits, int64_t cap) {
  int64_t v = 0;
  for (char c : digits) v = std::min(cap, v * 10 + (c - '0'));
  return v;
}

}  // namespace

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

std::optional<int> digits_only(std::string_view s, size_t max_digits) {
  const auto n = scan(s, false);
  if (!n || !n->rest.empty() || n->digits.size() > max_digits) return std::nullopt;
  // max_digits stays small enough for an int: no digit is cut.
  return static_cast<int>(saturated(n->digits, 999'999'999));
}

std::optional<int> port_number(std::string_view s, size_t max_digits) {
  const auto p = digits_only(s, max_digits);
  if (!p || *p < 1 || *p > 65535) return std::nullopt;
  return p;
}

std::optional<int64_t> leading_number(std::string_view s, int64_t cap) {
  const auto n = scan(s, true);
  if (!n) return std::nullopt;
  const int64_t v = saturated(n->digits, cap);
  return n->negative ? -v : v;
}

std::optional<int64_t> whole_number(std::string_view s, int64_t cap) {
  const auto n = scan(s, true);
  if (!n || !n->rest.empty()) return std::nullopt;
  const int64_t v = saturated(n->digits, cap);
  return n->negative ? -v : v;
}

std::optional<uint8_t> whole_number_low_byte(std::string_view s) {
  const auto n = scan(s, true);
  if (!n || !n->rest.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : n->digits) v = (v * 10 + static_cast<unsigned>(c - '0')) & 0xFF;
  return static_cast<uint8_t>(n->negative ? (256 - v) & 0xFF : v);
}

}  // namespace kit
