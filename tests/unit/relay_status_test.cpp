// What `veldon-relay status` prints of other boards' texts: never a byte
// that steers the sysop's terminal.
#include <gtest/gtest.h>

#include "relay/relay.h"

namespace {

bool steers(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 32 || b == 127) return true;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

TEST(RelayStatus, AnInfosTextShowsControlsAsTheirGlyphs) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Alpha BBS", "Alpha BBS"},
      {"\x1b[2J\x1b]0;owned\x07", "\xe2\x86\x90[2J\xe2\x86\x90]0;owned\xe2\x80\xa2"},  // ← and •
      {std::string("a\0b", 3), "a b"},
      {"x\x7fy\r\n", "x\xe2\x8c\x82y\xe2\x99\xaa\xe2\x97\x99"},  // ⌂ ♪ ◙
      {"\xc2\x9b" "31m", "\xef\xbf\xbd" "31m"},  // a C1 CSI
      {"\xc2\x85", "\xef\xbf\xbd"},
      {"caf\xc3\xa9 \xc2\xa0\xe2\x94\x80", "caf\xc3\xa9 \xc2\xa0\xe2\x94\x80"},  // text beyond ASCII stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string got = relay::shown_utf8(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_FALSE(steers(got));
  }
}

TEST(RelayStatus, ARecordsNameShowsAsVeldonDbShowsIt) {
  EXPECT_EQ(relay::shown_cp437("ANN\x1b[2J"), "ANN\xe2\x86\x90[2J");
  EXPECT_EQ(relay::shown_cp437("\x80\xb3"), "\xc3\x87\xe2\x94\x82");  // Ç │
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_FALSE(steers(relay::shown_cp437(all)));
}

}  // namespace
