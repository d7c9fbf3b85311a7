// Whatever bytes an action file holds, the reader keeps every field within
// its length and the table within its capacity, no field holds a line end,
// lookups find the first entry of a word, and an action performed with any
// typed line leaves a line and a status that fit their fields; drawn in
// another caller's window, no byte of it reaches that caller as a control
// code: every control byte sent is a line end or starts one of the kit's
// own colour and cursor sequences.
// Fuzz seeds: ACTIONS.DAT
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "actions/actions.h"
#include "core/scanner.h"
#include "door/state.h"
#include "chat/line_editor.h"
#include "door/door.h"
#include "screen/chat_screen.h"
#include "tests/unit/test_io.h"
#include "kit/kit.h"

namespace {

bool has_line_end(const std::string& s) { return s.find_first_of("\r\n\x1a") != std::string::npos; }

// A node directory with a control file and DOOR.SYS for an ANSI caller on
// node 5, made once (the kit reads them at every start) and removed at exit.
const std::string& node_directory() {
  // Never destroyed: the exit handler that removes it runs after static
  // destructors.
  static const std::string* dir = new std::string([] {
    char path[] = "/tmp/fuzz-actions-XXXXXX";
    if (::mkdtemp(path) == nullptr) return std::string();
    const std::string d = std::string(path) + "/";
    std::ofstream(d + "VELDON.CTL", std::ios::binary) << "BBSTYPE DOORSYS\r\n";
    std::string lines[52];
    lines[0] = "COM1:";
    lines[1] = "38400";
    lines[3] = "5";
    lines[9] = "OTHER";
    lines[17] = "3600";
    lines[18] = "60";
    lines[19] = "GR";
    std::ofstream sys(d + "DOOR.SYS", std::ios::binary);
    for (const std::string& l : lines) sys << l << "\r\n";
    std::atexit([] { std::filesystem::remove_all(node_directory()); });
    return d;
  }());
  return *dir;
}

// Every byte below 32 or 127 is CR, LF, or the ESC of a sequence
// ESC [ digits-and-semicolons letter, which only the kit writes.
bool only_kit_controls(const std::string& sent) {
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto c = static_cast<unsigned char>(sent[i]);
    if (c >= 32 && c != 127) continue;
    if (c == '\r' || c == '\n') continue;
    if (c != 27 || i + 1 >= sent.size() || sent[i + 1] != '[') return false;
    size_t j = i + 2;
    while (j < sent.size() && ((sent[j] >= '0' && sent[j] <= '9') || sent[j] == ';')) ++j;
    if (j >= sent.size() || std::string_view("mHfJK").find(sent[j]) == std::string_view::npos) return false;
    i = j;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veldon;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // The last bytes after a 0xFE, when there is one, are the typed line.
  const size_t split = all.rfind('\xfe');
  const std::string_view file = split == std::string_view::npos ? all : all.substr(0, split);
  const std::string typed(split == std::string_view::npos ? std::string_view() : all.substr(split + 1, 100));

  ActionTable t;
  const ActionFileResult r = read_action_file(t, file);
  if (r.loaded != t.size()) __builtin_trap();

  // The first entry's word is the start of the first line.
  if (!t.empty()) {
    const size_t end = file.find_first_of("\r\n\x1a");
    const std::string first(file.substr(0, end == std::string_view::npos ? file.size() : end));
    if (t.entries()[0].word != first.substr(0, kActionWordLength)) __builtin_trap();
  }
  for (size_t i = 0; i < t.size(); ++i) {
    const Action& a = t.entries()[i];
    if (a.word.empty() || a.word.size() > kActionWordLength || a.short_form.size() > kShortFormLength ||
        a.no_name.size() > kActionTextLength || a.one_name.size() > kActionTextLength ||
        a.two_names.size() > kActionTextLength || a.status.size() > kActionStatusLength)
      __builtin_trap();
    for (const std::string* s : {&a.word, &a.short_form, &a.no_name, &a.one_name, &a.two_names, &a.status})
      if (has_line_end(*s)) __builtin_trap();
    const Action* found = t.find(a.word);
    if (found == nullptr || found > &a) __builtin_trap();
  }

  // Perform the first entry with the typed names.
  if (!t.empty()) {
    kit::TestIo io;
    kit::Kit k(io);
    Door d(k);
    d.pub.set_own_node(1);
    d.pub.own().record.name = "FUZZ";
    d.pub.node(4).present = true;
    d.pub.node(4).record.name = std::string(12, 'N');
    d.cmd.memorised = typed.substr(0, 50);
    d.ed.set_line(("/X " + typed).substr(0, 100));
    WordScanner words(d.ed.line());
    (void)words.next();
    d.ed.set_line(expand_action(d.pub, d.cmd.memorised, t.entries()[0], words));
    if (d.ed.line().size() > 100 || d.pub.own().record.status.size() > kActionStatusLength) __builtin_trap();
    if (d.pub.own().record.status != t.entries()[0].status) __builtin_trap();

    // The expanded line and the status as node 1's record brings them to
    // the caller on node 5, whose screen draws node 1's window.
    const std::string& dir = node_directory();
    if (dir.empty()) return 0;
    kit::TestIo io5;
    kit::Kit k5(io5);
    k5.door_init(dir + "VELDON.CTL", {"/P" + dir});
    Door other(k5);
    other.pub.set_own_node(k5.door_node);
    init_door_state(other);
    NodeEntry& n1 = other.pub.node(1);
    n1 = d.pub.own();
    n1.present = true;
    n1.visible = true;
    n1.record.lines[0] = d.ed.line();
    n1.record.lines[1] = typed;  // a line being typed, as another node's record may hold it
    n1.record.current_line = 2;
    other.pub.recount_windows();
    const size_t mark = io5.sent.size();
    chat_screen(other).draw_node_window(1, other.kit.local_screen().cursor_row());
    if (!only_kit_controls(io5.sent.substr(mark))) __builtin_trap();
  }
  return 0;
}
