// OUTPUT LEAN: the caller's terminal, fed only the lean bytes, shows what the
// full byte stream shows, and the bytes are few.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "kit/bbsfiles/control_file.h"
#include "kit/kit.h"
#include "kit/term/lean.h"
#include "tempdir.h"
#include "test_io.h"

namespace {

// A terminal fed the lean bytes equals the model on rows 1 to 24, cursor too.
void expect_same(const kit::Screen& model, const kit::Screen& term) {
  for (int row = 1; row <= kit::Screen::kDrawRows; ++row)
    for (int col = 1; col <= kit::Screen::kCols; ++col) {
      const kit::Cell a = model.at(col, row), b = term.at(col, row);
      ASSERT_TRUE(a == b) << "cell " << col << "," << row << ": model '" << a.ch << "' " << int(a.attr)
                          << ", terminal '" << b.ch << "' " << int(b.attr);
    }
  EXPECT_EQ(term.cursor_col(), model.cursor_col());
  EXPECT_EQ(term.cursor_row(), model.cursor_row());
}

struct Lean {
  kit::Screen model, term;
  kit::LeanRenderer lean;
  // Feeds the full stream to the model; returns the lean bytes of the frame.
  std::string pass(const std::string& full) {
    model.feed(full);
    const std::string out = lean.frame(model);
    term.feed(out);
    return out;
  }
};

TEST(LeanOutput, OnlyWhatChangesTheScreenGoesOut) {
  Lean l;
  l.pass("\x1b[2J\x1b[5;1f\x1b[1;33mhello\x1b[3;1f");
  struct Case {
    const char* what;
    std::string full;  // one pass of the full stream
    std::string lean;  // what reaches the caller
  } cases[] = {
      {"nothing new", "", ""},
      {"moves and colours that change nothing", "\x1b[9;9f\x1b[0;31m\x1b[1;33m\x1b[3;1f", ""},
      {"a row that grows: its tail", "\x1b[5;1f\x1b[1;33mhello x\x1b[3;1f", "\x1b[5;6H x\x1b[3H"},
      {"the cursor alone", "\x1b[3;4f", "\x1b[3C"},
      {"an overridden colour", "\x1b[5;13f\x1b[32m\x1b[1;33m!\x1b[3;4f", "\x1b[5;13H!\x1b[3;4H"},
      {"a colour already current", "\x1b[5;14f\x1b[1;33m?\x1b[3;4f", "\x1b[5;14H?\x1b[3;4H"},
      {"backspace", "\x1b[5;15f\b \b\x1b[3;4f", "\x1b[5;14H \x1b[3;4H"},
      {"a new colour", "\x1b[5;14f\x1b[0;32mg\x1b[3;4f", "\x1b[5;14H\x1b[0;32mg\x1b[3;4H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(testing::PrintToString(l.pass(c.full)), testing::PrintToString(c.lean));
    expect_same(l.model, l.term);
  }
}

TEST(LeanOutput, ARowThatEndsBlankIsErasedAndAClearedScreenCleared) {
  Lean l;
  std::string full = "\x1b[2J";
  for (int row = 1; row <= 24; ++row) full += "\x1b[" + std::to_string(row) + ";1f" + std::string(79, 'x');
  l.pass(full);
  std::string out = l.pass("\x1b[7;3f\x1b[K\x1b[1;1f");
  EXPECT_NE(out.find("\x1b[K"), std::string::npos) << testing::PrintToString(out);
  EXPECT_LT(out.size(), 20u);
  expect_same(l.model, l.term);
  out = l.pass("\x1b[44m\x1b[2J\x1b[1;1fnew");
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_LT(out.size(), 30u);
  expect_same(l.model, l.term);
}

// Rows a pass did not touch are skipped: each way of changing a row must
// still reach the caller, however long the screen stood still before.
TEST(LeanOutput, EveryKindOfChangeReachesTheCallerAfterQuietPasses) {
  auto fill = [](char first, int rows = 24) {
    std::string full = rows == 24 ? "\x1b[2J" : "";
    for (int row = 1; row <= rows; ++row)
      full += "\x1b[" + std::to_string(row) + ";1f" + std::string(80, static_cast<char>(first + row));
    return full;
  };
  const std::string filled = fill('a');
  struct Case {
    const char* what;
    std::string full;
  } cases[] = {
      {"a letter", "\x1b[9;9fZ"},
      {"erase to the end of the row", "\x1b[9;9f\x1b[K"},
      {"erase to the end of the screen", "\x1b[20;9f\x1b[J"},
      {"erase to the start of the screen", "\x1b[3;9f\x1b[1J"},
      {"clear", "\x1b[2J"},
      {"a line feed on the last row scrolls", "\x1b[24;1f\n"},
      {"an index on the last row scrolls", "\x1b[24;1f\x1b" "D"},
      {"a reverse index on the first row scrolls down", "\x1b[1;1f\x1bM"},
      {"a wrap after column 80", "\x1b[6;80fXY"},
      {"a colour alone", "\x1b[12;1f\x1b[44m\x1b[K"},
      {"most rows at once, the rest left as they were", fill('A', 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lean l;
    l.pass(filled);
    EXPECT_EQ(l.pass(""), "");
    EXPECT_NE(l.pass(c.full), "");
    expect_same(l.model, l.term);
  }
  // A model put in place of another whole, drawn by the same steps in other
  // letters: its rows are still new to the renderer.
  Lean l;
  l.pass(filled);
  kit::Screen other;
  other.feed(fill('A'));
  l.model = other;
  l.term.feed(l.lean.frame(l.model));
  expect_same(l.model, l.term);
}

TEST(LeanOutput, RandomStreamsEndEveryPassTheSameOnTheCallersScreen) {
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* const colours[] = {"\x1b[0m", "\x1b[1;37m", "\x1b[0;34m", "\x1b[1;5;37;44m", "\x1b[5;31m",
                                 "\x1b[42m", "\x1b[0;1;33m", "\x1b[36m", "\x1b[0;32;44m", "\x1b[1m"};
  for (int run = 0; run < 20; ++run) {
    Lean l;
    for (int pass = 0; pass < 40; ++pass) {
      std::string full;
      for (int op = pick(12); op > 0; --op) {
        switch (pick(9)) {
          case 0: full += "\x1b[" + std::to_string(1 + pick(24)) + ";" + std::to_string(1 + pick(80)) + "f"; break;
          case 1: full += colours[pick(10)]; break;
          case 2: full += "\x1b[K"; break;
          case 3: if (pick(6) == 0) full += "\x1b[2J"; break;
          case 4: full += "\r\n"; break;
          case 5: full += "\b \b"; break;
          case 6: full += std::string(static_cast<size_t>(1 + pick(90)), static_cast<char>('a' + pick(26))); break;
          case 7: full += static_cast<char>(0xb3 + pick(20)); break;
          default: full += "word "; break;
        }
      }
      SCOPED_TRACE(testing::PrintToString(full));
      l.pass(full);
      expect_same(l.model, l.term);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(l.pass(""), "");  // nothing changed: nothing sent
  }
}

// The kit with OUTPUT LEAN in its control file: the caller's bytes give the
// local screen, and an idle wait sends nothing.
class LeanKit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.dir();
    ASSERT_TRUE(in.ok);
    std::ofstream("VELDON.CTL") << "BBSTYPE DOORSYS\r\nOUTPUT LEAN\r\nMONO\r\n";
    std::string door_sys;
    for (int line = 1; line <= 52; ++line)
      door_sys += std::string(line == 1 ? "COM1:" : line == 10 ? "Ann Smith" : line == 19 ? "60" : line == 20 ? "GR" : "") + "\r\n";
    std::ofstream("DOOR.SYS") << door_sys;
    kit = std::make_unique<kit::Kit>(io);
    kit->door_init("VELDON.CTL", {});
  }

  support::TempDir tmp;
  support::InDir in{tmp.path};
  std::string dir;
  kit::TestIo io;
  std::unique_ptr<kit::Kit> kit;
};

TEST_F(LeanKit, TheCallerSeesTheColoursEvenWithAMonoLocalScreen) {
  kit->door_clear_screen();
  kit->door_goto(3, 4);
  kit->door_set_colour(14, 1);
  kit->door_write("yellow on blue");
  kit->door_set_colour(7, 0);
  kit->door_goto(1, 20);
  kit->door_idle(0, true);
  kit::Screen caller, full;
  caller.feed(io.flushed);
  full.feed("\x1b[44m\x1b[2J\x1b[4;3f\x1b[1;33;44myellow on blue\x1b[0m\x1b[20;1f");
  expect_same(full, caller);
  EXPECT_EQ(caller.at(3, 4).attr, 0x1e);
  const size_t mark = io.flushed.size();
  for (int i = 0; i < 5; ++i) {
    kit->door_set_colour(15, 0);
    kit->door_goto(1, 20);
    kit->door_idle(0, true);
  }
  EXPECT_EQ(io.flushed.size(), mark);  // idle passes: nothing at all
}

TEST(LeanSetting, ControlFileKeyword) {
  kit::ControlSettings s;
  EXPECT_EQ(s.output, kit::ControlSettings::Output::full);
  ASSERT_TRUE(kit::apply_control_text("output lean\r\n", s));
  EXPECT_EQ(s.output, kit::ControlSettings::Output::lean);
  ASSERT_TRUE(kit::apply_control_text("OUTPUT FULL\r\n", s));
  EXPECT_EQ(s.output, kit::ControlSettings::Output::full);
  EXPECT_FALSE(kit::apply_control_text("OUTPUT THIN\r\n", s));
}

}  // namespace
