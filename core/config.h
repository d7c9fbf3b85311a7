// VELDON.CFG: the data directory, the BBS directories, the key-step limit,
// the name option and each node's starting text colour.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldon {

struct Config {
  std::string data_dir;       // at most 79 characters
  std::string node_file_dir;  // at most 79
  std::string bbs_dir;        // at most 79
  int16_t key_step_limit = 0;
  int16_t line5_value = 0;
  bool name_option = false;
  std::array<uint8_t, 10> node_colours{0, 0, 0, 0, 0, 0, 0, 15, 15, 15};
  // Where the values came from, for the sysop's lines: VELDON was set (not
  // empty), and the VELDON.CFG that was read (empty: none could be, for
  // file_error's reason).
  bool veldon_set = false;
  std::string file_read;
  int file_error = 0;

  // The title screen in the data directory, without its extension: the
  // kit shows VTITLE.ANS or VTITLE.ASC by the caller's display mode.
  std::string title_file() const { return data_dir + "VTitle"; }
};

// VELDON from the environment: '/' appended unless it ends with one, cut to 79.
std::string data_dir_from_env(const char* veldon);

// Applies the text of a VELDON.CFG to cfg (whose data_dir is the value from
// the environment). Values the text does not reach keep the rules of the
// reader: missing numbers 0, missing texts empty.
void parse_config(std::string_view text, Config& cfg);

// Reads data_dir + "VELDON.CFG"; when it cannot be opened nothing changes.
void read_config(Config& cfg);

// For the sysop: where the data directory came from (which VELDON.CFG, if
// any, and VELDON), and what to change when it is the wrong one.
std::string data_dir_origin(const Config& cfg);

// A problem with a file of the data directory and data_dir_origin, in the
// order the sysop should read them: when no VELDON.CFG was found, the data
// directory itself is the cause and comes first.
std::vector<std::string> data_file_problem_lines(const Config& cfg, const std::string& problem);

}  // namespace veldon
