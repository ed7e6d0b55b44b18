// NodeLabels: the label symbol of every node id, indexed by id. An id that holds no node (a
// freed slot, or one that was never a node) holds kNoLabel; ids past the end hold no node
// either. Readers take a NodeLabelsView, which is only valid while the array is not resized.
#pragma once

#include <span>
#include <vector>

#include "core-storage/interner.h"

namespace tervane {

// The label entry of an id that holds no node; also what snapshots store for it.
inline constexpr SymbolId kNoLabel = 0xFFFFFFFFu;

using NodeLabels = std::vector<SymbolId>;
using NodeLabelsView = std::span<const SymbolId>;

}  // namespace tervane
