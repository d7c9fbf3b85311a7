#include "bbs/display_name.h"

#include "bbs/usernet.h"
#include "bbs/useron.h"
#include "kit/sys/fileutil.h"

namespace veldon {

using kit::cut;

namespace {

// The BBS's name for the caller on the own node; empty when it has none.
std::string bbs_name(const Config& cfg, int node) {
  if (node < 1) return {};
  if constexpr (bbs_integration == BbsIntegration::remoteaccess) {
    UseronFile f;
    if (useron_open(f, cfg.bbs_dir, cfg.name_option) && useron_read_entry(f, node - 1))
      return useron_entry_name(f);
  } else if constexpr (bbs_integration == BbsIntegration::pcboard) {
    if (!cfg.name_option) return {};
    UsernetFile f;
    if (usernet_open(f, cfg.bbs_dir) && usernet_read_entry(f, node - 1)) return usernet_display_name(f);
  }
  return {};
}

}  // namespace

std::string display_name(const kit::Kit& k, const Config& cfg, int bbs_node) {
  std::string name = k.door_user_first_name;
  if (!k.door_user_last_name.empty()) name += " " + k.door_user_last_name;
  name = cut(name, kDisplayNameLength);
  // An entry without a name (an empty handle, a name of hyphenated words
  // only) would leave the caller nameless in the pub: keep the drop file's.
  const std::string from_bbs = bbs_name(cfg, bbs_node);
  if (!from_bbs.empty()) name = from_bbs;
  return cut(name, kDisplayNameLength);
}

}  // namespace veldon
