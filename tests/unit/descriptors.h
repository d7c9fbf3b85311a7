// The open file descriptors of the test process, counted in /proc.
#pragma once

#include <filesystem>

namespace support {

inline int open_descriptors() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace support
