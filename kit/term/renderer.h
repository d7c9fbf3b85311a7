// The console renderer: mirrors the emulated screen on a real terminal.
#pragma once

#include <array>
#include <string>

#include "kit/term/screen.h"

namespace kit {

// Shows an emulated screen on a real terminal. frame() gives the bytes that
// bring the terminal from the last frame to this one: only changed cells,
// colours as SGR, CP437 as UTF-8, then the cursor at the emulated cursor.
// Rows whose version is the one last shown are not looked at.
class Renderer {
 public:
  std::string frame(const Screen& screen);
  // The next frame draws every cell (after the terminal was disturbed).
  void invalidate() { valid_ = false; }

 private:
  void move_to(std::string& out, int col, int row);
  void use_attr(std::string& out, uint8_t attr);
  void glyph(std::string& out, const Cell& c, int col);

  std::array<Cell, Screen::kCols * Screen::kRows> last_{};
  // The screen's row versions last_ was brought level with (index row - 1).
  std::array<uint64_t, Screen::kRows> synced_{};
  bool valid_ = false;
  // The real terminal's cursor (0: unknown, e.g. after writing column 80)
  // and SGR attribute (-1: unknown).
  int term_col_ = 0, term_row_ = 0;
  int term_attr_ = -1;
};

}  // namespace kit
