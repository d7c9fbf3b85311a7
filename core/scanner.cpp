#include "core/scanner.h"

#include <algorithm>

namespace veldon {

namespace {

constexpr char kBlank = ' ';
constexpr size_t kTokenCap = 100;

}  // namespace

const std::string& next_word(Door& d, std::string_view s) { return next_word(d.scan, s); }

const std::string& next_word(Scanner& scan, std::string_view s) {
  size_t& p = scan.pos;
  if (p < 1) p = 1;
  // Built aside: s may be a view of the previous token.
  std::string word;
  while (p <= s.size()) {
    const char c = s[p - 1];
    ++p;
    if (c != kBlank) {
      if (word.size() < kTokenCap) word.push_back(c);
    } else if (!word.empty()) {
      break;
    }
  }
  scan.token = std::move(word);
  return scan.token;
}

void quoted_argument(Door& d) {
  const std::string& line = d.ed.line();
  // Find where the word just scanned began: back over the blank that ended
  // it, if any, then over the word itself.
  size_t end = std::min(d.scan.pos, line.size() + 1);  // 1-based, one past the last character taken
  if (end > 1 && line[end - 2] == kBlank) --end;
  size_t start = end;
  while (start > 1 && line[start - 2] != kBlank) --start;
  if (start >= end || line[start - 1] != '_') return;  // no underscore word was just scanned

  const std::string_view t = std::string_view(line).substr(start);  // after the underscore
  const size_t close = t.find('_');
  if (close != std::string_view::npos) {
    d.scan.token = std::string(t.substr(0, std::min(close, kTokenCap)));
    d.scan.pos = start + 1 + close + 1;  // the character after the closing underscore
  } else {
    d.scan.token = std::string(t.substr(0, kTokenCap));
    d.scan.pos = line.size() + 1;
  }
}

int decimal_in_range(const std::string& word, int lo, int hi) {
  if (word.empty()) return -1;
  int v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    if (v > hi) return -1;
  }
  return v >= lo ? v : -1;
}

}  // namespace veldon
