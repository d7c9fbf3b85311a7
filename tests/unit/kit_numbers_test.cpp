#include "kit/bbsfiles/numbers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr std::nullopt_t none = std::nullopt;

TEST(Numbers, DigitsOnly) {
  struct Case {
    const char* text;
    size_t max_digits;
    std::optional<int> want;
  } cases[] = {
      {"0", 5, 0},           {"7", 5, 7},          {"00042", 5, 42}, {"99999", 5, 99999}, {"123456", 5, none},
      {"123456", 6, 123456}, {"1234567", 6, none}, {"", 6, none},    {"+5", 6, none},     {"-5", 6, none},
      {" 5", 6, none},       {"5 ", 6, none},      {"5x", 6, none},  {"$10", 6, none},    {"1e3", 6, none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kit::digits_only(c.text, c.max_digits), c.want) << c.text << "/" << c.max_digits;
}

TEST(Numbers, PortNumber) {
  struct Case {
    const char* text;
    size_t max_digits;
    std::optional<int> want;
  } cases[] = {
      {"1", 5, 1},         {"2323", 5, 2323},    {"65535", 5, 65535}, {"65536", 5, none},
      {"0", 5, none},      {"00000", 5, none},   {"", 5, none},       {"-1", 5, none},
      {"065535", 5, none}, {"065535", 6, 65535}, {"99999", 5, none},  {"23 23", 5, none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kit::port_number(c.text, c.max_digits), c.want) << c.text << "/" << c.max_digits;
}

TEST(Numbers, LeadingNumberIgnoresWhatFollowsAndSaturates) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"42 minutes", 42},
      {"5400.50", 5400},
      {"COM2", none},
      {"", none},
      {"-", none},
      {"+x", none},
      {" 42", none},
      {"- 4", none},
      {"999999999", 999'999'999},
      {"1000000000", 999'999'999},
      {"-123456789012345678901234567890", -999'999'999},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::leading_number(c.text, 999'999'999), c.want) << c.text;
}

TEST(Numbers, WholeNumberRefusesTrailingText) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"12", 12},           {"+12", 12},
      {"-12", -12},         {"0", 0},
      {"12 ", none},        {" 12", none},
      {"12x", none},        {"", none},
      {"+", none},          {"-", none},
      {"999999", 999999},   {"1000000", 1000000},
      {"1000001", 1000000}, {"-99999999999999999999", -1000000},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::whole_number(c.text, 1'000'000), c.want) << c.text;
}

TEST(Numbers, WholeNumberLowByte) {
  struct Case {
    const char* text;
    std::optional<int> want;
  } cases[] = {
      {"0", 0},  {"15", 15},           {"255", 255}, {"256", 0},  {"257", 1},   {"-1", 255},  {"-256", 0},
      {"+7", 7}, {"1000000000007", 7}, {"-", none},  {"+", none}, {"7x", none}, {"x7", none}, {"", none},
  };
  for (const auto& c : cases) {
    const auto got = kit::whole_number_low_byte(c.text);
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, c.want) << c.text;
  }
}

TEST(Numbers, ReadNumberOfTheControlFile) {
  struct Case {
    const char* text;
    bool hex_without_dollar;
    std::optional<int64_t> want;
  } cases[] = {
      {"38400", false, 38400},
      {"-3", false, -3},
      {"+3", false, 3},
      {"$3F8", false, 0x3F8},
      {"$3f8", false, 0x3F8},
      {"3F8", true, 0x3F8},
      {"$3F8", true, 0x3F8},
      {"3F8", false, none},
      {"$", false, none},
      {"", false, none},
      {"-", false, none},
      {"4294967295", false, 0xFFFFFFFFLL},
      {"4294967296", false, none},
      {"$FFFFFFFF", false, 0xFFFFFFFFLL},
      {"$100000000", false, none},
      {"12 ", false, none},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::read_number(c.text, c.hex_without_dollar), c.want) << c.text;
}

}  // namespace
