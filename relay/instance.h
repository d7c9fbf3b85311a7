// The instance file: the last instance of this board's relay, so that a new
// run's instance is above it whatever the clock says (a clock stepped back
// would otherwise make every other relay drop the new run as older).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "relay/config.h"

namespace relay {

// STATEDIR, systemd's state directory or the pub database's directory.
std::string instance_path(const RelayConfig& c);

// The new run's instance, written durably before it is used, or an error
// text naming the file and the fix.
struct Instance {
  std::optional<uint64_t> instance;
  std::string error;
};

Instance next_instance(const std::string& path, uint64_t wall);

}  // namespace relay
