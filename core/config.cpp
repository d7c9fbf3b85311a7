// VELDON.CFG: read once at start-up, never written. The reader works like a
// sequential text-file reader: text values take a whole line, numbers skip
// blank lines, and the first invalid number turns every later value into 0
// or empty.
#include "core/config.h"

#include <cstdint>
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

std::string data_dir_from_env(const char* veldon) {
  std::string dir = veldon ? veldon : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (dir.size() > kMaxDirectory) dir.resize(kMaxDirectory);
  return dir;
}

void parse_config(std::string_view text, Config& cfg) {
  ConfigReader r(text);
  cfg.data_dir = r.text_line(kMaxDirectory);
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
  const auto text = kit::read_file(cfg.data_dir + "VELDON.CFG", kMaxConfigFile);
  if (text) parse_config(*text, cfg);
}

}  // namespace veldon
