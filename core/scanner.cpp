#include "core/scanner.h"

#include <algorithm>
#include <string_view>

namespace veldon {

namespace {

constexpr char kBlank = ' ';
constexpr size_t kTokenCap = 100;

}  // namespace

const std::string& WordScanner::next() {
  std::string word;
  while (pos_ <= text_.size()) {
    const char c = text_[pos_ - 1];
    ++pos_;
    if (c != kBlank) {
      if (word.size() < kTokenCap) word.push_back(c);
    } else if (!word.empty()) {
      break;
    }
  }
  token_ = std::move(word);
  return token_;
}

void WordScanner::quoted_argument() {
  const std::string& line = text_;
  // Find where the word just scanned began: back over the blank that ended
  // it, if any, then over the word itself.
  size_t end = std::min(pos_, line.size() + 1);  // 1-based, one past the last character taken
  if (end > 1 && line[end - 2] == kBlank) --end;
  size_t start = end;
  while (start > 1 && line[start - 2] != kBlank) --start;
  if (start >= end || line[start - 1] != '_') return;  // no underscore word was just scanned

  const std::string_view t = std::string_view(line).substr(start);  // after the underscore
  const size_t close = t.find('_');
  if (close != std::string_view::npos) {
    token_ = std::string(t.substr(0, std::min(close, kTokenCap)));
    pos_ = start + 1 + close + 1;  // the character after the closing underscore
  } else {
    token_ = std::string(t.substr(0, kTokenCap));
    pos_ = line.size() + 1;
  }
}

std::string WordScanner::rest() const { return text_.substr(std::min(pos_ - 1, text_.size())); }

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
