// VELDON.CFG: read once at start-up, never written. The reader works like a
// sequential text-file reader: text values take a whole line, numbers skip
// blank lines, and the first invalid number turns every later value into 0
// or empty.
#include "core/config.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "kit/bbsfiles/numbers.h"
#include "kit/sys/fileutil.h"

namespace veldon {

namespace {

constexpr size_t kMaxDirectory = 79;
constexpr size_t kMaxOptionLine = 100;
constexpr size_t kMaxConfigFile = 1024 * 1024;

class ConfigReader {
 public:
  explicit ConfigReader(std::string_view text) : text_(text.substr(0, text.find('\x1a'))) {}

  std::string text_line(size_t max) {
    if (failed_ || at_end()) return {};
    std::string s;
    while (!at_end() && !is_line_end(peek())) {
      if (s.size() < max) s.push_back(peek());
      ++pos_;
    }
    skip_line_end();
    return s;
  }

  // A number of up to 32 bits, as two's complement; 0 at the end of the text.
  uint32_t number() {
    if (failed_) return 0;
    while (!at_end() && (peek() == ' ' || peek() == '\t' || is_line_end(peek()))) ++pos_;
    if (at_end()) return 0;
    const size_t start = pos_;
    while (!at_end() && static_cast<unsigned char>(peek()) > ' ') ++pos_;
    const auto value = parse(text_.substr(start, pos_ - start));
    skip_rest_of_line();
    if (!value) failed_ = true;
    return value.value_or(0);
  }

 private:
  static bool is_line_end(char c) { return c == '\r' || c == '\n'; }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_line_end() {
    if (at_end()) return;
    if (peek() == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
  }

  void skip_rest_of_line() {
    while (!at_end() && !is_line_end(peek())) ++pos_;
    skip_line_end();
  }

  // The number grammar of the kit's files, in 32 bits: a negative number
  // wraps to its two's complement.
  static std::optional<uint32_t> parse(std::string_view run) {
    const auto v = kit::read_number(run);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

namespace {

// '/' appended unless the text is empty or ends with one, cut to 79.
std::string as_directory(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (dir.size() > kMaxDirectory) dir.resize(kMaxDirectory);
  return dir;
}

}  // namespace

std::string data_dir_from_env(const char* veldon) { return as_directory(veldon ? veldon : ""); }

void parse_config(std::string_view text, Config& cfg) {
  ConfigReader r(text);
  // A directory without its final '/' is that directory, as VELDON's is,
  // not a prefix of names that cannot exist.
  cfg.data_dir = as_directory(r.text_line(kMaxDirectory));
  cfg.node_file_dir = r.text_line(kMaxDirectory);
  cfg.bbs_dir = r.text_line(kMaxDirectory);
  cfg.key_step_limit = static_cast<int16_t>(static_cast<uint16_t>(r.number()));
  cfg.line5_value = static_cast<int16_t>(static_cast<uint16_t>(r.number()));
  std::string option = kit::upper_ascii(r.text_line(kMaxOptionLine));
  if (option.size() > 2) option = option.substr(option.size() - 2);
  cfg.name_option = option == "ON";
  for (auto& colour : cfg.node_colours) colour = static_cast<uint8_t>(r.number());
}

void read_config(Config& cfg) {
  const std::string path = kit::resolve_path(cfg.data_dir + "VELDON.CFG");
  const auto text = kit::read_file(path, kMaxConfigFile);
  if (!text) {
    cfg.file_read.clear();
    cfg.file_error = errno;
    return;
  }
  cfg.file_read = kit::absolute_path(path);
  parse_config(*text, cfg);
}

std::string data_dir_origin(const Config& cfg) {
  const std::string dir = kit::absolute_path(cfg.data_dir);
  if (!cfg.file_read.empty()) {
    if (cfg.data_dir.empty()) return "Data directory " + dir + ": line 1 of " + cfg.file_read + " is empty (the current directory)";
    return "Data directory " + dir + ": line 1 of " + cfg.file_read;
  }
  const std::string cfg_path = dir + "VELDON.CFG";
  const std::string why = cfg.file_error == ENOENT ? " does not exist" : std::string(" cannot be read: ") + std::strerror(cfg.file_error);
  if (cfg.veldon_set) return "Data directory " + dir + ": VELDON names it, but " + cfg_path + why;
  return "Data directory " + dir + " (the current directory): VELDON is not set and " + cfg_path + why +
         "; set VELDON to the directory of VELDON.CFG";
}

std::vector<std::string> data_file_problem_lines(const Config& cfg, const std::string& problem) {
  if (cfg.file_read.empty()) return {data_dir_origin(cfg), problem};
  return {problem, data_dir_origin(cfg)};
}

}  // namespace veldon
