// The sysop's local screen: an emulated 80x25 PC text screen (CP437 byte and
// PC attribute per cell). Rows 1 to 24 are the drawing area, row 25 the kit's
// status line. Pure: no system calls, like everything in kit/term/.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;  // background * 16 + foreground (0-15), +128 blink
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;
  static constexpr int kDrawRows = 24;

  Screen();

  const Cell& at(int col, int row) const;  // 1-based
  int cursor_col() const { return col_; }
  int cursor_row() const { return row_; }
  uint8_t attr() const { return attr_; }
  void set_attr(uint8_t a) { attr_ = a; }

  // MONO: colour sequences fed to the screen leave the attribute alone.
  void set_mono(bool mono) { mono_ = mono; }

  // Clears rows 1 to 24 in the current attribute and homes the cursor.
  void clear_drawing_area();
  // Clears from the cursor to the end of its row.
  void clear_eol();
  // Moves the cursor; values are clamped to the drawing area.
  void goto_xy(int col, int row);

  // Interprets bytes as a BBS terminal would: printable CP437 bytes are put at
  // the cursor with the current attribute (wrapping after column 80 and
  // scrolling rows 1 to 24), CR, LF, BS, TAB and BEL act as controls, and
  // ESC [ sequences (cursor moves, erase, SGR colours, save and restore) are
  // carried out; unknown sequences are swallowed.
  void feed(std::string_view bytes);

  // Row 25: written directly, never scrolled.
  void set_status_row(std::string_view text, uint8_t attr);

  // A row's CP437 bytes (80 of them) and as UTF-8 with trailing blanks dropped.
  std::string row_bytes(int row) const;
  std::string row_utf8(int row) const;

  const std::array<Cell, kCols * kRows>& cells() const { return cells_; }

  // Changes with every write to the row. Numbers are never reused by any
  // screen, so one number always stands for the same row contents: a
  // renderer that saw it may skip the row.
  uint64_t row_version(int row) const { return versions_[static_cast<size_t>(row - 1)]; }

 private:
  void touch(int row) { versions_[static_cast<size_t>(row - 1)] = ++next_version_; }
  void touch_cells(int from, int to);  // cell indices, half-open

  void put(uint8_t ch);
  void line_feed();
  void scroll_up();
  void csi(char final, std::string_view params);
  void sgr(std::string_view params);
  void step(uint8_t b);
  bool control(uint8_t b);
  void esc_final(uint8_t b);
  void scroll_down();
  void move(int col, int row);
  void erase(int from, int to);  // cell indices, half-open

  std::array<Cell, kCols * kRows> cells_;
  std::array<uint64_t, kRows> versions_{};
  static inline uint64_t next_version_ = 0;
  int col_ = 1, row_ = 1;
  bool wrap_pending_ = false;
  uint8_t attr_ = 7;
  bool mono_ = false;
  int saved_col_ = 1, saved_row_ = 1;
  // Parser state of an escape sequence split over feed() calls.
  enum class Esc { none, esc, esc_inter, csi, music } esc_ = Esc::none;
  std::string params_;
  bool csi_bad_ = false;  // intermediates or overlong parameters: swallow
  // SGR colour before reverse video, and the attribute SGR last produced
  // (a different attr_ means set_attr() was called since).
  uint8_t sgr_plain_ = 7, sgr_shown_ = 7;
  bool reverse_ = false;
};

}  // namespace kit
