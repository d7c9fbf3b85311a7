// The sysop's canned actions: the action file ACTIONS.DAT, read once at
// start-up into the action table, and the expansion of a typed action word
// into the actor's next line and status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scanner.h"
#include "core/config.h"
#include "core/pub.h"
#include "kit/kit.h"

namespace veldon {

// Field lengths of an entry: longer texts in the file are cut to these.
inline constexpr size_t kActionWordLength = 20;
inline constexpr size_t kShortFormLength = 10;
inline constexpr size_t kActionTextLength = 90;
inline constexpr size_t kActionStatusLength = 40;
// The action-word line is read up to this length, the rest of it skipped.
inline constexpr size_t kActionLineLength = 100;
// The most of ACTIONS.DAT that is read: every action within it is loaded
// (thousands of them), and memory stays bounded whatever the file.
inline constexpr size_t kActionFileBound = 1024 * 1024;

struct Action {
  std::string word;        // the slash word, as written in the file
  std::string short_form;  // empty: reachable by its full word only
  std::string no_name, one_name, two_names;
  std::string status;
  uint8_t status_fg = 0, status_bg = 0;
};

// Actions in file order; a lookup takes the first entry that matches.
class ActionTable {
 public:
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::vector<Action>& entries() const { return entries_; }

  // Cuts each text to its field length and appends the entry.
  void add(std::string_view word, std::string_view short_form, std::string_view no_name,
           std::string_view one_name, std::string_view two_names, std::string_view status, uint8_t fg,
           uint8_t bg);
  // The first entry whose word or short form is exactly `word`, or null.
  const Action* find(std::string_view word) const;

 private:
  std::vector<Action> entries_;
};

// What reading an action file gave. The reading never fails (a damaged
// block ends the table), so it holds no optional and no error text.
struct ActionFileResult {
  size_t loaded = 0;
};

// Empties the table and reads an action file's text into it: blocks of
// eight lines, ended by an empty action-word line or the end of the file.
// cut: the text is the head of a longer file, ending with a whole line; a
// block it cuts short is left out rather than loaded with empty fields.
ActionFileResult read_action_file(ActionTable& table, std::istream& in, bool cut = false);
ActionFileResult read_action_file(ActionTable& table, std::string_view bytes, bool cut = false);

// The action table of this run.
const ActionTable& action_table();

// Reads the data directory's ACTIONS.DAT into the table; a missing file
// leaves it empty without a word. Of a file over kActionFileBound the
// actions within the bound are loaded and the sysop is told.
void load_actions(kit::Kit& k, const Config& cfg);
bool actions_empty();
void add_action(std::string_view word, std::string_view short_form, std::string_view no_name,
                std::string_view one_name, std::string_view two_names, std::string_view status, uint8_t fg,
                uint8_t bg);
// Empties the table (tests, and a reload).
void clear_actions();

const Action* find_action(std::string_view word);
// The entry's text for the names typed after the action word (words stands
// just after it; "MEM" names the memorised text), which replaces the input
// line; gives the actor the entry's status.
std::string expand_action(Pub& pub, const std::string& memorised, const Action& a, WordScanner& words);

// The action lookup for a slash word that is no command: the expanded line
// when an action has that word.
std::optional<std::string> perform_action(Pub& pub, const std::string& memorised, const std::string& word,
                                          WordScanner& words);

}  // namespace veldon
