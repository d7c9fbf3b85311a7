// Colour requests: the SGR bytes a caller's terminal gets for a change of
// colour, and the PC attribute the local screen gets.
#pragma once

#include <cstdint>
#include <string>

namespace kit {

// The PC's colours by name: foregrounds 0 to 15, backgrounds 0 to 7, and
// kBlink added to a foreground.
enum PcColour : int {
  kBlack, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGrey,
  kDarkGrey, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite,
};
inline constexpr int kBlink = 16;

struct Colour {
  int fg = 7;  // 0-15, +16 blink
  int bg = 0;  // 0-7
  bool operator==(const Colour&) const = default;
};

// The bytes that bring a terminal from colour `current` to fg on bg, and the
// new current colour. A request out of range (fg above 31, bg above 7) sends
// nothing and leaves the current colour alone; so does an equal one.
std::string colour_sequence(Colour& current, int fg, int bg);

// PC colour index (0-7) to ANSI colour number, and back: the mapping is its
// own inverse.
inline constexpr uint8_t kAnsiPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Local text attribute of a colour: bg * 16 + low four bits of fg, +128 blink.
uint8_t pc_attribute(int fg, int bg);

}  // namespace kit
