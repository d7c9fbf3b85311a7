// The small text forms that the door's and the relay's settings share:
// blanks around a field and a host with a port.
#pragma once

#include <optional>
#include <string_view>

namespace kit {

// s without the leading bytes found in `front` and the trailing ones in `back`.
std::string_view trim(std::string_view s, std::string_view front, std::string_view back);
// Without outer spaces: where only the blank separates words (VELDON.CTL).
inline std::string_view trim_blanks(std::string_view s) { return trim(s, " ", " "); }
// Without outer spaces and tabs (drop files, the relay's settings).
inline std::string_view trim_blanks_and_tabs(std::string_view s) { return trim(s, " \t", " \t"); }

// "[host]:port", "[host]", "host:port" or a text without a colon, split at
// its last colon; the brackets hold an IPv6 address, whose colons would
// otherwise split it. Nothing for a '[' without its ']' or a ']' followed by
// anything but ':'. Each caller says what a missing part means.
struct HostPort {
  std::string_view host;  // without the brackets
  std::string_view port;  // after the colon
  bool has_port = false;  // a colon came after the host
  bool bracketed = false;
};
std::optional<HostPort> split_host_port(std::string_view s);

}  // namespace kit
