// The pub as this node sees it, built alone: a pub file in a temporary
// directory and a host that stands for the kit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/pub.h"
#include "pub_fixture.h"
#include "support.h"

using namespace veldon;

namespace {

// Open and entered: the own record published, the file watched.
class PubAlone : public support::PubTest {
 protected:
  void SetUp() override {
    support::PubTest::SetUp();
    ASSERT_EQ(pub.open(dir.dir()), PubDb::Open::ok);
    pub.enter();
  }
};

TEST_F(PubAlone, EnteringPublishesTheFirstRecordAndWatchesTheFile) {
  const NodeRecord r = record(2);
  EXPECT_EQ(r.active, 1);
  EXPECT_EQ(r.name, "OWN");
  EXPECT_EQ(r.sequence, 2);
  EXPECT_EQ(r.time_left, "60");
  EXPECT_EQ(host.watched, std::vector<std::string>{path()});
  EXPECT_EQ(host.writes_framed, 1);  // the own write's notice is no news
  EXPECT_EQ(pub.stats().writes, 1);
}

TEST_F(PubAlone, ANodeComesAndGoes) {
  pub.poll();  // the own record, as entered
  ASSERT_EQ(pub.present_count(), 2);
  put_record(5, support::active_record(7, "BOB", {"hello", "typ"}, 12));
  EXPECT_TRUE(pub.poll());
  EXPECT_TRUE(pub.node(5).present);
  EXPECT_EQ(pub.node(5).record.name, "BOB");
  EXPECT_EQ(pub.node(5).record.lines[1], "typ");
  EXPECT_EQ(pub.present_count(), 3);
  EXPECT_EQ(pub.window_count(), 2);
  for (const NodeEntry& e : pub.nodes()) EXPECT_TRUE(e.dirty);
  EXPECT_FALSE(pub.poll());  // nothing new
  NodeRecord gone = support::active_record(8, "BOB", {"bye"}, 12);
  gone.active = 0;
  put_record(5, gone);
  EXPECT_TRUE(pub.poll());
  EXPECT_FALSE(pub.node(5).present);
  EXPECT_EQ(pub.present_count(), 2);
  EXPECT_EQ(pub.node(5).record.lines[0], "hello");  // its last entry kept
}

// Without a notice the file is not read again: the pub holds what the
// last read found, with its own record as written.
TEST_F(PubAlone, OnlyANoticeMakesTheNextCycleReadTheFile) {
  pub.poll();
  const int reads = host.reads;
  put_record(5, support::active_record(7, "BOB", {"hi"}, 12));
  host.notice = false;  // a write the watch did not report
  EXPECT_FALSE(pub.poll());
  EXPECT_EQ(host.reads, reads);
  EXPECT_FALSE(pub.node(5).present);
  EXPECT_EQ(pub.present_count(), 2);  // the own record, as written, counts
  host.notice = true;
  EXPECT_TRUE(pub.poll());
  EXPECT_EQ(pub.node(5).record.name, "BOB");
}

TEST_F(PubAlone, APublishedRecordCarriesTheMinutesLeftAndTheNextNumber) {
  struct Case {
    int minutes;
    const char* text;
  };
  uint16_t seq = record(2).sequence;
  for (const Case& c : {Case{125, "125"}, Case{-2, "-2"}, Case{12345, "1234"}}) {
    host.minutes = c.minutes;
    pub.own().record.lines[0] = "line";
    pub.mark_own_changed();
    pub.poll();
    const NodeRecord r = record(2);
    EXPECT_EQ(r.time_left, c.text);
    EXPECT_EQ(r.sequence, ++seq);
    EXPECT_EQ(r.lines[0], "line");
    EXPECT_FALSE(pub.publish_requested());
  }
  pub.own().record.sequence = 30000;
  pub.publish();
  EXPECT_EQ(record(2).sequence, 1);
}

TEST_F(PubAlone, AStatusSetDuringAFlashWaitsForItsEnd) {
  pub.set_own_status("Chatting");
  pub.start_flash(10);
  pub.set_own_status("Reading messages", kStatusFg, kStatusBg, true);
  pub.publish();
  NodeRecord r = record(2);
  EXPECT_EQ(r.status, "Chatting");
  EXPECT_EQ(r.status_fg, kFlashFg);
  EXPECT_EQ(r.status_bg, kFlashBg);
  pub.end_flash();
  EXPECT_TRUE(pub.publish_requested());
  pub.poll();
  r = record(2);
  EXPECT_EQ(r.status, "Reading messages");
  EXPECT_EQ(r.status_fg, kStatusFg);
  EXPECT_EQ(r.status_bg, kStatusBg);
}

TEST_F(PubAlone, LeavingWritesTheOwnFieldsInactive) {
  pub.own().record.lines[0] = "not yet published";
  ASSERT_TRUE(pub.write_own_inactive());
  const NodeRecord r = record(2);
  EXPECT_EQ(r.active, 0);
  EXPECT_EQ(r.name, "OWN");
  EXPECT_EQ(r.lines[0], "not yet published");
  EXPECT_TRUE(pub.close());
  EXPECT_FALSE(pub.is_open());
}

TEST_F(PubAlone, AKilledDoorIsShownGoneUntilItsRecordChanges) {
  put_record(5, support::active_record(7, "BOB", {"hi"}, 12), false);  // no lock held
  pub.poll();
  ASSERT_TRUE(pub.node(5).present);
  pub.check_locks();
  host.notice = true;
  EXPECT_TRUE(pub.poll());
  EXPECT_FALSE(pub.node(5).present);
  EXPECT_EQ(record(5).active, 1);  // never written by this door
  put_record(5, support::active_record(2, "DAN", {"new"}, 12));
  EXPECT_TRUE(pub.poll());
  EXPECT_TRUE(pub.node(5).present);
  EXPECT_EQ(pub.node(5).record.name, "DAN");
}

TEST_F(PubAlone, AGrownFileEndsTheDoorWithItsSize) {
  std::filesystem::resize_file(path(), 10 * record_size + 1);
  host.notice = true;
  EXPECT_EQ(failure([&] { pub.poll(); }), "Pub database " + path() + ": its size changed to " +
                                              std::to_string(10 * record_size + 1) + " bytes; this edition needs " +
                                              std::to_string(10 * record_size) + " bytes");
}

TEST_F(PubAlone, APubRenamedOverTheOpenOneIsFollowedAndWatched) {
  std::string fresh(static_cast<size_t>(10 * record_size), '\0');
  RecordBytes six;
  encode_record(support::active_record(3, "CAT", {"meow"}, 12), six.data());
  fresh.replace(static_cast<size_t>(6 * record_size), six.size(), reinterpret_cast<const char*>(six.data()),
                six.size());
  dir.write("NEW.ASE", fresh);
  std::filesystem::rename(dir.dir() + "NEW.ASE", path());
  host.watched.clear();
  pub.follow_path();
  EXPECT_EQ(host.watched, std::vector<std::string>{path()});
  EXPECT_TRUE(pub.publish_requested());
  host.notice = true;  // the watch of the new file reads it
  pub.poll();
  EXPECT_EQ(record(2).active, 1);
  EXPECT_EQ(record(2).name, "OWN");
  EXPECT_TRUE(pub.node(6).present);
}

TEST_F(PubAlone, APubReplacedByAnEmptyFileEndsTheDoor) {
  dir.write("X", "");
  std::filesystem::rename(dir.dir() + "X", path());
  EXPECT_EQ(failure([&] { pub.follow_path(); }), "Pub database " + path() +
                                                     " was replaced by a file of 0 bytes; this edition needs " +
                                                     std::to_string(10 * record_size) + " bytes");
  std::filesystem::remove(path());
  EXPECT_EQ(failure([&] { pub.follow_path(); }),
            "Pub database " + path() + " was deleted or renamed while the door ran");
}

}  // namespace
