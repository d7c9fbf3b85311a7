#include "screen/guard.h"

namespace veldon {

namespace {

const std::string kEmsi = "**EMSI";
const std::string kCans = "\x18\x18\x18\x18";
const std::string kZmodem = "rz\r**\x18";
const std::string kChatter = "Terminate full duplex chatter, please start your chatter";

bool has(const std::string& t, const std::string& s) { return t.find(s) != std::string::npos; }

}  // namespace

std::string guard_line(std::string t) {
  // The whole line is replaced, so the later tests search the new text and the first match
  // decides.
  if (has(t, kEmsi)) t = "Tried to use EMSI!";
  if (has(t, kCans)) t.clear();
  if (has(t, kZmodem)) t = "Tried to use ZModem!";
  if (has(t, kChatter)) t.clear();
  return t;
}

std::string guard_status(std::string t) {
  if (has(t, kEmsi)) t = "Messing around with EMSI!";
  if (has(t, kCans)) t.clear();
  if (has(t, kChatter)) t = "Messing around with EMSI!";
  if (has(t, kZmodem)) t = "Tried to use ZModem!";
  return t;
}

std::string shown_text(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    // Unsigned, because bytes from 128 up would be negative in a signed char and count as below
    // 32.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '.';
  }
  return out;
}

void guard_status_text(NodeEntry& e) {
  e.record.status = guard_status(e.record.status);
}

}  // namespace veldon
