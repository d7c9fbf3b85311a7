#include "kit/term/keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using kit::KeyDecoder;
using Kind = KeyDecoder::Kind;

constexpr double kT = KeyDecoder::kEscTimeout;

// Events as text: plain keys as themselves (ESC as "^["), function keys as
// "<F1>" and so on.
std::string name(const KeyDecoder::Event& e) {
  switch (e.kind) {
    case Kind::key: return e.key == 27 ? "^[" : std::string(1, static_cast<char>(e.key));
    case Kind::f1: return "<F1>";
    case Kind::f2: return "<F2>";
    case Kind::f7: return "<F7>";
    case Kind::f8: return "<F8>";
    case Kind::f10: return "<F10>";
    case Kind::none: break;
  }
  return "<none>";
}

std::string drain(KeyDecoder& d, double now) {
  std::string out;
  for (KeyDecoder::Event e = d.next(now); e.kind != Kind::none; e = d.next(now)) out += name(e);
  return out;
}

// The whole input at once, then everything after the timeout.
std::string decode_all(const std::string& in) {
  KeyDecoder d;
  d.feed(in, 10.0);
  std::string out = drain(d, 10.0);
  return out + drain(d, 10.0 + 2 * kT);
}

TEST(KeyDecoder, FunctionKeysAndPlainBytes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\x1bOP", "<F1>"},          {"\x1b[11~", "<F1>"},       {"\x1b[[A", "<F1>"},
      {"\x1bOQ", "<F2>"},          {"\x1b[12~", "<F2>"},       {"\x1b[[B", "<F2>"},
      {"\x1b[18~", "<F7>"},        {"\x1b[19~", "<F8>"},       {"\x1b[21~", "<F10>"},
      {"\x1b[1;2P", "<F1>"},       {"\x1b[1;5Q", "<F2>"},      {"\x1b[21;2~", "<F10>"},
      {"a\x1bOPb", "a<F1>b"},      {"\x1b[18~\x1b[19~", "<F7><F8>"},
      // Sequences we do not know come through byte for byte.
      {"\x1b[A", "^[[A"},          {"\x1bOA", "^[OA"},         {"\x1b[15~", "^[[15~"},
      {"\x1b[1~", "^[[1~"},        {"\x1b[1P", "^[[1P"},       {"\x1b[1;P", "^[[1;P"},
      {"\x1b[11;555~", "^[[11;555~"}, {"\x1b[[C", "^[[[C"},    {"\x1bx", "^[x"},
      {"\x1b\x1bOP", "^[<F1>"},    {"\x1b[1\x1b[21~", "^[[1<F10>"},
      {"\x1b", "^["},              {"\x1b[11", "^[[11"},       {"\x1b[1;5", "^[[1;5"},
      {"\r\x03\xff", "\r\x03\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.in), c.out) << testing::PrintToString(std::string(c.in));
}

TEST(KeyDecoder, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder d;
  d.feed("x\x1b", 1.0);
  EXPECT_EQ(drain(d, 1.0), "x");
  EXPECT_TRUE(d.holding());
  EXPECT_EQ(drain(d, 1.0 + kT * 0.99), "");
  EXPECT_EQ(drain(d, 1.0 + kT * 1.01), "^[");
  EXPECT_FALSE(d.holding());
}

TEST(KeyDecoder, SequenceSplitAcrossFeeds) {
  KeyDecoder d;
  d.feed("\x1b", 1.0);
  EXPECT_EQ(drain(d, 1.01), "");
  d.feed("[2", 1.02);
  EXPECT_EQ(drain(d, 1.03), "");
  d.feed("1~", 1.04);
  EXPECT_FALSE(d.holding());
  EXPECT_EQ(drain(d, 1.04), "<F10>");
}

// Bytes that arrive after a held Escape timed out are keys of their own, even
// when no one asked for events in between.
TEST(KeyDecoder, LateBytesAfterTimedOutEscapeArePlain) {
  KeyDecoder d;
  d.feed("\x1b", 1.0);
  d.feed("OP", 1.0 + 2 * kT);
  EXPECT_EQ(drain(d, 1.0 + 2 * kT), "^[OP");
  d.feed("\x1b[1", 5.0);
  EXPECT_EQ(drain(d, 5.0 + 2 * kT), "^[[1");
}

// Random input cut into random feeds, never waiting as long as the timeout:
// function keys come out as events, every other byte unchanged and in order.
TEST(KeyDecoder, NeverLosesOrReordersBytes) {
  // Noise cannot complete a function key (no P, Q, ~, A or B), but contains
  // many of their beginnings.
  const std::string noise = "\x1b\x1b\x1b[[O1128;5x\r\xff";
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"\x1bOP", "<F1>"}, {"\x1b[[B", "<F2>"}, {"\x1b[18~", "<F7>"}, {"\x1b[19;3~", "<F8>"},
      {"\x1b[21~", "<F10>"}, {"\x1b[1;2Q", "<F2>"}};
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    std::string in, want;
    for (int n = rng() % 20; n > 0; --n) {
      if (rng() % 3 == 0) {
        const auto& k = keys[rng() % keys.size()];
        in += k.first;
        want += k.second;
      } else {
        const char c = noise[rng() % noise.size()];
        in += c;
        want += c == 27 ? "^[" : std::string(1, c);
      }
    }
    KeyDecoder d;
    double now = 0;
    std::string got;
    for (size_t i = 0; i < in.size();) {
      const size_t len = std::min<size_t>(in.size() - i, 1 + rng() % 5);
      now += kT / 10;
      d.feed(std::string_view(in).substr(i, len), now);
      got += drain(d, now);
      i += len;
    }
    got += drain(d, now + 2 * kT);
    ASSERT_EQ(got, want) << "round " << round << " input " << testing::PrintToString(in);
    ASSERT_FALSE(d.holding());
  }
}

}  // namespace
