// Control-file text and command-line arguments from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/bbsfiles/control_file.h"

namespace {

bool known_bbs_type(int code) { return code == kit::kLocalLogon || (code >= kit::kQuick && code <= kit::kDoor32); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  kit::ControlSettings s;
  const bool valid = kit::apply_control_text(in, s);
  if (s.sysop_first.size() > 30 || s.sysop_last.size() > 30 || s.bbs_name.size() > 80 ||
      s.pause_code.size() > 80 || s.console_device.size() > 255)
    __builtin_trap();
  if (valid && !known_bbs_type(s.bbs_type)) __builtin_trap();
  (void)kit::control_number(in.substr(0, 64));

  // NUL-separated arguments, as a command line would carry them.
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || in[i] == '\0') {
      args.emplace_back(in.substr(start, i - start));
      start = i + 1;
    }
  }
  const kit::CommandLine cmd = kit::parse_command_line(args);
  if (cmd.suffix.size() > 2) __builtin_trap();
  if (!cmd.drop_dir.empty() && cmd.drop_dir.back() != '/') __builtin_trap();
  const std::string name = kit::control_file_name(args.front(), cmd.suffix);
  // The suffix is inserted, nothing of the passed name is lost.
  if (name.size() != args.front().size() + cmd.suffix.size()) __builtin_trap();
  return 0;
}
