#include "kit/term/lean.h"

#include <algorithm>

#include "kit/term/colour.h"

namespace kit {

namespace {

constexpr int kCols = Screen::kCols, kRows = Screen::kDrawRows;
// A row ending in at least this many changed blanks of one attribute is
// cleared with EL rather than written blank by blank.
constexpr int kEraseFrom = 5;
// With more changed cells than this the screen is cleared first.
constexpr int kClearFrom = kCols * kRows / 2;

std::string csi(int n, char final) { return "\x1b[" + (n > 1 ? std::to_string(n) : std::string()) + final; }

std::string cup(int col, int row) {
  if (row == 1 && col == 1) return "\x1b[H";
  return "\x1b[" + std::to_string(row) + (col > 1 ? ";" + std::to_string(col) : std::string()) + "H";
}

bool bright(int a) { return a & 8; }
bool blink(int a) { return a & 128; }
int fg(int a) { return a & 7; }
int bg(int a) { return (a >> 4) & 7; }

}  // namespace

void LeanRenderer::move_to(std::string& out, int col, int row, const Screen& model) {
  if (col_ == col && row_ == row) return;
  std::string best = cup(col, row);
  auto consider = [&best](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (col_ != 0) {
    if (row == row_) {
      if (col < col_) {
        consider(col == 1 ? "\r" : col_ - col == 1 ? "\b" : csi(col_ - col, 'D'));
      } else {
        consider(csi(col - col_, 'C'));
        // Cells on the way that already show what the model has, in the
        // colour in use, are cheaper written again than skipped.
        std::string same;
        for (int c = col_; c < col && same.size() < best.size(); ++c) {
          const Cell& cell = model.at(c, row);
          if (!(cell == shown(c, row)) || cell.attr != attr_) {
            same.clear();
            break;
          }
          same += static_cast<char>(cell.ch);
        }
        if (!same.empty()) consider(same);
      }
    } else {
      const std::string vertical = row > row_ ? csi(row - row_, 'B') : csi(row_ - row, 'A');
      if (col == col_) consider(vertical);
      if (col == 1) consider(row == row_ + 1 ? "\r\n" : "\r" + vertical);
    }
  }
  out += best;
  col_ = col;
  row_ = row;
}

void LeanRenderer::use_attr(std::string& out, uint8_t a) {
  if (attr_ == a) return;
  auto join = [](const std::string& params) { return "\x1b[" + params + "m"; };
  std::string reset = "0";
  if (bright(a)) reset += ";1";
  if (blink(a)) reset += ";5";
  if (fg(a) != 7) reset += std::string(";3") + static_cast<char>('0' + kAnsiPc[fg(a)]);
  if (bg(a) != 0) reset += std::string(";4") + static_cast<char>('0' + kAnsiPc[bg(a)]);
  std::string best = join(reset);
  // Bright and blink can only be switched off by a reset.
  if (attr_ >= 0 && !(bright(attr_) && !bright(a)) && !(blink(attr_) && !blink(a))) {
    std::string step;
    auto add = [&step](const std::string& p) { step += (step.empty() ? "" : ";") + p; };
    if (bright(a) && !bright(attr_)) add("1");
    if (blink(a) && !blink(attr_)) add("5");
    if (fg(a) != fg(attr_)) add(std::string("3") + static_cast<char>('0' + kAnsiPc[fg(a)]));
    if (bg(a) != bg(attr_)) add(std::string("4") + static_cast<char>('0' + kAnsiPc[bg(a)]));
    if (join(step).size() < best.size()) best = join(step);
  }
  out += best;
  attr_ = a;
}

void LeanRenderer::put(std::string& out, int col, int row, const Cell& c) {
  use_attr(out, c.attr);
  out += static_cast<char>(c.ch);
  shown(col, row) = c;
  // After column 80 a wrap is pending: only a fresh position is safe.
  col_ = col == kCols ? 0 : col + 1;
}

std::string LeanRenderer::frame(const Screen& model) {
  std::string out;
  const auto& cells = model.cells();
  auto cell = [&cells](int col, int row) -> const Cell& {
    return cells[static_cast<size_t>((row - 1) * kCols + col - 1)];
  };
  // Rows unchanged since the last frame already show what the model has.
  std::array<bool, kRows + 1> look{};
  int changed = 0;
  for (int row = 1; row <= kRows; ++row) {
    look[static_cast<size_t>(row)] = !valid_ || synced_[static_cast<size_t>(row)] != model.row_version(row);
    if (!look[static_cast<size_t>(row)]) continue;
    for (int col = 1; col <= kCols; ++col)
      if (!valid_ || !(cell(col, row) == shown(col, row))) ++changed;
  }
  if (changed == 0 && col_ == model.cursor_col() && row_ == model.cursor_row()) {
    for (int row = 1; row <= kRows; ++row) synced_[static_cast<size_t>(row)] = model.row_version(row);
    return out;
  }
  if (!valid_ || changed > kClearFrom) {
    // Cleared in the colour most of the model's blanks have.
    std::array<int, 256> blanks{};
    for (int row = 1; row <= kRows; ++row)
      for (int col = 1; col <= kCols; ++col)
        if (cell(col, row).ch == ' ') ++blanks[cell(col, row).attr];
    const uint8_t a = static_cast<uint8_t>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin());
    use_attr(out, a);
    out += "\x1b[2J";
    shown_.fill(Cell{' ', a});
    col_ = row_ = 0;  // some terminals home the cursor, some do not
    valid_ = true;
    look.fill(true);
  }
  for (int row = 1; row <= kRows; ++row) {
    if (!look[static_cast<size_t>(row)]) continue;
    synced_[static_cast<size_t>(row)] = model.row_version(row);
    // The row's trailing blanks of one attribute, and how many of them change.
    const Cell last = cell(kCols, row);
    int tail = kCols + 1, tail_changed = 0;
    if (last.ch == ' ') {
      tail = kCols;
      while (tail > 1 && cell(tail - 1, row) == last) --tail;
      for (int col = tail; col <= kCols; ++col)
        if (!(shown(col, row) == last)) ++tail_changed;
    }
    const bool erase = tail_changed >= kEraseFrom;
    const int end = erase ? tail - 1 : kCols;
    for (int col = 1; col <= end; ++col) {
      const Cell& c = cell(col, row);
      if (c == shown(col, row)) continue;
      move_to(out, col, row, model);
      put(out, col, row, c);
    }
    if (erase) {
      move_to(out, tail, row, model);
      use_attr(out, last.attr);
      out += "\x1b[K";
      for (int col = tail; col <= kCols; ++col) shown(col, row) = last;
    }
  }
  move_to(out, model.cursor_col(), model.cursor_row(), model);
  return out;
}

}  // namespace kit
