// The word scanner shared by the command parser, the view selection, the
// private-line filter and the action expansion.
#pragma once

#include <string>
#include <string_view>

#include "core/state.h"

namespace veldon {

// The next blank-separated word of s from the shared scan position, which
// moves past the word and the one blank after it. Empty when s holds no
// more words. The word is also left in d.scan.token.
const std::string& next_word(Door& d, std::string_view s);
// The same on a scan position of its own, for a reader that must not move
// the command parser's.
const std::string& next_word(Scanner& scan, std::string_view s);

// After next_word gave a token beginning with '_' (scanning the input line):
// the token becomes the text up to the next '_' (blanks included), or the
// rest of the line.
void quoted_argument(Door& d);

// A word of decimal digits (leading zeros allowed) whose value lies in
// lo..hi; -1 for any other word.
int decimal_in_range(const std::string& word, int lo, int hi);

}  // namespace veldon
