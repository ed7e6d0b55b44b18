/*
 * Converts between the in-memory IdMap and Interner stores and their plain section data, in both
 * directions. Going out, the stores' slot keys, tombstones and names are copied into IdMapData or
 * InternerData. Coming in, the store factories rebuild the maps, and in_section rewraps any
 * Corrupt error they report so its message names the section. The in-place and indexed variants
 * pass the factory the section's keys and an owner pointer instead of copied strings.
 */
#include "core-storage/mapped_snapshot/dictionary_convert.h"

namespace tervane::mapped_snapshot {

namespace {
// Names the section in a store's own corruption message.
template <typename T>
Result<T> in_section(Result<T> result, std::string_view section) {
    // A success, or an error of any other kind, passes through unchanged. Only a Corrupt detail D
    // gets a prefix: for the ids section it becomes "v8: ids conversion: D".
    if (result) return result;
    if (const auto* c = std::get_if<err::Corrupt>(&result.error().data)) {
        return std::unexpected(
            GraphError::corrupt("v8: " + std::string(section) + " conversion: " + c->detail));
    }
    return result;
}
}  // namespace

IdMapData idmap_to_data(const IdMap& ids) {
    IdMapData data;
    data.keys.reserve(ids.slot_count());
    for (std::string_view key : ids.slot_keys()) data.keys.emplace_back(key);
    data.tombstones.assign(ids.tombstones().begin(), ids.tombstones().end());
    return data;
}

InternerData interner_to_data(const Interner& syms) { return {syms.names()}; }

Result<IdMap> archived_to_idmap(IdMapData data) {
    // The tombstones go into an ordered set before the factory sees them, so any stored duplicates
    // collapse to one entry.
    absl::btree_set<NodeId> tombstones(data.tombstones.begin(), data.tombstones.end());
    return in_section(IdMap::from_parts(std::move(data.keys), std::move(tombstones)), "ids");
}

Result<IdMap> archived_to_idmap_in_place(IdMapInPlace data, std::shared_ptr<const void> owner) {
    absl::btree_set<NodeId> tombstones(data.tombstones.begin(), data.tombstones.end());
    return in_section(IdMap::over_base(data.keys, std::move(owner), std::move(tombstones)), "ids");
}

Result<IdMap> archived_to_idmap_indexed(IdMapInPlace data, std::shared_ptr<const void> owner,
                                        std::shared_ptr<const KeyIndex> index) {
    absl::btree_set<NodeId> tombstones(data.tombstones.begin(), data.tombstones.end());
    return in_section(IdMap::over_base_indexed(data.keys, std::move(owner), std::move(tombstones),
                                               std::move(index)),
                      "ids");
}

Result<Interner> archived_to_interner(InternerData data) {
    return in_section(Interner::from_names(std::move(data.names)), "syms");
}

}  // namespace tervane::mapped_snapshot
