// When the main loop waits and when it runs at once: a change of the pub
// database is never lost, an idle door sleeps until something is due, and a
// key reaches the pub within its own pass.
#include <gtest/gtest.h>

#include "actions/screen_files.h"
#include "chat/editor.h"
#include "door/door.h"
#include "core/pub.h"
#include "screen/chat_screen.h"
#include "support.h"

using namespace veldon;

namespace {

class Wakeups : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    start_chat(3, 1);
    settle();
  }
  // Passes until the door has nothing left to do at once.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      pass();
      if (io.timeouts.back() > 0) return;
    }
    FAIL() << "the door never sleeps";
  }
  // One turn of the door's loop: a pass, then the kit's wait.
  void pass() {
    const PassView shown = view_of(*door);
    main_loop_pass(*door);
    kit->door_idle(seconds_to_next_timer(*door), view_of(*door) != shown || door->pub.publish_requested());
  }
};

TEST_F(Wakeups, AChangeSeenWhileAScreenFileIsShownIsNotLost) {
  other_node(5, support::active_record(7, "BOB", {"old"}, 12));
  settle();
  write("VHELP1.ANS", "Help\r\n");
  door->cfg.key_step_limit = 5;  // no second polling cycle in this turn
  door->open_subscreen("`Reading the help'", help_screen(*kit, door->cfg));
  bool written = false;
  io.on_wait = [&](kit::TestIo& t) {
    // Bob writes while the help page goes out, after this pass's read.
    if (!written && t.sent.find("Help") != std::string::npos && t.timeouts.back() == 0) {
      written = true;
      put_record(5, support::active_record(8, "BOB", {"new"}, 12));
      t.file_changed = true;
    }
  };
  pass();
  ASSERT_TRUE(written) << door->pub.own().record.status << " " << io.waits;
  EXPECT_EQ(door->pub.node(5).record.lines[0], "old");
  EXPECT_EQ(io.timeouts.back(), 0);  // the wait after the pass returns at once
  main_loop_pass(*door);
  EXPECT_EQ(door->pub.node(5).record.lines[0], "new");
  kit->door_idle(seconds_to_next_timer(*door));
  EXPECT_GT(io.timeouts.back(), 1.0);  // nothing more to do: the door sleeps
}

TEST_F(Wakeups, AKeyIsPublishedInThePassThatReadsIt) {
  io.type("x");
  kit->door_idle(0, true);  // the wait that collects them
  main_loop_pass(*door);
  EXPECT_EQ(record(3).lines[0], "x");
  EXPECT_FALSE(door->pub.publish_requested());
  const uint16_t seq = record(3).sequence;
  // Three keys typed at once: one pass, one write.
  io.type("yz!");
  kit->door_idle(0, true);  // the wait that collects them
  door->cfg.key_step_limit = 5;
  main_loop_pass(*door);
  EXPECT_EQ(record(3).lines[0], "xyz!");
  EXPECT_EQ(record(3).sequence, seq + 1);
}

TEST_F(Wakeups, TheOwnWriteOfAKeyWakesNoWait) {
  const int writes = io.own_writes;
  for (const char* key : {"a", "b", "\r"}) {
    io.type(key);
    kit->door_idle(0, true);  // the wait that collects it
    pass();  // the key's pass, and at once the pass after a key
    pass();
    // Woken by nothing but the latest read after an own write.
    EXPECT_GE(io.timeouts.back(), kit::kOwnWriteRead) << "the own record's notice woke the door";
  }
  EXPECT_EQ(io.own_writes - writes, 3);
  EXPECT_EQ(record(3).lines[0], "ab");
}

// The record of a key goes out first; its echo and what the pass after the
// key draws leave together in one write, before the door sleeps.
TEST_F(Wakeups, AKeysRecordGoesOutBeforeItsEchoAndTheEchoInOneWrite) {
  const size_t mark = io.flushed.size();
  const int writes = io.writes;
  std::string sent_at_write = "no write";
  io.on_own_write = [&](kit::TestIo& t) { sent_at_write = t.flushed.substr(mark); };
  io.type("q");
  kit->door_idle(0, true);  // the wait that collects it
  pass();  // the key's pass
  pass();  // the pass after a key, then the wait
  io.on_own_write = nullptr;
  ASSERT_GE(io.timeouts.back(), kit::kOwnWriteRead);
  EXPECT_EQ(record(3).lines[0], "q");
  EXPECT_EQ(sent_at_write.find('q'), std::string::npos) << "the echo went out before the record";
  EXPECT_NE(io.flushed.substr(mark).find('q'), std::string::npos) << "the echo never went out";
  EXPECT_EQ(io.writes - writes, 1);
}

// The pass after a key may use the bytes last read when the wait before it
// found no notice: Bob's write that lands after that wait ends the next one
// at once, and his change is read then.
TEST_F(Wakeups, AChangeAfterAWaitThatFoundNoNoticeEndsTheNextWait) {
  other_node(5, support::active_record(7, "BOB", {"old"}, 12));
  settle();
  io.type("x");
  kit->door_idle(0, true);
  pass();  // the own write; its wait finds no notice
  put_record(5, support::active_record(8, "BOB", {"new"}, 12));
  main_loop_pass(*door);
  const double at = io.clock;
  kit->door_idle(seconds_to_next_timer(*door));
  main_loop_pass(*door);
  EXPECT_EQ(door->pub.node(5).record.lines[0], "new");
  EXPECT_EQ(io.clock, at) << "the door slept on Bob's notice";
}

// A pass with no notice since the file was last read takes the bytes of
// that read: the key typed after another node's change costs no read. A
// change with a notice is read, even when the notice comes with a key, and
// a pass ten seconds after the last read reads the file whatever the
// notices said.
TEST_F(Wakeups, APassWithNoNoticeSinceTheLastReadReadsNothing) {
  other_node(5, support::active_record(7, "BOB", {"seen"}, 12));
  settle();
  other_node(5, support::active_record(8, "BOB", {"seen too"}, 12));  // the last thing the door did: read
  // Bob's next record lands without a notice: only a read would show it.
  put_record(5, support::active_record(9, "BOB", {"unannounced"}, 12));
  io.file_changed = false;
  io.type("x");
  kit->door_idle(0, true);
  pass();
  pass();
  EXPECT_EQ(record(3).lines[0], "x");
  EXPECT_EQ(door->pub.node(5).record.lines[0], "seen too") << "a pass without a notice read the file";
  put_record(5, support::active_record(10, "BOB", {"announced"}, 12));
  io.type("y");
  kit->door_idle(0, true);
  main_loop_pass(*door);
  EXPECT_EQ(door->pub.node(5).record.lines[0], "announced");
  EXPECT_EQ(record(3).lines[0], "xy");
  // One no notice ever tells of shows ten seconds after the last read.
  settle();
  other_node(5, support::active_record(11, "BOB", {"announced too"}, 12));
  put_record(5, support::active_record(12, "BOB", {"never announced"}, 12));
  io.file_changed = false;
  io.clock += 9.9;
  kit->door_idle(0, true);
  main_loop_pass(*door);
  EXPECT_EQ(door->pub.node(5).record.lines[0], "announced too") << "read before ten seconds were up";
  io.clock += 0.1;
  kit->door_idle(0, true);
  main_loop_pass(*door);
  EXPECT_EQ(door->pub.node(5).record.lines[0], "never announced");
}

// Bob writes in the very moment the door writes its own record, after the
// pass has read the file: his change is never lost.
TEST_F(Wakeups, AChangeWrittenWithTheOwnRecordIsRead) {
  for (const bool joined : {false, true}) {
    SCOPED_TRACE(joined ? "one notice for both writes" : "a notice each");
    const std::string old_line = joined ? "second old" : "old";
    other_node(5, support::active_record(joined ? 9 : 7, "BOB", {old_line}, 12));
    settle();
    ASSERT_EQ(door->pub.node(5).record.lines[0], old_line);
    bool written = false;
    io.join_notices = joined;
    io.on_own_write = [&](kit::TestIo& t) {
      if (written) return;
      written = true;
      put_record(5, support::active_record(joined ? 10 : 8, "BOB", {joined ? "second new" : "new"}, 12));
      t.file_changed = true;
    };
    io.type("x");
    kit->door_idle(0, true);
    main_loop_pass(*door);
    ASSERT_TRUE(written);
    EXPECT_EQ(door->pub.node(5).record.lines[0], old_line);
    // Two notices: another node's change, read at once. One: the own
    // write's and his cannot be told apart; the file is read at the latest
    // a second after the write.
    const double written_at = io.clock;
    for (int i = 0; i < 20 && door->pub.node(5).record.lines[0] == old_line; ++i) {
      kit->door_idle(seconds_to_next_timer(*door));
      main_loop_pass(*door);
    }
    EXPECT_EQ(door->pub.node(5).record.lines[0], joined ? "second new" : "new");
    EXPECT_LE(io.clock - written_at, joined ? 1.0 + kit::kTickMargin : 0);  // at most a second late
    io.on_own_write = nullptr;
    settle();
  }
}

// The pass whose Enter opens a screen, and the pass that ends it, are
// followed by the next pass at once: the page, then the chat, come without
// a wait.
TEST_F(Wakeups, OpeningAndLeavingAScreenGetTheirNextPassWithoutAWait) {
  write("VHELP1.ANS", "Page one\r\n");
  io.type("/?\r");
  for (int i = 0; i < 10 && door->pub.own().record.status != "`Reading the help'"; ++i) pass();
  ASSERT_EQ(door->pub.own().record.status, "`Reading the help'");
  EXPECT_EQ(io.timeouts.back(), 0);
  size_t mark = io.sent.size();
  pass();
  EXPECT_NE(io.sent.find("Page one", mark), std::string::npos);
  EXPECT_GT(io.timeouts.back(), 0);  // the page waits for its key
  io.type(" ");
  pass();  // no page 2: the screen ends on the next turn
  pass();
  ASSERT_EQ(door->pub.own().record.status, chatting_text);
  EXPECT_EQ(io.timeouts.back(), 0);
  mark = io.sent.size();
  pass();
  EXPECT_NE(io.sent.find("\x1b[2J", mark), std::string::npos);  // the chat drawn whole
}

TEST_F(Wakeups, AKeyThatTurnsAPageGetsTheNextPageWithoutAWait) {
  write("VHELP1.ANS", "Page one\r\n");
  write("VHELP2.ANS", "Page two\r\n");
  door->subscreen = help_screen(*kit, door->cfg);
  pass();
  ASSERT_NE(io.sent.find("Page one"), std::string::npos);
  EXPECT_GT(io.timeouts.back(), 1.0);  // the page waits for its key
  io.type(" ");
  const size_t turned = io.sent.size();
  pass();
  EXPECT_EQ(io.sent.find("Page two", turned), std::string::npos);  // the key turns; the next pass draws
  EXPECT_EQ(io.timeouts.back(), 0);  // the page it asked for comes at once
  const size_t mark = io.sent.size();
  pass();
  EXPECT_NE(io.sent.find("Page two", mark), std::string::npos);
}

TEST_F(Wakeups, AnIdleDoorSleepsUntilItsNextTimer) {
  // The door wrote its record on entering: it reads the file once after it.
  EXPECT_NEAR(io.timeouts.back(), kit::kOwnWriteRead, 0.01);
  pass();
  door->st.exit_test_second = kit->second_of_minute();
  pass();
  const double idle = io.timeouts.back();
  if constexpr (has_ten_second_tasks) {
    EXPECT_NEAR(idle, 10.0 - io.second_fraction(), 0.01);
  } else {
    EXPECT_GT(idle, 10.0);  // the next minute
  }
  // A status flash ends two seconds after it started.
  door->st.exit_test_second = kit->second_of_minute();
  start_status_flash(chat_parts(*door));
  pass();  // the redraw, then at once the chat
  EXPECT_EQ(io.timeouts.back(), 0);
  pass();
  // The flash's status went out: the file is read once a second later, then
  // the door sleeps to the flash's end.
  EXPECT_NEAR(io.timeouts.back(), kit::kOwnWriteRead, 0.01);
  pass();
  EXPECT_NEAR(io.timeouts.back(), 2.0 - kit::kOwnWriteRead - io.second_fraction() + kit::kTickMargin, 0.01);
}

TEST(NextTimer, SecondsUntilTheFlashEndOrTheTenSecondTasks) {
  struct Case {
    bool flash;
    int flash_start, exit_test, now, want;
  } cases[] = {
      {false, 0, 10, 10, has_ten_second_tasks ? 10 : 0},
      {false, 0, 55, 3, has_ten_second_tasks ? 2 : 0},   // 55 + 10 = 65 = 5 past the minute
      {true, 20, 10, 21, 1},
      {true, 58, 59, 59, 1},
      {true, 20, 12, 20, has_ten_second_tasks ? 2 : 2},
      {true, 20, 19, 20, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    kit::TestIo io;
    kit::Kit k(io);
    Door d(k);
    io.clock = 60000.0 + c.now;
    if (c.flash) d.pub.start_flash(c.flash_start);
    d.st.exit_test_second = c.exit_test;
    EXPECT_EQ(seconds_to_next_timer(d), c.want);
  }
}

}  // namespace
