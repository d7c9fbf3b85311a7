// The sending half of the heartbeat: numbered beats a period apart, the
// goodbye a beat of its own, each acknowledgement matched to its beat once.
#include <gtest/gtest.h>

#include "relay/network.h"

namespace relay {
namespace {

TEST(Heartbeat, BeatsAPeriodApartEachAcknowledgedOnce) {
  Heartbeat h(10);
  EXPECT_EQ(h.beat(), 0u);  // the will's
  EXPECT_EQ(h.next(100), 1u);
  EXPECT_EQ(h.next_at(), 110);
  h.sent(41);
  EXPECT_EQ(h.next(110), 2u);
  h.sent(42);
  EXPECT_EQ(h.acknowledged(42), std::optional<uint64_t>(2));
  EXPECT_EQ(h.acknowledged(42), std::nullopt);
  EXPECT_EQ(h.acknowledged(7), std::nullopt);
  h.connected();
  EXPECT_EQ(h.acknowledged(41), std::nullopt);  // a new connection forgets the old ones
  EXPECT_EQ(h.last(), 3u);
}

}  // namespace
}  // namespace relay
