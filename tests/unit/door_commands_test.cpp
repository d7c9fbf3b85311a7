// The command parser with its table, and the view selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "screen/chat_screen.h"
#include "actions/actions.h"
#include "chat/commands.h"
#include "core/scanner.h"
#include "door/door.h"
#include "core/pub.h"
#include "support.h"

using namespace veldon;

namespace {

// What a turn of the screen shows.
enum Shown { kChat, kRedraw, kHelp, kActionList, kWhosOnline, kNodeMessages };

class Commands : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    open_link(2);
    fresh();
  }
  // A door in the chat on node 2, as if just started.
  void fresh() {
    door = std::make_unique<Door>(*kit);
    door->pub.set_own_node(2);
    init_door_state(*door);
    door->st.redraw_due = false;
    door->cfg.key_step_limit = 1000;  // the pub is not open: no turn polls it
    NodeEntry& o = door->pub.own();
    o.record.name = "ANN";
    o.record.status = "`before'";
    o.record.status_fg = 5;
    o.record.status_bg = 1;
    settle();
  }
  // Clears what a command is expected to set, so that each check sees its own effects.
  void settle() {
    door->pub.clear_publish_request();
    door->cmd.advance = true;
    door->cmd.redraw_request = false;
    door->cmd.reset_request = false;
  }
  void parse(const std::string& line) {
    door->ed.set_line(line);
    parse_line(chat_parts(*door));
  }
  // What the screen's next turn shows, from what the caller is sent.
  Shown shown_next() {
    write("VHELP1.ANS", "help page 1\r\n");
    write("VACTION1.ANS", "action page 1\r\n");
    const std::string sent = next_turn();
    if (!clears(sent)) return kChat;
    for (const auto& [text, shown] : {std::pair<const char*, Shown>{"help page 1", kHelp},
                                      {"action page 1", kActionList},
                                      {"USERON.BBS", kWhosOnline},
                                      {"USERNET.XXX", kWhosOnline},
                                      {"Internode Messages", kNodeMessages}})
      if (sent.find(text) != std::string::npos) return shown;
    return kRedraw;
  }
};

// --- command table ---


struct CommandCase {
  std::string line;
  Shown state = kChat;
  bool quit = false;
  bool advance = true;
  bool redraw = false;
  bool reset = false;
  bool changed = false;  // own dirty flag and publish request
  std::string input;
  std::string status = "`before'";
};

CommandCase ordinary(const std::string& line) { return {line, kChat, false, true, false, false, false, line}; }

CommandCase opens(const std::string& line, Shown state, const std::string& status) {
  return {line, state, false, false, true, false, true, "", status};
}

std::vector<CommandCase> command_cases() {
  const std::string help = "`Reading the help'", actions = "`Reading the Actions'";
  const std::string who = "`Checking Who's In the Pub'", messages = "`Checking Online Messages'";
  // In a build without the screen the same word is plain chat text, so the expectation switches
  // with the build and the table keeps one entry for both.
  auto who_or_ordinary = [&](const std::string& line) {
    return has_whos_online ? opens(line, kWhosOnline, who) : ordinary(line);
  };
  auto messages_or_ordinary = [&](const std::string& line) {
    return has_node_messages ? opens(line, kNodeMessages, messages) : ordinary(line);
  };
  // A command word ends at the first blank and the rest is its argument: "/st  Away now" has two
  // blanks, so the second one stays in the status "` Away now'". HELP without a slash counts only
  // as the whole line in all capitals or all small letters, so "Help" and "help " are chat.
  // Commands that answer with a report replace the input by it and still advance, so the report
  // takes the line's slot.
  return {
      {"/R", kRedraw, false, false, true, false, false, ""},
      {"/redraw", kRedraw, false, false, true, false, false, ""},
      {"/C", kChat, false, true, true, true, false, "/C"},
      {"/Clear now", kChat, false, true, true, true, false, "/Clear now"},
      {"/q", kChat, true, true, true, false, false, "/q"},  // committed as typed, then the door ends
      {"/X bye", kChat, true, true, true, false, false, "/X bye"},
      opens("/HELP", kHelp, help),
      opens("/?", kHelp, help),
      opens("/help me", kHelp, help),
      opens("HELP", kHelp, help),
      opens("help", kHelp, help),
      opens("/A", kActionList, actions),
      opens("/Actions", kActionList, actions),
      who_or_ordinary("/W"),
      who_or_ordinary("/who"),
      who_or_ordinary("/Who is here"),
      messages_or_ordinary("/O"),
      messages_or_ordinary("/m"),
      {"/st  Away now", kChat, false, false, true, false, true, "", "` Away now'"},
      {"/script", kChat, false, true, true, false, false, "\xff" "Script Text enabled"},
      {"/col 12", kRedraw, false, false, true, false, true, ""},
      {"/Remember me", kChat, false, true, true, false, false, "\xff" "Stored: me"},
      // Not commands.
      ordinary("Help"),
      ordinary("help "),
      ordinary(" HELP"),
      ordinary("hello there"),
      ordinary("x/Q"),
      ordinary("/STATUSX hi"),
      ordinary("/QUIT"),
      ordinary("/"),
      ordinary(""),
      ordinary("   "),
      ordinary("/h\x82lp"),
      ordinary("\xff" "Stored: /Q"),
  };
}

TEST_F(Commands, CommandTable) {
  for (const CommandCase& c : command_cases()) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    fresh();
    parse(c.line);
    EXPECT_EQ(door->st.quit, c.quit);
    EXPECT_EQ(door->cmd.advance, c.advance);
    EXPECT_EQ(door->cmd.redraw_request, c.redraw);
    EXPECT_EQ(door->cmd.reset_request, c.reset);
    EXPECT_EQ(door->pub.own().dirty, c.changed);
    EXPECT_EQ(door->pub.publish_requested(), c.changed);
    EXPECT_EQ(door->ed.line(), c.input);
    EXPECT_EQ(door->pub.own().record.status, c.status);
    if (c.status != "`before'") {
      EXPECT_EQ(door->pub.own().record.status_fg, 11);
      EXPECT_EQ(door->pub.own().record.status_bg, 0);
    }
    EXPECT_EQ(shown_next(), c.state);
  }
}

TEST_F(Commands, AnUnknownSlashWordReachesTheActionLookupWithTheScanAfterIt) {
  std::vector<std::string> lines = {"/hug bob", "/ST2 x", "/Statusx x"};
  // The words of screens this build lacks are no commands here.
  if constexpr (!has_whos_online) lines.insert(lines.end(), {"/WHO x", "/w x"});
  if constexpr (!has_node_messages) lines.insert(lines.end(), {"/O x", "/M x", "/CALL x", "/INVITE x"});
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    door->ed.set_line(line);
    parse_line(chat_parts(*door));
    EXPECT_EQ(door->ed.line(), line);
    EXPECT_TRUE(door->cmd.advance);
    // An action of that word takes the word after it as its name.
    add_action(kit::upper_ascii(line.substr(0, line.find(' '))), "", "", "#2@", "", "", 0, 0);
    door->ed.set_line(line);
    parse_line(chat_parts(*door));
    EXPECT_EQ(door->ed.line(), line.substr(line.find(' ') + 1));
    clear_actions();
  }
}

TEST_F(Commands, InvitationReplacesTheLineByItsReport) {
  parse("/invite 5");
  if constexpr (has_node_messages) {
    EXPECT_NE(door->ed.line(), "/invite 5");
    // No USERON.BBS here: the report for the sender alone.
    EXPECT_EQ(door->ed.line(), "\xff" "Unable to open RemoteAccess file USERON.BBS");
    EXPECT_TRUE(door->cmd.redraw_request);
    EXPECT_TRUE(door->cmd.advance);  // the report is committed as the caller's line
  } else {
    EXPECT_EQ(door->ed.line(), "/invite 5");
    EXPECT_FALSE(door->cmd.redraw_request);
  }
  EXPECT_EQ(shown_next(), kChat);
}

// Through the line editor: the command takes no line slot, and its status
// reaches the other nodes with the next record.
TEST_F(Commands, TypedCommandIsPublishedWithoutTakingALine) {
  start_chat(3);
  type_keys("hi\r/st Away\r");
  poll_and_refresh(*door);
  const NodeRecord r = record(3);
  EXPECT_EQ(r.status, "`Away'");
  // "hi" took the first slot and the second is now open. Had the command taken one as well, this
  // would be 3. The line number counts from one, the index into lines from zero.
  EXPECT_EQ(r.current_line, 2);
  EXPECT_EQ(r.lines[0], "hi");
}

// --- view selection ---

class View : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    for (int n : {3, 7}) {
      NodeEntry& e = door->pub.node(n);
      e.present = true;
      e.record.name = "NODE" + std::to_string(n) + "GUY";
      e.record.current_line = 1;
    }
    door->pub.recount_windows();
  }
  std::vector<int> visible() const {
    std::vector<int> v;
    for (int n = 0; n < kNodes; ++n)
      if (door->pub.node(n).visible) v.push_back(n);
    return v;
  }
};

struct ViewCase {
  std::string line;
  std::vector<int> visible;
  // Counts the nodes that are both visible and present, so it can be smaller than the list above.
  int windows;
};

TEST_F(View, SelectsTheWindowsAndRedrawsAtOnce) {
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<ViewCase> cases = {
      {"/V 3 7", {2, 3, 7}, 3},
      {"/V 3 3", {2, 3}, 2},  // counted once
      {"/v 7", {2, 7}, 2},
      {"/VIEW 9", {2, 9}, 1},  // visible, but not in the pub
      {"/V 12 abc", {2}, 1},
      {"/V 2", {2}, 1},  // the own node
      {"/V -3 +7 3x 3.0 ", {2}, 1},
      {"/V 03  x  7", {2, 3, 7}, 3},  // a leading zero is still the number
      {"/V", all, 3},
      {"/V   ", all, 3},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.line);
    parse("/V 5");  // start from a narrowed view
    settle();
    parse(c.line);
    EXPECT_EQ(visible(), c.visible);
    EXPECT_EQ(door->pub.window_count(), c.windows);
    EXPECT_TRUE(door->cmd.redraw_request);
    EXPECT_FALSE(door->cmd.advance);
    EXPECT_EQ(door->ed.line(), "");
    // The full redraw leaves the chat shown.
    EXPECT_FALSE(clears(next_turn()));
    const std::string screen = local_text();
    for (int n : {3, 7}) {
      const bool shown = std::find(c.visible.begin(), c.visible.end(), n) != c.visible.end();
      EXPECT_EQ(screen.find("NODE" + std::to_string(n) + "GUY") != std::string::npos, shown) << n;
    }
    EXPECT_NE(screen.find("ANN"), std::string::npos);
  }
}

TEST_F(View, NodesThatAreNotPresentTakeNoWindow) {
  door->pub.node(7).present = false;
  parse("/V");
  EXPECT_EQ(door->pub.window_count(), 2);
  EXPECT_EQ(local_text().find("NODE7GUY"), std::string::npos);
}

// Nodes 0 and 9, the ends of the range, are selected by number; 10 is not.
TEST_F(View, NodeNumbersAtBothEndsOfTheRange) {
  for (int n : {0, 9}) {
    NodeEntry& e = door->pub.node(n);
    e.present = true;
    e.record.name = "NODE" + std::to_string(n) + "GUY";
    e.record.current_line = 1;
  }
  const std::vector<ViewCase> cases = {{"/V 0", {0, 2}, 2}, {"/V 9", {2, 9}, 2}, {"/V 9 0", {0, 2, 9}, 3},
                                       {"/V 10", {2}, 1}};
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.line);
    parse(c.line);
    EXPECT_EQ(visible(), c.visible);
    EXPECT_EQ(door->pub.window_count(), c.windows);
  }
}

}  // namespace
