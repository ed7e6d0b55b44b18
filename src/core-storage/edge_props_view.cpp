/*
 * get returns at the first source that has the field, overlay before base. all builds the base map
 * first and then lays the overlay fields over it.
 */
#include "core-storage/edge_props_view.h"

namespace tervane {

std::optional<Value> EdgePropsView::get(std::uint32_t etype, std::uint32_t src, std::uint32_t dst,
                                        std::string_view field) const {
    const EdgeKey key{etype, src, dst};
    // Checked before anything else, because a removed edge's base properties must stay hidden even
    // though the overlay holds no fields for it.
    if (overlay_.is_removed(key)) return std::nullopt;
    if (const Value* value = overlay_.get(etype, src, dst, field)) return *value;
    if (!base_) return std::nullopt;
    auto entry = base_->find(etype, src, dst);
    if (!entry || !entry->props) return std::nullopt;
    // The whole base map is decoded to read one field; a map that fails to decode reads as absent.
    auto map = mapped_snapshot::decode_prop_map(*entry->props);
    if (!map) return std::nullopt;
    auto it = map->find(field);
    if (it == map->end()) return std::nullopt;
    return std::move(it->second);
}

ValueMap EdgePropsView::all(std::uint32_t etype, std::uint32_t src, std::uint32_t dst) const {
    const EdgeKey key{etype, src, dst};
    ValueMap out;
    if (overlay_.is_removed(key)) return out;
    if (base_) {
        if (auto entry = base_->find(etype, src, dst); entry && entry->props) {
            if (auto map = mapped_snapshot::decode_prop_map(*entry->props)) out = std::move(*map);
        }
    }
    if (const ValueMap* overlay = overlay_.fields_of(key)) {
        // Applied after the base map, so overlay values replace same-named base ones: base {a:1,
        // b:2} with overlay {b:3} gives {a:1, b:3}.
        for (const auto& [field, value] : *overlay) out.insert_or_assign(field, value);
    }
    return out;
}

}  // namespace tervane
