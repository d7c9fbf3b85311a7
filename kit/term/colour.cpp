#include "kit/term/colour.h"

namespace kit {

namespace {

std::string fg_code(int f) { return std::to_string(30 + kAnsiPc[f % 8]); }
std::string bg_code(int b) { return std::to_string(40 + kAnsiPc[b]); }

// 0 normal, 1 bright, 2 blinking, 3 bright-blinking.
int colour_class(int f) { return (f >= 16 ? 2 : 0) + ((f & 8) ? 1 : 0); }

struct Prefix {
  const char* text;
  bool reset;
};

// Rows: class of the new foreground; columns: class of the current one.
constexpr Prefix kPrefix[4][4] = {
    {{"", false}, {"0;", true}, {"0;", true}, {"0;", true}},
    {{"1;", false}, {"", false}, {"0;1;", true}, {"0;1;", true}},
    {{"5;", false}, {"0;5;", true}, {"", false}, {"0;5;", true}},
    {{"1;5;", false}, {"5;", false}, {"1;", false}, {"", false}},
};

const std::string kEsc = "\x1b[";

}  // namespace

std::string colour_sequence(Colour& cur, int f, int b) {
  if (f < 0 || b < 0 || f > 31 || b > 7) return {};
  const int p = cur.fg, q = cur.bg;
  if (f == p && b == q) return {};
  std::string out;
  if (f == p) {
    out = (p == 7 && b == 0) ? kEsc + "0m" : kEsc + bg_code(b) + "m";
  } else {
    const Prefix& pre = kPrefix[colour_class(f)][colour_class(p)];
    if (b == q) {
      if (f == 7 && q == 0) {
        out = kEsc + "0m";
      } else {
        std::string suffix = (pre.reset && q != 0) ? ";" + bg_code(q) : "";
        out = kEsc + pre.text + fg_code(f) + suffix + "m";
      }
    } else {
      if (f == 7 && b == 0) {
        out = kEsc + "0m";
      } else {
        std::string back = (pre.reset && b == 0) ? "" : ";" + bg_code(b);
        out = kEsc + pre.text + fg_code(f) + back + "m";
      }
    }
  }
  cur = {f, b};
  return out;
}

uint8_t pc_attribute(int f, int b) {
  return static_cast<uint8_t>(b * 16 + (f & 15) + (f >= 16 ? 128 : 0));
}

}  // namespace kit
