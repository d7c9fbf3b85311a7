#include "kit/term/keys.h"

namespace kit {

namespace {

constexpr uint8_t kEsc = 27;

enum class Match { none, prefix, full };

struct Decoded {
  Match match = Match::none;
  KeyDecoder::Kind kind = KeyDecoder::Kind::none;
};

KeyDecoder::Kind tilde_key(int n) {
  switch (n) {
    case 11: return KeyDecoder::Kind::f1;
    case 12: return KeyDecoder::Kind::f2;
    case 18: return KeyDecoder::Kind::f7;
    case 19: return KeyDecoder::Kind::f8;
    case 21: return KeyDecoder::Kind::f10;
    default: return KeyDecoder::Kind::none;
  }
}

// Matches s (starting with ESC) against the function keys we know:
// ESC O P/Q; ESC [ [ A/B; ESC [ n ~ and ESC [ n ; mod ~ for n in 11, 12,
// 18, 19, 21; ESC [ 1 ; mod P/Q.
Decoded decode(std::string_view s) {
  using K = KeyDecoder::Kind;
  const auto at = [&](size_t i) { return i < s.size() ? s[i] : '\0'; };
  const auto prefix_if_end = [&](size_t i) { return i >= s.size() ? Decoded{Match::prefix} : Decoded{}; };
  if (s.size() < 2) return {Match::prefix};
  if (s[1] == 'O') {
    if (s.size() < 3) return {Match::prefix};
    if (s[2] == 'P') return {Match::full, K::f1};
    if (s[2] == 'Q') return {Match::full, K::f2};
    return {};
  }
  if (s[1] != '[') return {};
  if (s.size() < 3) return {Match::prefix};
  if (s[2] == '[') {
    if (s.size() < 4) return {Match::prefix};
    if (s[3] == 'A') return {Match::full, K::f1};
    if (s[3] == 'B') return {Match::full, K::f2};
    return {};
  }
  // ESC [ digits
  size_t i = 2;
  int n = 0;
  while (i < s.size() && i < 4 && at(i) >= '0' && at(i) <= '9') n = n * 10 + (s[i++] - '0');
  const size_t digits = i - 2;
  if (i >= s.size()) {
    // Still typing the number: 1, 2, or a known two-digit one.
    if (digits == 1 && (n == 1 || n == 2)) return {Match::prefix};
    if (digits == 2 && tilde_key(n) != K::none) return {Match::prefix};
    return {};
  }
  const bool tilde_ok = digits == 2 && tilde_key(n) != K::none;
  const bool pq_ok = digits == 1 && n == 1;
  if (s[i] == '~') return tilde_ok ? Decoded{Match::full, tilde_key(n)} : Decoded{};
  if (s[i] != ';' || !(tilde_ok || pq_ok)) return {};
  ++i;
  const size_t mod_start = i;
  while (i < s.size() && i < mod_start + 2 && at(i) >= '0' && at(i) <= '9') ++i;
  if (i >= s.size()) return prefix_if_end(i);
  if (i == mod_start) return {};
  if (tilde_ok && s[i] == '~') return {Match::full, tilde_key(n)};
  if (pq_ok && s[i] == 'P') return {Match::full, K::f1};
  if (pq_ok && s[i] == 'Q') return {Match::full, K::f2};
  return {};
}

}  // namespace

void KeyDecoder::release_held() {
  for (char c : buf_) ready_.push_back({Kind::key, static_cast<uint8_t>(c)});
  buf_.clear();
}

void KeyDecoder::take(uint8_t b) {
  if (buf_.empty() && b != kEsc) {
    ready_.push_back({Kind::key, b});
    return;
  }
  buf_ += static_cast<char>(b);
  const Decoded d = decode(buf_);
  if (d.match == Match::prefix) return;
  if (d.match == Match::full) {
    ready_.push_back({d.kind, 0});
    buf_.clear();
    return;
  }
  // Not a key we know: the ESC is a plain key, and the bytes after it are
  // looked at again (one of them may start a new sequence).
  const std::string rest = buf_.substr(1);
  buf_.clear();
  ready_.push_back({Kind::key, kEsc});
  for (char c : rest) take(static_cast<uint8_t>(c));
}

void KeyDecoder::feed(std::string_view bytes, double now) {
  if (bytes.empty()) return;
  // A sequence that timed out before these bytes came is plain keys.
  if (!buf_.empty() && now - last_feed_ >= kEscTimeout) release_held();
  for (char c : bytes) take(static_cast<uint8_t>(c));
  last_feed_ = now;
}

KeyDecoder::Event KeyDecoder::next(double now) {
  if (ready_.empty() && !buf_.empty() && now - last_feed_ >= kEscTimeout) release_held();
  if (ready_.empty()) return {};
  const Event e = ready_.front();
  ready_.pop_front();
  return e;
}

bool KeyDecoder::holding() const { return !buf_.empty(); }

}  // namespace kit
