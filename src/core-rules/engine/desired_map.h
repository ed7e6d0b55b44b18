// The shape of a desired map: the derived edges a rule should have around one node, as an
// ordered map (source id, destination id) -> match score.
#pragma once

#include <utility>

#include "absl/container/btree_map.h"
#include "core-storage/idmap.h"

namespace tervane {

using NodePair = std::pair<NodeId, NodeId>;
using DesiredMap = absl::btree_map<NodePair, double>;

}  // namespace tervane
