// The word scanner the command parser, the view selection, the private-line
// filter and the action expansion read their words with: a value over one
// text (the committed line, an action's text), its position its own.
#pragma once

#include <cstddef>
#include <string>

namespace veldon {

class WordScanner {
 public:
  explicit WordScanner(std::string text) : text_(std::move(text)) {}

  // The next blank-separated word, past which the position moves with the
  // one blank after it. Empty when the text holds no more words. The word
  // is also kept as token().
  const std::string& next();
  // After next() gave a word beginning with '_': the token becomes the text
  // up to the next '_' (blanks included), or the rest of the text.
  void quoted_argument();
  const std::string& token() const { return token_; }
  // The text from the position to its end.
  std::string rest() const;
  // Characters are left to scan.
  bool more() const { return pos_ <= text_.size(); }

 private:
  std::string text_;
  size_t pos_ = 1;  // 1-based
  std::string token_;
};

// A word of decimal digits (leading zeros allowed) whose value lies in
// lo..hi; -1 for any other word.
int decimal_in_range(const std::string& word, int lo, int hi);

}  // namespace veldon
