#include "chat/line_editor.h"

namespace veldon {

namespace {

constexpr uint8_t kCtrlG = 7, kBackspace = 8, kCtrlJ = 10, kCtrlL = 12, kEnter = 13, kCtrlO = 15,
                  kCtrlQ = 17, kCtrlW = 23, kCtrlX = 24, kEscape = 27, kBlank = 32;
constexpr int kRightMargin = 78;
constexpr size_t kInputCap = 100;

// Look-alike bytes of the PC character set for A to Z.
constexpr uint8_t kScript[26] = {
    0x92, 0xE1, 0x80, 0xEB, 0xEE, 0x9F, 0x47, 0x48, 0xAD, 0xF5, 0x4B, 0x9C, 0x4D,
    0xEF, 0xE9, 0x50, 0x51, 0xE2, 0x24, 0xC2, 0x9A, 0x56, 0x57, 0x25, 0x9D, 0xF2,
};

}  // namespace

uint8_t script_byte(char capital) {
  if (capital < 'A' || capital > 'Z') return static_cast<uint8_t>(capital);
  return kScript[capital - 'A'];
}

LineEditor::Step LineEditor::feed(uint8_t key, bool raw) {
  if (!raw) {
    if (script_mode_ && key >= 'A' && key <= 'Z') key = script_byte(static_cast<char>(key));
    if (key == kCtrlL || key == kCtrlG) key = kBlank;
  }
  Step s;
  // The keys that act at once.
  if (key == kCtrlW) {
    s.request = Request::kWhosOnline;
    key = 0;
  } else if (key == kCtrlO) {
    s.request = Request::kNodeMessages;
    key = 0;
  } else if (key == kCtrlQ || key == kCtrlX) {
    s.request = Request::kQuit;
    key = 0;
  } else if (key == kCtrlJ) {
    s.request = Request::kFlash;
    key = 0;
  } else if (key == kEscape) {
    // Erases the line, or on an empty line asks to quit.
    if (!input_.empty()) {
      s.rub_outs = input_.size();
      input_.clear();
      word_.clear();
      cursor_col_ = 1;
    } else {
      s.request = Request::kQuit;
    }
    key = kBackspace;
  }
  if (key == kEnter) word_.clear();
  if (key != kBackspace && key != kEnter && key != 0) {
    const bool wrapped = type_key(key, s);
    if (wrapped) key = kEnter;
  }
  if (key == kBackspace) erase_key(s);
  word_is_line_ = word_.size() == input_.size();
  s.committed = key == kEnter;
  return s;
}

// A typed key joins the line and the word in progress. Past the right
// margin the word moves on to the next line (unless it fills the whole
// line) and the line ends here: true.
bool LineEditor::type_key(uint8_t key, Step& s) {
  s.typed = true;
  s.shown = static_cast<char>(key);
  if (input_.size() < kInputCap) input_.push_back(static_cast<char>(key));
  s.line_changed = true;
  ++cursor_col_;
  if (key == kBlank)
    word_.clear();
  else
    word_.push_back(static_cast<char>(key));
  if (cursor_col_ <= kRightMargin) return false;
  if (!word_is_line_) {
    for (size_t i = 0; i < word_.size() && !input_.empty(); ++i) {
      input_.pop_back();
      ++s.rub_outs;
    }
    if (key == kBlank) ++s.rub_outs;
  } else {
    word_.clear();
  }
  return true;
}

void LineEditor::erase_key(Step& s) {
  if (input_.empty()) return;
  ++s.rub_outs;
  input_.pop_back();
  s.line_changed = true;
  --cursor_col_;
  if (!word_.empty()) word_.pop_back();
}

void LineEditor::begin_commit() {
  cursor_col_ = 1;
  if (word_is_line_) word_.clear();
}

const std::string& LineEditor::start_next_line() {
  input_ = word_;
  word_is_line_ = true;
  cursor_col_ = static_cast<int>(input_.size()) + 1;
  return input_;
}

void LineEditor::clear() {
  input_.clear();
  word_.clear();
  word_is_line_ = true;
  cursor_col_ = 1;
}

}  // namespace veldon
