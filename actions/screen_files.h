// Screens shown from the sysop's files: the title with its integrity test,
// and the paged help and action-list screens.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/build.h"
#include "core/config.h"
#include "core/subscreen.h"
#include "kit/kit.h"

namespace veldon {

// The total that the VTITLE.ANS shipped with the door adds up to.
extern const long kTitleTotal;

// Adds up a title file's characters the way the door checks it.
long title_total(std::string_view bytes);
bool title_file_intact(const Config& cfg);
// For the sysop: why the title file fails its test (missing, unreadable, or
// its total against the expected one) and the fix; empty when it passes.
std::string title_file_problem(const Config& cfg);
// The title and its frame, then a key; false when the title file fails its
// test, which ends the door (the warning shown instead).
bool show_title_screen(kit::Kit& k, const Config& cfg);

// The paged screens of the data directory's <stem>1.ANS to <stem>9.ANS:
// each key shows the next page, Escape leaves; the screen ends where the
// pages run out, at once when the first is missing.
std::unique_ptr<SubScreen> paged_screen(kit::Kit& k, const std::string& data_dir, const char* stem);
// VHELP<n> and VACTION<n>.
std::unique_ptr<SubScreen> help_screen(kit::Kit& k, const Config& cfg);
std::unique_ptr<SubScreen> action_list_screen(kit::Kit& k, const Config& cfg);

}  // namespace veldon
