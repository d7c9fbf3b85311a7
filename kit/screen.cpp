// The emulated PC text screen and its ANSI interpreter, the CP437 to UTF-8
// table, the renderer that mirrors the screen on a real terminal, and the
// local keyboard's escape-sequence decoder. No system calls here.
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
#include "kit/screen.h"

#include <algorithm>

namespace kit {

namespace {

constexpr uint8_t kEsc = 27;
constexpr int kMaxParams = 16;
constexpr size_t kMaxParamBytes = 64;

// ANSI colour number <-> PC colour index (the mapping is its own inverse).
constexpr uint8_t kAnsiPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::string_view kCp437[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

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

std::string_view cp437_utf8(uint8_t byte) { return kCp437[byte]; }

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) out += kCp437[static_cast<uint8_t>(c)];
  return out;
}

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

// ---------------------------------------------------------------- Renderer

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
    for (int col = 1; col <= kCols; ++col) {
      const int i = index_of(col, row);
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
  }
  move_to(out, screen.cursor_col(), screen.cursor_row());
  last_ = cells;
  valid_ = true;
  return out;
}

// ---------------------------------------------------------------- KeyDecoder

namespace {

enum class Match { none, prefix, full };

struct Decoded {
  Match match = Match::none;
  KeyDecoder::Kind kind = KeyDecoder::Kind::none;
};

KeyDecoder::Kind tilde_key(int n) {
  switch (n) {
    case 11: return KeyDecoder::Kind::f1;
    case 12: return KeyDecoder::Kind::f2;
    case 18: return KeyDecoder::Kind::f7;
    case 19: return KeyDecoder::Kind::f8;
    case 21: return KeyDecoder::Kind::f10;
    default: return KeyDecoder::Kind::none;
  }
}

// Matches s (starting with ESC) against the function keys we know:
// ESC O P/Q; ESC [ [ A/B; ESC [ n ~ and ESC [ n ; mod ~ for n in 11, 12,
// 18, 19, 21; ESC [ 1 ; mod P/Q.
Decoded decode(std::string_view s) {
  using K = KeyDecoder::Kind;
  const auto at = [&](size_t i) { return i < s.size() ? s[i] : '\0'; };
  const auto prefix_if_end = [&](size_t i) { return i >= s.size() ? Decoded{Match::prefix} : Decoded{}; };
  if (s.size() < 2) return {Match::prefix};
  if (s[1] == 'O') {
    if (s.size() < 3) return {Match::prefix};
    if (s[2] == 'P') return {Match::full, K::f1};
    if (s[2] == 'Q') return {Match::full, K::f2};
    return {};
  }
  if (s[1] != '[') return {};
  if (s.size() < 3) return {Match::prefix};
  if (s[2] == '[') {
    if (s.size() < 4) return {Match::prefix};
    if (s[3] == 'A') return {Match::full, K::f1};
    if (s[3] == 'B') return {Match::full, K::f2};
    return {};
  }
  // ESC [ digits
  size_t i = 2;
  int n = 0;
  while (i < s.size() && i < 4 && at(i) >= '0' && at(i) <= '9') n = n * 10 + (s[i++] - '0');
  const size_t digits = i - 2;
  if (i >= s.size()) {
    // Still typing the number: 1, 2, or a known two-digit one.
    if (digits == 1 && (n == 1 || n == 2)) return {Match::prefix};
    if (digits == 2 && tilde_key(n) != K::none) return {Match::prefix};
    return {};
  }
  const bool tilde_ok = digits == 2 && tilde_key(n) != K::none;
  const bool pq_ok = digits == 1 && n == 1;
  if (s[i] == '~') return tilde_ok ? Decoded{Match::full, tilde_key(n)} : Decoded{};
  if (s[i] != ';' || !(tilde_ok || pq_ok)) return {};
  ++i;
  const size_t mod_start = i;
  while (i < s.size() && i < mod_start + 2 && at(i) >= '0' && at(i) <= '9') ++i;
  if (i >= s.size()) return prefix_if_end(i);
  if (i == mod_start) return {};
  if (tilde_ok && s[i] == '~') return {Match::full, tilde_key(n)};
  if (pq_ok && s[i] == 'P') return {Match::full, K::f1};
  if (pq_ok && s[i] == 'Q') return {Match::full, K::f2};
  return {};
}

}  // namespace

void KeyDecoder::release_held() {
  for (char c : buf_) ready_.push_back({Kind::key, static_cast<uint8_t>(c)});
  buf_.clear();
}

void KeyDecoder::take(uint8_t b) {
  if (buf_.empty() && b != kEsc) {
    ready_.push_back({Kind::key, b});
    return;
  }
  buf_ += static_cast<char>(b);
  const Decoded d = decode(buf_);
  if (d.match == Match::prefix) return;
  if (d.match == Match::full) {
    ready_.push_back({d.kind, 0});
    buf_.clear();
    return;
  }
  // Not a key we know: the ESC is a plain key, and the bytes after it are
  // looked at again (one of them may start a new sequence).
  const std::string rest = buf_.substr(1);
  buf_.clear();
  ready_.push_back({Kind::key, kEsc});
  for (char c : rest) take(static_cast<uint8_t>(c));
}

void KeyDecoder::feed(std::string_view bytes, double now) {
  if (bytes.empty()) return;
  // A sequence that timed out before these bytes came is plain keys.
  if (!buf_.empty() && now - last_feed_ >= kEscTimeout) release_held();
  for (char c : bytes) take(static_cast<uint8_t>(c));
  last_feed_ = now;
}

KeyDecoder::Event KeyDecoder::next(double now) {
  if (ready_.empty() && !buf_.empty() && now - last_feed_ >= kEscTimeout) release_held();
  if (ready_.empty()) return {};
  const Event e = ready_.front();
  ready_.pop_front();
  return e;
}

bool KeyDecoder::holding() const { return !buf_.empty(); }

}  // namespace kit
