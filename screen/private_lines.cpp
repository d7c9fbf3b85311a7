#include "screen/private_lines.h"

#include <algorithm>

#include "core/scanner.h"
#include "kit/sys/fileutil.h"

namespace veldon {

namespace {

constexpr char kNotice = '\xff';


// The whole marker word names this node's caller, by display name or by
// node number.
bool names_receiver(const Door& d, const std::string& word, char marker) {
  const std::string target = kit::upper_ascii(word);
  return target == marker + kit::upper_ascii(d.own().record.name) ||
         target == marker + std::to_string(d.st.own_node);
}

}  // namespace

std::string visible_form(const Door& d, const std::string& line) {
  // A scan of its own: drawing a window must not move the command parser.
  Scanner scan;
  const std::string word = next_word(scan, line);
  if (word.empty() || word[0] == '/' || word[0] == kNotice) return {};
  const char marker = word[0];
  if (marker != '-' && marker != '#') return line;

  const std::string rest = line.substr(std::min(scan.pos - 1, line.size()));
  if (next_word(scan, line).empty()) return {};  // a marker with no text
  const bool named = names_receiver(d, word, marker);
  if (marker == '-') return named ? "<Ssh> " + rest : std::string();
  return named ? std::string() : "<BackStab " + word.substr(1) + "> " + rest;
}

}  // namespace veldon
