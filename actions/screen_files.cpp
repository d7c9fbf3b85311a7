#include "actions/screen_files.h"

#include <cerrno>
#include <cstring>

#include "kit/sys/fileutil.h"

namespace veldon {

// Sum of the shipped sample/VTITLE.ANS; a changed title file fails the test.
const long kTitleTotal = 54069;

// A line break straight after a character is skipped uncounted, so "AB", CR LF, "C" gives 65 + 66
// + 67 = 198. On an empty line the CR is itself the character read, so its 13 and the LF's 10 are
// added. Empty text gives 26, because the loop body runs once before the end is tested.
long title_total(std::string_view b) {
  size_t pos = 0;
  auto at_eof = [&] { return pos >= b.size() || b[pos] == '\x1a'; };
  long total = 0;
  do {
    // Reading at the end of the file gives Ctrl-Z, as a DOS text reader does.
    const unsigned char c = at_eof() ? 26 : static_cast<unsigned char>(b[pos++]);
    if (at_eof() || b[pos] == '\r') {
      // Skip the rest of the line and its line break.
      if (!at_eof()) {
        ++pos;
        if (pos < b.size() && b[pos] == '\n') ++pos;
      }
    }
    total += c;
  } while (!at_eof());
  return total;
}

bool title_file_intact(const Config& cfg) { return title_file_problem(cfg).empty(); }

std::string title_file_problem(const Config& cfg) {
  const std::string path = kit::resolve_path(cfg.data_dir + "VTITLE.ANS");
  auto bytes = kit::read_file(path, 4 * 1024 * 1024);
  const int why = errno;
  const std::string shown = kit::absolute_path(path);
  const std::string fix = ": copy VTITLE.ANS and VTITLE.ASC of the sample pub into " + kit::absolute_path(cfg.data_dir);
  if (!bytes) {
    const std::string there = kit::what_stands_at(path);
    if (there.empty()) return "Title file " + shown + " is missing" + fix;
    if (there != "a file") return "Title file " + shown + " is " + there + fix;
    return "Title file " + shown + " cannot be read: " + (why == EFBIG ? "it is too large" : std::strerror(why));
  }
  const long total = title_total(*bytes);
  if (total == kTitleTotal) return {};
  return "Title file " + shown + " totals " + std::to_string(total) + ", not " + std::to_string(kTitleTotal) + fix;
}

namespace {

// Puts the separator between letters only, so n letters take 4n - 3 columns: "BY" takes 5 and
// "PUBCHAT" 25.
std::string spaced(std::string_view letters) {
  std::string out;
  for (size_t i = 0; i < letters.size(); ++i) {
    out += letters[i];
    if (i + 1 < letters.size()) out += " \xfa ";
  }
  return out;
}

}  // namespace

bool show_title_screen(kit::Kit& k, const Config& cfg) {
  if constexpr (!notice_edition) k.door_clear_screen();
  const std::string problem = title_file_problem(cfg);
  if (problem.empty()) {
    k.door_show_file(cfg.title_file());
  } else {
    k.door_set_colour(kit::kYellow, kit::kBlack);
    for (const char* line : {"                                 W A R N I N G !",
                             "                                 ---------------", "",
                             "               The Files VTITLE.ANS & VTITLE.ASC may be corrupt",
                             "               or tampered with!",
                             "               ..or maybe line 1 in VeLDoN.CFG doesn't point to",
                             "               the directory containing these files (usual cause)",
                             "               Otherwise, Re-install these 2 files as they",
                             "               are used in several aspects of the...", ""})
      k.door_writeln(line);
    k.door_set_colour(kit::kLightBlue, kit::kBlack);
    k.door_writeln(std::string(35, ' ') + "V E L D O N");
    // Below the warning, on the local screen only, and kept for the end.
    const auto lines = data_file_problem_lines(cfg, problem);
    for (const auto& l : lines) k.tell_sysop_later(l);
    k.set_ending_reason(lines.front());
  }
  const std::string rule56(56, '\xc4');
  k.door_writeln();
  k.door_set_colour(kit::kBlue, kit::kBlack);
  k.door_writeln(std::string(11, ' ') + "\xda" + rule56 + "\xbf");
  k.door_write(" " + std::string(10, '\xc4'));
  k.door_set_colour(kit::kLightBlue, kit::kBlack);
  k.door_write("\xb4");
  k.door_set_colour(kit::kWhite, kit::kBlack);
  k.door_write("  " + spaced("PUBCHAT") + "     " + spaced("BY") + "    " + "Pub Chat Devs" + "  ");
  k.door_set_colour(kit::kLightBlue, kit::kBlack);
  k.door_write("\xc3");
  k.door_set_colour(kit::kBlue, kit::kBlack);
  k.door_writeln(std::string(10, '\xc4'));
  k.door_set_colour(kit::kCyan, kit::kBlack);
  k.door_writeln(std::string(11, ' ') + "\xc0" + rule56 + "\xd9");
  k.door_writeln();
  k.door_writeln("                  p   r   e   s   s     a  n   y     k   e   y ");
  k.door_set_colour(kit::kWhite, kit::kBlack);
  if (k.door_graphics < 3) {
    k.door_writeln("ANSI is required to use this door program.");
    k.door_writeln("The ASCII version may be un viewable, if so,");
    k.door_writeln("press <ENTER> then the ESCape key or /Q <enter>");
  }
  (void)k.door_read_key();
  return problem.empty();
}

namespace {

class PagedScreen final : public SubScreen {
 public:
  PagedScreen(kit::Kit& k, std::string data_dir, const char* stem)
      : kit_(k), stem_(std::move(data_dir) + stem) {}

  Turn turn() override {
    if (!drawn_) {
      const std::string page = stem_ + std::to_string(page_);
      if (!kit::file_exists(page + ".ANS")) return Turn::ends_at_once;
      kit_.door_clear_screen();
      kit_.door_show_file(page);
      drawn_ = true;
    }
    if (kit_.door_key_waiting()) {
      // Escape: past the last page, which leaves on the next turn.
      if (kit_.door_read_key() == 27) page_ = 8;
      drawn_ = false;
      ++page_;
    }
    return Turn::stays;
  }

 private:
  kit::Kit& kit_;
  const std::string stem_;
  int page_ = 1;
  bool drawn_ = false;
};

}  // namespace

std::unique_ptr<SubScreen> paged_screen(kit::Kit& k, const std::string& data_dir, const char* stem) {
  return std::make_unique<PagedScreen>(k, data_dir, stem);
}

std::unique_ptr<SubScreen> help_screen(kit::Kit& k, const Config& cfg) { return paged_screen(k, cfg.data_dir, "VHELP"); }
std::unique_ptr<SubScreen> action_list_screen(kit::Kit& k, const Config& cfg) {
  return paged_screen(k, cfg.data_dir, "VACTION");
}

}  // namespace veldon
