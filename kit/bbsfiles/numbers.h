// The numbers written in the files the door reads (VELDON.CTL, VELDON.CFG,
// colour codes in node messages): an optional sign, then decimal digits or
// '$' and hexadecimal digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kit {

// Largest magnitude a number may have; more digits make the word no number.
inline constexpr int64_t kMaxMagnitude = 0xFFFFFFFFLL;

// 0 to 15 for a hexadecimal digit of either case, else -1.
int hex_digit(char c);

// Optional sign, then decimal digits or '$' and hexadecimal digits (or
// hexadecimal digits alone with hex_without_dollar), nothing else. Nothing
// when the word is not of that form or its magnitude is beyond kMaxMagnitude.
std::optional<int64_t> read_number(std::string_view w, bool hex_without_dollar = false);

}  // namespace kit
