// The BBS's node numbers against the pub's: NODEOFFSET, or the seat the
// relay gave (NODEOFFSET ANY).
#pragma once

#include "pubdb/record.h"

namespace veldon {

struct NodeMap {
  int own_pub_node = 0;
  int offset = 0;  // the pub node is the BBS's node plus it
  // The relay gave the seat: only the own BBS node's pub node is known.
  bool seated = false;

  // The BBS's own number of the own node (its drop file, its node files).
  int bbs_node() const { return own_pub_node - offset; }
  // The pub node of BBS node n; -1 beyond the pub or not known.
  int pub_node_of(int n) const {
    if (seated && n != bbs_node()) return -1;
    const int p = n + offset;
    return p >= 0 && p < kNodes ? p : -1;
  }
};

}  // namespace veldon
