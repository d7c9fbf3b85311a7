// VELDON.CFG text from arbitrary bytes.
// Fuzz seeds: VELDON.CFG
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"

// Passes the input up to its first NUL to data_dir_from_env, then all of it to parse_config on the
// same Config, and traps when a directory is longer than 79 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  veldon::Config cfg;
  cfg.data_dir = veldon::data_dir_from_env(std::string(in.substr(0, in.find('\0'))).c_str());
  if (cfg.data_dir.size() > 79) __builtin_trap();
  veldon::parse_config(in, cfg);
  if (cfg.data_dir.size() > 79 || cfg.node_file_dir.size() > 79 || cfg.bbs_dir.size() > 79) __builtin_trap();
  return 0;
}
