// The chat screen: window layout, status bars, line rows, colour codes and
// the transfer-sequence guard.
#include <gtest/gtest.h>

#include <random>

#include "actions/screen_files.h"
#include "chat/editor.h"
#include "core/pub.h"
#include "screen/chat_screen.h"
#include "screen/guard.h"
#include "support.h"

using namespace veldon;

namespace {

const std::string kRule = "─";

std::string rules(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kRule;
  return s;
}

class Screen : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    start_chat(3, 1, "Bob");
  }
  NodeRecord other(uint16_t seq, const std::string& name, const std::vector<std::string>& lines = {}) {
    return support::active_record(seq, name, lines, 10);
  }
  std::string row(int r) const { return kit->local_screen().row_utf8(r); }
  // Brings the chat screen up to date as the main loop would.
  void settle() {
    for (int i = 0; i < 3; ++i) main_loop_pass(*door);
  }
};

TEST_F(Screen, OwnStatusBarReadsAsSeventyEightColumns) {
  door->pub.own().record.status = "`Chatting In the Pub'";
  door->st.row_cache[1] = kInvalidRow;
  chat_screen(*door).draw_own_window();
  const std::string expected = "( BOB )" + rules(9) + rules(11) + "(`Chatting In the Pub')" + rules(10) +
                               "(/? HELP T:60)" + rules(2) + "3" + rules(1);
  EXPECT_EQ(row(1), expected);
  // Colours: name white, brackets blue, status cyan, help dark grey, time cyan.
  const kit::Screen& s = kit->local_screen();
  EXPECT_EQ(s.at(1, 1).attr, 0x01);
  EXPECT_EQ(s.at(3, 1).attr, 0x0F);
  EXPECT_EQ(s.at(29, 1).attr, 0x0B);
  EXPECT_EQ(s.at(62, 1).attr, 0x08);
  EXPECT_EQ(s.at(71, 1).attr, 0x03);
  EXPECT_EQ(s.at(77, 1).attr, 0x0F);
}

TEST_F(Screen, StatusBarFieldsAndBoundaries) {
  struct Case {
    std::string name, status, time;
    std::string expected;
  } cases[] = {
      {"TWELVE CHARS", std::string(40, 's'), "33",
       "( TWELVE CHARS )" + rules(1) + "(" + std::string(40, 's') + ")" + rules(1) + "(Time Left:33)" + rules(2) +
           "5" + rules(1)},
      {"", "`'", "1234", "(  )" + rules(12) + rules(20) + "(`')" + rules(20) + "(Time Left:1234)5" + rules(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeRecord r = other(static_cast<uint16_t>(10 + c.name.size()), c.name);
    r.status = c.status;
    r.time_left = c.time;
    other_node(5, r);
    settle();
    EXPECT_EQ(row(12), c.expected);
  }
}

TEST_F(Screen, FewMinutesBlink) {
  struct Case {
    const char* time;
    uint8_t attr;
  } cases[] = {{"4", 0x8C}, {"5", 0x03}, {"-2", 0x8C}, {"", 0x8C}, {"x9", 0x8C}, {" 12", 0x03}};
  uint16_t seq = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    NodeRecord r = other(++seq, "ANN");
    r.time_left = c.time;
    other_node(5, r);
    settle();
    const std::string bar = kit->local_screen().row_bytes(12);
    const size_t at = bar.find("Time Left:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(kit->local_screen().at(static_cast<int>(at) + 1, 12).attr, c.attr);
  }
}

TEST_F(Screen, WindowsFollowTheLayoutForTheirCount) {
  other_node(1, other(5, "ONE"));
  other_node(6, other(5, "SIX"));
  settle();
  EXPECT_EQ(door->pub.window_count(), 3);
  EXPECT_NE(row(1).find("( BOB )"), std::string::npos);
  EXPECT_NE(row(9).find("( ONE )"), std::string::npos);
  EXPECT_NE(row(17).find("( SIX )"), std::string::npos);
  // An invisible node takes no window and no number.
  door->pub.node(1).visible = false;
  other_node(7, other(5, "SEVEN"));
  settle();
  EXPECT_NE(row(9).find("( SIX )"), std::string::npos);
  EXPECT_NE(row(17).find("( SEVEN )"), std::string::npos);
}

TEST_F(Screen, TenWindowsOfOneRow) {
  for (int n = 0; n < 10; ++n)
    if (n != 3) put_record(n, other(5, "N" + std::to_string(n), {"line of " + std::to_string(n)}));
  poll_and_refresh(*door);
  settle();
  EXPECT_EQ(door->pub.window_count(), 10);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(row(2 * k + 1).substr(0, 2), "( ") << k;
  EXPECT_EQ(row(4), "line of 0");
  EXPECT_EQ(row(24), "");
}

TEST_F(Screen, LinesOfAnotherNodeGrowKeyByKeyAndShowTheLastOnes) {
  other_node(5, other(5, "ANN", {"hel"}));
  settle();
  EXPECT_EQ(row(13), "hel");
  other_node(5, other(6, "ANN", {"hello"}));
  settle();
  EXPECT_EQ(row(13), "hello");
  // Height 10 for two windows; with three nodes, 7: lines 1 to 7 of 7.
  other_node(5, other(7, "ANN", support::numbered_lines(7)));
  other_node(6, other(5, "SIX"));
  settle();
  EXPECT_EQ(row(10), "l1");
  EXPECT_EQ(row(16), "l7");
}

TEST_F(Screen, ShortWindowsShowTheLastLinesUpToTheCurrentOne) {
  for (int n : {0, 1, 2}) put_record(n, other(5, "N" + std::to_string(n)));  // five windows: height 3
  put_record(5, other(5, "ANN", support::numbered_lines(7)));
  poll_and_refresh(*door);
  settle();
  ASSERT_EQ(chat_screen(*door).window_height(), 3);
  EXPECT_EQ(row(18), "l5");
  EXPECT_EQ(row(19), "l6");
  EXPECT_EQ(row(20), "l7");
}

TEST_F(Screen, ColourCodesAreInterpretedInCommittedLines) {
  other_node(5, other(5, "ANN", {"`4red`Gback `0x `Hy end`"}));
  settle();
  EXPECT_EQ(row(13), "redback `0x `Hy end`");
  const kit::Screen& s = kit->local_screen();
  EXPECT_EQ(s.at(1, 13).attr, 0x04);
  EXPECT_EQ(s.at(4, 13).attr, 0x0A);  // the node's own text colour
}

TEST_F(Screen, LongLinesAreClipped) {
  other_node(5, other(5, "ANN", {std::string(100, 'x'), "`c" + std::string(100, 'y')}));
  settle();
  EXPECT_EQ(row(13), std::string(79, 'x'));
  EXPECT_EQ(row(14), std::string(79, 'y'));
}

TEST_F(Screen, TheOwnLineBeingTypedShowsItsCodesAsTyped) {
  type_keys("`4red");
  EXPECT_EQ(row(2), "`4red");
  type_keys("\r");
  chat_screen(*door).invalidate();
  chat_screen(*door).draw_own_window();
  EXPECT_EQ(row(2), "red");
}

TEST_F(Screen, TransferSequencesNeverReachTheCaller) {
  const std::string can4 = "\x18\x18\x18\x18";
  const std::string zmodem = "rz\r**\x18";
  struct Case {
    std::string line, shown;
  } cases[] = {
      {"**EMSI_INQC816", "Tried to use EMSI!"},
      {"a" + can4 + "b", ""},
      {"x" + zmodem + "B00", "Tried to use ZModem!"},
      {"Terminate full duplex chatter, please start your chatter", ""},
  };
  uint16_t seq = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t m = io.sent.size();
    other_node(5, other(++seq, "ANN", {c.line}));
    settle();
    EXPECT_EQ(row(13), c.shown);
    EXPECT_EQ(io.sent.substr(m).find(c.line), std::string::npos);
  }
  EXPECT_EQ(guard_status("x**EMSI"), "Messing around with EMSI!");
  EXPECT_EQ(guard_status("Terminate full duplex chatter, please start your chatter"), "Messing around with EMSI!");
  EXPECT_EQ(guard_status(zmodem), "Tried to use ZModem!");
  EXPECT_EQ(guard_status(can4), "");
  // A guarded status text is written back into the node table.
  NodeRecord r = other(++seq, "ANN");
  r.status = "**EMSI_REQ";
  other_node(5, r);
  settle();
  EXPECT_EQ(door->pub.node(5).record.status, "Messing around with EMSI!");
  EXPECT_NE(row(12).find("Messing around with EMSI!"), std::string::npos);
}

// A caller's name is guarded as a status text, in what the bar's twelve
// columns show of it.
TEST_F(Screen, TransferSequencesInANameNeverReachTheCaller) {
  struct Case {
    std::string name, bar;
  } cases[] = {
      {"**EMSI_REQA7", "( Messing arou )"},
      {"ANN**EMSI_INQ", "( Messing arou )"},
      {"x\x18\x18\x18\x18y", "(  )"},
      {"ABCDEFGHIJ**EMSI", "( ABCDEFGHIJ** )"},  // what the bar shows of it is harmless
  };
  uint16_t seq = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t m = io.sent.size();
    other_node(5, other(++seq, c.name, {"hi"}));
    settle();
    EXPECT_NE(row(12).find(c.bar), std::string::npos) << row(12);
    EXPECT_EQ(io.sent.substr(m).find("**EMSI"), std::string::npos);
  }
  // The record keeps the name as it came.
  EXPECT_EQ(door->pub.node(5).record.name, "ABCDEFGHIJ**EMSI");
}

TEST_F(Screen, ControlBytesOfOtherNodesNeverReachTheTerminal) {
  NodeRecord r = other(5, "A\x1b[2J", {"x\x0b\x0b\x1b[25;1Hy", "\t\x05z"});
  r.status = "\x1b[31m";
  const size_t m = io.sent.size();
  other_node(5, r);
  settle();
  const std::string sent = io.sent.substr(m);
  for (char c : {'\x0b', '\x05', '\t'}) EXPECT_EQ(sent.find(c), std::string::npos) << int(c);
  EXPECT_EQ(sent.find("\x1b[25;1H"), std::string::npos);
  EXPECT_EQ(sent.find("A\x1b"), std::string::npos);
  EXPECT_EQ(row(13), "x...[25;1Hy");
  EXPECT_EQ(kit->local_screen().row_utf8(25).find("x"), std::string::npos);
}

TEST_F(Screen, ANodeThatResetsBlanksTheRowsBelowItsFirstLine) {
  other_node(5, other(5, "ANN", {"one", "two", "three"}));
  settle();
  EXPECT_EQ(row(15), "three");
  other_node(5, other(6, "ANN", {"fresh"}));
  settle();
  EXPECT_EQ(row(13), "fresh");
  EXPECT_EQ(row(14), "");
  EXPECT_EQ(row(15), "");
}

TEST_F(Screen, AWindowsBarShowsTheNameItsRecordHolds) {
  other_node(5, other(5, "ANN SMITH", {"hello"}));
  settle();
  ASSERT_NE(row(12).find("( ANN SMITH )"), std::string::npos) << row(12);
  // A new caller on the node of a killed door: same status, same minutes.
  other_node(5, other(2, "CAT", {"hi"}));
  settle();
  EXPECT_NE(row(12).find("( CAT )"), std::string::npos) << row(12);
  EXPECT_EQ(row(12).find("ANN"), std::string::npos) << row(12);
  // And one whose name is as long as the last one's.
  other_node(5, other(3, "DOT", {"hey"}));
  settle();
  EXPECT_NE(row(12).find("( DOT )"), std::string::npos) << row(12);
}

TEST_F(Screen, ANodeComingOrGoingRedrawsTheScreen) {
  other_node(5, other(5, "ANN"));
  EXPECT_TRUE(clears(next_turn()));
  // Drawn once: the next turns take keys.
  EXPECT_FALSE(clears(next_turn()));
  settle();
  NodeRecord gone = other(6, "ANN");
  gone.active = 0;
  other_node(5, gone);
  EXPECT_TRUE(clears(next_turn()));
  settle();
  EXPECT_EQ(row(12), "");
}

TEST_F(Screen, RepaintFlagRedrawsUnchangedRowsInTheNoticeEdition) {
  other_node(5, other(5, "ANN", {"same"}));
  settle();
  NodeRecord r = other(6, "ANN", {"same"});
  r.text_colour = 12;
  r.repaint = 1;
  other_node(5, r);
  settle();
  const uint8_t attr = kit->local_screen().at(1, 13).attr;
  if constexpr (notice_edition) {
    EXPECT_EQ(attr, 0x0C);  // drawn again in the new colour
    EXPECT_FALSE(door->pub.node(5).record.repaint);
  } else {
    EXPECT_EQ(attr, 0x0A);  // unchanged text is not drawn again
  }
}

TEST_F(Screen, StatusFlashEndsTwoSecondsLaterEvenAcrossTheMinute) {
  io.wall_offset = 58 - static_cast<int>(io.clock) % 60;  // second 58 now
  ASSERT_EQ(io.second_of_minute(), 58);
  start_status_flash(chat_parts(*door));
  settle();
  io.clock += 1;
  main_loop_pass(*door);
  EXPECT_TRUE(door->pub.flash().on);
  io.clock += 1;  // second 0 = 60
  main_loop_pass(*door);
  EXPECT_FALSE(door->pub.flash().on);
  EXPECT_EQ(door->pub.own().record.status_fg, 11);
}

// The main loop's watches, pass by pass.
TEST_F(Screen, AnIdleCallersMinutesReachTheBarAndTheRecordInOnePass) {
  settle();
  io.clock += 60;  // one minute later, no key
  main_loop_pass(*door);
  EXPECT_NE(row(1).find(" T:59)"), std::string::npos) << row(1);
  EXPECT_EQ(record(3).time_left, "59");
}

TEST_F(Screen, ALocalCallersRowCacheIsInvalidatedEveryPass) {
  settle();
  for (bool local : {false, true}) {
    SCOPED_TRACE(local);
    kit->door_local_mode = local;
    door->st.row_cache[20] = "kept";  // a row this pass does not draw
    main_loop_pass(*door);
    EXPECT_EQ(door->st.row_cache[20], local ? kInvalidRow : "kept");
  }
}

TEST_F(Screen, TheEndOfAFlashRedrawsTheChatButNotASubScreen) {
  settle();
  start_status_flash(chat_parts(*door));
  size_t mark = io.sent.size();
  main_loop_pass(*door);  // the flash's own redraw
  ASSERT_NE(io.sent.find("\x1b[2J", mark), std::string::npos);
  mark = io.sent.size();
  io.clock += 2;
  main_loop_pass(*door);
  EXPECT_FALSE(door->pub.flash().on);
  EXPECT_NE(io.sent.find("\x1b[2J", mark), std::string::npos);  // the whole screen again

  start_status_flash(chat_parts(*door));
  main_loop_pass(*door);
  // A page is up, waiting for a key.
  write("VHELP1.ANS", "help page 1\r\n");
  door->open_subscreen("`Reading the help'", help_screen(*kit, door->cfg));
  main_loop_pass(*door);
  ASSERT_NE(caller_text().find("help page 1"), std::string::npos);
  const uint16_t seq = record(3).sequence;
  mark = io.sent.size();
  io.clock += 2;
  main_loop_pass(*door);
  EXPECT_FALSE(door->pub.flash().on);
  EXPECT_EQ(record(3).status, "`Reading the help'");
  EXPECT_EQ(io.sent.find("\x1b[2J", mark), std::string::npos);
  EXPECT_GT(record(3).sequence, seq);  // the status put back is published
  EXPECT_EQ(record(3).status_fg, 11);
}

TEST_F(Screen, ASecondCtrlJDuringAFlashIsIgnored) {
  settle();
  io.type("\n");
  settle();
  ASSERT_TRUE(door->pub.flash().on);
  const int started = door->pub.flash().start_second;
  io.clock += 1;
  io.type("\n");
  settle();
  EXPECT_EQ(door->pub.flash().start_second, started);
  io.clock += 1;
  settle();
  EXPECT_FALSE(door->pub.flash().on);  // two seconds after the first
  EXPECT_EQ(door->pub.own().record.status_fg, 11);  // not the flash's 31 on 1, saved again
  EXPECT_EQ(door->pub.own().record.status_bg, 0);
}

TEST_F(Screen, PubBanner) {
  kit->door_goto(1, 20);
  chat_screen(*door).draw_banner();
  EXPECT_EQ(row(20), "VeLDoN Pub Chat");
  // "V" 1, "e" 9, "LD" 1, "o" 9, "N" 1, " Pub Chat" 1, all on 0.
  const std::string colours = "191191111111111";
  for (int col = 1; col <= 15; ++col)
    EXPECT_EQ(kit->local_screen().at(col, 20).attr, colours[static_cast<size_t>(col - 1)] - '0') << col;
  // Then the own text colour on 0.
  EXPECT_EQ(kit->current_colour(), (kit::Colour{door->pub.own().record.text_colour, 0}));
  EXPECT_NE(door->pub.own().record.text_colour, 1);
}

// The own bar's minutes blink (28 on 0) below 5, as another node's do.
TEST_F(Screen, OwnMinutesBlinkBelowFive) {
  struct Case {
    int minutes_left;
    uint8_t attr;
  } cases[] = {{5, 0x03}, {4, 0x8C}, {1, 0x8C}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes_left);
    io.clock = 1000.0 + (60 - c.minutes_left) * 60 + 1;
    main_loop_pass(*door);
    const std::string bar = kit->local_screen().row_bytes(1);
    const size_t at = bar.find(" T:" + std::to_string(c.minutes_left) + ")");
    ASSERT_NE(at, std::string::npos) << bar;
    for (int col = static_cast<int>(at) + 1; col <= static_cast<int>(at) + 4; ++col)
      EXPECT_EQ(kit->local_screen().at(col, 1).attr, c.attr) << col;
  }
}

}  // namespace

namespace {

// Whatever another node's record holds, this caller's terminal gets only
// the door's own control sequences, and nothing lands outside rows 1 to 24.
TEST_F(Screen, AnyRecordContentStaysInsideTheScreen) {
  std::mt19937 rng(7);
  auto random_text = [&](size_t cap) {
    std::string s(rng() % (cap + 1), '\0');
    for (char& c : s) c = static_cast<char>(rng() % 4 ? 32 + rng() % 96 : rng() % 256);
    return s;
  };
  const std::string status_row = row(25);
  uint16_t seq = 100;
  for (int round = 0; round < 300; ++round) {
    NodeRecord r;
    r.active = 1;
    r.sequence = ++seq;
    r.name = random_text(20);
    r.status = random_text(40);
    r.status_fg = static_cast<uint8_t>(rng());
    r.status_bg = static_cast<uint8_t>(rng());
    r.text_colour = static_cast<uint8_t>(rng());
    r.time_left = random_text(4);
    r.current_line = static_cast<uint8_t>(rng() % 12);
    for (auto& line : r.lines) line = random_text(100);
    const int node = static_cast<int>(rng() % 10);
    if (node == 3) continue;
    const size_t m = io.sent.size();
    other_node(node, r);
    settle();
    const std::string sent = io.sent.substr(m);
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto c = static_cast<unsigned char>(sent[i]);
      if (c == 27) {
        ASSERT_LT(i + 1, sent.size());
        ASSERT_EQ(sent[i + 1], '[');
        size_t j = i + 2;
        while (j < sent.size() && ((sent[j] >= '0' && sent[j] <= '9') || sent[j] == ';')) ++j;
        ASSERT_LT(j, sent.size());
        ASSERT_NE(std::string("mfJKH").find(sent[j]), std::string::npos) << "sequence ending " << sent[j];
        if (sent[j] == 'H') {
          ASSERT_EQ(j, i + 2);  // only the home after a clear
        }
        if (sent[j] == 'f') {
          ASSERT_LE(std::stoi(sent.substr(i + 2)), 24);
        }
        i = j;
      } else {
        ASSERT_TRUE(c >= 32 || c == '\r' || c == '\n' || c == '\b') << "byte " << int(c) << " in round " << round;
      }
    }
    ASSERT_LE(kit->local_screen().cursor_row(), 24);
    ASSERT_EQ(row(25), status_row);
  }
}

}  // namespace

namespace {

TEST_F(Screen, StatusBarBytesAreExact) {
  door->pub.own().record.status = "`Chatting In the Pub'";
  kit->door_set_colour(15, 0);
  kit->door_goto(1, 1);
  const size_t m = io.sent.size();
  chat_screen(*door).draw_status_bar(3);
  const std::string esc = "\x1b[";
  const std::string r = "\xc4";
  auto rep = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += r;
    return s;
  };
  const std::string expected = esc + "0;34m( " + esc + "1;37mBOB" + esc + "0;34m )" + rep(9) + rep(11) + "(" + esc +
                               "1;36m`Chatting In the Pub'" + esc + "0;34m)" + rep(10) + "(" + esc + "1;30m/? HELP" +
                               esc + "0;36m T:60" + esc + "34m)" + rep(2) + esc + "1;37m3" + esc + "0;34m" + r + "\r\n";
  EXPECT_EQ(io.sent.substr(m), expected);
}

TEST_F(Screen, ColouredLineBytesAreExact) {
  other_node(5, other(5, "ANN", {"a`4b`gc"}));
  settle();
  chat_screen(*door).invalidate();
  kit->door_set_colour(15, 0);
  kit->door_goto(1, 13);
  const size_t m = io.sent.size();
  chat_screen(*door).render_line(5, 1, "a`4b`gc");
  // Red for b, then back to the node's own colour 10 (light green) for c.
  EXPECT_EQ(io.sent.substr(m), "a\x1b[0;31mb\x1b[1;32mc");
}

}  // namespace

namespace {

// Both ends of each code range, their case, and the characters just outside
// them: `1 to `9, `A to `F (and `a to `f), `G; `0, `:, `@, `H and `h are
// no codes and stay as typed.
TEST_F(Screen, ColourCodesAtBothEndsOfTheirRangesAndJustOutside) {
  struct Case {
    char code;
    int colour;  // -1: no code
  } cases[] = {{'1', 1},   {'9', 9},   {'A', 10},  {'F', 15},  {'a', 10},  {'f', 15},  {'G', 12},
               {'g', 12},  {'0', -1},  {':', -1},  {'@', -1},  {'H', -1},  {'h', -1},  {'`', -1}};
  uint16_t seq = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("code `") + c.code);
    // Text colour 12 for the node's lines, which no case above gives.
    const std::string line = std::string("x`") + c.code + "y";
    other_node(5, support::active_record(++seq, "ANN", {line}, 12));
    settle();
    const kit::Screen& s = kit->local_screen();
    if (c.colour < 0) {
      EXPECT_EQ(row(13), line);
      EXPECT_EQ(s.at(4, 13).attr, 0x0C);
    } else {
      EXPECT_EQ(row(13), "xy");
      EXPECT_EQ(s.at(1, 13).attr, 0x0C);
      EXPECT_EQ(s.at(2, 13).attr, c.colour);
    }
  }
}

// The window height for each count of windows: 10 rows for one or two,
// 7, 5, 3, 3, 2, 2, 1 and 1 for three to ten; the last window shows the
// last lines of its node, up to the tenth.
TEST_F(Screen, EveryWindowCountFromOneToTenGetsItsHeight) {
  const int heights[] = {10, 10, 7, 5, 3, 3, 2, 2, 1, 1};
  for (int count = 1; count <= 10; ++count) {
    SCOPED_TRACE(std::to_string(count) + " windows");
    // Nodes 0, 1, 2, 4, 5 ... join in order until there are `count` windows.
    int others = 0;
    for (int n = 0; n < 10; ++n) {
      if (n == 3) continue;
      NodeRecord r;
      if (others < count - 1) {
        r = support::active_record(static_cast<uint16_t>(100 + count), "N" + std::to_string(n),
                                   support::numbered_lines(10), 12);
        ++others;
      }
      put_record(n, r, r.active != 0);
    }
    NodeEntry& own = door->pub.own();
    for (int i = 0; i < 10; ++i) own.record.lines[static_cast<size_t>(i)] = "l" + std::to_string(i + 1);
    own.record.current_line = 10;
    poll_and_refresh(*door);
    redraw_chat_screen(*door);
    settle();
    ASSERT_EQ(door->pub.window_count(), count);
    const int h = heights[count - 1];
    EXPECT_EQ(chat_screen(*door).window_height(), h);
    // The last window's bar, then its h rows: lines 11 - h to 10.
    const int bar = (h + 1) * (count - 1) + 1;
    EXPECT_EQ(row(bar).substr(0, 2), "( ");
    for (int k = 1; k <= h; ++k) EXPECT_EQ(row(bar + k), "l" + std::to_string(10 - h + k)) << "row " << bar + k;
    if (bar + h + 1 <= 24) {
      EXPECT_EQ(row(bar + h + 1), "");
    }
  }
}

}  // namespace
