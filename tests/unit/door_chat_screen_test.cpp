// The chat screen built alone: a kit on the in-memory Io for a remote
// caller, a pub that is never opened (its node table filled by hand) and
// the row cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pub_fixture.h"
#include "screen/chat_screen.h"
#include "support.h"
#include "test_io.h"

using namespace veldon;

namespace {

class ChatScreenAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(in_dir.ok);
    // A remote caller on node 2 with an hour left, as DOOR.SYS gives it.
    std::vector<std::string> lines(52, "");
    lines[0] = "COM1:";
    lines[1] = "38400";
    lines[3] = "2";
    lines[9] = "ANN SMITH";
    lines[17] = "3600";
    lines[18] = "60";
    lines[19] = "GR";
    std::string door_sys;
    for (const auto& l : lines) door_sys += l + "\r\n";
    dir.write("DOOR.SYS", door_sys);
    dir.write("VELDON.CTL", "BBSTYPE DOORSYS\r\n");
    kit.door_init("VELDON.CTL", {});
    ASSERT_TRUE(io.remote);
    pub.set_own_node(2);
    pub.reset();
    pub.own().record.name = "OWN";
    pub.own().record.current_line = 1;
    screen.invalidate();
  }
  // Node n present as its record says.
  void arrive(int n, const std::string& name, const std::vector<std::string>& lines) {
    NodeEntry& e = pub.node(n);
    e.record = support::active_record(1, name, lines, 10);
    e.present = true;
    e.dirty = true;
    pub.recount_windows();
  }
  std::string row(int r) const { return kit.local_screen().row_utf8(r); }
  // What the caller was sent since mark, flushed.
  std::string sent_since(size_t mark) {
    kit.door_flush();
    return io.sent.substr(mark);
  }
  size_t mark() {
    kit.door_flush();
    return io.sent.size();
  }

  support::TempDir dir;
  support::InDir in_dir{dir.path};
  kit::TestIo io;
  kit::Kit kit{io};
  support::FakeHost host;
  Pub pub{host};
  RowCache rows;
  ChatScreen screen{kit, pub, rows};
};

// Three windows of 7 line rows each: the own at the top, then the others
// in node order, each under its status bar.
TEST_F(ChatScreenAlone, ARedrawLaysOutOneWindowPerPresentNode) {
  arrive(7, "CAT", {"meow"});
  arrive(5, "BOB", {"hello", "there"});
  pub.clear_publish_request();
  screen.redraw();
  EXPECT_EQ(screen.window_height(), 7);
  EXPECT_EQ(row(1).substr(0, 7), "( OWN )");
  EXPECT_EQ(row(9).substr(0, 7), "( BOB )");
  EXPECT_EQ(row(10), "hello");
  EXPECT_EQ(row(11), "there");
  EXPECT_EQ(row(17).substr(0, 7), "( CAT )");
  EXPECT_EQ(row(18), "meow");
  EXPECT_FALSE(pub.node(5).dirty);
  EXPECT_TRUE(pub.publish_requested());  // the own record goes out with the new screen
}

TEST_F(ChatScreenAlone, ARefreshSendsOnlyTheLinesThatChanged) {
  arrive(5, "BOB", {"hello"});
  screen.redraw();
  const size_t from = mark();
  NodeEntry& bob = pub.node(5);
  bob.record.lines[1] = "world";
  bob.record.current_line = 2;
  bob.dirty = true;
  EXPECT_FALSE(screen.refresh(false));
  const std::string sent = sent_since(from);
  EXPECT_NE(sent.find("world"), std::string::npos);
  EXPECT_EQ(sent.find("hello"), std::string::npos);
  EXPECT_EQ(sent.find("BOB"), std::string::npos);  // the status bar is as it was
  EXPECT_EQ(row(13), "hello");
  EXPECT_EQ(row(14), "world");
  // A node not marked changed sends nothing at all.
  const size_t again = mark();
  EXPECT_FALSE(screen.refresh(false));
  EXPECT_EQ(sent_since(again), "");
}

TEST_F(ChatScreenAlone, ANodeComingOrGoingAsksForTheRedraw) {
  screen.redraw();
  arrive(5, "BOB", {"hi"});
  EXPECT_TRUE(screen.refresh(true));
  EXPECT_EQ(row(1).substr(0, 7), "( OWN )");
}

TEST_F(ChatScreenAlone, AForgottenRowCacheDrawsTheWindowAgain) {
  arrive(5, "BOB", {"hello"});
  screen.redraw();
  const size_t from = mark();
  pub.node(5).dirty = true;
  screen.invalidate();
  screen.refresh(false);
  const std::string sent = sent_since(from);
  EXPECT_NE(sent.find("BOB"), std::string::npos);
  EXPECT_NE(sent.find("hello"), std::string::npos);
}

}  // namespace
