#include "kit/term/renderer.h"

#include "kit/term/cp437.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using kit::Cell;
using kit::Renderer;
using kit::Screen;

// A model of the real terminal that understands exactly what the renderer
// may send: ESC[0m, ESC[2J, ESC[r;cH, ESC[0;fg;bg[;5]m, ESC[@ and UTF-8
// glyphs. Anything else fails the test. It records each cell written.
struct Term {
  std::array<Cell, 80 * 25> cells{};
  int col = 1, row = 1;
  bool pending = false;  // wrote column 80
  int attr = -1;         // PC attribute of the current SGR; -1 after a reset
  std::vector<std::pair<int, int>> writes;
  std::map<std::string, uint8_t> glyphs;

  Term() {
    for (int b = 0; b < 256; ++b) glyphs.emplace(std::string(kit::cp437_utf8(static_cast<uint8_t>(b))), b);
    glyphs[" "] = ' ';
  }

  static int pc(int ansi) {
    static const int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[ansi];
  }

  void sgr(const std::string& p) {
    if (p == "0") {
      attr = -1;
      return;
    }
    int fg, bg;
    char tail[8] = {};
    ASSERT_GE(sscanf(p.c_str(), "0;%d;%d%7s", &fg, &bg, tail), 2) << p;
    ASSERT_TRUE((fg >= 30 && fg <= 37) || (fg >= 90 && fg <= 97)) << p;
    ASSERT_TRUE(bg >= 40 && bg <= 47) << p;
    ASSERT_TRUE(tail[0] == 0 || std::string(tail) == ";5") << p;
    attr = (fg >= 90 ? 8 + pc(fg - 90) : pc(fg - 30)) | pc(bg - 40) << 4 | (tail[0] ? 128 : 0);
  }

  void apply(const std::string& out) {
    size_t i = 0;
    while (i < out.size()) {
      if (out[i] == '\x1b') {
        ASSERT_EQ(out[i + 1], '[');
        const size_t end = out.find_first_of("mHJ@", i + 2);
        ASSERT_NE(end, std::string::npos);
        const std::string p = out.substr(i + 2, end - i - 2);
        switch (out[end]) {
          case 'm':
            sgr(p);
            break;
          case 'J':
            ASSERT_EQ(p, "2");
            cells.fill(Cell{'?', 0});  // the renderer must repaint every cell
            break;
          case 'H':
            ASSERT_EQ(sscanf(p.c_str(), "%d;%d", &row, &col), 2) << p;
            ASSERT_TRUE(row >= 1 && row <= 25 && col >= 1 && col <= 80) << p;
            pending = false;
            break;
          case '@': {
            ASSERT_TRUE(p.empty());
            ASSERT_FALSE(pending);
            const int base = (row - 1) * 80;
            for (int c = 80; c > col; --c) cells[base + c - 1] = cells[base + c - 2];
            cells[base + col - 1] = Cell{' ', static_cast<uint8_t>(attr)};
            break;
          }
        }
        i = end + 1;
        continue;
      }
      const auto lead = static_cast<uint8_t>(out[i]);
      const size_t len = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
      const auto g = glyphs.find(out.substr(i, len));
      ASSERT_NE(g, glyphs.end()) << "not a CP437 glyph at " << i;
      ASSERT_FALSE(pending) << "text written with a wrap pending";
      ASSERT_FALSE(row == 25 && col == 80) << "the last cell was written";
      ASSERT_NE(attr, -1) << "text written without a colour";
      cells[(row - 1) * 80 + col - 1] = Cell{g->second, static_cast<uint8_t>(attr)};
      writes.emplace_back(col, row);
      if (col == 80)
        pending = true;
      else
        ++col;
      i += len;
    }
  }
};

TEST(Renderer, FirstFrameClearsAndPaintsEverything) {
  Screen s;
  s.feed("\x1b[1;33;44mHi\xc4\x01");
  s.set_status_row("status", 0x70);
  s.goto_xy(10, 5);
  Renderer r;
  const std::string out = r.frame(s);
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;93;44mHi─☺\x1b[0;37;40m", 0), 0u) << out.substr(0, 60);
  Term t;
  t.apply(out);
  EXPECT_EQ(t.cells, s.cells());
  EXPECT_EQ(t.col, 10);
  EXPECT_EQ(t.row, 5);
  EXPECT_EQ(out.substr(out.size() - 7), "\x1b[5;10H");
}

TEST(Renderer, SendsOnlyWhatChanged) {
  Screen s;
  Renderer r;
  r.frame(s);  // blank screen, cursor 1,1, terminal colour grey on black
  struct Step {
    const char* feed;
    const char* out;
  } steps[] = {
      {"", ""},                                      // nothing changed, nothing sent
      {"A", "A"},                                    // cursor already there, colour unchanged
      {"\x1b[1;31;42mB", "\x1b[0;91;42mB"},
      {"\x1b[5;1m\x1b[44mC", "\x1b[0;91;44;5mC"},
      {"\x1b[0m\x1b[3;10Hx", "\x1b[3;10H\x1b[0;37;40mx"},
      {"\x1b[20;5H", "\x1b[20;5H"},                  // only the cursor moved
      {"\x1b[1;1HA", "\x1b[1;2H"},                   // same cell content: only the cursor
      {"\xdb\xb0\x1b[1;5H\xfe", "█░\x1b[1;5H■"},
  };
  for (const Step& st : steps) {
    s.feed(st.feed);
    EXPECT_EQ(r.frame(s), st.out) << "after feeding " << testing::PrintToString(std::string(st.feed));
  }
}

TEST(Renderer, InvalidateRepaintsAll) {
  Screen s;
  Renderer r;
  r.frame(s);
  EXPECT_EQ(r.frame(s), "");
  r.invalidate();
  const std::string out = r.frame(s);
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J", 0), 0u);
  Term t;
  t.apply(out);
  EXPECT_EQ(t.writes.size(), 80u * 25 + 1);  // every cell, column 79 of row 25 twice
}

// Column 80 leaves the terminal's wrap pending: the next cell needs a fresh
// position even when it is the next one on screen.
TEST(Renderer, RepositionsAfterColumn80) {
  Screen s;
  Renderer r;
  r.frame(s);
  s.feed("\x1b[3;80HXY");
  EXPECT_EQ(r.frame(s), "\x1b[3;80HX\x1b[4;1HY");
}

TEST(Renderer, LastCellWrittenThroughInsert) {
  Screen s;
  s.set_status_row(std::string(79, '-') + "Z", 0x1e);
  Renderer r;
  Term t;
  t.apply(r.frame(s));
  EXPECT_EQ(t.cells, s.cells());
  s.set_status_row(std::string(79, '-') + "W", 0x1e);
  const std::string out = r.frame(s);
  EXPECT_EQ(out, "\x1b[25;79HW\x1b[25;79H\x1b[@-\x1b[1;1H");
  t.apply(out);
  EXPECT_EQ(t.cells, s.cells());
}

// The kit shows either its screen or the display-off banner through one
// renderer: a row unchanged on one screen since it was last shown is still
// drawn again when the other screen was shown in between.
TEST(Renderer, RowsAreDrawnAgainAfterAnotherScreenWasShown) {
  Screen main, banner;
  main.feed("main row one\r\nmain row two");
  main.set_status_row("status", 0x70);
  banner.goto_xy(1, 12);
  banner.feed("banner");
  Renderer r;
  Term t;
  struct Step {
    Screen* shown;
    const char* feed;  // fed to the main screen before the frame
  } steps[] = {
      {&main, ""}, {&banner, ""}, {&main, ""}, {&main, "\x1b[2;1Hchanged"}, {&banner, "\x1b[12;1Hhidden"},
      {&main, ""}, {&main, "\x1b[24;1H\r\nscrolled"}, {&banner, ""}, {&banner, ""}, {&main, ""},
  };
  int n = 0;
  for (const Step& st : steps) {
    main.feed(st.feed);
    t.apply(r.frame(*st.shown));
    ASSERT_EQ(t.cells, st.shown->cells()) << "step " << n;
    ASSERT_EQ(r.frame(*st.shown), "") << "step " << n;
    ++n;
  }
  EXPECT_EQ(t.cells[0].ch, 'c');  // "changed" went up a row with the scroll
}

// Random edits between frames: the terminal model ends equal to the screen,
// every changed cell is written and nothing else is (but column 79 of row 25
// when the last cell changes).
TEST(Renderer, RandomFramesWriteExactlyTheChangedCells) {
  std::mt19937 rng(42);
  Screen s;
  Renderer r;
  Term t;
  t.apply(r.frame(s));
  for (int round = 0; round < 300; ++round) {
    const auto before = s.cells();
    const int edits = rng() % 12;
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 5) {
        case 0:
          s.goto_xy(1 + rng() % 80, 1 + rng() % 24);
          break;
        case 1:
          s.set_attr(static_cast<uint8_t>(rng()));
          break;
        case 2: {
          std::string text;
          for (int n = rng() % 6; n > 0; --n) text += static_cast<char>(rng() % 256);
          s.feed(text);
          break;
        }
        case 3:
          s.set_status_row(std::string(rng() % 81, static_cast<char>(32 + rng() % 200)),
                           static_cast<uint8_t>(rng()));
          break;
        case 4:
          if (rng() % 8 == 0) s.feed(rng() % 2 ? "\x1b[2J" : "\x1b[K");
          break;
      }
    }
    t.writes.clear();
    const std::string out = r.frame(s);
    t.apply(out);
    ASSERT_EQ(t.cells, s.cells()) << "round " << round;
    ASSERT_EQ(t.col, s.cursor_col()) << "round " << round;
    ASSERT_EQ(t.row, s.cursor_row()) << "round " << round;

    std::set<std::pair<int, int>> changed, written(t.writes.begin(), t.writes.end());
    for (int i = 0; i < 80 * 25; ++i)
      if (before[i] != s.cells()[i]) changed.emplace(i % 80 + 1, i / 80 + 1);
    if (changed.erase({80, 25})) changed.emplace(79, 25);  // arrives through the insert
    ASSERT_EQ(written, changed) << "round " << round;
    ASSERT_EQ(r.frame(s), "") << "round " << round;
  }
}

}  // namespace
