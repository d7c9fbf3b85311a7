#include "kit/term/colour.h"

#include <gtest/gtest.h>

namespace {

struct Step {
  int fg, bg;
  const char* sent;  // after ESC; "" for nothing
};

std::string esc(const char* s) { return *s ? std::string("\x1b") + s : std::string(); }

// Each row starts from the colour the previous row left.
void run(kit::Colour start, std::initializer_list<Step> steps) {
  kit::Colour cur = start;
  for (const Step& s : steps) {
    kit::Colour before = cur;
    EXPECT_EQ(kit::colour_sequence(cur, s.fg, s.bg), esc(s.sent))
        << before.fg << " on " << before.bg << " -> " << s.fg << " on " << s.bg;
  }
}

TEST(ColourSequence, WorkedChainFromGreyOnBlack) {
  run({7, 0}, {{15, 0, "[1;37m"}, {9, 0, "[34m"}, {1, 0, "[0;34m"}, {31, 1, "[1;5;37;44m"}, {7, 0, "[0m"}});
}

TEST(ColourSequence, RulesAndEdgeCases) {
  struct Case {
    kit::Colour from;
    int fg, bg;
    const char* sent;
  } cases[] = {
      {{15, 0}, 15, 0, ""},              // equal: nothing
      {{7, 0}, 15, 0, "[1;37m"},
      {{15, 4}, 7, 4, "[0;37;41m"},      // reset would lose the background (4 is red)
      {{15, 0}, 3, 0, "[0;36m"},
      {{12, 0}, 2, 1, "[0;32;44m"},      // both differ, bright to normal
      {{28, 0}, 7, 0, "[0m"},
      {{14, 3}, 7, 0, "[0m"},
      {{7, 1}, 7, 0, "[0m"},             // background only, back to grey on black
      {{14, 1}, 14, 0, "[40m"},          // background only
      {{7, 0}, 28, 0, "[1;5;31m"},
      {{28, 0}, 20, 0, "[0;5;31m"},
      {{20, 0}, 28, 0, "[1;31m"},        // blinking to bright-blinking keeps the blink
      {{9, 0}, 28, 0, "[5;31m"},
      {{3, 0}, 11, 0, "[1;36m"},
      {{11, 2}, 3, 2, "[0;36;42m"},
      {{11, 0}, 3, 4, "[0;36;41m"},
      {{3, 0}, 4, 1, "[31;44m"},         // no reset: the background goes along
      {{14, 1}, 15, 1, "[37m"},          // no reset: the background stays, unsent
      {{7, 3}, 12, 3, "[1;31m"},
      {{1, 6}, 26, 5, "[1;5;32;45m"},
  };
  for (const auto& c : cases) {
    kit::Colour cur = c.from;
    EXPECT_EQ(kit::colour_sequence(cur, c.fg, c.bg), esc(c.sent))
        << c.from.fg << " on " << c.from.bg << " -> " << c.fg << " on " << c.bg;
    EXPECT_EQ(cur, (kit::Colour{c.fg, c.bg}));
  }
}

TEST(ColourSequence, OutOfRangeIsIgnoredEntirely) {
  for (auto [f, b] : {std::pair{32, 0}, {0, 8}, {255, 255}, {-1, 0}}) {
    kit::Colour cur{15, 1};
    EXPECT_EQ(kit::colour_sequence(cur, f, b), "");
    EXPECT_EQ(cur, (kit::Colour{15, 1}));
  }
}

TEST(PcAttribute, BackgroundBrightAndBlink) {
  EXPECT_EQ(kit::pc_attribute(7, 0), 0x07);
  EXPECT_EQ(kit::pc_attribute(15, 1), 0x1F);
  EXPECT_EQ(kit::pc_attribute(31, 1), 0x9F);
  EXPECT_EQ(kit::pc_attribute(28, 0), 0x8C);
}

}  // namespace
