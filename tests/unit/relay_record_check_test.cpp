// A record from the broker is taken only as a door could have written it.
#include <gtest/gtest.h>

#include <string>

#include "pubdb/record.h"

namespace relay {
namespace {

using veldon::RecordLayout;
using veldon::check_record;
using veldon::layout_of_size;

// A record as a door writes it: active, chatting, a line being typed.
std::string door_record(const RecordLayout& l) {
  veldon::NodeRecord r;
  r.active = 1;
  r.sequence = 30000;
  r.name = "ANN SMITH";
  r.status = "`Chatting In the Pub'";
  r.status_fg = 11;
  r.text_colour = 200;  // VELDON.CFG may give any byte; the door writes it
  r.time_left = "-12";
  r.current_line = 10;
  r.lines[9] = std::string(100, 'x');
  std::string bytes(static_cast<size_t>(l.size), '\0');
  veldon::encode_record(r, reinterpret_cast<uint8_t*>(bytes.data()), l);
  return bytes;
}

TEST(RelayRecordCheck, WhatADoorWritesPassesInBothEditions) {
  for (const RecordLayout* l : {&veldon::kPlainLayout, &veldon::kNoticeLayout}) {
    EXPECT_EQ(check_record(door_record(*l), *l), "") << l->size;
    EXPECT_EQ(check_record(std::string(static_cast<size_t>(l->size), '\0'), *l), "") << "a slot never used";
    std::string left = door_record(*l);
    left[static_cast<size_t>(l->active)] = 0;  // as the door leaves it
    EXPECT_EQ(check_record(left, *l), "");
  }
}

TEST(RelayRecordCheck, EveryFieldOutsideWhatADoorWritesRefusesTheWholeRecord) {
  for (const RecordLayout* lp : {&veldon::kPlainLayout, &veldon::kNoticeLayout}) {
    const RecordLayout& l = *lp;
    // Text fields start with a length byte, so writing at a field's own offset changes its length.
    // The time left "-12" lies as 3, '-', '1', '2', and offset 2 turns it into "-A2".
    const struct {
      const char* what;
      int at;
      uint8_t value;
    } cases[] = {
        {"active flag 2", l.active, 2},
        {"current line index 0", l.current_line, 0},
        {"current line index 11", l.current_line, 11},
        {"current line index 99", l.current_line, 99},
        {"current line index 255", l.current_line, 255},
        {"name of length 21", l.name, 21},
        {"status text of length 41", l.status, 41},
        {"time-left text of length 5", l.time_left, 5},
        {"time-left text with byte 65", l.time_left + 2, 'A'},
        {"line 1 of length 101", l.lines, 101},
        {"line 10 of length 255", l.lines + 9 * 101, 255},
        {"sequence number 0", l.sequence, 0},
    };
    for (const auto& c : cases) {
      std::string r = door_record(l);
      r[static_cast<size_t>(c.at)] = static_cast<char>(c.value);
      // The sequence takes two bytes. 30000 is 0x7530, so clearing the low byte alone would leave
      // 0x7500, which is 29952.
      if (std::string(c.what) == "sequence number 0") r[static_cast<size_t>(c.at + 1)] = 0;
      const std::string fault = check_record(r, l);
      EXPECT_NE(fault.find(c.what), std::string::npos) << l.size << ": " << c.what << " gave '" << fault << "'";
    }
    std::string big = door_record(l);
    // 30001 is 0x7531, stored low byte first as 31 75. A record with 30000 passes, so this pins
    // the upper limit to exactly 30000.
    big[static_cast<size_t>(l.sequence)] = static_cast<char>(30001 & 0xFF);
    big[static_cast<size_t>(l.sequence + 1)] = static_cast<char>(30001 >> 8);
    EXPECT_NE(check_record(big, l).find("sequence number 30001"), std::string::npos);
    EXPECT_NE(check_record(door_record(l).substr(1), l), "");
  }
  std::string repaint = door_record(veldon::kNoticeLayout);
  repaint[3] = 2;
  EXPECT_NE(check_record(repaint, veldon::kNoticeLayout).find("repaint flag 2"), std::string::npos);
}

TEST(RelayRecordCheck, EditionsBySize) {
  // The results are compared by address, so the lookup has to return the shared layout objects and
  // not copies.
  EXPECT_EQ(layout_of_size(1084), &veldon::kPlainLayout);
  EXPECT_EQ(layout_of_size(1085), &veldon::kNoticeLayout);
  EXPECT_EQ(layout_of_size(1083), nullptr);
}

}  // namespace
}  // namespace relay
