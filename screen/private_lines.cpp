#include "screen/private_lines.h"

#include <algorithm>

#include "core/scanner.h"
#include "kit/sys/fileutil.h"

namespace veldon {

namespace {

constexpr char kNotice = '\xff';


// The whole marker word names this node's caller, by display name or by
// node number.
bool names_receiver(const std::string& own_name, int own_node, const std::string& word, char marker) {
  const std::string target = kit::upper_ascii(word);
  return target == marker + kit::upper_ascii(own_name) || target == marker + std::to_string(own_node);
}

}  // namespace

std::string visible_form(const std::string& own_name, int own_node, const std::string& line) {
  WordScanner scan(line);
  const std::string word = scan.next();
  if (word.empty() || word[0] == '/' || word[0] == kNotice) return {};
  const char marker = word[0];
  if (marker != '-' && marker != '#') return line;

  const std::string rest = scan.rest();
  if (scan.next().empty()) return {};  // a marker with no text
  const bool named = names_receiver(own_name, own_node, word, marker);
  if (marker == '-') return named ? "<Ssh> " + rest : std::string();
  return named ? std::string() : "<BackStab " + word.substr(1) + "> " + rest;
}

std::string whisper_not_found_notice(const std::array<NodeEntry, kNodes>& nodes, int own_node,
                                     const std::string& line) {
  WordScanner scan(line);
  const std::string word = scan.next();
  if (word.size() < 2 || word[0] != '-') return {};
  if (scan.next().empty()) return {};  // shown to nobody anyway
  const std::string name = word.substr(1);
  // A node number that is empty is no misspelt name.
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  const std::string target = kit::upper_ascii(word);
  int first_word_of = -1;
  for (int n = 0; n < kNodes; ++n) {
    const NodeEntry& e = nodes[static_cast<size_t>(n)];
    if (n == own_node || !e.present || !e.visible) continue;
    const std::string upper = kit::upper_ascii(e.record.name);
    if (target == "-" + upper || target == "-" + std::to_string(n)) return {};
    if (first_word_of < 0 && upper.rfind(kit::upper_ascii(name) + " ", 0) == 0) first_word_of = n;
  }
  std::string notice = std::string(1, kNotice) + "Nobody here is called " + name;
  if (first_word_of >= 0)
    notice += ": whisper to " + nodes[static_cast<size_t>(first_word_of)].record.name + " by node number, -" +
              std::to_string(first_word_of) + " hi";
  else
    notice += " (whisper a name with a blank by its node number)";
  // One row of the window.
  return kit::cut(notice, 79);
}

}  // namespace veldon
