#include "relay/clock.h"

#include <chrono>
#include <cstdlib>

namespace relay {

namespace {

// Seconds the tests put the relay's wall clock off by, as a machine's clock
// stepped wrong would be.
int64_t test_clock_skew() {
  static const int64_t skew = [] {
    const char* v = std::getenv("VELDON_RELAY_TEST_CLOCK_SKEW");
    return v ? std::strtoll(v, nullptr, 10) : 0;
  }();
  return skew;
}

}  // namespace

double monotonic_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t wall_micros() {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<uint64_t>(now + test_clock_skew() * 1000000);
}

uint64_t wall_seconds() { return wall_micros() / 1000000; }

}  // namespace relay
