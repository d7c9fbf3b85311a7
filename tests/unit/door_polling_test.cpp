// The pub database: record layout, polling, presence and publishing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "actions/screen_files.h"
#include "door/door.h"
#include "core/pub.h"
#include "screen/chat_screen.h"
#include "pub_fixture.h"
#include "support.h"

namespace fs = std::filesystem;

using namespace veldon;

namespace {

class Polling : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    install();
    open_link(2);
    door->pub.set_own_node(2);
    init_door_state(*door);
    door->pub.own().record.name = "OWN";
    ASSERT_EQ(door->pub.open(""), PubDb::Open::ok);
    door->pub.own().record.sequence = 1;
    poll_and_refresh(*door);  // publishes: the own record is active from now on
  }

  NodeRecord other(uint16_t seq, const std::string& name = "BOB") {
    return support::active_record(seq, name, {"hello", "typ"}, 12);
  }
};

// The pub alone, as the door opens it but not watching the file: every
// cycle reads it.
class PubPolling : public support::PubTest {
 protected:
  void SetUp() override {
    support::PubTest::SetUp();
    host.unwatched = true;
    ASSERT_EQ(pub.open(""), PubDb::Open::ok);
    pub.own().record.sequence = 1;
    pub.poll();  // publishes: the own record is active from now on
  }

  NodeRecord other(uint16_t seq, const std::string& name = "BOB") {
    return support::active_record(seq, name, {"hello", "typ"}, 12);
  }
};

TEST_F(PubPolling, OneNodeAloneCountsItsOwnRecord) {
  pub.poll();
  EXPECT_EQ(pub.present_count(), 2);
  EXPECT_EQ(pub.window_count(), 1);
  EXPECT_EQ(pub.stats().tries, 20);
  EXPECT_EQ(pub.stats().hits, 20);
  EXPECT_EQ(pub.stats().writes, 1);
  EXPECT_EQ(record(2).sequence, 2);
}

TEST_F(Polling, ANodeThatArrivesIsTakenAndChangesTheLayout) {
  // Off the chat screen nothing is drawn.
  door->open_subscreen("`Reading the help'", help_screen(*kit, door->cfg));
  door->st.row_cache[5] = "drawn";
  put_record(5, other(7));
  const size_t mark = caller_text().size();
  poll_and_refresh(*door);
  EXPECT_EQ(caller_text().substr(mark), "");
  const NodeEntry& bob = door->pub.node(5);
  EXPECT_TRUE(bob.present);
  EXPECT_EQ(door->pub.present_count(), 3);
  EXPECT_EQ(door->pub.window_count(), 2);
  EXPECT_EQ(bob.record.sequence, 7);
  EXPECT_EQ(bob.record.name, "BOB");
  EXPECT_EQ(bob.record.lines[1], "typ");
  EXPECT_EQ(bob.record.text_colour, 12);
  EXPECT_EQ(door->st.row_cache[5], kInvalidRow);
  for (const NodeEntry& e : door->pub.nodes()) EXPECT_TRUE(e.dirty);

  // It leaves: inactive at the next cycle, its last entry kept.
  NodeRecord gone = other(8);
  gone.active = 0;
  put_record(5, gone);
  door->subscreen.reset();
  door->st.redraw_due = false;
  poll_and_refresh(*door);
  EXPECT_FALSE(door->pub.node(5).present);
  EXPECT_EQ(door->pub.present_count(), 2);
  EXPECT_EQ(door->pub.node(5).record.sequence, 7);
  EXPECT_TRUE(clears(next_turn()));  // the chat screen is redrawn in the new layout
}

TEST_F(PubPolling, ARecordIsTakenAgainOnlyWhenItsBytesChange) {
  put_record(5, other(7));
  pub.poll();
  pub.node(5).dirty = false;
  pub.poll();  // the same record again
  EXPECT_FALSE(pub.node(5).dirty);
  EXPECT_EQ(pub.node(5).unchanged, 1u);
  put_record(5, other(8, "CHANGED"));
  pub.poll();
  EXPECT_EQ(pub.node(5).record.name, "CHANGED");
  EXPECT_EQ(pub.node(5).record.sequence, 8);
}

// A node's record taken again replaces every field: nothing of a longer
// name, status or line before is left over.
TEST_F(PubPolling, ARecordTakenAgainKeepsNothingOfTheOneBefore) {
  NodeRecord first = support::active_record(7, "BARTHOLOMEW", {"a long first line of text", "second", "third"}, 12);
  first.status = "Out to lunch, back soon";
  first.time_left = "1234";
  put_record(5, first);
  pub.poll();
  ASSERT_EQ(pub.node(5).record.name, "BARTHOLOMEW");
  NodeRecord next = support::active_record(8, "AL", {"hi"}, 14);
  next.status = "";
  next.time_left = "5";
  put_record(5, next);
  pub.poll();
  const NodeRecord& r = pub.node(5).record;
  EXPECT_EQ(r.name, "AL");
  EXPECT_EQ(r.status, "");
  EXPECT_EQ(r.time_left, "5");
  EXPECT_EQ(r.sequence, 8);
  EXPECT_EQ(r.text_colour, 14);
  EXPECT_EQ(r.current_line, next.current_line);
  for (int k = 0; k < kLineSlots; ++k) EXPECT_EQ(r.lines[k], next.lines[k]) << "slot " << k + 1;
}

TEST_F(PubPolling, AWholeRecordAfterATornReadIsTakenWithTheSameSequenceNumber) {
  put_record(5, support::active_record(7, "BOB", {"hello", "typ"}, 12));
  pub.poll();
  // Read while Bob's door wrote: the new sequence number, the old line.
  RecordBytes whole{}, torn{};
  encode_record(support::active_record(8, "BOB", {"hello", "type"}, 12), whole.data());
  encode_record(support::active_record(7, "BOB", {"hello", "typ"}, 12), torn.data());
  std::copy(whole.begin(), whole.begin() + kLayout.lines, torn.begin());
  const int fd = ::open("VELDONDB.ASE", O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, torn.data(), torn.size(), 5 * record_size), static_cast<ssize_t>(torn.size()));
  pub.poll();
  EXPECT_EQ(pub.node(5).record.sequence, 8);
  EXPECT_EQ(pub.node(5).record.lines[1], "typ");
  // The write finishes: same sequence number, the bytes now whole.
  ASSERT_EQ(::pwrite(fd, whole.data(), whole.size(), 5 * record_size), static_cast<ssize_t>(whole.size()));
  ::close(fd);
  pub.poll();
  EXPECT_EQ(pub.node(5).record.lines[1], "type");
  EXPECT_EQ(pub.node(5).record.sequence, 8);
}

TEST_F(PubPolling, ARestartedNodesFirstRecordIsTakenThoughItsNumberIsTheOldOne) {
  put_record(5, other(2, "BOB"));
  pub.poll();
  NodeRecord gone = other(3, "BOB");
  gone.active = 0;
  put_record(5, gone);
  pub.poll();
  put_record(5, other(2, "CAROL"));  // a new caller on node 5, its first publish
  pub.poll();
  EXPECT_TRUE(pub.node(5).present);
  EXPECT_EQ(pub.node(5).record.name, "CAROL");
}

TEST_F(PubPolling, OneReadOfTheFileCountsTenTries) {
  const double tries = pub.stats().tries, hits = pub.stats().hits;
  pub.poll();
  EXPECT_EQ(pub.stats().tries, tries + 10);
  EXPECT_EQ(pub.stats().hits, hits + 10);
}

TEST_F(PubPolling, AnInvisibleNodeKeepsOnlyItsSequenceAndName) {
  pub.node(5).visible = false;
  NodeRecord r = other(9, "HIDDEN");
  r.status = "`Away'";
  put_record(5, r);
  pub.poll();
  EXPECT_TRUE(pub.node(5).present);
  EXPECT_EQ(pub.window_count(), 1);  // own only
  EXPECT_EQ(pub.present_count(), 3);
  EXPECT_EQ(pub.node(5).record.sequence, 9);
  EXPECT_EQ(pub.node(5).record.name, "HIDDEN");
  EXPECT_EQ(pub.node(5).record.status, "");
  EXPECT_EQ(pub.node(5).record.lines[0], "");
}

TEST_F(PubPolling, GarbledAndEmptyRecords) {
  put_record(5, other(7));
  pub.poll();
  const double hits = pub.stats().hits;
  for (uint8_t index : {99, 120, 255}) {
    NodeRecord bad = other(50);
    bad.current_line = index;
    put_record(5, bad);
    pub.poll();
    EXPECT_TRUE(pub.node(5).present) << int(index);  // presence kept
    EXPECT_EQ(pub.node(5).record.sequence, 7) << int(index);
  }
  EXPECT_EQ(pub.stats().hits, hits + 3 * 9);
  // A zero-filled record is a hit and leaves the node absent.
  put_record(5, NodeRecord{});
  pub.poll();
  EXPECT_FALSE(pub.node(5).present);
}

// A record that reads 99 or more leaves the node as it was, in the counts
// too: present and visible nodes keep their window.
TEST_F(PubPolling, ARecordReadingNinetyNineKeepsTheCounts) {
  put_record(5, other(7));
  put_record(6, other(7));
  pub.poll();
  ASSERT_EQ(pub.window_count(), 3);
  NodeRecord bad = other(50);
  bad.current_line = 99;
  put_record(5, bad);
  bad.current_line = 200;
  put_record(7, bad);  // never present: stays away
  pub.poll();
  EXPECT_EQ(pub.present_count(), 4);
  EXPECT_EQ(pub.window_count(), 3);
  EXPECT_FALSE(pub.node(7).present);
  pub.node(5).visible = false;  // present, not viewed: no window
  pub.poll();
  EXPECT_EQ(pub.present_count(), 4);
  EXPECT_EQ(pub.window_count(), 2);
}

TEST_F(PubPolling, RecordsAreTakenDefensively) {
  RecordBytes bytes{};
  NodeRecord r = other(3);
  encode_record(r, bytes.data());
  bytes[kLayout.name] = 250;             // length above the capacity of 20
  bytes[kLayout.current_line] = 50;      // beyond the ten slots
  bytes[kLayout.lines] = 255;            // first slot
  const NodeRecord got = decode_record(bytes.data());
  EXPECT_EQ(got.name.size(), kNameCap);
  EXPECT_EQ(got.current_line, 10);
  EXPECT_EQ(got.lines[0].size(), kLineCap);
  EXPECT_EQ(got.lines[1], "typ");
}

TEST_F(PubPolling, RecordLayoutOffsetsAreFixed) {
  NodeRecord r = other(0x1234, "NAME");
  r.repaint = 1;
  RecordBytes b{};
  encode_record(r, b.data());
  const int shift = notice_edition ? 1 : 0;
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0x34);
  EXPECT_EQ(b[2], 0x12);
  if (notice_edition) {
    EXPECT_EQ(b[3], 1);
  }
  EXPECT_EQ(b[3 + shift], 4);
  EXPECT_EQ(b[4 + shift], 'N');
  EXPECT_EQ(b[24 + shift], 11);
  EXPECT_EQ(b[26 + shift], 21);  // status length
  EXPECT_EQ(b[67 + shift], 12);
  EXPECT_EQ(b[68 + shift], 2);   // "33"
  EXPECT_EQ(b[73 + shift], 2);
  EXPECT_EQ(b[74 + shift], 5);   // "hello"
  EXPECT_EQ(b[74 + shift + 101], 3);
}

TEST_F(PubPolling, PublishingCountsSequenceNumbersAndWraps) {
  pub.own().record.sequence = 30000;
  pub.publish();
  EXPECT_EQ(pub.own().record.sequence, 1);
  EXPECT_EQ(record(2).sequence, 1);
  EXPECT_FALSE(pub.publish_requested());
  EXPECT_FALSE(pub.own().dirty);
  double c = 300000;
  count(c);
  EXPECT_EQ(c, 1);
  c = 299999;
  count(c);
  EXPECT_EQ(c, 300000);
}

TEST_F(PubPolling, RepaintFlagTravelsOnceInTheNoticeEdition) {
  pub.own().record.repaint = true;
  pub.publish();
  EXPECT_EQ(record(2).repaint, notice_edition ? 1 : 0);
  EXPECT_FALSE(pub.own().record.repaint && notice_edition);
  pub.publish();
  EXPECT_EQ(record(2).repaint, 0);
}

TEST_F(Polling, ExitHandlerLeavesEvenAnEarlyEndingInactive) {
  door->pub.publish();  // as at start-up, before the first cycle
  ASSERT_EQ(record(2).active, 1);
  ASSERT_EQ(door->pub.present_count(), 1);
  chat_exit_handler(*door);
  EXPECT_EQ(record(2).active, 0);
  EXPECT_EQ(record(2).name, "OWN");
  EXPECT_FALSE(door->pub.is_open());
}

// Runs one step that should end the door; its exit code, or -1.
template <typename F>
int ending_code(F step) {
  try {
    step();
  } catch (const kit::Ending& e) {
    return e.code;
  }
  return -1;
}

TEST_F(Polling, AGrownFileIsNoticedAtTheNextCycleWithoutAWriteOfItsOwn) {
  const double writes = door->pub.stats().writes;
  std::filesystem::resize_file(dir.dir() + "VELDONDB.ASE", 10 * record_size + 1);
  ASSERT_FALSE(door->pub.publish_requested());
  EXPECT_EQ(ending_code([&] { poll_and_refresh(*door); }), kit::kExitPubDb);
  EXPECT_EQ(door->pub.stats().writes, writes);
  EXPECT_EQ(std::filesystem::file_size(dir.dir() + "VELDONDB.ASE"), 10u * record_size + 1);
}

TEST_F(PubPolling, AKilledDoorsNodeIsShownGoneAfterTheLockCheckAndNeverWritten) {
  put_record(5, other(7), false);  // active, but no door holds node 5
  put_record(6, other(3, "CAT"));  // a running door
  pub.poll();
  ASSERT_TRUE(pub.node(5).present);
  ASSERT_EQ(pub.present_count(), 4);
  pub.check_locks();
  pub.poll();
  EXPECT_FALSE(pub.node(5).present);
  EXPECT_TRUE(pub.node(6).present);
  EXPECT_EQ(pub.present_count(), 3);
  EXPECT_EQ(record(5).active, 1);  // its record is left alone
  EXPECT_EQ(record(5).sequence, 7);
  // A new door on node 5 locks it and writes its first record: back at once.
  put_record(5, other(2, "DAN"));
  pub.poll();
  EXPECT_TRUE(pub.node(5).present);
  EXPECT_EQ(pub.node(5).record.name, "DAN");
  pub.check_locks();
  pub.poll();
  EXPECT_TRUE(pub.node(5).present);
}

TEST_F(PubPolling, ANodeWhoseLockIsHeldAgainIsShownAgainAtTheNextLook) {
  // A remote caller's record written by a relay that then stopped: its lock
  // went, and the node is shown gone.
  put_record(5, other(7));
  pub.poll();
  hold_node_lock(5, false);
  pub.check_locks();
  pub.poll();
  ASSERT_FALSE(pub.node(5).present);
  // The relay is back and holds the lock again; the bytes are the same.
  hold_node_lock(5, true);
  pub.poll();
  EXPECT_FALSE(pub.node(5).present);  // until the look
  pub.check_locks();
  pub.poll();
  EXPECT_TRUE(pub.node(5).present);
  EXPECT_EQ(pub.present_count(), 3);
  EXPECT_EQ(pub.node(5).record.name, "BOB");
}

TEST_F(PubPolling, ASecondDoorOnTheNodeIsRefusedAnotherNodeIsNot) {
  PubDb second{kLayout};
  EXPECT_EQ(second.open("", 2), PubDb::Open::node_taken);
  EXPECT_FALSE(second.is_open());
  PubDb other_node{kLayout};
  EXPECT_EQ(other_node.open("", 4), PubDb::Open::ok);
  EXPECT_TRUE(other_node.has_locks());
  EXPECT_FALSE(pub.node_alive(7));
  EXPECT_TRUE(pub.node_alive(4));
  // Seen from a read-only descriptor, as the sysop tool looks.
  const int fd = ::open((dir.dir() + "VELDONDB.ASE").c_str(), O_RDONLY);
  EXPECT_EQ(node_lock(fd, 2, record_size), NodeLock::held);
  EXPECT_EQ(node_lock(fd, 4, record_size), NodeLock::held);
  EXPECT_EQ(node_lock(fd, 7, record_size), NodeLock::free);
  ::close(fd);
}

TEST_F(Polling, APubRenamedOverTheOpenOneIsTakenAndTheOwnRecordPublishedThere) {
  put_record(5, other(7));
  poll_and_refresh(*door);
  poll_and_refresh(*door);  // every notice taken
  // The new pub holds a caller on node 6; no notice tells of its bytes.
  std::string fresh(static_cast<size_t>(10 * record_size), '\0');
  RecordBytes six;
  encode_record(other(3), six.data());
  fresh.replace(static_cast<size_t>(6 * record_size), six.size(), reinterpret_cast<const char*>(six.data()), six.size());
  write("NEW.ASE", fresh);
  std::filesystem::rename(dir.dir() + "NEW.ASE", dir.dir() + "VELDONDB.ASE");
  door->pub.follow_path();
  io.file_changed = false;  // the new file's watch came after its bytes were written
  poll_and_refresh(*door);
  EXPECT_EQ(record(2).active, 1);
  EXPECT_EQ(record(2).name, "OWN");
  EXPECT_FALSE(door->pub.node(5).present);  // not in the new pub (yet)
  EXPECT_TRUE(door->pub.node(6).present) << "the new pub was never read";
  // The own node's lock moved with it.
  PubDb second{kLayout};
  EXPECT_EQ(second.open("", 2), PubDb::Open::node_taken);
}

struct Replacement {
  const char* what;
  long size;  // -1: deleted
  const char* text;
};

class PubReplaced : public Polling, public ::testing::WithParamInterface<Replacement> {};

TEST_P(PubReplaced, ByAnythingButAPubOfThisEditionIsTheDatabaseError) {
  const Replacement& r = GetParam();
  std::filesystem::remove(dir.dir() + "VELDONDB.ASE");
  if (r.size >= 0) {
    write("X", std::string(static_cast<size_t>(r.size), '\0'));
    std::filesystem::rename(dir.dir() + "X", dir.dir() + "VELDONDB.ASE");
  }
  EXPECT_EQ(ending_code([&] { door->pub.follow_path(); }), kit::kExitPubDb);
  ASSERT_EQ(io.reports.size(), 1u);
  EXPECT_NE(io.reports[0].find(r.text), std::string::npos) << io.reports[0];
  if (r.size >= 0) {
    EXPECT_EQ(std::filesystem::file_size(dir.dir() + "VELDONDB.ASE"), static_cast<uintmax_t>(r.size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PubReplaced,
    ::testing::Values(Replacement{"deleted", -1, "was deleted or renamed while the door ran"},
                      Replacement{"other edition", 10 * (record_size == 1084 ? 1085 : 1084),
                                  "was replaced by a file of 108"},
                      Replacement{"empty", 0, "was replaced by a file of 0 bytes; this edition needs"}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

// A data directory renamed and made anew, or a link of it switched to
// another pub: the pub's path names another file, yet no entry of its name
// came or went in the directory the door watches. The ten-second look finds
// it as it finds a pub renamed over the live one.
class DataDirectoryReplaced : public support::DoorTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    start_chat(2, 1, "OWN");
    ASSERT_TRUE(io.names_watched);  // the directory's notices work, as on a local disk
    fs::create_directory(dir.path / "a");
    make_pub_in("a");
    link = GetParam();
    if (link) fs::create_directory_symlink("a", dir.path / "pub");
    door->pub.close();
    door->cfg.data_dir = dir.dir() + (link ? "pub/" : "a/");
    open_pub_database(*door);
    ASSERT_TRUE(door->pub.is_open());
    poll_and_refresh(*door);
  }
  void make_pub_in(const std::string& sub) {
    write(sub + "/VELDONDB.ASE", std::string(static_cast<size_t>(10 * record_size), '\0'));
  }
  NodeRecord record_in(const std::string& sub, int n) {
    const std::string all = read(sub + "/VELDONDB.ASE");
    return decode_record(reinterpret_cast<const uint8_t*>(all.data()) + static_cast<size_t>(n) * record_size);
  }
  bool link = false;

};

TEST_P(DataDirectoryReplaced, IsFoundByTheTenSecondLookAndTheNewPubTaken) {
  main_loop_pass(*door);
  ASSERT_EQ(record_in("a", 2).name, "OWN");
  // The sysop starts a new pub under the same path.
  fs::create_directory(dir.path / "b");
  make_pub_in("b");
  if (link) {
    fs::remove(dir.path / "pub");
    fs::create_directory_symlink("b", dir.path / "pub");
  } else {
    fs::rename(dir.path / "a", dir.path / "old");
    fs::rename(dir.path / "b", dir.path / "a");
  }
  const std::string now_there = link ? "b" : "a";
  io.clock += 10;
  main_loop_pass(*door);
  NodeRecord r = record_in(now_there, 2);
  EXPECT_EQ(r.active, 1);
  EXPECT_EQ(r.name, "OWN");
  // The door goes on in the new pub: what the caller types reaches it.
  type_keys("hi");
  EXPECT_EQ(record_in(now_there, 2).lines[0], "hi");
  EXPECT_TRUE(io.reports.empty());
  // The own node's lock moved with it.
  PubDb second{kLayout};
  EXPECT_EQ(second.open(dir.dir() + now_there + "/", 2), PubDb::Open::node_taken);
  // And once the idle door's next timer is due, so is the next look.
  EXPECT_LE(seconds_to_next_timer(*door), 10);
}

INSTANTIATE_TEST_SUITE_P(Ways, DataDirectoryReplaced, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LinkSwitched" : "RenamedAndMadeAnew"; });

}  // namespace
