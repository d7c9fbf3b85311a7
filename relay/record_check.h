// A record from the broker is taken only when every field holds what a door
// writes; anything else is refused whole, so that a bad byte can never reach
// the doors' screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pubdb/record.h"

namespace relay {

// Empty when the record is one a door could have written (or the zeros of
// a slot never used); else what is wrong with it.
std::string check_record(std::string_view bytes, const veldon::RecordLayout& layout);

// The edition whose records are size bytes long; nullptr for none.
const veldon::RecordLayout* layout_of_size(long record_size);

}  // namespace relay
