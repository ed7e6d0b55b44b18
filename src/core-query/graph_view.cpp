/*
 * Finds node ids by label with a linear scan of the label array, bounded by both the array's
 * length and the id map's slot count.
 */
#include "core-query/graph_view.h"

#include <algorithm>

namespace tervane::query {

std::vector<NodeId> GraphView::nodes_with_label(std::string_view label) const {
    std::vector<NodeId> out;
    const auto symbol = interner.get(label);
    if (!symbol) return out;
    const std::size_t bound = std::min(labels.size(), id_bound());
    for (std::size_t id = 0; id < bound; ++id) {
        if (labels[id] == *symbol) out.push_back(static_cast<NodeId>(id));
    }
    return out;
}

}  // namespace tervane::query
