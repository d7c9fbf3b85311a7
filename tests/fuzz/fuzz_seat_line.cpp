// What a relay (or anything listening on the seat socket) may send a door:
// each line is one answer or nothing, and what the sysop is shown of it is
// printable and bounded.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pubdb/seat_client.h"

namespace {

void check_shown(const std::string& s, size_t max) {
  if (s.size() > max) __builtin_trap();
  for (char c : s)
    if (c < 32 || c > 126) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  while (!all.empty()) {
    const size_t end = all.find('\n');
    const std::string_view line = all.substr(0, end);
    const veldon::SeatLine l = veldon::parse_seat_line(line);
    if (l.kind == veldon::SeatLine::Kind::seat && (l.seat < 0 || l.seat > 9 || line.size() != 6)) __builtin_trap();
    if (l.kind != veldon::SeatLine::Kind::seat && l.seat != -1) __builtin_trap();
    if (l.kind == veldon::SeatLine::Kind::fail) check_shown(l.text, veldon::kSeatFailTextMax);
    else if (!l.text.empty()) __builtin_trap();
    check_shown(veldon::shown_seat_text(line), 60);
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
  return 0;
}
