#include "chat/commands.h"

#include <string_view>

#include "actions/actions.h"
#include "actions/screen_files.h"
#include "bbs/invitations.h"
#include "bbs/node_messages.h"
#include "bbs/whos_online.h"
#include "chat/personal.h"
#include "core/scanner.h"
#include "kit/sys/fileutil.h"
#include "screen/chat_screen.h"

namespace veldon {

namespace {


bool is_any(const std::string& word, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (word == n) return true;
  return false;
}

// The commands whose line takes no slot and whose own status names the
// screen they open.
void open_screen(const ChatParts& d, const char* status, std::unique_ptr<SubScreen> screen) {
  d.cmd.redraw_request = true;
  d.open_subscreen(status, std::move(screen));
  d.cmd.advance = false;
  d.ed.set_line("");
}

}  // namespace

void parse_line(const ChatParts& d) {
  CommandState& e = d.cmd;
  const std::string& line = d.ed.line();
  WordScanner words(line);
  std::string word = kit::upper_ascii(words.next());
  if (line == "HELP" || line == "help") word = "/?";
  if (word.empty() || word[0] != '/') return;

  if (is_any(word, {"/V", "/VIEW"})) {
    select_view(d, words);
  } else if (is_any(word, {"/STATUS", "/ST"})) {
    set_status_text(d, words);
  } else if (is_any(word, {"/SCRIPT", "/AA", "/ASCII", "/ALPHA"})) {
    toggle_script_mode(d.ed, e, word);
  } else if (is_any(word, {"/R", "/REDRAW"})) {
    e.redraw_request = true;
    d.ed.set_line("");
    d.redraw_chat();
    e.advance = false;
  } else if (is_any(word, {"/C", "/CLEAR"})) {
    e.redraw_request = true;
    e.reset_request = true;
  } else if (is_any(word, {"/Q", "/X"})) {
    d.st.quit = true;
    e.redraw_request = true;
  } else if (is_any(word, {"/HELP", "/?"})) {
    open_screen(d, "`Reading the help'", help_screen(d.kit, d.cfg));
  } else if (is_any(word, {"/A", "/ACTIONS"})) {
    open_screen(d, "`Reading the Actions'", action_list_screen(d.kit, d.cfg));
  } else if (has_whos_online && is_any(word, {"/W", "/WHO"})) {
    open_screen(d, "`Checking Who's In the Pub'", whos_online_screen(d.kit, d.cfg, d.pub, d.node_map()));
  } else if (has_node_messages && is_any(word, {"/O", "/M"})) {
    open_screen(d, "`Checking Online Messages'", node_message_screen(d.kit, d.cfg, d.bbs_node()));
  } else if (has_node_messages && is_any(word, {"/CALL", "/INVITE"})) {
    e.redraw_request = true;
    if (std::string report = invite_nodes(d.kit, d.cfg, d.pub, d.node_map(), words); !report.empty()) d.ed.set_line(std::move(report));
  } else if (is_any(word, {"/COL", "/COLOUR", "/COLOR"})) {
    set_text_colour(d, words);
  } else if (is_any(word, {"/MEM", "/MEMORIZE", "/REM", "/REMEMBER"})) {
    memorise_text(d, words);
  } else {
    // Not a command in this build: perhaps an action. Unmatched, the line
    // is committed as typed and the other nodes hide it.
    if (std::optional<std::string> expanded = perform_action(d.pub, e.memorised, word, words)) {
      e.redraw_request = true;
      d.ed.set_line(std::move(*expanded));
    }
  }
}

void select_view(const ChatParts& d, WordScanner& words) {
  CommandState& e = d.cmd;
  const int own = d.pub.own_node();
  if (words.next().empty()) {
    for (NodeEntry& n : d.pub.nodes()) n.visible = true;
  } else {
    for (int n = 0; n < kNodes; ++n) d.pub.node(n).visible = n == own;
    do {
      const int n = decimal_in_range(words.token(), 0, 9);
      if (n >= 0) d.pub.node(n).visible = true;
    } while (!words.next().empty());
  }
  d.pub.recount_windows();
  e.redraw_request = true;
  e.advance = false;
  d.ed.set_line("");
  ChatScreen screen(d.kit, d.pub, d.st.row_cache);
  screen.invalidate();
  screen.redraw();
  d.st.redraw_due = false;
}

}  // namespace veldon
