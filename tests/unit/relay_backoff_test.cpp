// The waits between connects the sysop reads in the log: 1, 2, 4, 8 ...
// seconds, never above half a minute, and 1 s again once connected.
#include <gtest/gtest.h>

#include <vector>

#include "relay/link.h"

namespace relay {
namespace {

TEST(Backoff, DoublesFromOneSecondUpToThirtyAndStartsAgainWhenReset) {
  Backoff b;
  std::vector<double> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(b.take());
  EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
  b.reset();
  EXPECT_EQ(b.delay(), 1);
}

TEST(Backoff, TheRetryLineNamesWholeSeconds) {
  EXPECT_EQ(trying_again(4), "; trying again in 4 s");
  EXPECT_EQ(trying_again(29.6), "; trying again in 30 s");
}

}  // namespace
}  // namespace relay
