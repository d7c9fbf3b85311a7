#include "kit/bbsfiles/fields.h"

namespace kit {

std::string_view trim(std::string_view s, std::string_view front, std::string_view back) {
  while (!s.empty() && front.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && back.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::optional<HostPort> split_host_port(std::string_view s) {
  HostPort hp;
  if (!s.empty() && s.front() == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hp.bracketed = true;
    hp.host = s.substr(1, close - 1);
    s.remove_prefix(close + 1);
    if (s.empty()) return hp;
    if (s.front() != ':') return std::nullopt;
    hp.has_port = true;
    hp.port = s.substr(1);
    return hp;
  }
  const size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) {
    hp.host = s;
    return hp;
  }
  hp.host = s.substr(0, colon);
  hp.port = s.substr(colon + 1);
  hp.has_port = true;
  return hp;
}

}  // namespace kit
