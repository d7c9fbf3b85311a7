#include "kit/term/colour.h"

namespace kit {

namespace {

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

// Built in place: the sequence goes out with every colour change of a
// window, and is never longer than a short string holds without the heap.
struct Sequence {
  char text[24];
  size_t n = 0;
  void add(const char* s) {
    while (*s) text[n++] = *s++;
  }
  void code(int base, int colour) {
    text[n++] = static_cast<char>('0' + base);
    text[n++] = static_cast<char>('0' + kAnsiPc[colour]);
  }
};

}  // namespace

std::string colour_sequence(Colour& cur, int f, int b) {
  if (f < 0 || b < 0 || f > 31 || b > 7) return {};
  const int p = cur.fg, q = cur.bg;
  if (f == p && b == q) return {};
  Sequence out;
  out.add("\x1b[");
  if (f == p) {
    if (p == 7 && b == 0) {
      out.add("0");
    } else {
      out.code(4, b);
    }
  } else {
    const Prefix& pre = kPrefix[colour_class(f)][colour_class(p)];
    if ((b == q && f == 7 && q == 0) || (b != q && f == 7 && b == 0)) {
      out.add("0");
    } else {
      out.add(pre.text);
      out.code(3, f % 8);
      // The background again after a reset, or the new one.
      const int back = b == q ? (pre.reset && q != 0 ? q : -1) : (pre.reset && b == 0 ? -1 : b);
      if (back >= 0) {
        out.add(";");
        out.code(4, back);
      }
    }
  }
  out.add("m");
  cur = {f, b};
  return std::string(out.text, out.n);
}

uint8_t pc_attribute(int f, int b) {
  return static_cast<uint8_t>(b * 16 + (f & 15) + (f >= 16 ? 128 : 0));
}

}  // namespace kit
