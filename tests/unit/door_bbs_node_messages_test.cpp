// The node-message screen, the exit semaphore and the notice edition's
// online message notice.
// Builds: veldon-ra veldon-ra-notice
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "bbs/node_messages.h"
#include "bbs/whos_online.h"
#include "bbs_files.h"
#include "descriptors.h"
#include "door/door.h"
#include "small_fs.h"
#include "support.h"
#include "unprivileged.h"

using namespace veldon;
namespace fs = std::filesystem;

namespace {


const std::string kInvitation =
    "\x0b[0E" "ANN SMITH\x0b[0A is inviting you into the \x0b[81VeLDoN\x0b[0A Pub for a \x0b[0E" "CHAT\x0b[0F";
const std::string kTail = "\x0b[81VeLDoN\x0b[0A Pub for a \x0b[0E" "CHAT\x0b[0F";

class NodeMessages : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    start_chat(3, 1);
    fs::create_directory(dir.path / "nodes");
    door->cfg.node_file_dir = dir.dir() + "nodes/";
  }
  std::string screen() {
    door->open_subscreen("`Checking Online Messages'", node_message_screen(*kit, door->cfg, door->bbs_node()));
    mark = io.sent.size();
    subscreen_turn(*door);
    std::string text;
    // Rows of 80 bytes one after the other: a line that wraps reads on.
    for (int r = 1; r <= 24; ++r) text += kit->local_screen().row_bytes(r);
    return text;
  }
  int row_of(const std::string& needle) {
    for (int r = 1; r <= 24; ++r)
      if (kit->local_screen().row_bytes(r).find(needle) != std::string::npos) return r;
    return 0;
  }
  void tick() {
    door->st.exit_test_second = kit->second_of_minute();
    io.clock += 10;
    ten_second_tasks(*door);
  }
  size_t mark = 0;
};

TEST_F(NodeMessages, ShowsTheMessagesInColourAndDeletesTheFile) {
  write("nodes/NODE3.RA", kInvitation + "\r\n" + kTail + "\r\nplain words\r\n");
  const std::string text = screen();
  EXPECT_NE(text.find("ANN SMITH is inviting you into the VeLDoN Pub for a CHAT"), std::string::npos);
  EXPECT_NE(text.find("Someone in the bar was calling you..."), std::string::npos);
  const int r = row_of("ANN SMITH is");
  ASSERT_GT(r, 0);
  EXPECT_EQ(row_of("Someone in the bar"), r + 1);
  EXPECT_EQ(row_of("plain words"), r + 2);
  // The codes become colours: yellow name, green words, blinking blue product, white after.
  const kit::Screen& s = kit->local_screen();
  EXPECT_EQ(s.at(1, r).attr, 0x0e);
  EXPECT_EQ(s.at(10, r).attr, 0x0a);
  EXPECT_EQ(s.at(36, r).attr, 0x81);
  EXPECT_EQ(s.at(53, r).attr, 0x0e);  // CHAT
  EXPECT_EQ(s.at(1, r + 2).attr, 0x0f);
  // ... and never reach the caller's terminal as bytes.
  EXPECT_EQ(caller_text().find('\x0b', mark), std::string::npos);
  EXPECT_FALSE(exists("nodes/NODE3.RA"));
  // Up until a key: nothing more is sent.
  EXPECT_EQ(door->pub.own().record.status, "`Checking Online Messages'");
  const size_t shown = io.sent.size();
  subscreen_turn(*door);
  EXPECT_EQ(io.sent.size(), shown);
  io.type("q");
  subscreen_turn(*door);
  EXPECT_EQ(door->pub.own().record.status, notice_edition ? "`VeLDoN'" : "`Chatting In the Pub'");
  EXPECT_TRUE(clears(next_turn()));  // back through the redraw
  // The second visit finds nothing.
  const std::string again = screen();
  const int none = row_of("No Internode Messages");
  ASSERT_GT(none, 0);
  EXPECT_EQ(kit->local_screen().row_bytes(none).find("No Internode Messages"), 27u);
  EXPECT_EQ(kit->local_screen().at(28, none).attr, 9);
}

TEST_F(NodeMessages, LinesAsRead) {
  struct Case {
    std::string file, shown;
  };
  const std::vector<Case> cases = {
      // Only the exact tail is recognised.
      {kTail + " \r\n", kTail.substr(4, 6) + " Pub for a CHAT "},
      {std::string(130, 'x') + "\r\n", std::string(100, 'x')},  // the first 100 characters
      {"bell\x07 and\x1b[2J clear\r\n", "bell. and.[2J clear"},
      {"\x0b[zzodd\x0b", ".[zzodd."},  // no code: shown as dots; a last line without its line end
      {"lf only\nnext", "lf only"},
      {"caf\x82 \xe9t\xe9\r\n", "caf\x82 \xe9t\xe9"},  // the BBS's code page as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write("nodes/NODE3.RA", c.file);
    const std::string text = screen();
    EXPECT_NE(text.find(c.shown), std::string::npos);
    EXPECT_EQ(text.find(std::string(101, 'x')), std::string::npos);
    for (size_t i = mark; i < caller_text().size(); ++i) {
      const auto b = static_cast<unsigned char>(caller_text()[i]);
      EXPECT_TRUE(b >= 32 || b == 27 || b == 13 || b == 10 || b == 8) << "byte " << int(b);
    }
    EXPECT_FALSE(exists("nodes/NODE3.RA"));
  }
}

TEST_F(NodeMessages, FoundAndDeletedWhateverTheCase) {
  write("nodes/node3.ra", "lower case\r\n");
  EXPECT_NE(screen().find("lower case"), std::string::npos);
  EXPECT_FALSE(exists("nodes/node3.ra"));
}

TEST_F(NodeMessages, AnotherNodesFileIsLeftAlone) {
  write("nodes/NODE4.RA", "for four\r\n");
  write("nodes/NODE33.RA", "for thirty-three\r\n");
  const std::string text = screen();
  EXPECT_NE(text.find("No Internode Messages"), std::string::npos);
  EXPECT_EQ(text.find("for four"), std::string::npos);
  EXPECT_TRUE(exists("nodes/NODE4.RA"));
  EXPECT_TRUE(exists("nodes/NODE33.RA"));
}

TEST_F(NodeMessages, AFileThatCannotBeReadShowsNoMessagesAndTheDoorGoesOn) {
  fs::create_directory(dir.path / "nodes" / "NODE3.RA");
  EXPECT_NE(screen().find("No Internode Messages"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir.path / "nodes" / "NODE3.RA"));
  door->cfg.node_file_dir = dir.dir() + "missing/";
  EXPECT_NE(screen().find("No Internode Messages"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path / "missing"));
  EXPECT_FALSE(door->st.quit);
}

TEST_F(NodeMessages, AFileThatCannotBeDeletedIsShownAgainAndKeepsTheNotice) {
  write("nodes/NODE3.RA", "still here\r\n");
  support::open_to_all(dir.path);
  fs::permissions(dir.path / "nodes", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  support::Unprivileged user;
  if (!user.binds()) GTEST_SKIP() << "file modes do not bind this user";
  for (int visit = 1; visit <= 2; ++visit) {
    SCOPED_TRACE(visit);
    EXPECT_NE(screen().find("still here"), std::string::npos);
    EXPECT_TRUE(exists("nodes/NODE3.RA"));
    io.type(" ");
    subscreen_turn(*door);
    EXPECT_EQ(door->pub.own().record.status, chatting_text);
    EXPECT_TRUE(clears(next_turn()));
  }
  tick();
  EXPECT_EQ(door->pub.flash().on, notice_edition);
  EXPECT_FALSE(door->st.quit);
}

TEST_F(NodeMessages, AFileThatCannotBeReadShowsNoMessagesAndStays) {
  // A FIFO under the name would block a plain open for ever.
  ASSERT_EQ(::mkfifo((dir.path / "nodes" / "NODE3.RA").c_str(), 0666), 0);
  EXPECT_NE(screen().find("No Internode Messages"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path / "nodes" / "NODE3.RA"));
  fs::remove(dir.path / "nodes" / "NODE3.RA");
  // A file the door's user may not read.
  write("nodes/NODE3.RA", "secret\r\n");
  fs::permissions(dir.path / "nodes" / "NODE3.RA", fs::perms::none);
  support::open_to_all(dir.path);
  support::open_to_all(dir.path / "nodes");
  support::Unprivileged user;
  if (!user.binds()) GTEST_SKIP() << "file modes do not bind this user";
  const std::string text = screen();
  EXPECT_NE(text.find("No Internode Messages"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_TRUE(exists("nodes/NODE3.RA"));  // not deleted unread
  EXPECT_FALSE(door->st.quit);
}

// The node-file directory is every node user's to write: the door opens
// its own NODE<n>.RA only as a regular file there, never through a link
// that another user planted, here at a file only the door's user may read.
TEST_F(NodeMessages, ALinkPlantedAsTheOwnNodeFileIsNotFollowed) {
  support::SmallFs small(dir.path / "small", 64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.why();
  const fs::path nodes = dir.path / "small" / "nodes";
  fs::create_directory(nodes);
  ASSERT_EQ(::chmod(nodes.c_str(), 0777), 0);
  door->cfg.node_file_dir = nodes.string() + "/";
  write("small/private.txt", "the door user's own secret\r\n");
  ASSERT_EQ(::chown((dir.path / "small" / "private.txt").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir.path / "small" / "private.txt").c_str(), 0600), 0);
  support::open_to_all(dir.path);
  for (const char* name : {"NODE3.RA", "node3.ra"}) {
    SCOPED_TRACE(name);
    fs::create_symlink(dir.path / "small" / "private.txt", nodes / name);
    std::string text;
    {
      support::Unprivileged user;
      if (!user.binds()) GTEST_SKIP() << "file modes do not bind this user";
      text = screen();
    }
    EXPECT_NE(text.find("No Internode Messages"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(caller_text().find("secret"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(nodes / name));  // left for the sysop to see
    EXPECT_EQ(read("small/private.txt"), "the door user's own secret\r\n");
    EXPECT_FALSE(door->st.quit);
    fs::remove(nodes / name);
  }
  // A message that is a plain file is shown as ever.
  write("small/nodes/NODE3.RA", "plain message\r\n");
  EXPECT_NE(screen().find("plain message"), std::string::npos);
  EXPECT_FALSE(fs::exists(nodes / "NODE3.RA"));
}

TEST_F(NodeMessages, ExitSemaphoreOfTheOwnNodeWithAnyExtension) {
  struct Case {
    std::string file;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"RAXit3.1", true}, {"RAXit3.255", true}, {"raxit3.x", true}, {"RAXIT3", true},
      {"RAXit4.1", false}, {"RAXit33.1", false}, {"RAXit.3", false}, {"XRAXit3.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write("nodes/" + c.file, "");
    door->st.quit = false;
    // Nine seconds after the last check nothing is looked at.
    door->st.exit_test_second = kit->second_of_minute();
    io.clock += 9;
    ten_second_tasks(*door);
    EXPECT_FALSE(door->st.quit);
    io.clock += 1;
    ten_second_tasks(*door);
    EXPECT_EQ(door->st.quit, c.ends);
    EXPECT_EQ(door->st.exit_test_second, kit->second_of_minute());
    EXPECT_TRUE(exists("nodes/" + c.file));  // RemoteAccess removes it, not the door
    fs::remove(dir.path / "nodes" / c.file);
  }
}

TEST_F(NodeMessages, TheNoticeFlashesWhileAMessageWaits) {
  write("nodes/NODE3.RA", "hello\r\n");
  door->pub.set_own_status("`mine'");
  door->pub.own().record.status_fg = 12;
  door->st.redraw_due = false;
  tick();
  if constexpr (!notice_edition) {
    EXPECT_FALSE(door->pub.flash().on);
    EXPECT_EQ(door->pub.own().record.status, "`mine'");
    return;
  }
  EXPECT_TRUE(door->pub.flash().on);
  EXPECT_EQ(door->pub.own().record.status, "Online Message - press <CTRL>-O to view");
  EXPECT_EQ((std::pair<int, int>(door->pub.own().record.status_fg, door->pub.own().record.status_bg)),
            (std::pair<int, int>(31, 1)));
  EXPECT_TRUE(clears(next_turn()));  // the chat drawn whole with the notice
  EXPECT_EQ(door->pub.flash().start_second, kit->second_of_minute());
  // Ten seconds on, the flash is prolonged and the saved status kept.
  door->subscreen = whos_online_screen(door->kit, door->cfg, door->pub, door->node_map());
  tick();
  EXPECT_EQ(door->pub.flash().start_second, kit->second_of_minute());
  EXPECT_EQ(door->pub.flash().saved_text, "`mine'");
  EXPECT_EQ(door->pub.flash().saved_fg, 12);
  // Only the chat is redrawn: the next turn shows who's online.
  EXPECT_NE(next_turn().find("USERON.BBS"), std::string::npos);
  // Two seconds later it ends and the status comes back.
  io.clock += 2;
  door->subscreen.reset();
  door->st.redraw_due = false;
  end_status_flash_if_due(*door);
  EXPECT_FALSE(door->pub.flash().on);
  EXPECT_EQ(door->pub.own().record.status, "`mine'");
  EXPECT_EQ(door->pub.own().record.status_fg, 12);
}

TEST_F(NodeMessages, ReadingTheMessagesStopsTheNotice) {
  if constexpr (!notice_edition) GTEST_SKIP();
  write("nodes/NODE3.RA", "hello\r\n");
  door->st.redraw_due = false;
  tick();
  ASSERT_TRUE(door->pub.flash().on);
  // Ctrl-O while the notice shows: the message screen, then back.
  screen();
  io.type(" ");
  subscreen_turn(*door);
  EXPECT_EQ(door->pub.own().record.status, "`VeLDoN'");
  io.clock += 2;
  end_status_flash_if_due(*door);
  // The flash ends on the chat's own text, not on the screen's.
  EXPECT_EQ(door->pub.own().record.status, "`VeLDoN'");
  EXPECT_EQ(door->pub.own().record.status_fg, 11);
  door->pub.end_flash();
  door->st.redraw_due = false;
  tick();
  EXPECT_FALSE(door->pub.flash().on);
}

}  // namespace

namespace {

// A colour code that is the last thing in a message, with or without its
// line end, still becomes the colour (the hex digits at both ends of their
// ranges, in either case); one cut short by the end of the line or of the
// file is no code and shows as dots.
TEST_F(NodeMessages, ColourCodesAtTheVeryEndOfAMessage) {
  struct Case {
    std::string file;
    std::string shown;  // the row's text
    kit::Colour after;  // the colour the code leaves; 7 on 0 (after the title) for none
  } cases[] = {
      {"ends red\x0b[1C\r\n", "ends red", {12, 1}},
      {"ends red\x0b[1C", "ends red", {12, 1}},
      {"\x0b[1C", "", {12, 1}},
      {"blinks\x0b[9F", "blinks", {31, 1}},
      {"green\x0b[0a", "green", {10, 0}},
      {"black on grey\x0b[f0", "black on grey", {16, 7}},
      {"cut short\x0b[1\r\n", "cut short.[1", {7, 0}},
      {"cut short\x0b[1", "cut short.[1", {7, 0}},
      {"cut short\x0b[", "cut short.[", {7, 0}},
      {"cut short\x0b", "cut short.", {7, 0}},
      {"no digit\x0b[0G", "no digit.[0G", {7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write("nodes/NODE3.RA", c.file);
    kit->door_set_colour(15, 0);
    screen();
    int r = 0;
    for (int row = 1; row <= 24 && !c.shown.empty(); ++row)
      if (kit->local_screen().row_bytes(row).rfind(c.shown, 0) == 0) r = row;
    if (!c.shown.empty()) {
      ASSERT_GT(r, 0);
      const std::string row = kit->local_screen().row_bytes(r);
      EXPECT_EQ(row.find_first_not_of(' ', c.shown.size()), std::string::npos) << row;
    }
    EXPECT_EQ(caller_text().find('\x0b', mark), std::string::npos);
    EXPECT_EQ(kit->current_colour(), c.after);
    EXPECT_FALSE(exists("nodes/NODE3.RA"));
  }
}

// Another program's ANSI colours (ESC '[' digits and ';' ending in 'm') are
// colours on both screens; every other sequence stays text, its ESC a '.'.
TEST_F(NodeMessages, AnsiColoursOfAnotherProgramPassAsColours) {
  struct Case {
    std::string file;
    std::string shown;        // the row's text
    int column;               // a column of the text to look at
    uint8_t attr;             // its PC attribute on the local screen
    kit::Colour after;        // the colour the line leaves
    std::string caller_gets;  // the request the caller's terminal gets for it
  } cases[] = {
      {"\x1b[31mred\r\n", "red", 1, 0x04, {4, 0}, "\x1b[31mred"},
      {"\x1b[1;33;44mbright yellow on blue", "bright yellow on blue", 1, 0x1e, {14, 1}, "\x1b[1;33;44m"},
      {"a\x1b[32mb\x1b[0mc", "abc", 3, 0x07, {7, 0}, "a\x1b[32mb\x1b[0mc"},
      {"\x1b[5;36mblinking cyan", "blinking cyan", 1, 0x83, {19, 0}, "\x1b[5;36mblinking"},
      {"\x1b[mreset", "reset", 1, 0x07, {7, 0}, ""},
      {"\x1b[1;37;40m\x1b[22mdim", "dim", 1, 0x07, {7, 0}, "\x1b[1;37m\x1b[0mdim"},
      {"\x1b[2Jnot a colour", ".[2Jnot a colour", 1, 0x07, {7, 0}, ""},
      {"\x1b[31;1Hto 1,31", ".[31;1Hto 1,31", 1, 0x07, {7, 0}, ""},
      {"cut short\x1b[31", "cut short.[31", 1, 0x07, {7, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write("nodes/NODE3.RA", c.file);
    screen();
    int r = 0;
    for (int row = 1; row <= 24; ++row)
      if (kit->local_screen().row_bytes(row).rfind(c.shown, 0) == 0) r = row;
    ASSERT_GT(r, 0);
    EXPECT_EQ(kit->local_screen().at(c.column, r).attr, c.attr);
    EXPECT_EQ(kit->current_colour(), c.after);
    const std::string sent = caller_text().substr(mark);
    if (!c.caller_gets.empty()) {
      EXPECT_NE(sent.find(c.caller_gets), std::string::npos) << ::testing::PrintToString(sent);
    }
    // An ESC reaches the caller only as the kit's own colour requests.
    for (size_t at = sent.find('\x1b'); at != std::string::npos; at = sent.find('\x1b', at + 1)) {
      const size_t m = sent.find_first_not_of("0123456789;", at + 2);
      EXPECT_TRUE(sent.compare(at, 2, "\x1b[") == 0 && m != std::string::npos &&
                  (sent[m] == 'm' || sent[m] == 'J' || sent[m] == 'K' || sent[m] == 'f' || sent[m] == 'H'))
          << sent.substr(at, 12);
    }
    EXPECT_EQ(sent.find(".[2J") == std::string::npos, c.shown.find(".[2J") == std::string::npos);
  }
}

// A message file larger than any bound is shown to its end and deleted like
// a small one (it used to stay, announced for ever).
TEST_F(NodeMessages, AFileOfAnySizeIsShownAndDeleted) {
  std::string file;
  for (int i = 0; i < 40000; ++i) file += "line " + std::to_string(i) + " " + std::string(30, 'x') + "\r\n";
  file += std::string(300, 'z') + "\r";  // a long last line, ended by a lone CR
  ASSERT_GT(file.size(), 1024u * 1024u);
  write("nodes/NODE3.RA", file);
  screen();
  const std::string sent = caller_text().substr(mark);
  EXPECT_NE(sent.find("line 0 xxx"), std::string::npos);
  EXPECT_NE(sent.find("line 39999 " + std::string(30, 'x') + "\r\n"), std::string::npos);
  EXPECT_NE(sent.find(std::string(100, 'z') + "\r\n"), std::string::npos);
  EXPECT_EQ(sent.find(std::string(101, 'z')), std::string::npos);
  EXPECT_FALSE(exists("nodes/NODE3.RA"));
  if constexpr (notice_edition) {
    const std::string before = door->pub.own().record.status;
    tick();
    EXPECT_FALSE(door->pub.flash().on);  // nothing left to announce
  }
}

}  // namespace

namespace {

// A thousand visits of the screen, each reading and deleting a message, or
// finding none, or finding a file that cannot be read, leave as many
// descriptors open as before.
TEST_F(NodeMessages, AThousandReadsLeaveNoDescriptorOpen) {
  screen();  // anything opened once for good is open before counting
  const int before = support::open_descriptors();
  for (int i = 0; i < 1000; ++i) {
    write("nodes/NODE3.RA", "message " + std::to_string(i) + "\r\n");
    ASSERT_NE(screen().find("message " + std::to_string(i)), std::string::npos) << i;
    ASSERT_FALSE(exists("nodes/NODE3.RA"));
    ASSERT_NE(screen().find("No Internode Messages"), std::string::npos) << i;
  }
  EXPECT_EQ(support::open_descriptors(), before);
  fs::create_directory(dir.path / "nodes" / "NODE3.RA");
  for (int i = 0; i < 1000; ++i) ASSERT_NE(screen().find("No Internode Messages"), std::string::npos) << i;
  EXPECT_EQ(support::open_descriptors(), before);
}

}  // namespace
