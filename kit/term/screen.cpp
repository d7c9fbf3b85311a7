// The emulated PC text screen and its ANSI interpreter. No system calls here.
//
// The interpreter follows a VT100-class terminal with deferred wrap, as the
// callers' terminals and the test emulator do. Choices where terminals
// differ:
// - Erasing (ED, EL, clear, scroll) fills blanks in the whole current
//   attribute, so the current background shows (xterm's bce, DOS clrscr).
// - ED 2 also homes the cursor (ANSI.SYS and BBS terminals).
// - While a wrap is pending the cursor counts as past column 80: EL 0 and
//   ED 0 leave column 80 of that row alone, and the wrap stays pending.
// - ANSI music: ESC [ M without parameters starts a music string that ends
//   at byte 14 (consumed). Only printable ASCII belongs to it; any other byte
//   ends it and is then taken normally, so a stray ESC [ M hides at most the
//   rest of a line.
// - ESC 7 / ESC 8 save and restore like CSI s / u; ESC D, E and M index,
//   next line and reverse index. Other escapes and unknown or private CSI
//   sequences are swallowed. CAN and SUB abandon a sequence; a byte above 127
//   inside one ends it unexecuted.
#include "kit/term/screen.h"

#include <algorithm>

#include "kit/term/colour.h"
#include "kit/term/cp437.h"

namespace kit {

namespace {

constexpr uint8_t kEsc = 27;
constexpr int kMaxParams = 16;
constexpr size_t kMaxParamBytes = 64;

int clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

int index_of(int col, int row) { return (row - 1) * Screen::kCols + (col - 1); }

// Numeric parameters of a CSI sequence; missing ones are 0.
struct Params {
  int v[kMaxParams] = {};
  int n = 0;
  int get(int i, int def) const { return i < n && v[i] != 0 ? v[i] : def; }
};

Params parse_params(std::string_view s) {
  Params p;
  p.n = 1;
  for (char c : s) {
    if (c == ';') {
      if (p.n < kMaxParams) ++p.n;
      continue;
    }
    int& v = p.v[p.n - 1];
    v = std::min(v * 10 + (c - '0'), 9999);
  }
  return p;
}

}  // namespace

// ---------------------------------------------------------------- Screen

Screen::Screen() {
  cells_.fill(Cell{});
  for (int r = 1; r <= kRows; ++r) touch(r);
}

void Screen::touch_cells(int from, int to) {
  if (from >= to) return;
  for (int r = from / kCols; r <= (to - 1) / kCols; ++r) touch(r + 1);
}

const Cell& Screen::at(int col, int row) const {
  return cells_[index_of(clamp(col, 1, kCols), clamp(row, 1, kRows))];
}

void Screen::move(int col, int row) {
  col_ = clamp(col, 1, kCols);
  row_ = clamp(row, 1, kDrawRows);
  wrap_pending_ = false;
}

void Screen::goto_xy(int col, int row) { move(col, row); }

void Screen::erase(int from, int to) {
  for (int i = from; i < to; ++i) cells_[i] = Cell{' ', attr_};
  touch_cells(from, to);
}

void Screen::clear_drawing_area() {
  erase(0, kCols * kDrawRows);
  move(1, 1);
}

void Screen::clear_eol() {
  if (wrap_pending_) return;
  erase(index_of(col_, row_), index_of(1, row_ + 1));
}

void Screen::scroll_up() {
  std::copy(cells_.begin() + kCols, cells_.begin() + kCols * kDrawRows, cells_.begin());
  touch_cells(0, kCols * kDrawRows);
  erase(index_of(1, kDrawRows), kCols * kDrawRows);
}

void Screen::scroll_down() {
  std::copy_backward(cells_.begin(), cells_.begin() + kCols * (kDrawRows - 1),
                     cells_.begin() + kCols * kDrawRows);
  touch_cells(0, kCols * kDrawRows);
  erase(0, kCols);
}

void Screen::line_feed() {
  wrap_pending_ = false;
  if (row_ == kDrawRows)
    scroll_up();
  else
    ++row_;
}

void Screen::put(uint8_t ch) {
  if (wrap_pending_) {
    col_ = 1;
    line_feed();
  }
  cells_[index_of(col_, row_)] = Cell{ch, attr_};
  touch(row_);
  if (col_ == kCols)
    wrap_pending_ = true;
  else
    ++col_;
}

void Screen::set_status_row(std::string_view text, uint8_t attr) {
  for (int c = 1; c <= kCols; ++c) {
    const uint8_t ch = c <= static_cast<int>(text.size()) ? static_cast<uint8_t>(text[c - 1]) : ' ';
    cells_[index_of(c, kRows)] = Cell{ch, attr};
  }
  touch(kRows);
}

std::string Screen::row_bytes(int row) const {
  if (row < 1 || row > kRows) return {};
  std::string s;
  for (int c = 1; c <= kCols; ++c) s += static_cast<char>(cells_[index_of(c, row)].ch);
  return s;
}

std::string Screen::row_utf8(int row) const {
  std::string s = cp437_to_utf8(row_bytes(row));
  s.erase(s.find_last_not_of(' ') + 1);  // npos + 1 == 0 clears an all-blank row
  return s;
}

// The controls that act the same inside and outside escape sequences.
// False for a byte that is not one of them.
bool Screen::control(uint8_t b) {
  switch (b) {
    case '\r':
      col_ = 1;
      wrap_pending_ = false;
      return true;
    case '\n':
      line_feed();
      return true;
    case '\b':
      move(col_ - 1, row_);
      return true;
    case '\t':
      move(((col_ - 1) / 8 + 1) * 8 + 1, row_);
      return true;
    case 7:
    case 0:
      return true;
    default:
      return false;
  }
}

void Screen::feed(std::string_view bytes) {
  for (char c : bytes) step(static_cast<uint8_t>(c));
}

void Screen::step(uint8_t b) {
  if (esc_ == Esc::none) {
    if (b == kEsc)
      esc_ = Esc::esc;
    else if (!control(b))
      put(b);
    return;
  }
  if (esc_ == Esc::music) {
    if (b == 14) {
      esc_ = Esc::none;
    } else if (b < 0x20 || b > 0x7e) {
      esc_ = Esc::none;
      step(b);
    }
    return;
  }
  // Inside an escape sequence.
  if (b == kEsc) {
    esc_ = Esc::esc;
    return;
  }
  if (b == 24 || b == 26) {
    esc_ = Esc::none;
    return;
  }
  if (b < 0x20) {
    control(b);  // other C0 bytes are dropped inside a sequence
    return;
  }
  if (b >= 0x7f) {
    if (b != 0x7f) esc_ = Esc::none;
    return;
  }
  switch (esc_) {
    case Esc::esc:
      if (b == '[') {
        esc_ = Esc::csi;
        params_.clear();
        csi_bad_ = false;
      } else if (b < 0x30) {
        esc_ = Esc::esc_inter;
      } else {
        esc_ = Esc::none;
        esc_final(b);
      }
      break;
    case Esc::esc_inter:
      if (b >= 0x30) esc_ = Esc::none;
      break;
    case Esc::csi:
      if (b < 0x30) {
        csi_bad_ = true;
      } else if (b < 0x40) {
        if (params_.size() < kMaxParamBytes)
          params_ += static_cast<char>(b);
        else
          csi_bad_ = true;
      } else {
        esc_ = Esc::none;
        if (!csi_bad_) csi(static_cast<char>(b), params_);
      }
      break;
    default:
      esc_ = Esc::none;
      break;
  }
}

void Screen::esc_final(uint8_t b) {
  switch (b) {
    case '7':
      saved_col_ = col_;
      saved_row_ = row_;
      break;
    case '8':
      move(saved_col_, saved_row_);
      break;
    case 'E':
      col_ = 1;
      line_feed();
      break;
    case 'D':
      line_feed();
      break;
    case 'M':
      wrap_pending_ = false;
      if (row_ == 1)
        scroll_down();
      else
        --row_;
      break;
    default:
      break;
  }
}

void Screen::csi(char final, std::string_view params) {
  // Private (?, <, =, >) and sub-parameter (:) forms are not ours.
  if (params.find_first_not_of("0123456789;") != std::string_view::npos) return;
  const Params p = parse_params(params);
  const int n = p.get(0, 1);
  switch (final) {
    case 'A':
      move(col_, row_ - n);
      break;
    case 'B':
      move(col_, row_ + n);
      break;
    case 'C':
      move(col_ + n, row_);
      break;
    case 'D':
      move(col_ - n, row_);
      break;
    case 'H':
    case 'f':
      move(p.get(1, 1), p.get(0, 1));
      break;
    case 'J': {
      const int here = wrap_pending_ ? index_of(1, row_ + 1) : index_of(col_, row_);
      switch (p.get(0, 0)) {
        case 0:
          erase(here, kCols * kDrawRows);
          break;
        case 1:
          erase(0, index_of(col_, row_) + 1);
          break;
        case 2:
          clear_drawing_area();
          break;
        default:
          break;
      }
      break;
    }
    case 'K':
      switch (p.get(0, 0)) {
        case 0:
          clear_eol();
          break;
        case 1:
          erase(index_of(1, row_), index_of(col_, row_) + 1);
          break;
        case 2:
          erase(index_of(1, row_), index_of(1, row_ + 1));
          break;
        default:
          break;
      }
      break;
    case 'm':
      sgr(params);
      break;
    case 's':
      saved_col_ = col_;
      saved_row_ = row_;
      break;
    case 'u':
      move(saved_col_, saved_row_);
      break;
    case 'M':
      if (params.empty()) esc_ = Esc::music;
      break;
    default:
      break;
  }
}

void Screen::sgr(std::string_view params) {
  if (mono_) return;
  // set_attr() since the last SGR starts a fresh, unreversed colour.
  const bool ours = attr_ == sgr_shown_;
  uint8_t a = ours ? sgr_plain_ : attr_;
  bool rev = ours && reverse_;
  const Params p = parse_params(params);
  for (int i = 0; i < p.n; ++i) {
    const int v = p.v[i];
    if (v == 0) {
      a = 7;
      rev = false;
    } else if (v == 1) {
      a |= 8;
    } else if (v == 5 || v == 6) {
      a |= 128;
    } else if (v == 7) {
      rev = true;
    } else if (v == 22) {
      a &= ~8;
    } else if (v == 25) {
      a &= ~128;
    } else if (v == 27) {
      rev = false;
    } else if (v >= 30 && v <= 37) {
      a = (a & ~7) | kAnsiPc[v - 30];
    } else if (v == 39) {
      a = (a & ~7) | 7;
    } else if (v >= 40 && v <= 47) {
      a = (a & ~0x70) | (kAnsiPc[v - 40] << 4);
    } else if (v == 49) {
      a &= ~0x70;
    } else if (v >= 90 && v <= 97) {
      a = (a & ~7) | kAnsiPc[v - 90] | 8;
    } else if (v >= 100 && v <= 107) {
      a = (a & ~0x70) | (kAnsiPc[v - 100] << 4);
    } else if (v == 38 || v == 48) {
      // Extended colour: skip its arguments so they are not read as codes.
      if (i + 1 < p.n) i += p.v[i + 1] == 5 ? 2 : p.v[i + 1] == 2 ? 4 : 1;
    }
  }
  sgr_plain_ = a;
  reverse_ = rev;
  if (rev) a = (a & 0x88) | ((a & 7) << 4) | ((a >> 4) & 7);
  attr_ = a;
  sgr_shown_ = a;
}

}  // namespace kit
