// Whatever bytes an action file holds, the reader keeps every field within
// its length and the table within its capacity, no field holds a line end,
// lookups find the first entry of a word, and an action performed with any
// typed line leaves a line and a status that fit their fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "actions/actions.h"
#include "chat/scanner.h"
#include "core/state.h"
#include "kit/io.h"
#include "kit/kit.h"

namespace {

bool has_line_end(const std::string& s) { return s.find_first_of("\r\n\x1a") != std::string::npos; }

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
  if (r.loaded != t.size() || t.size() > kActionCapacity) __builtin_trap();
  if (r.overflow && t.size() != kActionCapacity) __builtin_trap();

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
    d.st.own_node = 1;
    d.own().display_name = "FUZZ";
    d.nodes[4].present = true;
    d.nodes[4].display_name = std::string(12, 'N');
    d.ed.memorised = typed.substr(0, 50);
    d.ed.input = "/X " + typed;
    d.ed.input.resize(std::min<size_t>(d.ed.input.size(), 100));
    d.scan.pos = 1;
    (void)next_word(d, d.ed.input);
    expand_action(d, t.entries()[0]);
    if (d.ed.input.size() > 100 || d.own().status_text.size() > kActionStatusLength) __builtin_trap();
    if (d.own().status_text != t.entries()[0].status) __builtin_trap();
  }
  return 0;
}
