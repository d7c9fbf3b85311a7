#include "kit/term/renderer.h"

#include <algorithm>

#include "kit/term/colour.h"
#include "kit/term/cp437.h"

namespace kit {

namespace {

int index_of(int col, int row) { return (row - 1) * Screen::kCols + (col - 1); }

}  // namespace

void Renderer::move_to(std::string& out, int col, int row) {
  if (col == term_col_ && row == term_row_) return;
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
  term_col_ = col;
  term_row_ = row;
}

void Renderer::use_attr(std::string& out, uint8_t attr) {
  if (attr == term_attr_) return;
  const int fg = ((attr & 8) ? 90 : 30) + kAnsiPc[attr & 7];
  const int bg = 40 + kAnsiPc[(attr >> 4) & 7];
  out += "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + ((attr & 128) ? ";5m" : "m");
  term_attr_ = attr;
}

// Writes a cell at the terminal cursor, which must be on `col`.
void Renderer::glyph(std::string& out, const Cell& c, int col) {
  use_attr(out, c.attr);
  out += cp437_utf8(c.ch);
  // After column 80 a wrap is pending; only a fresh position is safe.
  term_col_ = col == Screen::kCols ? 0 : col + 1;
}

std::string Renderer::frame(const Screen& screen) {
  constexpr int kCols = Screen::kCols, kRows = Screen::kRows;
  const auto& cells = screen.cells();
  std::string out;
  const bool full = !valid_;
  if (full) {
    out += "\x1b[0m\x1b[2J";
    term_attr_ = -1;
    term_col_ = term_row_ = 0;
  }
  for (int row = 1; row <= kRows; ++row) {
    const uint64_t version = screen.row_version(row);
    if (!full && synced_[static_cast<size_t>(row - 1)] == version) continue;
    synced_[static_cast<size_t>(row - 1)] = version;
    const int first = index_of(1, row);
    for (int col = 1; col <= kCols; ++col) {
      const int i = first + col - 1;
      if (!full && cells[i] == last_[i]) continue;
      if (row == kRows && col == kCols) {
        // Writing the very last cell scrolls terminals without deferred
        // wrap. Write it one cell to the left, push it right with an
        // inserted blank (ICH), then write column 79 again.
        move_to(out, kCols - 1, kRows);
        glyph(out, cells[i], kCols - 1);
        move_to(out, kCols - 1, kRows);
        out += "\x1b[@";
        glyph(out, cells[i - 1], kCols - 1);
        continue;
      }
      move_to(out, col, row);
      glyph(out, cells[i], col);
    }
    std::copy(cells.begin() + first, cells.begin() + first + kCols, last_.begin() + first);
  }
  move_to(out, screen.cursor_col(), screen.cursor_row());
  valid_ = true;
  return out;
}

}  // namespace kit
