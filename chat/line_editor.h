// The line being typed. The editor takes keys as values and says what each
// did; it knows no kit, no screen and no record: the loop echoes, puts the
// line into the own record's current slot and acts on the requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veldon {

// The look-alike byte of script mode for a capital; any other byte as is.
uint8_t script_byte(char capital);

class LineEditor {
 public:
  enum class Request { kNone, kQuit, kWhosOnline, kNodeMessages, kFlash };

  // What one key did, in the order the caller's row shows it: the typed
  // character first, then the rub-outs.
  struct Step {
    bool typed = false;
    char shown = 0;           // the typed character, raw (the loop makes it showable)
    size_t rub_outs = 0;      // characters erased on the caller's row
    bool line_changed = false;  // the current slot takes line()
    bool committed = false;   // Enter, or the margin reached
    Request request = Request::kNone;
  };

  // One key; raw keys (the last byte of an escape sequence) skip script
  // mode and the blanks of Ctrl-L and Ctrl-G.
  Step feed(uint8_t key, bool raw = false);

  const std::string& line() const { return input_; }
  // A command replaces the line it read.
  void set_line(std::string text) { input_ = std::move(text); }
  // The characters typed since the last blank.
  const std::string& word() const { return word_; }
  bool word_is_line() const { return word_is_line_; }
  // The column of the next character on the input row.
  int cursor_col() const { return cursor_col_; }
  bool script_mode() const { return script_mode_; }
  void set_script_mode(bool on) { script_mode_ = on; }

  // The line goes to the commands: a line that is all one word carries
  // nothing on.
  void begin_commit();
  // The next line starts with the word carried past the margin.
  const std::string& start_next_line();
  // An empty line, script mode kept.
  void clear();

 private:
  bool type_key(uint8_t key, Step& s);
  void erase_key(Step& s);

  std::string input_;  // up to 100 characters
  std::string word_;
  bool word_is_line_ = true;  // no blank typed yet: the word is the whole line
  int cursor_col_ = 1;
  bool script_mode_ = false;
};

}  // namespace veldon
