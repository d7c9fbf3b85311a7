// The whole numbers written in the files and switches the programs read. One
// scanner, several readers: each field has its own rules for a sign, text
// after the digits, length and a value out of range, and each keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kit {

// Largest magnitude a number may have; more digits make the word no number.
inline constexpr int64_t kMaxMagnitude = 0xFFFFFFFFLL;

// 0 to 15 for a hexadecimal digit of either case, else -1.
int hex_digit(char c);

// VELDON.CTL, switches, colour codes: optional sign, then decimal digits or
// '$' and hexadecimal digits (or hexadecimal digits alone with
// hex_without_dollar), nothing else. Nothing when the word is not of that
// form or its magnitude is beyond kMaxMagnitude.
std::optional<int64_t> read_number(std::string_view w, bool hex_without_dollar = false);

// Decimal digits only, 1 to max_digits of them (no sign, no blank).
std::optional<int> digits_only(std::string_view s, size_t max_digits);

// A TCP port of 1 to 65535 written in 1 to max_digits decimal digits.
std::optional<int> port_number(std::string_view s, size_t max_digits);

// Optional sign and decimal digits, anything after them ignored; the
// magnitude saturates at cap (below 10^17). Nothing without digits.
std::optional<int64_t> leading_number(std::string_view s, int64_t cap);

// Optional sign and decimal digits up to the end; the magnitude saturates at
// cap (below 10^17). Nothing for any other text.
std::optional<int64_t> whole_number(std::string_view s, int64_t cap);

// Optional sign and decimal digits up to the end, kept to the low eight bits
// as the whole value's byte however long it is (-1 gives 255).
std::optional<uint8_t> whole_number_low_byte(std::string_view s);

}  // namespace kit
