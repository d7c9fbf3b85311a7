// Every drop-file reader over arbitrary bytes; what a reader delivers must
// stay in range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/bbsfiles/control_file.h"
#include "kit/bbsfiles/dropfiles.h"

namespace {

bool trimmed(std::string_view s) { return s.empty() || (s.front() != ' ' && s.back() != ' '); }

void check(const kit::DropResult& r) {
  if (!r.info.has_value()) {
    // A refused file always says why.
    if (r.error.empty()) __builtin_trap();
    return;
  }
  const kit::CallerInfo& c = *r.info;
  if (c.graphics < 0 || c.graphics > 5) __builtin_trap();
  if (c.minutes < -32768 || c.minutes > 32767) __builtin_trap();
  if (c.com_port < 0 || c.com_port > 255 || c.speed < 0) __builtin_trap();
  if (!trimmed(c.first_name) || !trimmed(c.last_name)) __builtin_trap();
}

// Readers that split a full name at its first blank leave none in the first name.
void check_split(const kit::DropResult& r) {
  check(r);
  if (r.info.has_value() && r.info->first_name.find(' ') != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  constexpr int kDorinfoCodes[] = {kit::kQuick, kit::kRbbs, kit::kDorinfo1, kit::kPhoenix};
  for (int code : kDorinfoCodes) {
    check(kit::parse_dorinfo(in, code, false));
    check(kit::parse_dorinfo(in, code, true));
  }
  check(kit::parse_pcboard12(in));
  check(kit::parse_pcboard14(in));
  check_split(kit::parse_chain_txt(in));
  check_split(kit::parse_door_sys(in));
  check_split(kit::parse_sfdoors(in));
  check(kit::parse_jumper(in));
  check_split(kit::parse_tribbs(in));
  if (size >= 4) {
    uint32_t node = 0;
    for (int i = 0; i < 4; ++i) node = node * 256 + data[i];
    const std::string name = kit::dorinfo_name(static_cast<int32_t>(node));
    if (name.rfind("DORINFO", 0) != 0 || name.size() < 12) __builtin_trap();
  }
  return 0;
}
