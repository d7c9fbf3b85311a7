#include "actions/actions.h"

#include <optional>
#include <sstream>

#include "core/scanner.h"
#include "kit/bbsfiles/numbers.h"
#include "kit/sys/fileutil.h"

namespace veldon {

using kit::cut;

namespace {

constexpr int kEnd = -1;
constexpr int kCtrlZ = 26;

// The action file read as a DOS text file: CR LF, LF or a lone CR ends a
// line, Ctrl-Z or the last byte ends the text.
class TextReader {
 public:
  explicit TextReader(std::istream& in) : in_(in) {}

  int peek() {
    const int c = in_.peek();
    return c == std::char_traits<char>::eof() || c == kCtrlZ ? kEnd : c;
  }
  int get() {
    const int c = peek();
    if (c != kEnd) in_.get();
    return c;
  }

  // The next line, of which the first `cap` characters are kept; the rest
  // of it and its line end are skipped. At the end of the text: empty.
  std::string line(size_t cap) {
    std::string s;
    for (int c = peek(); c != kEnd && c != '\r' && c != '\n'; c = peek()) {
      get();
      if (s.size() < cap) s.push_back(static_cast<char>(c));
    }
    if (get() == '\r' && peek() == '\n') get();
    return s;
  }

  // A whole number after any spaces, tabs and line breaks, up to the next
  // space or control character; the rest of its line is skipped. The end of
  // the text reads as 0; a word that is no number gives nothing.
  std::optional<uint8_t> number() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\r' || c == '\n'; c = peek()) get();
    std::string word;
    for (int c = peek(); c != kEnd && c > ' ' && c != 127; c = peek()) word.push_back(static_cast<char>(get()));
    (void)line(0);
    if (word.empty()) return 0;
    return kit::whole_number_low_byte(word);
  }

 private:
  std::istream& in_;
};

ActionTable& table() {
  static ActionTable t;
  return t;
}

// The next name typed after the action word: a word, or with a leading
// underscore the text up to the next underscore.
std::string next_target(WordScanner& words) {
  const std::string& word = words.next();
  if (!word.empty() && word[0] == '_') words.quoted_argument();
  return words.token();
}

// A target that is a node number 0 to 9 (leading blanks allowed) names that
// node's caller, or a shadow when nobody is on it.
void name_node(const Pub& pub, std::string& target) {
  const size_t first = target.find_first_not_of(' ');
  if (first == std::string::npos) return;
  const int n = decimal_in_range(target.substr(first), 0, kNodes - 1);
  if (n < 0) return;
  const NodeEntry& e = pub.node(n);
  target = e.present ? e.record.name : "a SHADOW";
}

}  // namespace

void ActionTable::add(std::string_view word, std::string_view short_form, std::string_view no_name,
                      std::string_view one_name, std::string_view two_names, std::string_view status,
                      uint8_t fg, uint8_t bg) {
  entries_.push_back(Action{cut(word, kActionWordLength), cut(short_form, kShortFormLength),
                            cut(no_name, kActionTextLength), cut(one_name, kActionTextLength),
                            cut(two_names, kActionTextLength), cut(status, kActionStatusLength), fg, bg});
}

const Action* ActionTable::find(std::string_view word) const {
  for (const Action& a : entries_)
    if (a.word == word || (!a.short_form.empty() && a.short_form == word)) return &a;
  return nullptr;
}

ActionFileResult read_action_file(ActionTable& t, std::istream& in, bool cut) {
  t.clear();
  TextReader r(in);
  ActionFileResult result;
  for (std::string word = r.line(kActionLineLength); !word.empty(); word = r.line(kActionLineLength)) {
    // Lines 2 to 8 each find text before them, or the block is cut short.
    bool short_block = false;
    auto line = [&](size_t cap) {
      short_block |= r.peek() == kEnd;
      return r.line(cap);
    };
    const std::string short_form = line(kShortFormLength);
    const std::string no_name = line(kActionTextLength);
    const std::string one_name = line(kActionTextLength);
    const std::string two_names = line(kActionTextLength);
    const std::string status = line(kActionStatusLength);
    // A colour that is no number makes both colours 0 and ends the loading.
    short_block |= r.peek() == kEnd;
    const std::optional<uint8_t> fg = r.number();
    short_block |= fg && r.peek() == kEnd;
    const std::optional<uint8_t> bg = fg ? r.number() : std::nullopt;
    if (cut && short_block) break;  // the rest of the block is beyond the bound
    t.add(word, short_form, no_name, one_name, two_names, status, fg ? *fg : 0, bg ? *bg : 0);
    if (!bg) break;
  }
  result.loaded = t.size();
  return result;
}

ActionFileResult read_action_file(ActionTable& t, std::string_view bytes, bool cut) {
  std::istringstream in{std::string(bytes)};
  return read_action_file(t, in, cut);
}

const ActionTable& action_table() { return table(); }

void load_actions(kit::Kit& k, const Config& cfg) {
  clear_actions();
  const std::string path = kit::resolve_path(cfg.data_dir + "ACTIONS.DAT");
  bool whole = true;
  long size = 0;
  auto text = kit::read_file_head(path, kActionFileBound, whole, size);
  if (!text) return;
  if (!whole) {
    // The head ends with its last whole line; a block it cuts is left out.
    const size_t end = text->find_last_of("\r\n");
    text->resize(end == std::string::npos ? 0 : end + 1);
  }
  const ActionFileResult r = read_action_file(table(), *text, !whole);
  if (!whole)
    // Shown at the end: the caller is about to see the chat screen.
    k.tell_sysop_later("Action file " + kit::absolute_path(path) + " is " + std::to_string(size) + " bytes, over the " +
                       std::to_string(kActionFileBound) + " the door reads: its first " + std::to_string(r.loaded) +
                       " actions are loaded, the rest left out");
}

bool actions_empty() { return table().empty(); }

void add_action(std::string_view word, std::string_view short_form, std::string_view no_name,
                std::string_view one_name, std::string_view two_names, std::string_view status, uint8_t fg,
                uint8_t bg) {
  table().add(word, short_form, no_name, one_name, two_names, status, fg, bg);
}

void clear_actions() { table().clear(); }

const Action* find_action(std::string_view word) { return table().find(word); }

std::string expand_action(Pub& pub, const std::string& memorised, const Action& a, WordScanner& words) {
  std::string targets[2] = {next_target(words), next_target(words)};
  for (std::string& t : targets) {
    const std::string upper = kit::upper_ascii(t);
    if (upper == "ALL")
      t = "Everyone";
    else if (upper == "MEM")
      t = memorised;
  }
  for (std::string& t : targets) name_node(pub, t);

  const std::string& text = !targets[1].empty() ? a.two_names : !targets[0].empty() ? a.one_name : a.no_name;
  std::string line;
  WordScanner text_words(text);
  for (std::string w = text_words.next(); !w.empty(); w = text_words.next()) {
    if (w == "#1")
      w = pub.own().record.name + " ";
    else if (w == "#2")
      w = targets[0] + " ";
    else if (w == "#3")
      w = targets[1] + " ";
    else if (w == "#2@")
      w = targets[0];
    else if (w == "#3@")
      w = targets[1];
    else
      w += " ";
    line = cut(line + w, kLineCap);
  }

  // As with "/STATUS": during a status flash the new status waits in the
  // saved copy, so the end of the flash shows it instead of the old one.
  pub.set_own_status(cut(a.status, kActionStatusLength), a.status_fg, a.status_bg, true);
  return line;
}

std::optional<std::string> perform_action(Pub& pub, const std::string& memorised, const std::string& word,
                                          WordScanner& words) {
  const Action* a = find_action(word);
  if (a == nullptr) return std::nullopt;
  return expand_action(pub, memorised, *a, words);
}

}  // namespace veldon
