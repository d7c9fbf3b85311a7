// VELDON.CFG: read once at start-up, never written. The reader works like a
// sequential text-file reader: text values take a whole line, numbers skip
// blank lines, and the first invalid number turns every later value into 0
// or empty.
#include "core/config.h"

#include <cstdint>
#include <optional>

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

  // Optional sign, then decimal digits or '$' and hex digits. Anything else,
  // or a magnitude beyond 32 bits, is invalid.
  static std::optional<uint32_t> parse(std::string_view run) {
    size_t i = 0;
    bool negative = false;
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) negative = run[i++] == '-';
    unsigned base = 10;
    if (i < run.size() && run[i] == '$') {
      base = 16;
      ++i;
    }
    if (i == run.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < run.size(); ++i) {
      const char c = run[i];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
      v = v * base + d;
      if (v > UINT32_MAX) return std::nullopt;
    }
    const auto u = static_cast<uint32_t>(v);
    return negative ? static_cast<uint32_t>(0u - u) : u;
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
