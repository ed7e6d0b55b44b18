#include "core-storage/idmap.h"

#include <utility>

#include <fmt/format.h>

#include "core-storage/text_format.h"

namespace tervane {
namespace {

// The hash maps are keyed by std::string; their transparent lookup takes absl::string_view.
absl::string_view key_view(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

Result<NodeId> next_node_id(std::uint64_t slot_count) {
    if (slot_count >= IdMap::kCapacity) {
        return std::unexpected(GraphError::corrupt("id space exhausted"));
    }
    return static_cast<NodeId>(slot_count);
}

Result<IdMap> IdMap::from_parts(std::vector<std::string> keys,
                                absl::btree_set<NodeId> tombstones) {
    if (keys.size() > kCapacity) {
        return std::unexpected(GraphError::corrupt(
            fmt::format("id map: {} slots exceed the id space", keys.size())));
    }
    if (!tombstones.empty() && *tombstones.rbegin() >= keys.size()) {
        return std::unexpected(GraphError::corrupt(fmt::format(
            "id map: tombstone {} lies beyond the {} slots", *tombstones.rbegin(), keys.size())));
    }
    IdMap map;
    map.lookup_.reserve(keys.size() - tombstones.size());
    for (std::size_t id = 0; id < keys.size(); ++id) {
        if (tombstones.contains(static_cast<NodeId>(id))) continue;
        auto [it, inserted] = map.lookup_.try_emplace(keys[id], static_cast<NodeId>(id));
        if (!inserted) {
            return std::unexpected(GraphError::corrupt(fmt::format(
                "id map: live key {} is held by ids {} and {}", quoted(keys[id]), it->second, id)));
        }
    }
    map.keys_ = std::move(keys);
    map.tombstones_ = std::move(tombstones);
    return map;
}

Result<NodeId> IdMap::try_insert(std::string_view key) {
    // One probe: the entry is made with the next slot number, then checked.
    auto [it, inserted] =
        lookup_.try_emplace(key_view(key), static_cast<NodeId>(keys_.size()));
    if (!inserted) return it->second;
    auto id = next_node_id(keys_.size());
    if (!id) {
        lookup_.erase(it);
        return id;
    }
    keys_.emplace_back(key);
    return id;
}

std::optional<NodeId> IdMap::get(std::string_view key) const {
    if (auto it = lookup_.find(key_view(key)); it != lookup_.end()) return it->second;
    return std::nullopt;
}

std::optional<NodeId> IdMap::remove(std::string_view key) {
    auto it = lookup_.find(key_view(key));
    if (it == lookup_.end()) return std::nullopt;
    const NodeId id = it->second;
    lookup_.erase(it);
    tombstones_.insert(id);
    return id;
}

std::optional<std::string_view> IdMap::key_of(NodeId id) const {
    if (id >= keys_.size() || is_tombstoned(id)) return std::nullopt;
    return std::string_view(keys_[id]);
}

Result<NodeId> IdMap::rename(std::string_view old_key, std::string_view new_key) {
    if (lookup_.contains(key_view(new_key))) {
        return std::unexpected(GraphError::duplicate_key(std::string(new_key)));
    }
    auto it = lookup_.find(key_view(old_key));
    if (it == lookup_.end()) {
        return std::unexpected(GraphError::key_not_found(std::string(old_key)));
    }
    const NodeId id = it->second;
    lookup_.erase(it);
    keys_[id] = std::string(new_key);
    lookup_.emplace(keys_[id], id);
    return id;
}

}  // namespace tervane
