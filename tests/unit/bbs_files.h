// BBS files for the tests, written byte by byte at the offsets of the two
// packages' published layouts (USERON.BBS entries of 214 bytes, USERNET.XXX
// entries of 189), independent of the readers' own constants.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace support {

// A reader's entry array filled from an entry's bytes (at most its size).
template <typename Entry>
Entry as_entry(const std::string& bytes) {
  Entry e{};
  std::memcpy(e.data(), bytes.data(), std::min(e.size(), bytes.size()));
  return e;
}

struct RaNode {
  RaNode(std::string name_ = "", std::string handle_ = "", uint8_t line_ = 1, uint8_t status_ = 0,
         uint8_t attribute_ = 0, std::string description_ = "")
      : name(std::move(name_)), handle(std::move(handle_)), line(line_), status(status_), attribute(attribute_),
        description(std::move(description_)) {}
  std::string name;
  std::string handle;
  uint8_t line = 1;
  uint8_t status = 0;
  uint8_t attribute = 0;
  std::string description;
  int name_length = -1;  // the length byte as written; -1: the name's length
};

// One USERON.BBS entry: name at 0, handle at 36 (length byte + 35), line at
// 72, status at 101, attribute at 102, description at 103 (length byte + 10).
inline std::string useron_entry(const RaNode& n) {
  std::string e(214, '\0');
  auto put = [&e](size_t at, const std::string& s, size_t cap, int length) {
    e[at] = static_cast<char>(length >= 0 ? length : static_cast<int>(s.size()));
    for (size_t i = 0; i < s.size() && i < cap; ++i) e[at + 1 + i] = s[i];
  };
  put(0, n.name, 35, n.name_length);
  put(36, n.handle, 35, -1);
  e[72] = static_cast<char>(n.line);
  // Bytes the door does not read hold noise.
  for (size_t i = 73; i <= 100; ++i) e[i] = '\x5a';
  e[101] = static_cast<char>(n.status);
  e[102] = static_cast<char>(n.attribute);
  put(103, n.description, 10, -1);
  for (size_t i = 114; i < 214; ++i) e[i] = '\xa5';
  return e;
}

// An entry for nobody (line 0, no name).
inline RaNode ra_nobody() {
  RaNode n;
  n.line = 0;
  return n;
}

inline std::string useron_file(const std::vector<RaNode>& nodes) {
  std::string f;
  for (const RaNode& n : nodes) f += useron_entry(n);
  return f;
}

struct PcbNode {
  PcbNode(char status_ = 'A', std::string name_ = "", char pad_ = ' ')
      : status(status_), name(std::move(name_)), pad(pad_) {}
  char status = 'A';
  std::string name;  // padded to 25 characters with `pad`
  char pad = ' ';
};

// One USERNET.XXX entry: status character at 32, name of 25 characters
// (no length byte) at 36.
inline std::string usernet_entry(const PcbNode& n) {
  std::string e(189, '\x33');
  e[32] = n.status;
  for (size_t i = 0; i < 25; ++i) e[36 + i] = i < n.name.size() ? n.name[i] : n.pad;
  return e;
}

inline std::string usernet_file(const std::vector<PcbNode>& nodes) {
  std::string f;
  for (const PcbNode& n : nodes) f += usernet_entry(n);
  return f;
}

}  // namespace support
