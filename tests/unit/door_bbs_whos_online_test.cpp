// The who's-online screen as both BBSs' builds draw it: the title, the
// list drawn once, any key back to the chat.
// Builds: veldon-ra veldon-ra-notice veldon-pcb
#include "whos_online_fixture.h"

using namespace veldon;
using support::PcbNode;
using support::RaNode;
using whos_online_test::pcb;
using whos_online_test::WhosOnline;

namespace {

// Both BBS files are written because the same test runs in either build. The first loop finds the
// row of node 1, and the second counts the blank rows upwards from there until it meets the
// title's row.
TEST_F(WhosOnline, TitleThenOneOrTwoEmptyLines) {
  write("bbs/USERON.BBS", support::useron_file({{"ANN"}}));
  write("bbs/USERNET.XXX", support::usernet_file({{'A', "ANN"}}));
  const auto rows = draw();
  size_t first = 0;
  while (first < rows.size() && rows[first].find("Node: 1") == std::string::npos) ++first;
  ASSERT_LT(first, rows.size());
  size_t blank = 0;
  while (blank < first && rows[first - 1 - blank].find_first_not_of(' ') == std::string::npos) ++blank;
  EXPECT_EQ(blank, pcb ? 2u : 1u);
  EXPECT_NE(rows[first - 1 - blank].find("one pub, key by key"), std::string::npos);
}

TEST_F(WhosOnline, AnyKeyEndsTheScreenAndTheListIsDrawnOnce) {
  write("bbs/USERON.BBS", support::useron_file({{"ANN"}}));
  write("bbs/USERNET.XXX", support::usernet_file({{'A', "ANN"}}));
  draw();
  const size_t sent = io.sent.size();
  for (int i = 0; i < 3; ++i) subscreen_turn(*door);
  EXPECT_EQ(io.sent.find("Node: ", sent), std::string::npos);
  io.type("\x1b");
  subscreen_turn(*door);
  EXPECT_TRUE(clears(next_turn()));  // back through the redraw
  EXPECT_EQ(door->pub.own().record.status, notice_edition ? "`VeLDoN'" : "`Chatting In the Pub'");
  EXPECT_EQ(record(3).status, notice_edition ? "`VeLDoN'" : "`Chatting In the Pub'");  // published
  EXPECT_FALSE(door->st.quit);
}

}  // namespace
