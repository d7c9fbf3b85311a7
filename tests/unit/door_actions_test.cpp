// The action file reader, the action table, the expansion of actions, and
// the screens shown from the sysop's files: the title with its check and
// the paged help and action-list screens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/screen_files.h"
#include "chat/commands.h"
#include "chat/editor.h"
#include "screen/private_lines.h"
#include "door/door.h"
#include "core/pub.h"
#include "screen/chat_screen.h"
#include "support.h"

using namespace veldon;

namespace {

// One block of the action file with its eight lines, joined by `eol`.
std::string block(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
  std::string out;
  for (const std::string& l : lines) out += l + eol;
  return out;
}

const std::vector<std::string> kHug = {"/HUG", "/H", "#1 hugs everybody", "#1 hugs #2", "#1 hugs #2 and #3",
                                       "Hugging", "13", "0"};
const std::vector<std::string> kWave = {"/WAVE", "/W", "#1 waves", "#1 waves at #2", "#1 waves at #2 and #3",
                                        "Waving", "14", "1"};

Action hug() { return {"/HUG", "/H", "#1 hugs everybody", "#1 hugs #2", "#1 hugs #2 and #3", "Hugging", 13, 0}; }
Action wave() { return {"/WAVE", "/W", "#1 waves", "#1 waves at #2", "#1 waves at #2 and #3", "Waving", 14, 1}; }

void expect_same(const Action& got, const Action& want) {
  EXPECT_EQ(got.word, want.word);
  EXPECT_EQ(got.short_form, want.short_form);
  EXPECT_EQ(got.no_name, want.no_name);
  EXPECT_EQ(got.one_name, want.one_name);
  EXPECT_EQ(got.two_names, want.two_names);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.status_fg, want.status_fg);
  EXPECT_EQ(got.status_bg, want.status_bg);
}

struct FileCase {
  const char* what;
  std::string bytes;
  std::vector<Action> want;
};

TEST(ActionFile, ReaderRules) {
  const std::string w25 = "/ABCDEFGHIJKLMNOPQRSTUVWX";  // 25 characters
  const std::string t120 = std::string(100, 'x') + std::string(20, 'y');
  const std::string s50 = std::string(40, 's') + std::string(10, 'z');
  const std::string line130 = "/LONG" + std::string(125, 'q');
  const std::vector<FileCase> cases = {
      {"empty file", "", {}},
      {"first line empty", "\r\n" + block(kHug), {}},
      {"only a Ctrl-Z", "\x1a" + block(kHug), {}},
      {"one complete block", block(kHug), {hug()}},
      {"the ninth line starts the next entry", block(kHug) + block(kWave), {hug(), wave()}},
      {"LF line ends", block(kHug, "\n") + block(kWave, "\n"), {hug(), wave()}},
      {"CR line ends", block(kHug, "\r") + block(kWave, "\r"), {hug(), wave()}},
      {"no line end after the last number", block(kHug) + block(kWave).substr(0, block(kWave).size() - 2),
       {hug(), wave()}},
      {"Ctrl-Z ends the file", block(kHug) + "\x1a" + block(kWave), {hug()}},
      {"a blank line between blocks ends the loading", block(kHug) + "\r\n" + block(kWave), {hug()}},
      {"a line of blanks is an action word", block({" ", "", "", "", "", "", "1", "2"}),
       {{" ", "", "", "", "", "", 1, 2}}},
      {"every field cut to its length, the rest of its line skipped",
       block({w25, "/ABCDEFGHIJKLMNO", t120, t120, t120, s50, "7", "0"}) + block(kWave),
       {{w25.substr(0, 20), "/ABCDEFGHI", t120.substr(0, 90), t120.substr(0, 90), t120.substr(0, 90),
         s50.substr(0, 40), 7, 0},
        wave()}},
      {"an action-word line longer than 100 characters",
       block({line130, "/L", "a", "b", "c", "d", "1", "2"}), {{line130.substr(0, 20), "/L", "a", "b", "c", "d", 1, 2}}},
      {"spaces and case kept as written", block({"/hug", " /h ", "  #1  hugs ", "x", "y", " Hug ", "1", "1"}),
       {{"/hug", " /h ", "  #1  hugs ", "x", "y", " Hug ", 1, 1}}},
      {"numbers: blanks and tabs before, words after, low eight bits",
       block({"/A", "", "", "", "", "", " \t 14 yellow", "300"}) + block({"/B", "", "", "", "", "", "-1", "+7"}) +
           block({"/C", "", "", "", "", "", "99999999999999999999", "-300"}) +
           block({"/D", "", "", "", "", "", "12\x01" "5", "3\x7f" "9"}),
       {{"/A", "", "", "", "", "", 14, 44}, {"/B", "", "", "", "", "", 255, 7}, {"/C", "", "", "", "", "", 255, 212},
        {"/D", "", "", "", "", "", 12, 3}}},
      {"an empty colour line takes the number from the next line",
       block({"/A", "", "", "", "", "", "", "5", "6", "/B", "", "", "", "", "", "1", "2"}),
       {{"/A", "", "", "", "", "", 5, 6}, {"/B", "", "", "", "", "", 1, 2}}},
      {"a foreground that is no number: both 0, the entry added, loading ends",
       block({"/A", "s", "t0", "t1", "t2", "st", "yellow", "3"}) + block(kWave), {{"/A", "s", "t0", "t1", "t2", "st", 0, 0}}},
      {"a background that is no number: the foreground kept, loading ends",
       block({"/A", "", "", "", "", "", "9", "1x"}) + block(kWave), {{"/A", "", "", "", "", "", 9, 0}}},
      {"a sign alone or a comma is no number", block({"/A", "", "", "", "", "", "-", "1"}) + block(kWave),
       {{"/A", "", "", "", "", "", 0, 0}}},
      {"a short last block: empty texts and zero colours",
       block(kHug) + block({"/SHORT", "/S", "only the no-name text"}), {hug(), {"/SHORT", "/S", "only the no-name text", "", "", "", 0, 0}}},
      {"a block cut after its status", block(kHug) + "/S\r\n\r\n\r\n\r\n\r\nstat", {hug(), {"/S", "", "", "", "", "stat", 0, 0}}},
      {"binary bytes are characters", block({std::string("/\0X", 3), "\xff", "\x1b[2J", "\x07", "b", "\x01", "1", "1"}),
       {{std::string("/\0X", 3), "\xff", "\x1b[2J", "\x07", "b", "\x01", 1, 1}}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    ActionTable t;
    t.add("/OLD", "", "", "", "", "", 0, 0);  // reading empties the table first
    const ActionFileResult r = read_action_file(t, c.bytes);
    EXPECT_EQ(r.loaded, c.want.size());
    ASSERT_EQ(t.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) expect_same(t.entries()[i], c.want[i]);
  }
}

// The table has no capacity: every action of the file is loaded.
TEST(ActionFile, EveryActionOfALongFileIsLoaded) {
  std::string file;
  for (int i = 0; i < 5000; ++i) file += block({"/A" + std::to_string(i), "", "x", "", "", "", "1", "2"});
  ActionTable t;
  EXPECT_EQ(read_action_file(t, file).loaded, 5000u);
  ASSERT_EQ(t.size(), 5000u);
  EXPECT_EQ(t.entries().front().word, "/A0");
  ASSERT_NE(t.find("/A4999"), nullptr);
  EXPECT_EQ(t.find("/A4999")->no_name, "x");
}

// The head of a longer file: a block it cuts short is left out, where the
// file's own last block, cut by its end, is kept with empty fields.
TEST(ActionFile, TheHeadOfALongerFileLeavesItsCutBlockOut) {
  const std::string whole = block(kHug) + block(kWave);
  for (size_t lines = 9; lines <= 16; ++lines) {
    std::string head;
    size_t at = 0;
    for (size_t n = 0; n < lines; ++n) at = whole.find("\r\n", at) + 2;
    head = whole.substr(0, at);
    ActionTable t;
    EXPECT_EQ(read_action_file(t, head, true).loaded, lines == 16 ? 2u : 1u) << lines;
    EXPECT_EQ(read_action_file(t, head, false).loaded, 2u) << lines;
  }
}

TEST(ActionTable, AddCutsAndFindTakesTheFirstMatchByWordOrShortForm) {
  ActionTable t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.find("/HUG"), nullptr);
  t.add(std::string(30, 'w'), std::string(12, 's'), std::string(95, 'a'), std::string(95, 'b'), std::string(95, 'c'),
        std::string(45, 'd'), 200, 9);
  const Action& a = t.entries()[0];
  EXPECT_EQ(a.word, std::string(20, 'w'));
  EXPECT_EQ(a.short_form, std::string(10, 's'));
  EXPECT_EQ(a.no_name, std::string(90, 'a'));
  EXPECT_EQ(a.one_name, std::string(90, 'b'));
  EXPECT_EQ(a.two_names, std::string(90, 'c'));
  EXPECT_EQ(a.status, std::string(40, 'd'));
  EXPECT_EQ(a.status_fg, 200);
  EXPECT_EQ(a.status_bg, 9);
  t.add("/HUG", "/H", "first", "", "", "", 0, 0);
  t.add("/HUG", "/HG", "second", "", "", "", 0, 0);
  t.add("/SQUEEZE", "/HUG", "third", "", "", "", 0, 0);
  t.add("/NOSHORT", "", "fourth", "", "", "", 0, 0);
  t.add("/hug", "/hg", "lower", "", "", "", 0, 0);
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.find("/HUG")->no_name, "first");
  EXPECT_EQ(t.find("/H")->no_name, "first");
  EXPECT_EQ(t.find("/HG")->no_name, "second");  // the second /HUG's short form is still reached
  EXPECT_EQ(t.find("/SQUEEZE")->no_name, "third");
  EXPECT_EQ(t.find("/NOSHORT")->no_name, "fourth");
  EXPECT_EQ(t.find("/hg")->no_name, "lower");
  EXPECT_EQ(t.find(""), nullptr);  // an empty short form matches nothing
  for (const char* w : {"/HU", "/HUGS", "HUG", "/Hug", "/H "}) EXPECT_EQ(t.find(w), nullptr) << w;
}

// --- the door's table and the expansion ---

class Actions : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    door->pub.set_own_node(2);
    init_door_state(*door);
    door->st.redraw_due = false;
    door->pub.own().record.name = "ANN";
    door->pub.node(4).present = true;
    door->pub.node(4).record.name = "BOB";
    door->pub.node(7).present = true;
    door->pub.node(7).record.name = "CY YOUNG";
    door->pub.node(6).record.name = "GONE";  // a name left from an earlier caller, not present
    clear_actions();
    add_action("/HUG", "/H", "#1 hugs everybody", "#1 hugs #2", "#1 hugs #2 and #3", "Hugging", 13, 0);
    add_action("/PAT", "/PT", "  #1   pats   the dog  ", "#1 pats #2@ 's head", "#1 pats #2@ 's and #3@ 's heads",
               "`Patting'", 10, 4);
    add_action("/TOAST", "", "", "#1's toast to #2, and #2@, #2@ ! #3 #22 x#1 #1", "", "Cheers", 14, 0);
    add_action("/LONG", "", "", "#2 #2", "", "", 0, 0);
    add_action("/ECHO", "", "", "#2", "#2 | #3", "", 0, 0);
    settle();
  }
  void TearDown() override {
    clear_actions();
    support::DoorTest::TearDown();
  }
  void settle() {
    door->pub.clear_publish_request();
    door->cmd.advance = true;
    door->cmd.redraw_request = false;
  }
  void parse(const std::string& line) {
    door->ed.set_line(line);
    parse_line(chat_parts(*door));
  }
  // A caller's link, for the tests that look at what the next turn draws;
  // the pub is not open, so no turn polls it.
  void link() {
    open_link(2);
    door->cfg.key_step_limit = 1000;
  }
};

struct ExpandCase {
  std::string typed;
  std::string memorised;
  std::string want;
};

TEST_F(Actions, ExpansionByNamesTyped) {
  const std::string n60(60, 'n');
  const std::vector<ExpandCase> cases = {
      {"/HUG", "", "ANN hugs everybody "},
      {"/hug", "", "ANN hugs everybody "},
      {"/H", "", "ANN hugs everybody "},  // the short form performs the entry
      {"/h   ", "", "ANN hugs everybody "},
      {"/HUG bob", "", "ANN hugs bob "},
      {"/HUG   bob  ", "", "ANN hugs bob "},
      {"/HUG bob cy", "", "ANN hugs bob and cy "},
      {"/HUG bob cy and more words", "", "ANN hugs bob and cy "},  // the rest is lost
      // Node numbers name the caller on that node, or a shadow.
      {"/HUG 4", "", "ANN hugs BOB "},
      {"/HUG 7 4", "", "ANN hugs CY YOUNG and BOB "},
      {"/HUG 6", "", "ANN hugs a SHADOW "},
      {"/HUG 0", "", "ANN hugs a SHADOW "},
      {"/HUG 2", "", "ANN hugs ANN "},  // the actor's own node
      {"/HUG 04", "", "ANN hugs BOB "},
      {"/HUG 10", "", "ANN hugs 10 "},
      {"/HUG -1", "", "ANN hugs -1 "},
      {"/HUG 4x", "", "ANN hugs 4x "},
      // ALL and MEM in any case.
      {"/HUG all", "", "ANN hugs Everyone "},
      {"/HUG aLL", "", "ANN hugs Everyone "},
      {"/HUG ALL mem", "the bar", "ANN hugs Everyone and the bar "},
      {"/HUG Mem", "the bar", "ANN hugs the bar "},
      {"/HUG mem", "7", "ANN hugs CY YOUNG "},  // a memorised node number names its caller
      {"/HUG mem", " 4", "ANN hugs BOB "},      // leading blanks allowed
      {"/HUG mem", "4 ", "ANN hugs 4  "},       // nothing may follow the digits
      {"/HUG mem", "all", "ANN hugs all "},     // the replacement is exact
      {"/HUG mem", "", "ANN hugs everybody "},  // an empty memorised text is no name
      {"/HUG allx", "", "ANN hugs allx "},
      // Underscores quote a name with blanks.
      {"/HUG _Cy Young_", "", "ANN hugs Cy Young "},
      {"/HUG _Cy Young", "", "ANN hugs Cy Young "},  // no closing underscore: the rest of the line
      {"/HUG _Cy Young_bob", "", "ANN hugs Cy Young and bob "},
      {"/HUG _Cy Young_ bob", "", "ANN hugs Cy Young and bob "},
      {"/HUG 4 _the whole bar_", "", "ANN hugs BOB and the whole bar "},
      {"/HUG _ 4_", "", "ANN hugs BOB "},
      {"/HUG _all_", "", "ANN hugs Everyone "},
      // Placeholders only as whole words; @ joins the next word.
      {"/PAT bob", "", "ANN pats bob's head "},
      {"/PAT bob cy", "", "ANN pats bob's and cy's heads "},
      {"/PAT", "", "ANN pats the dog "},  // runs of blanks become one
      {"/TOAST bob", "", "#1's toast to #2, and #2@, bob!  #22 x#1 ANN "},  // #3 with no second name
      // An empty text gives an empty line.
      {"/TOAST", "", ""},
      // The whole expansion is cut at 100 characters, in the middle of a word.
      {"/LONG " + n60, "", n60 + " " + std::string(39, 'n')},
      // A text for two names that uses only #2 loses the second name.
      {"/ECHO a b", "", "a | b "},
  };
  link();
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE("typed \"" + c.typed + "\", memorised \"" + c.memorised + "\"");
    door->cmd.memorised = c.memorised;
    settle();
    parse(c.typed);
    EXPECT_EQ(door->ed.line(), c.want);
    EXPECT_TRUE(door->cmd.advance);  // the expanded line is committed as the next line
    EXPECT_TRUE(door->cmd.redraw_request);
    EXPECT_TRUE(door->pub.own().dirty);
    EXPECT_TRUE(door->pub.publish_requested());
    // No screen opens: the chat's next turn takes keys.
    EXPECT_FALSE(clears(next_turn()));
  }
}

// Callers on nodes 0 and 9, the ends of the range, are named by their
// numbers; 10 stays a word.
TEST_F(Actions, NodeNumbersAtBothEndsOfTheRangeNameTheirCallers) {
  door->pub.node(0).present = true;
  door->pub.node(0).record.name = "SYSOP";
  door->pub.node(9).present = true;
  door->pub.node(9).record.name = "NINA";
  const std::vector<ExpandCase> cases = {
      {"/HUG 0", "", "ANN hugs SYSOP "},
      {"/HUG 9", "", "ANN hugs NINA "},
      {"/HUG 9 0", "", "ANN hugs NINA and SYSOP "},
      {"/HUG 10", "", "ANN hugs 10 "},
      {"/HUG mem", "9", "ANN hugs NINA "},
      {"/HUG mem", "0", "ANN hugs SYSOP "},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE("typed \"" + c.typed + "\", memorised \"" + c.memorised + "\"");
    door->cmd.memorised = c.memorised;
    settle();
    parse(c.typed);
    EXPECT_EQ(door->ed.line(), c.want);
  }
}

TEST_F(Actions, TheActorTakesTheStatusOfTheAction) {
  parse("/HUG bob");
  EXPECT_EQ(door->pub.own().record.status, "Hugging");
  EXPECT_EQ(door->pub.own().record.status_fg, 13);
  EXPECT_EQ(door->pub.own().record.status_bg, 0);
  parse("/PT");
  EXPECT_EQ(door->pub.own().record.status, "`Patting'");
  EXPECT_EQ(door->pub.own().record.status_fg, 10);
  EXPECT_EQ(door->pub.own().record.status_bg, 4);
  // The status stays until something sets it again.
  parse("an ordinary line");
  parse("/NOSUCH");
  EXPECT_EQ(door->pub.own().record.status, "`Patting'");
  parse("/ST away");
  EXPECT_EQ(door->pub.own().record.status, "`away'");
  EXPECT_EQ(door->pub.own().record.status_fg, 11);
}

TEST_F(Actions, AnActionDuringAStatusFlashShowsItsStatusWhenTheFlashEnds) {
  door->pub.own().record.status = "`before'";
  door->pub.own().record.status_fg = 11;
  io.wall_offset = -static_cast<int>(io.clock) % 60 + 10;  // second 10
  start_status_flash(chat_parts(*door));
  door->st.redraw_due = false;
  parse("/HUG");
  EXPECT_EQ(door->ed.line(), "ANN hugs everybody ");
  // The flash goes on over the old text...
  EXPECT_EQ(door->pub.own().record.status, "`before'");
  EXPECT_EQ(door->pub.own().record.status_fg, 31);
  EXPECT_EQ(door->pub.own().record.status_bg, 1);
  // ...and its end brings the action's status.
  io.clock += 2;
  end_status_flash_if_due(*door);
  EXPECT_FALSE(door->pub.flash().on);
  EXPECT_EQ(door->pub.own().record.status, "Hugging");
  EXPECT_EQ(door->pub.own().record.status_fg, 13);
  EXPECT_EQ(door->pub.own().record.status_bg, 0);
}

// A screen opened during a status flash names itself at once, and the end
// of the flash leaves that status: the caller is still reading the screen.
TEST_F(Actions, AScreenOpenedDuringAStatusFlashKeepsItsStatusWhenTheFlashEnds) {
  door->pub.own().record.status = "`before'";
  io.wall_offset = -static_cast<int>(io.clock) % 60 + 10;  // second 10
  link();
  start_status_flash(chat_parts(*door));
  door->st.redraw_due = false;
  write("VHELP1.ANS", "help page 1\r\n");
  parse("/HELP");
  EXPECT_EQ(door->pub.own().record.status, "`Reading the help'");
  io.clock += 2;
  end_status_flash_if_due(*door);
  EXPECT_FALSE(door->pub.flash().on);
  EXPECT_EQ(door->pub.own().record.status, "`Reading the help'");
  EXPECT_EQ(door->pub.own().record.status_fg, 11);
  EXPECT_EQ(door->pub.own().record.status_bg, 0);
  // ...and the help stays up.
  EXPECT_NE(next_turn().find("help page 1"), std::string::npos);
}

TEST_F(Actions, WordsThatMatchNoActionStayAsTyped) {
  door->pub.own().record.status = "`before'";
  for (const char* line : {"/HUGS bob", "/HU", "/ bob", "/NOSHORT"}) {
    SCOPED_TRACE(line);
    settle();
    parse(line);
    EXPECT_EQ(door->ed.line(), line);
    EXPECT_TRUE(door->cmd.advance);
    EXPECT_FALSE(door->cmd.redraw_request);
    EXPECT_EQ(door->pub.own().record.status, "`before'");
  }
  // Lower-case words in the file never match: the typed word is upper-cased.
  add_action("/lower", "/lw", "nope", "", "", "", 0, 0);
  parse("/lower");
  EXPECT_EQ(door->ed.line(), "/lower");
  // Without a table nothing is an action.
  clear_actions();
  EXPECT_TRUE(actions_empty());
  parse("/HUG bob");
  EXPECT_EQ(door->ed.line(), "/HUG bob");
}

TEST_F(Actions, CommandsComeFirstAndWordsOfAbsentCommandsAreActions) {
  add_action("/HELP", "/Q", "help text", "", "", "", 0, 0);
  add_action("/WHO", "/O", "who action", "", "", "", 0, 0);
  add_action("/CALL", "/M", "call action", "", "", "", 0, 0);
  link();
  write("VHELP1.ANS", "help page 1\r\n");
  parse("/HELP");
  EXPECT_EQ(door->pub.own().record.status, "`Reading the help'");
  EXPECT_NE(next_turn().find("help page 1"), std::string::npos);
  EXPECT_EQ(door->ed.line(), "");
  door->end_subscreen();
  door->st.redraw_due = false;
  parse("/WHO");
  if constexpr (bbs_integration == BbsIntegration::none) {
    EXPECT_EQ(door->ed.line(), "who action ");
  } else {
    EXPECT_EQ(door->pub.own().record.status, "`Checking Who's In the Pub'");
    EXPECT_NE(next_turn().find(bbs_integration == BbsIntegration::pcboard ? "USERNET.XXX" : "USERON.BBS"), std::string::npos);
    EXPECT_EQ(door->ed.line(), "");
  }
  door->end_subscreen();
  door->st.redraw_due = false;
  parse("/M");
  if constexpr (bbs_integration == BbsIntegration::remoteaccess) {
    EXPECT_EQ(door->pub.own().record.status, "`Checking Online Messages'");
    EXPECT_NE(next_turn().find("No Internode Messages"), std::string::npos);
  } else {
    EXPECT_EQ(door->ed.line(), "call action ");
  }
}

TEST_F(Actions, AnExpansionThatBeginsLikeAPrivateLineIsFilteredLikeOne) {
  struct Case {
    std::string actor;
    std::string receiver;
    int receiver_node;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"-BOB", "BOB", 4, "<Ssh> hugs everybody "},
      {"-BOB", "CY YOUNG", 7, ""},
      {"#BOB", "BOB", 4, ""},
      {"#BOB", "CY YOUNG", 7, "<BackStab BOB> hugs everybody "},
      {"/ANN", "BOB", 4, ""},
      {"ANN", "BOB", 4, "ANN hugs everybody "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actor + " seen by " + c.receiver);
    door->pub.set_own_node(2);
    door->pub.own().record.name = c.actor;
    parse("/HUG");
    const std::string line = door->ed.line();
    EXPECT_EQ(line, c.actor + " hugs everybody ");
    door->pub.set_own_node(c.receiver_node);
    EXPECT_EQ(visible_form(door->pub.own().record.name, door->pub.own_node(), line), c.seen);
  }
}

TEST_F(Actions, LoadActionsReadsTheDataDirectorysFileQuietly) {
  door->cfg.data_dir = dir.dir();
  // Missing: no actions and no word to anyone.
  load_actions(*kit, door->cfg);
  EXPECT_TRUE(actions_empty());
  EXPECT_EQ(caller_text(), "");
  EXPECT_TRUE(io.reports.empty());
  // Found whatever the case of its name.
  write("actions.dat", block(kHug) + block(kWave));
  load_actions(*kit, door->cfg);
  ASSERT_FALSE(actions_empty());
  ASSERT_EQ(action_table().size(), 2u);
  expect_same(*find_action("/W"), wave());
  parse("/WAVE 4");
  EXPECT_EQ(door->ed.line(), "ANN waves at BOB ");
  // Loading again starts from an empty table.
  write("actions.dat", block(kWave));
  load_actions(*kit, door->cfg);
  EXPECT_EQ(action_table().size(), 1u);
  EXPECT_EQ(find_action("/HUG"), nullptr);
  // A directory of that name reads as nothing.
  std::filesystem::remove(dir.dir() + "actions.dat");
  std::filesystem::create_directory(dir.dir() + "ACTIONS.DAT");
  load_actions(*kit, door->cfg);
  EXPECT_TRUE(actions_empty());
  EXPECT_EQ(caller_text(), "");
  EXPECT_TRUE(io.reports.empty());
}

TEST_F(Actions, AFileOverTheBoundLoadsWhatIsWithinAndTellsTheSysop) {
  door->cfg.data_dir = dir.dir();
  // Blocks of 100 bytes, the one across the bound cut in its middle.
  const std::string one = block({"/A", "", std::string(80, 'x'), "", "", "", "1", "2"});
  ASSERT_EQ(one.size(), 100u);
  std::string file;
  for (int i = 0; i < 12000; ++i) {
    std::string b = one;
    const std::string n = std::to_string(i);
    b.insert(2, n);  // "/A0", "/A1" ...
    b.erase(b.find('x'), n.size());  // the block keeps its 100 bytes
    file += b;
  }
  write("ACTIONS.DAT", file);
  load_actions(*kit, door->cfg);
  // 1 MiB holds 10485 whole blocks and 76 bytes of the next.
  ASSERT_EQ(action_table().size(), 10485u);
  EXPECT_EQ(action_table().entries().back().word.substr(0, 7), "/A10484");
  EXPECT_EQ(action_table().entries().back().status_bg, 2);
  ASSERT_EQ(io.reports.size(), 1u);
  EXPECT_EQ(io.reports[0], "Action file " + dir.dir() + "ACTIONS.DAT is 1200000 bytes, over the 1048576 the door "
                           "reads: its first 10485 actions are loaded, the rest left out");
  EXPECT_EQ(io.logs, (std::vector<std::string>{"E " + io.reports[0]}));
  EXPECT_EQ(kit->reported_errors(), io.reports);  // under the statistics at the end
  EXPECT_EQ(caller_text().find("Action file"), std::string::npos);  // the sysop's, not the caller's
  // Exactly at the bound is the whole file: nothing to tell.
  io.reports.clear();
  write("ACTIONS.DAT", file.substr(0, 1048500) + std::string(76, 'y'));
  load_actions(*kit, door->cfg);
  EXPECT_TRUE(io.reports.empty());
  EXPECT_EQ(action_table().size(), 10486u);  // the last block cut by the file's own end
}

// --- the whole road: a sysop's file, a caller's action, another screen ---

class ActionsInThePub : public support::DoorTest {
 protected:
  void TearDown() override {
    clear_actions();
    support::DoorTest::TearDown();
  }
};

TEST_F(ActionsInThePub, ControlBytesOfAnActionNeverReachAnotherCallersTerminal) {
  // The action is performed on node 3; its record then stands for node 5
  // on the same screen, as another node's record would.
  start_chat(3, 1, "Bob");
  write("ACTIONS.DAT", block({"/ZAP", "", "#1 \x1b[2J zaps\x07 \x1b]0;x\x07", "", "", "\x1b[5m\x0c", "12", "0"}));
  load_actions(*kit, door->cfg);
  type_keys("/zap\r");
  NodeRecord r = record(3);
  EXPECT_EQ(r.lines[0], "BOB \x1b[2J zaps\x07 \x1b]0;x\x07 ");
  EXPECT_EQ(r.status, "\x1b[5m\x0c");
  EXPECT_EQ(r.status_fg, 12);
  // Node 5 arrives first, so that what follows is its window's refresh alone.
  other_node(5, support::active_record(8, "BOB", {"hello"}, 10));
  for (int i = 0; i < 3; ++i) main_loop_pass(*door);
  r.sequence = 9;
  const size_t mark = caller_text().size();
  other_node(5, r);
  for (int i = 0; i < 3; ++i) main_loop_pass(*door);
  const std::string sent = caller_text().substr(mark);
  EXPECT_NE(sent.find("BOB .[2J zaps. .]0;x. "), std::string::npos);
  EXPECT_NE(sent.find(".[5m."), std::string::npos);
  for (const char* bad : {"\x1b[2J", "\x07", "\x1b]", "\x0c", "\x1b[5m"})
    EXPECT_EQ(sent.find(bad), std::string::npos) << "sent " << testing::PrintToString(bad);
}

// --- the title screen ---

struct TotalCase {
  const char* what;
  std::string bytes;
  long total;
};

TEST(TitleTotal, CountsCharactersButNotTheLineBreaksOfFullLines) {
  const std::vector<TotalCase> cases = {
      {"empty file: one Ctrl-Z read", "", 26},
      {"only Ctrl-Z", "\x1a", 26},
      {"one character", "A", 65},
      {"a last line without a line end", "AB", 65 + 66},
      {"a line with its CR LF", "AB\r\n", 65 + 66},
      {"two lines", "A\r\nB\r\n", 65 + 66},
      {"an empty line counts its CR and LF", "A\r\n\r\nB", 65 + 13 + 10 + 66},
      // The line feed of the first empty line stands at the end of the second,
      // which is skipped with it.
      {"two empty lines", "A\r\n\r\n\r\nB\r\n", 65 + 13 + 10 + 66},
      {"three empty lines", "A\r\n\r\n\r\n\r\nB", 65 + 13 + 10 + 13 + 10 + 66},
      {"a file of one empty line", "\r\n", 13 + 10},
      {"a lone CR ends a line", "A\rB", 65 + 66},
      {"LF alone is a character", "A\n\nB", 65 + 10 + 10 + 66},
      {"Ctrl-Z ends the text", "A\x1a" "BCD", 65},
      {"high bytes count 0 to 255", "\xff\xb0", 255 + 176},
  };
  for (const TotalCase& c : cases) EXPECT_EQ(title_total(c.bytes), c.total) << c.what;
}

class Title : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    install();
    door_sys(4);
    kit->door_init("VELDON.CTL", {});
    door->pub.set_own_node(kit->door_node);
    init_door_state(*door);
    read_config(door->cfg);
    door->cfg.data_dir = dir.dir();
  }
  std::string show(int graphics) {
    kit->door_graphics = graphics;
    kit->door_set_colour(7, 0);
    const size_t mark = caller_text().size();
    io.answer(" ");  // typed once the door waits: a key during the file is thrown away
    ends = !show_title_screen(*kit, door->cfg);
    return caller_text().substr(mark);
  }
  bool ends = false;  // the title failed its test: the door ends
};

const std::string kEsc = "\x1b[";
const std::string kRule56(56, '\xc4');
const std::string kRule10(10, '\xc4');
const std::string kInscription =
    "  P \xfa U \xfa B \xfa C \xfa H \xfa A \xfa T     B \xfa Y    Pub Chat Devs  ";

// The frame after a screen that leaves the kit at white on black (7 on 0).
const std::string kFrame = "\r\n" + kEsc + "34m" + std::string(11, ' ') + "\xda" + kRule56 + "\xbf\r\n" + " " + kRule10 +
                           kEsc + "1;34m\xb4" + kEsc + "37m" + kInscription + kEsc + "34m\xc3" + kEsc + "0;34m" +
                           kRule10 + "\r\n" + kEsc + "36m" + std::string(11, ' ') + "\xc0" + kRule56 + "\xd9\r\n" +
                           "\r\n" + "                  p   r   e   s   s     a  n   y     k   e   y \r\n" + kEsc +
                           "1;37m";
const std::string kAnsiLines =
    "ANSI is required to use this door program.\r\nThe ASCII version may be un viewable, if so,\r\n"
    "press <ENTER> then the ESCape key or /Q <enter>\r\n";

TEST_F(Title, TheFrameByteForByteWithAndWithoutTheAnsiLines) {
  EXPECT_EQ(kInscription.size(), 56u);
  const std::string title = read("VTITLE.ANS");
  for (int mode : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE("display mode " + std::to_string(mode));
    const std::string sent = show(mode);
    EXPECT_FALSE(ends);
    // Modes 0 and 1 get the bare name, which does not exist.
    const std::string file = mode >= 3   ? title
                             : mode == 2 ? read("VTITLE.ASC")
                                         : "File " + dir.dir() + "VTitle missing - please inform sysop\r\n";
    EXPECT_EQ(sent, (notice_edition ? "" : kEsc + "2J" + kEsc + "H") + file + kFrame + (mode < 3 ? kAnsiLines : ""));
    EXPECT_TRUE(io.caller_keys.empty());  // the key was read
  }
}

TEST_F(Title, TheFramesCornersStandInColumns12And69) {
  show(3);
  const kit::Screen& s = kit->local_screen();
  int top = 0;
  for (int r = 1; r <= 24 && top == 0; ++r)
    if (s.at(12, r).ch == 0xda) top = r;
  ASSERT_GT(top, 0);
  EXPECT_EQ(s.at(69, top).ch, 0xbf);
  EXPECT_EQ(s.at(12, top + 1).ch, 0xb4);
  EXPECT_EQ(s.at(69, top + 1).ch, 0xc3);
  EXPECT_EQ(s.at(79, top + 1).ch, 0xc4);
  EXPECT_EQ(s.at(80, top + 1).ch, ' ');
  EXPECT_EQ(s.at(12, top + 2).ch, 0xc0);
  EXPECT_EQ(s.at(69, top + 2).ch, 0xd9);
  // Colours: blue frame, light blue T pieces, white inscription, cyan bottom.
  EXPECT_EQ(s.at(12, top).attr, 0x01);
  EXPECT_EQ(s.at(12, top + 1).attr, 0x09);
  EXPECT_EQ(s.at(15, top + 1).attr, 0x0F);
  EXPECT_EQ(s.at(70, top + 1).attr, 0x01);
  EXPECT_EQ(s.at(12, top + 2).attr, 0x03);
}

// An ANSI caller reaches the title in the status-line colours, 7 on 1: the
// door's clear fills the screen blue on terminals that erase in the current
// background, so the shipped title resets the colour and erases again. The
// title starts at the top whatever the terminal did with the cursor (the
// notice edition, which does not clear, erases from where the cursor is).
TEST_F(Title, TheShippedTitleLeavesNoBackgroundButBlackAndStartsAtTheTop) {
  kit->door_graphics = 3;
  kit->door_set_colour(7, 1);
  kit->door_goto(1, notice_edition ? 1 : 20);
  const size_t mark = caller_text().size();
  io.answer(" ");
  EXPECT_TRUE(show_title_screen(*kit, door->cfg));
  const kit::Screen& s = kit->local_screen();
  for (int r = 1; r <= 24; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(s.at(c, r).attr >> 4, 0) << "column " << c << " row " << r;
  // The art's first row is row 2, under the empty first line.
  EXPECT_EQ(s.at(20, 2).ch, 0xdb);
  // What the caller's terminal gets: the reset before the title's own erase.
  const std::string sent = caller_text().substr(mark);
  const size_t erase = sent.find("\x1b[0m\x1b[J");
  ASSERT_NE(erase, std::string::npos);
  if constexpr (!notice_edition) {
    EXPECT_EQ(sent.substr(0, erase), "\x1b[2J\x1b[H");
  }
}

// Every erase in the shipped screen files comes after a colour reset, with no
// background colour set since: terminals erase in the current background.
TEST(ShippedScreens, EveryEraseComesAfterAResetOfTheColour) {
  int erases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(support::sample_dir())) {
    const std::string name = entry.path().filename();
    if (name.size() < 4 || (name.substr(name.size() - 4) != ".ANS" && name.substr(name.size() - 4) != ".ASC")) continue;
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool plain = false;  // no SGR yet: the colour the door left, not a reset one
    for (size_t i = 0; i + 1 < b.size(); ++i) {
      if (b[i] != '\x1b' || b[i + 1] != '[') continue;
      size_t j = i + 2;
      while (j < b.size() && ((b[j] >= '0' && b[j] <= '9') || b[j] == ';')) ++j;
      ASSERT_LT(j, b.size());
      const std::string params = b.substr(i + 2, j - i - 2);
      if (b[j] == 'm') {
        // A reset (empty, or 0 first) with no background code after it.
        bool reset = params.empty() || params == "0" || params.rfind("0;", 0) == 0;
        size_t at = 0;
        while (at <= params.size()) {
          const size_t end = std::min(params.find(';', at), params.size());
          const std::string p = params.substr(at, end - at);
          if (p.size() == 2 && p[0] == '4') reset = false;
          at = end + 1;
        }
        plain = reset || (plain && params.find('4') == std::string::npos);
      } else if (b[j] == 'J' || b[j] == 'K') {
        ++erases;
        EXPECT_TRUE(plain) << "erase at byte " << i;
      }
      i = j;
    }
  }
  EXPECT_GE(erases, 1);  // the title's
}

TEST_F(Title, ATamperedTitleFileShowsTheWarningAndEndsTheDoor) {
  const std::vector<std::string> tampered = {"", "tampered\r\n", read("VTITLE.ANS") + "x"};
  for (const std::string& bytes : tampered) {
    SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 20)));
    write("VTITLE.ANS", bytes);
    const std::string sent = show(3);
    EXPECT_TRUE(ends);
    const std::string warning =
        kEsc + "1;33m" + "                                 W A R N I N G !\r\n" +
        "                                 ---------------\r\n\r\n" +
        "               The Files VTITLE.ANS & VTITLE.ASC may be corrupt\r\n" + "               or tampered with!\r\n" +
        "               ..or maybe line 1 in VeLDoN.CFG doesn't point to\r\n" +
        "               the directory containing these files (usual cause)\r\n" +
        "               Otherwise, Re-install these 2 files as they\r\n" +
        "               are used in several aspects of the...\r\n\r\n" + kEsc + "34m" + std::string(35, ' ') +
        "V E L D O N\r\n";
    // The frame follows, from light blue instead of white.
    std::string frame = kFrame;
    frame.replace(frame.find(kEsc + "34m"), 5, kEsc + "0;34m");
    EXPECT_EQ(sent, (notice_edition ? "" : kEsc + "2J" + kEsc + "H") + warning + frame);
  }
  // A missing file fails the check too.
  std::filesystem::remove(dir.dir() + "VTITLE.ANS");
  EXPECT_NE(show(3).find("W A R N I N G !"), std::string::npos);
  EXPECT_TRUE(ends);
}

TEST_F(Title, AnIntactTitleWithoutAFileForTheModeShowsTheKitsLineAndGoesOn) {
  std::filesystem::remove(dir.dir() + "VTITLE.ASC");
  const std::string sent = show(2);
  EXPECT_FALSE(ends);
  EXPECT_NE(sent.find("File " + dir.dir() + "VTitle missing - please inform sysop\r\n"), std::string::npos);
  EXPECT_NE(sent.find("p   r   e   s   s"), std::string::npos);
}

// --- the paged screens ---

class Pages : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    start_chat(3, 100);
  }
  void pages(const std::string& stem, int count) {
    for (int p = 1; p <= count; ++p) {
      write(stem + std::to_string(p) + ".ANS", "ANS page " + std::to_string(p) + "\r\n");
      write(stem + std::to_string(p) + ".ASC", "ASC page " + std::to_string(p) + "\r\n");
    }
  }
  void open(const std::string& command) {
    door->ed.set_line(command);
    parse_line(chat_parts(*door));
  }
  // One pass of the main loop with these keys waiting; what reached the caller.
  std::string pass(const std::string& keys = "") {
    const size_t mark = caller_text().size();
    io.type(keys);
    main_loop_pass(*door);
    return caller_text().substr(mark);
  }
  // The own status is the chat's again: the screen has ended.
  bool ended() const { return door->pub.own().record.status == (notice_edition ? "`VeLDoN'" : "`Chatting In the Pub'"); }
  // Passes until a page is on the screen, or the screen ends.
  std::string page_shown() {
    std::string sent;
    for (int i = 0; i < 5 && !clears(sent) && !ended(); ++i) sent += pass();
    return sent;
  }
  // A key, then passes until the next page is drawn or the screen has ended.
  std::string turn(const std::string& key) {
    io.type(key);
    std::string sent;
    for (int i = 0; i < 5; ++i) {
      sent += pass();
      if (ended() || clears(sent)) break;
    }
    return sent;
  }
  // The own status back, and the next pass draws the chat whole.
  void expect_back_in_the_chat() {
    EXPECT_TRUE(ended()) << door->pub.own().record.status;
    EXPECT_EQ(door->pub.own().record.status_fg, 11);
    EXPECT_EQ(door->pub.own().record.status_bg, 0);
    EXPECT_TRUE(door->pub.publish_requested());
    const std::string sent = pass();
    EXPECT_TRUE(clears(sent)) << sent;
    EXPECT_EQ(sent.find("page"), std::string::npos) << sent;
    EXPECT_NE(sent.find(door->pub.own().record.status), std::string::npos) << sent;
  }
};

struct PageCase {
  const char* command;
  const char* stem;
  int pages;
  std::string keys;        // one key per page turn
  std::vector<int> shown;  // the pages shown, in order
};

TEST_F(Pages, KeysTurnThePagesEscapeJumpsToPageNineAMissingPageEnds) {
  const std::vector<PageCase> cases = {
      {"/A", "VACTION", 3, "  x", {1, 2, 3}},
      {"/ACTIONS", "VACTION", 3, "\x1b", {1}},  // Escape on page 1 of three: back at once
      {"/A", "VACTION", 10, "\x1b  ", {1, 9, 10}},
      {"/A", "VACTION", 11, " \x1b   ", {1, 2, 9, 10, 11}},
      {"/A", "VACTION", 9, "\x1b ", {1, 9}},
      {"/A", "VACTION", 8, "\x1b", {1}},
      {"/HELP", "VHELP", 10, "\x1b  ", {1, 9, 10}},
      {"/?", "VHELP", 2, "  ", {1, 2}},
      {"/A", "VACTION", 0, "", {}},  // no first page: straight back, no message
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " with " + std::to_string(c.pages) + " pages, keys " +
                 testing::PrintToString(c.keys));
    for (const auto& f : std::filesystem::directory_iterator(dir.path))
      if (f.path().filename().string().rfind(c.stem, 0) == 0) std::filesystem::remove(f.path());
    pages(c.stem, c.pages);
    open(c.command);
    EXPECT_EQ(door->pub.own().record.status, c.stem[1] == 'H' ? "`Reading the help'" : "`Reading the Actions'");
    std::vector<int> shown;
    for (size_t k = 0; k <= c.keys.size(); ++k) {
      const std::string sent = k == 0 ? page_shown() : turn(c.keys.substr(k - 1, 1));
      if (ended()) {
        // The end of the screen writes nothing itself: no page, no message.
        EXPECT_EQ(sent.find("page"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("File "), std::string::npos) << sent;
        break;
      }
      // The screen is cleared before each page.
      const size_t at = sent.find("\x1b[2J\x1b[HANS page ");
      ASSERT_NE(at, std::string::npos) << sent;
      shown.push_back(std::stoi(sent.substr(at + 16)));
    }
    EXPECT_EQ(shown, c.shown);
    expect_back_in_the_chat();
    // Redrawn once: the next pass takes keys.
    EXPECT_FALSE(clears(pass()));
  }
}

TEST_F(Pages, TheDisplayModeChoosesThePageFile) {
  pages("VACTION", 1);
  for (int mode : {3, 2, 1}) {
    SCOPED_TRACE(mode);
    kit->door_graphics = mode;
    open("/A");
    const std::string sent = page_shown();
    const std::string want = mode == 3   ? "ANS page 1"
                             : mode == 2 ? "ASC page 1"
                                         : "File " + door->cfg.data_dir + "VACTION1 missing - please inform sysop";
    EXPECT_NE(sent.find(want), std::string::npos) << sent;
    turn(" ");
    expect_back_in_the_chat();
  }
  // Only the ".ANS" file says that a page exists: a page 2 with its ".ASC"
  // file alone ends the screen, even for a caller who would be shown it.
  write("VACTION2.ASC", "ASC page 2\r\n");
  kit->door_graphics = 2;
  open("/A");
  page_shown();
  const std::string sent = turn(" ");
  EXPECT_EQ(sent.find("page 2"), std::string::npos) << sent;
  expect_back_in_the_chat();
}

TEST_F(Pages, AWaitingPageKeepsThePubPolledAndTheStatusPublished) {
  door->cfg.key_step_limit = 3;
  pages("VACTION", 1);
  open("/A");
  door->st.key_steps.reset();
  const double tries = door->pub.stats().tries;
  for (int i = 0; i < 6; ++i) pass();
  EXPECT_EQ(record(3).status, "`Reading the Actions'");
  // Six turns: one polling cycle each, and one more every third turn.
  EXPECT_EQ(door->pub.stats().tries - tries, (6 + 2) * 10);
  EXPECT_EQ(door->pub.own().record.status, "`Reading the Actions'");
}

// A screen without its first page ends without looking for a key: the
// pass polls the pub once, even with a budget of one look per turn.
TEST_F(Pages, AMissingFirstPageTakesNoLookForAKey) {
  door->cfg.key_step_limit = 1;
  open("/HELP");
  door->st.key_steps.reset();
  const double tries = door->pub.stats().tries;
  EXPECT_EQ(pass(), "");
  EXPECT_TRUE(ended());
  EXPECT_EQ(door->pub.stats().tries - tries, 10);
  expect_back_in_the_chat();
}

TEST_F(Pages, KeysWhileAPageIsSentStopItOrAreThrownAwayTheNextKeyTurns) {
  struct Case {
    const char* what;
    std::string during;  // typed once the first bytes of page 1 are out
    bool stopped;
  };
  const std::vector<Case> cases = {
      {"Ctrl-K stops the page", "\x0b", true},
      {"Ctrl-C stops the page", "\x03", true},
      {"any other key is thrown away", " \x1b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int p = 1; p <= 2; ++p)
      write("VACTION" + std::to_string(p) + ".ANS", "ANS page " + std::to_string(p) + "\r\n" + std::string(600, 'x') + "END");
    open("/A");
    bool typed = false;
    io.on_wait = [&](kit::TestIo& t) {
      if (!typed && t.sent.find("ANS page 1") != std::string::npos) {
        typed = true;
        t.type(c.during);
      }
    };
    // The stop purges what was not yet sent, which may reach back before
    // this page: the bytes are looked at whole, not from a mark.
    const size_t mark = caller_text().size();
    for (int i = 0; i < 5 && !typed; ++i) main_loop_pass(*door);
    io.on_wait = nullptr;
    ASSERT_TRUE(typed);
    EXPECT_EQ(caller_text().find("END", std::min(mark, caller_text().size())) == std::string::npos, c.stopped);
    // Stopped or not, page 1 waits for its own key: nothing typed during it turned it.
    std::string later;
    for (int i = 0; i < 3; ++i) later += pass();
    EXPECT_FALSE(clears(later)) << later;
    EXPECT_EQ(door->pub.own().record.status, "`Reading the Actions'");
    EXPECT_NE(turn(" ").find("ANS page 2"), std::string::npos);
    turn(" ");
    expect_back_in_the_chat();
  }
}

// --- where the door loads its actions ---

class ActionsAtStart : public support::DoorTest {
 protected:
  void TearDown() override {
    clear_actions();
    support::DoorTest::TearDown();
  }
  // Runs the door with ACTIONS.DAT holding /HUG; the caller types "/h 3".
  void start(const std::string& title) {
    install();
    if (!title.empty()) write("VTITLE.ANS", title);
    write("ACTIONS.DAT", block(kHug));
    door_sys(3);
    clear_actions();
    io.answer(" ");
    type_in_chat("/h 3\r\x11");
    EXPECT_EQ(run(), kit::kExitOk);
  }
};

TEST_F(ActionsAtStart, TheDoorReadsTheDataDirectorysFileAfterTheTitle) {
  start("");
  EXPECT_FALSE(actions_empty());
  EXPECT_EQ(record(3).lines[0], "ANN SMITH hugs ANN SMITH ");
  EXPECT_EQ(record(3).status, "Hugging");
}

TEST_F(ActionsAtStart, ATitleThatFailsItsCheckEndsTheDoorBeforeTheActionsAreRead) {
  start("tampered\r\n");
  EXPECT_TRUE(actions_empty());
}

}  // namespace
