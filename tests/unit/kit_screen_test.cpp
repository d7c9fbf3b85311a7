/*
 * Feeds byte strings to an in-memory terminal screen and checks the cells, the cursor and the
 * current attribute that result. Columns run from 1 to 80 and rows from 1 to 25, but fed text
 * moves and scrolls only within rows 1 to 24; row 25 is set by a call of its own. The screen keeps
 * state between calls: a half-read escape sequence, the saved cursor, reverse video and a wrap
 * left pending after column 80, so the order of the calls matters and the tests start from fresh
 * screens. Tables cover the interpreter, erasing and colours, random input covers splitting and
 * bounds, and the last tests check the CP437 glyph table used to read rows back as UTF-8.
 */
#include "kit/term/screen.h"

#include "kit/term/cp437.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using kit::Screen;

std::string rep(char c, int n) { return std::string(n, c); }

// ------------------------------------------------------------ interpreter

struct Row {
  // Counts from 1. Only the rows a case lists are compared, so a stray change elsewhere goes
  // unnoticed unless that row is listed too, as the empty row 2 is in the wrap cases.
  int row;
  std::string utf8;
};

struct FeedCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // or underscores.
  const char* name;
  std::string input;
  int col, row;  // cursor afterwards
  std::vector<Row> rows;
};

class FeedTest : public testing::TestWithParam<FeedCase> {};

TEST_P(FeedTest, RowsAndCursor) {
  const FeedCase& c = GetParam();
  Screen s;
  s.feed(c.input);
  EXPECT_EQ(s.cursor_col(), c.col);
  EXPECT_EQ(s.cursor_row(), c.row);
  // row_utf8() drops trailing blanks, so the expected text stops at the last visible character.
  for (const Row& r : c.rows) EXPECT_EQ(s.row_utf8(r.row), r.utf8) << "row " << r.row;
}

// Exactly one full row: after it the cursor stands at column 80 with the wrap pending, the state
// many cases below start from.
const std::string k80 = rep('a', 80);

// Tabs stop at 9, 17 and so on: "\tx\ty" puts x in column 9 and y in 17, leaving the cursor at 18.
// A parameter of 0 counts as 1. Controls inside a sequence act at once: after "ab", the CR goes to
// column 1 and the rest, 2C, to column 3. Huge numbers are clamped, but a 500-digit parameter
// drops its sequence. A high byte that breaks a sequence is lost, while one that ends music is
// drawn.
INSTANTIATE_TEST_SUITE_P(
    Screen, FeedTest,
    testing::Values(
        FeedCase{"CrLf", "one\r\ntwo", 4, 2, {{1, "one"}, {2, "two"}}},
        FeedCase{"LfKeepsColumn", "ab\ncd", 5, 2, {{1, "ab"}, {2, "  cd"}}},
        FeedCase{"BackspaceStopsAtColumn1", "ab\b\b\bX", 2, 1, {{1, "Xb"}}},
        FeedCase{"EraseCharacterTriple", "abc\b \b", 3, 1, {{1, "ab"}}},
        FeedCase{"TabStops", "\tx\ty", 18, 1, {{1, "        x       y"}}},
        FeedCase{"TabStopsAtColumn80", rep('b', 75) + "\t\tz", 80, 1, {{1, rep('b', 75) + "    z"}}},
        FeedCase{"BelAndNulIgnored", std::string("a\a\0b", 4), 3, 1, {{1, "ab"}}},
        FeedCase{"ControlBytesAreGlyphs", "\x01\x0b\x0c\x1a\x7f", 6, 1, {{1, "☺♂♀→⌂"}}},
        FeedCase{"HighBytesAreCp437", "\xc9\xcd\xbb\xfa", 5, 1, {{1, "╔═╗·"}}},
        // Deferred wrap: column 80 keeps the cursor; CR LF then moves one row only.
        FeedCase{"WrapPendingAt80", k80, 80, 1, {{1, k80}, {2, ""}}},
        FeedCase{"WrapOnNextPrintable", k80 + "b", 2, 2, {{1, k80}, {2, "b"}}},
        FeedCase{"CrLfAfter80MovesOneRow", k80 + "\r\nb", 2, 2, {{2, "b"}}},
        FeedCase{"BackspaceAtPendingWrap", k80 + "\bX", 80, 1, {{1, rep('a', 78) + "Xa"}}},
        FeedCase{"CursorMoveClearsPendingWrap", k80 + "\x1b[1;80HX", 80, 1, {{1, rep('a', 79) + "X"}, {2, ""}}},
        FeedCase{"CupClamps", "\x1b[99;99Hx", 80, 24, {{24, rep(' ', 79) + "x"}}},
        FeedCase{"CupDefaults", "\x1b[5;5H\x1b[Hx\x1b[3;0fy", 2, 3, {{1, "x"}, {3, "y"}}},
        FeedCase{"CursorKeysDefaultAndClamp", "\x1b[10;10H\x1b[A\x1b[2D\x1b[0B\x1b[99C\x1b[99A", 80, 1, {}},
        FeedCase{"CursorBackClampsAt1", "\x1b[5;5H\x1b[99D", 1, 5, {}},
        FeedCase{"CursorDownClampsAt24", "\x1b[99B", 1, 24, {}},
        FeedCase{"SaveRestore", "\x1b[3;7H\x1b[s\x1b[20;1Hx\x1b[uy", 8, 3, {{3, "      y"}, {20, "x"}}},
        FeedCase{"EscSevenEight", "\x1b[3;7H\x1b" "7\x1b[20;1H\x1b" "8y", 8, 3, {{3, "      y"}}},
        FeedCase{"RestoreWithoutSaveHomes", "\x1b[9;9H\x1b[ux", 2, 1, {{1, "x"}}},
        FeedCase{"ReverseIndexAndNextLine", "\x1b[3;4H\x1bMa\x1b" "Eb", 2, 3, {{2, "   a"}, {3, "b"}}},
        // Unknown, private and malformed sequences vanish whole.
        FeedCase{"UnknownFinalSwallowed", "a\x1b[5nb\x1b[1;2;3zc", 4, 1, {{1, "abc"}}},
        FeedCase{"PrivateModesSwallowed", "a\x1b[?25lb\x1b[?7hc\x1b[=7hd", 5, 1, {{1, "abcd"}}},
        FeedCase{"PrivateCupNotExecuted", "\x1b[?5;5Hx", 2, 1, {{1, "x"}}},
        FeedCase{"IntermediateSwallowed", "a\x1b[1 qb\x1b(Bc\x1b$)Ad", 5, 1, {{1, "abcd"}}},
        FeedCase{"CanAbortsSequence", "a\x1b[1\x18" "5Ab", 5, 1, {{1, "a5Ab"}}},
        FeedCase{"EscRestartsSequence", "\x1b[3\x1b[2;2Hx", 3, 2, {{2, " x"}}},
        FeedCase{"ControlsInsideSequence", "ab\x1b[\r2Cc", 4, 1, {{1, "abc"}}},
        FeedCase{"HighByteEndsSequence", "a\x1b[1\xdb" "b", 3, 1, {{1, "ab"}}},
        FeedCase{"HugeParameters", "\x1b[99999999999999999999;99999999999999999999Hx", 80, 24, {}},
        FeedCase{"LongParameterStringSwallowed", "\x1b[" + rep('1', 500) + "Cx", 2, 1, {{1, "x"}}},
        // ANSI music is hidden up to Ctrl-N; anything unprintable ends it.
        FeedCase{"MusicHidden", "a\x1b[MFT120O3L8CDE\x0e" "b", 3, 1, {{1, "ab"}}},
        FeedCase{"MusicEndsAtLineEnd", "\x1b[MCDE\r\nb", 2, 2, {{1, ""}, {2, "b"}}},
        FeedCase{"MusicEndsAtHighByte", "\x1b[MCD\xdb" "E", 3, 1, {{1, "█E"}}},
        FeedCase{"MusicEndsAtEscape", "\x1b[MCDE\x1b[5;5Hb", 6, 5, {{5, "    b"}}},
        FeedCase{"DeleteLineFormIsNotMusic", "\x1b[2Mab", 3, 1, {{1, "ab"}}}),
    [](const testing::TestParamInfo<FeedCase>& i) { return i.param.name; });

// Every way of cutting the input into feed() calls gives the same screen.
TEST(Screen, SplitFeedsMatchOneFeed) {
  // Mixes the states a cut can fall into: cursor and colour sequences, a private mode, music, a
  // pending wrap, scrolling and both forms of cursor saving.
  const std::string input =
      "\x1b[2J\x1b[1;33;44mHello\x1b[10;20Hworld\x1b[K\x1b[s\x1b[5A\x1b[7mrev\x1b[0m\x1b[u"
      "\x1b[?25l\x1b[MCDE\x0e\x1b[1J" + k80 + "x\x1b[24;1H\r\n\r\nscrolled\x1b" "7\x1b[H\x1b" "8z";
  Screen whole;
  whole.feed(input);
  // The fixed seed makes a failing round come back the same on the next run.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    Screen parts;
    size_t i = 0;
    while (i < input.size()) {
      // Pieces of one to four bytes, never more than what is left, so most cuts fall inside the
      // longer sequences.
      const size_t n = std::min<size_t>(input.size() - i, 1 + rng() % 4);
      parts.feed(std::string_view(input).substr(i, n));
      i += n;
    }
    // Cells are compared with their attributes, which also catches a colour applied too early or
    // too late. The pending wrap is not compared directly.
    ASSERT_EQ(parts.cells(), whole.cells()) << "round " << round;
    ASSERT_EQ(parts.cursor_col(), whole.cursor_col());
    ASSERT_EQ(parts.cursor_row(), whole.cursor_row());
    ASSERT_EQ(parts.attr(), whole.attr());
  }
}

// ------------------------------------------------------------ scrolling

TEST(Screen, ScrollingKeepsRow25AndFillsWithCurrentAttribute) {
  Screen s;
  s.set_status_row("status", 0x70);
  // Each row is addressed by its own cursor move, so nothing scrolls yet, and the cursor ends on
  // row 24, where the next LF must scroll.
  for (int r = 1; r <= 24; ++r) s.feed("\x1b[" + std::to_string(r) + ";1Hrow" + std::to_string(r));
  s.feed("\x1b[44m\r\n");  // LF at row 24 scrolls
  EXPECT_EQ(s.row_utf8(1), "row2");
  EXPECT_EQ(s.row_utf8(23), "row24");
  EXPECT_EQ(s.row_utf8(24), "");
  // Attribute 0x17 is the grey foreground 7 on the blue background 1 set by 44m just before the
  // LF: the new row takes the colour current at the scroll, not the default 0x07.
  EXPECT_EQ(s.at(1, 24).attr, 0x17);
  EXPECT_EQ(s.row_utf8(25), "status");
  EXPECT_EQ(s.cursor_row(), 24);

  // The 80 characters alone do not scroll; they only leave the wrap pending. The "w" then carries
  // it out, which moves the full row up to 23.
  s.feed("\x1b[24;1H" + k80 + "w");  // wrap at the last cell scrolls too
  EXPECT_EQ(s.row_utf8(23), k80);
  EXPECT_EQ(s.row_utf8(24), "w");
  EXPECT_EQ(s.row_utf8(25), "status");
}

// ------------------------------------------------------------ erasing

struct EraseCase {
  const char* name;
  std::string seq;
  // The index is (row - 1) * 80 + column - 1. With -1 for both ends no index from 0 up lies in the
  // range, so every cell has to keep its 'a'.
  int first, last;  // blanked cells (index into rows 1..24, inclusive); -1: none
};

class EraseTest : public testing::TestWithParam<EraseCase> {};

// A screen full of 'a', cursor at column 10 row 5, then the erase.
TEST_P(EraseTest, BlanksExactlyTheRange) {
  const EraseCase& c = GetParam();
  Screen s;
  // Row 25 is filled with another letter, so an erase running past index 1919 would show.
  s.set_status_row(rep('S', 80), 0x70);
  // Filling row 24 leaves a wrap pending; the cursor move that follows cancels it, so the screen
  // does not scroll before the erase.
  for (int r = 1; r <= 24; ++r) s.feed("\x1b[" + std::to_string(r) + ";1H" + k80);
  s.feed("\x1b[5;10H\x1b[41m" + c.seq);
  for (int i = 0; i < 80 * 24; ++i) {
    const kit::Cell& cell = s.at(i % 80 + 1, i / 80 + 1);
    const bool blank = i >= c.first && i <= c.last;
    ASSERT_EQ(cell.ch, blank ? ' ' : 'a') << "cell " << i;
    if (blank) {
      // 41m sets a red background, which is 4 in PC order, over the grey foreground 7, hence 0x47.
      ASSERT_EQ(cell.attr, 0x47);  // erased in the current attribute
    }
  }
  EXPECT_EQ(s.row_utf8(25), rep('S', 80));
}

// Row 5, column 10, is index 329. Both directions include the cursor's own cell: to the end of the
// line blanks 329 to 399, to its start 320 to 329.
constexpr int kCursor = 4 * 80 + 9;
INSTANTIATE_TEST_SUITE_P(
    Screen, EraseTest,
    testing::Values(EraseCase{"ToEndOfScreen", "\x1b[J", kCursor, 24 * 80 - 1},
                    EraseCase{"ToEndOfScreen0", "\x1b[0J", kCursor, 24 * 80 - 1},
                    EraseCase{"ToStartOfScreen", "\x1b[1J", 0, kCursor},
                    EraseCase{"WholeScreen", "\x1b[2J", 0, 24 * 80 - 1},
                    EraseCase{"ToEndOfLine", "\x1b[K", kCursor, 5 * 80 - 1},
                    EraseCase{"ToStartOfLine", "\x1b[1K", 4 * 80, kCursor},
                    EraseCase{"WholeLine", "\x1b[2K", 4 * 80, 5 * 80 - 1},
                    EraseCase{"UnknownModeNothing", "\x1b[5J\x1b[7K", -1, -1}),
    [](const testing::TestParamInfo<EraseCase>& i) { return i.param.name; });

TEST(Screen, ClearScreenHomesAndClearDrawingAreaToo) {
  Screen s;
  // ESC[2J moves the cursor home as well as blanking, so later text starts at column 1 of row 1.
  s.feed("\x1b[10;10Hx\x1b[2J");
  EXPECT_EQ(s.cursor_col(), 1);
  EXPECT_EQ(s.cursor_row(), 1);
  s.feed("\x1b[10;10Hx");
  s.set_attr(0x1f);
  s.clear_drawing_area();
  EXPECT_EQ(s.cursor_col(), 1);
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.row_utf8(10), "");
  EXPECT_EQ(s.at(40, 24).attr, 0x1f);
  // Attribute 7 is the colour of a fresh screen, so the 0x1f fill stopped at row 24.
  EXPECT_EQ(s.at(40, 25).attr, 7);  // row 25 is not part of it
}

// After column 80 the cursor counts as past the row's end: erase to the
// right keeps the last character, and the wrap is still pending.
TEST(Screen, EraseRightAtPendingWrapKeepsColumn80) {
  for (const char* seq : {"\x1b[K", "\x1b[J"}) {
    Screen s;
    // Row 4 is written first, then "z" goes into column 80 of row 3 and leaves the wrap pending
    // for the erase.
    s.feed("\x1b[3;1H" + k80 + "\x1b[4;1Hnext\x1b[3;80Hz" + seq);
    EXPECT_EQ(s.row_utf8(3), rep('a', 79) + "z") << seq;
    // seq[2] is the final letter of the sequence: J also erases the rows below, so "next" goes,
    // while K stays within its row.
    EXPECT_EQ(s.row_utf8(4), seq[2] == 'J' ? "" : "next") << seq;
    s.feed("w");
    // The erase must not cancel the wrap: "w" goes to column 1 of row 4 instead of replacing the
    // "z".
    EXPECT_EQ(s.row_utf8(4).substr(0, 1), "w") << seq;
  }
  Screen s;
  s.feed(k80);
  // The direct call follows the same rule as the ESC[K sequence.
  s.clear_eol();
  EXPECT_EQ(s.row_utf8(1), k80);
}

TEST(Screen, GotoClampsAndClearsPendingWrap) {
  Screen s;
  s.goto_xy(0, 30);
  EXPECT_EQ(s.cursor_col(), 1);
  // Row 30 is brought back to 24, not 25: the cursor never enters the status row.
  EXPECT_EQ(s.cursor_row(), 24);
  s.goto_xy(200, -5);
  EXPECT_EQ(s.cursor_col(), 80);
  EXPECT_EQ(s.cursor_row(), 1);
  s.feed("q");  // column 80: wrap pending
  // A move to the cell where the cursor already stands still counts: it cancels the wrap, so "r"
  // replaces "q" instead of starting row 2.
  s.goto_xy(80, 1);
  s.feed("r");
  EXPECT_EQ(s.row_utf8(1), rep(' ', 79) + "r");
  EXPECT_EQ(s.row_utf8(2), "");
}

// ------------------------------------------------------------ colours

struct SgrCase {
  uint8_t start;
  const char* params;
  uint8_t attr;
};

TEST(Screen, SgrSetsPcAttribute) {
  // The PC attribute holds the foreground in bits 0 to 2, bright in bit 3, the background in bits
  // 4 to 6 and blink in bit 7. ANSI numbers red and blue the other way round, so 31 gives 4 and 34
  // gives 1. "1;5;37;44" is thus 7 + 8 + 0x10 + 0x80 = 0x9f. The arguments of 38 and 48 are
  // skipped, not read as bold or blink. Reverse swaps only the two colours and leaves bright in
  // place: 0x1e becomes 0x69.
  const SgrCase cases[] = {
      {0x1f, "0", 0x07},       {0x1f, "", 0x07},          {0x07, "1;31", 0x0c},
      {0x07, "34", 0x01},      {0x07, "36;41", 0x43},     {0x07, "1;5;37;44", 0x9f},
      {0x9f, "22", 0x97},      {0x9f, "25", 0x1f},        {0x4c, "39", 0x4f},
      {0x4c, "49", 0x0c},      {0x07, "0;1;33", 0x0e},    {0x0e, "32", 0x0a},
      {0x07, "38;5;1", 0x07},  {0x07, "48;2;1;5;1;32", 0x02}, {0x07, "93;104", 0x1e},
      {0x07, "3;4;8;99", 0x07}, {0x1e, "7", 0x69},          {0x17, "5;7", 0xf1},
  };
  for (const SgrCase& c : cases) {
    Screen s;
    s.set_attr(c.start);
    s.feed(std::string("\x1b[") + c.params + "m");
    EXPECT_EQ(s.attr(), c.attr) << "from " << int(c.start) << " with [" << c.params << "m";
  }
}

TEST(Screen, ReverseVideoFollowsLaterColours) {
  Screen s;
  s.feed("\x1b[7m");
  EXPECT_EQ(s.attr(), 0x70);
  s.feed("\x1b[31m");  // foreground red, shown as the background
  EXPECT_EQ(s.attr(), 0x40);
  // Reverse is a state and not a swap done on each 7, so one 27 is enough to bring back red on
  // black, 0x04.
  s.feed("\x1b[7m\x1b[27m");  // repeated 7 is not a second swap
  EXPECT_EQ(s.attr(), 0x04);
  s.feed("\x1b[7m");
  // Clears the reverse state too. The 1m that follows makes the screen work out its attribute
  // again; 0x1e is bright already, so a reversal still in force would be the only thing to change
  // it.
  s.set_attr(0x1e);  // a colour set directly starts unreversed
  s.feed("\x1b[1m");
  EXPECT_EQ(s.attr(), 0x1e);
}

TEST(Screen, TextTakesAttributeAndMonoIgnoresSgr) {
  Screen s;
  s.feed("\x1b[1;32ma");
  EXPECT_EQ(s.at(1, 1), (kit::Cell{'a', 0x0a}));
  Screen m;
  // In mono only set_attr() changes the colour: even the reset ESC[0m is swallowed without effect,
  // though the text is still written.
  m.set_mono(true);
  m.set_attr(0x70);
  m.feed("\x1b[1;32;44mb\x1b[0mc");
  EXPECT_EQ(m.at(1, 1).attr, 0x70);
  EXPECT_EQ(m.at(2, 1).attr, 0x70);
}

// ------------------------------------------------------------ rows

TEST(Screen, StatusRowPaddedAndCut) {
  Screen s;
  s.set_status_row("abc", 0x1e);
  // row_bytes() gives the full width, so "abc" comes back with 77 blanks; the padding also takes
  // the row's attribute.
  EXPECT_EQ(s.row_bytes(25), "abc" + rep(' ', 77));
  EXPECT_EQ(s.at(80, 25), (kit::Cell{' ', 0x1e}));
  s.set_status_row(rep('x', 100), 0x70);
  EXPECT_EQ(s.row_bytes(25), rep('x', 80));
  // Setting row 25 leaves the cursor where it was, so it can be done between two pieces of the
  // caller's text.
  EXPECT_EQ(s.cursor_row(), 1);
}

TEST(Screen, RowTextDropsOnlyTrailingBlanks) {
  Screen s;
  s.feed("  a b\xff  ");
  EXPECT_EQ(s.row_bytes(1).size(), 80u);
  // Byte 255 is a no-break space, which looks blank but is not trimmed; only the two ordinary
  // spaces after it go.
  EXPECT_EQ(s.row_utf8(1), "  a b\u00A0");
  EXPECT_EQ(s.row_utf8(2), "");
  // Row numbers outside 1 to 25 give an empty string.
  EXPECT_EQ(s.row_bytes(0), "");
  EXPECT_EQ(s.row_utf8(26), "");
}

// Any bytes at all: the cursor stays in the drawing area and row 25 is never
// written (run under the sanitizers this also checks every index).
TEST(Screen, ArbitraryBytesStayInBounds) {
  std::mt19937 rng(1);
  // Made of the bytes that start, feed and end sequences. Purely random bytes would seldom form a
  // complete one.
  const std::string alphabet = std::string("\x1b[;?0123456789ABCDHJKMfmsuhl\r\n\b\t\x0e\x18\x7f\xff 78DEM");
  for (int round = 0; round < 200; ++round) {
    Screen s;
    s.set_status_row("keep", 0x70);
    std::string bytes;
    // About two bytes in three come from the alphabet and the rest from the full range 0 to 255,
    // so valid sequences are also broken off at odd places.
    for (int i = 0; i < 400; ++i)
      bytes += rng() % 3 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng() % 256);
    s.feed(bytes);
    ASSERT_GE(s.cursor_col(), 1);
    ASSERT_LE(s.cursor_col(), 80);
    ASSERT_GE(s.cursor_row(), 1);
    ASSERT_LE(s.cursor_row(), 24);
    // The text doubles as a guard: a scroll, an erase or a glyph reaching row 25 would alter it.
    ASSERT_EQ(s.row_utf8(25), "keep");
  }
}

// ------------------------------------------------------------ CP437

TEST(Cp437, KnownGlyphs) {
  // Bytes 0 and 32 both give a blank, whereas the other control bytes have glyphs of their own,
  // such as 13 for the note.
  const struct {
    uint8_t byte;
    const char* utf8;
  } cases[] = {{0, " "},    {1, "☺"},    {2, "☻"},    {7, "•"},    {13, "♪"},   {20, "¶"},
               {21, "§"},   {27, "←"},   {31, "▼"},   {32, " "},   {65, "A"},   {126, "~"},
               {127, "⌂"},  {128, "Ç"},  {155, "¢"},  {158, "₧"},  {169, "⌐"},  {176, "░"},
               {179, "│"},  {196, "─"},  {205, "═"},  {218, "┌"},  {219, "█"},  {224, "α"},
               {225, "ß"},  {230, "µ"},  {249, "∙"},  {250, "·"},  {254, "■"},  {255, "\u00A0"}};
  for (const auto& c : cases) EXPECT_EQ(kit::cp437_utf8(c.byte), c.utf8) << int(c.byte);
  EXPECT_EQ(kit::cp437_to_utf8("\xda\xc4\xbf ok"), "┌─┐ ok");
}

// Each byte is one well-formed code point, and no two bytes but 0 and 32
// look alike.
TEST(Cp437, TableIsOneDistinctCodePointPerByte) {
  std::vector<std::string> seen;
  for (int b = 0; b < 256; ++b) {
    const std::string_view u = kit::cp437_utf8(static_cast<uint8_t>(b));
    ASSERT_FALSE(u.empty()) << b;
    const auto lead = static_cast<uint8_t>(u[0]);
    // The lead byte tells how long its UTF-8 form must be. A value from 0x80 to 0xbf cannot start
    // a character; it gives length 0, which the non-empty entry then fails to match.
    const size_t len = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    ASSERT_EQ(u.size(), len) << b;
    // Every following byte must have the form 10xxxxxx. With the length checked above, this rules
    // out an entry holding two characters.
    for (size_t i = 1; i < u.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(u[i]) & 0xc0, 0x80) << b;
    // Stops before 127, which is a house glyph in CP437 and not its ASCII control.
    if (b >= 32 && b < 127) {
      ASSERT_EQ(u, std::string(1, static_cast<char>(b)));
    }
    // Byte 0 is left out of the comparison because it shares the blank with 32; recording it would
    // make 32 fail.
    if (b != 0) {
      for (const std::string& s : seen) ASSERT_NE(s, u) << b;
      seen.emplace_back(u);
    }
  }
}

}  // namespace
