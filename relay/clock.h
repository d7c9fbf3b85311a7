// The relay's two clocks: the monotonic one for every wait, and the wall
// clock for instances and the times an info carries.
#pragma once

#include <cstdint>

namespace relay {

double monotonic_now();
// Microseconds of the wall clock (put off by VELDON_RELAY_TEST_CLOCK_SKEW
// seconds in the tests).
uint64_t wall_micros();
uint64_t wall_seconds();

}  // namespace relay
