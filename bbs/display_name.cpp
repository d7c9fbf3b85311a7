#include "bbs/display_name.h"

namespace veldon {

void build_display_name(Door& d) {
  std::string name = d.kit.door_user_first_name;
  if (!d.kit.door_user_last_name.empty()) name += " " + d.kit.door_user_last_name;
  d.own().display_name = cut(name, 12);
}

void start_online_notice(Door&) {}

}  // namespace veldon
