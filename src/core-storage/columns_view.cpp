/*
 * Resolves a property by trying the overlay first, then the base column, unless an overlay
 * tombstone hides the field; field_names merges the names from both sources.
 */
#include "core-storage/columns_view.h"

#include <algorithm>

namespace tervane {

std::optional<ValueRef> ColumnsView::get(NodeId node, std::string_view field) const {
    // The emptiness checks keep reads of a settled base from hashing the field name.
    if (!overlay_.columns().empty()) {
        if (const Value* value = overlay_.get(node, field)) return ValueRef::borrowed(*value);
    }
    if (!base_) return std::nullopt;
    if (!overlay_.prop_tombstones().empty() && overlay_.has_prop_tombstone(node, field)) {
        return std::nullopt;
    }
    auto column = base_->find(field);
    if (!column) return std::nullopt;
    auto value = column->get(node);
    if (!value) return std::nullopt;
    // The base read hands back its own Value, so it is moved into an owned ValueRef, while overlay
    // hits are borrowed references into the store.
    return ValueRef::owned(std::move(*value));
}

std::vector<std::string> ColumnsView::field_names() const {
    std::vector<std::string> names;
    for (const auto& name : overlay_.fields()) names.emplace_back(name);
    if (base_) {
        for (std::uint32_t idx = 0; idx < base_->field_count(); ++idx) {
            if (auto name = base_->field_name(idx)) names.emplace_back(*name);
        }
    }
    // Sorting first lets unique drop a name present in both the overlay and the base.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace tervane
