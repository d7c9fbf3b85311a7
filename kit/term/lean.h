// Lean output for slow lines: the caller's screen is kept as a model fed with
// the full byte stream, and the link carries only what brings the caller's
// terminal from what it shows to that model: the changed cells, the fewest
// cursor moves and colour changes, erases where a row ends blank, then the
// cursor where the model has it. Pure: no system calls.
#pragma once

#include <array>
#include <string>

#include "kit/term/screen.h"

namespace kit {

class LeanRenderer {
 public:
  // CP437 bytes for a BBS terminal (ANSI: CUP, CUU/CUD/CUF/CUB, EL, ED, SGR
  // with bold for bright and 5 for blink); empty when nothing changed.
  std::string frame(const Screen& model);
  // What was sent may not have arrived (purged): the next frame draws all.
  void invalidate() { valid_ = false; }

 private:
  void move_to(std::string& out, int col, int row, const Screen& model);
  void use_attr(std::string& out, uint8_t attr);
  void put(std::string& out, int col, int row, const Cell& c);
  Cell& shown(int col, int row) { return shown_[static_cast<size_t>((row - 1) * Screen::kCols + col - 1)]; }

  std::array<Cell, Screen::kCols * Screen::kDrawRows> shown_{};
  // The model's row versions shown_ was last brought level with (index 0 unused).
  std::array<uint64_t, Screen::kDrawRows + 1> synced_{};
  bool valid_ = false;
  // The terminal's cursor (col 0: unknown, as after writing column 80 or a
  // clear, whose homing terminals disagree on) and attribute (-1: unknown).
  int col_ = 0, row_ = 0;
  int attr_ = -1;
};

}  // namespace kit
