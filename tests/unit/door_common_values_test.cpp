// Values that do not depend on the build: the time-left text of a record
// and the window height by window count.
#include <gtest/gtest.h>

#include "core/pub.h"
#include "screen/chat_screen.h"

using namespace veldon;

namespace {

TEST(WindowHeight, ByWindowCount) {
  const int expected[] = {10, 10, 7, 5, 3, 3, 2, 2, 1, 1};
  for (int count = 1; count <= 10; ++count) EXPECT_EQ(window_height(count), expected[count - 1]) << count;
}

TEST(TimeLeftText, DecimalWithSignCutToFour) {
  EXPECT_EQ(time_left_text(125), "125");
  EXPECT_EQ(time_left_text(3), "3");
  EXPECT_EQ(time_left_text(-2), "-2");
  EXPECT_EQ(time_left_text(12345), "1234");
}

}  // namespace
