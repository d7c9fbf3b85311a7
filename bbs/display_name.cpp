#include "bbs/display_name.h"

#include "bbs/usernet.h"
#include "bbs/useron.h"

namespace veldon {

namespace {

// The BBS's name for the caller on the own node; empty when it has none.
std::string bbs_name(const Door& d) {
  const int node = d.bbs_node();
  if (node < 1) return {};
  if constexpr (bbs_integration == BbsIntegration::remoteaccess) {
    UseronFile f;
    if (useron_open(f, d.cfg.bbs_dir, d.cfg.name_option) && useron_read_entry(f, node - 1))
      return useron_entry_name(f);
  } else if constexpr (bbs_integration == BbsIntegration::pcboard) {
    if (!d.cfg.name_option) return {};
    UsernetFile f;
    if (usernet_open(f, d.cfg.bbs_dir) && usernet_read_entry(f, node - 1)) return usernet_display_name(f);
  }
  return {};
}

}  // namespace

void build_display_name(Door& d) {
  std::string name = d.kit.door_user_first_name;
  if (!d.kit.door_user_last_name.empty()) name += " " + d.kit.door_user_last_name;
  name = cut(name, kDisplayNameLength);
  // An entry without a name (an empty handle, a name of hyphenated words
  // only) would leave the caller nameless in the pub: keep the drop file's.
  const std::string from_bbs = bbs_name(d);
  if (!from_bbs.empty()) name = from_bbs;
  d.pub.own().record.name = cut(name, kDisplayNameLength);
}

}  // namespace veldon
