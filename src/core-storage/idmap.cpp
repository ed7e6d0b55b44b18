#include "core-storage/idmap.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core-storage/text_format.h"

namespace tervane {

Result<NodeId> next_node_id(std::uint64_t slot_count) {
    if (slot_count >= IdMap::kCapacity) {
        return std::unexpected(GraphError::corrupt("id space exhausted"));
    }
    return static_cast<NodeId>(slot_count);
}

IdMap::IdMap() = default;
IdMap::IdMap(IdMap&&) noexcept = default;
IdMap& IdMap::operator=(IdMap&&) noexcept = default;
IdMap::~IdMap() = default;

IdMap::IdMap(const IdMap& other)
    : base_(other.base_),
      base_owner_(other.base_owner_),
      index_(other.index_),
      tombstones_(other.tombstones_) {
    // The copy gets its own arena: views into the other's would die with it.
    renamed_base_.reserve(other.renamed_base_.size());
    for (const auto& [id, key] : other.renamed_base_) renamed_base_.emplace(id, own(key));
    owned_.reserve(other.owned_.size());
    for (std::string_view key : other.owned_) owned_.push_back(own(key));
}

IdMap& IdMap::operator=(const IdMap& other) {
    if (this != &other) *this = IdMap(other);
    return *this;
}

std::string_view IdMap::own(std::string_view key) {
    if (key.empty()) return {};
    if (!arena_) arena_ = std::make_unique<std::pmr::monotonic_buffer_resource>();
    auto* bytes = static_cast<char*>(arena_->allocate(key.size(), 1));
    std::memcpy(bytes, key.data(), key.size());
    return {bytes, key.size()};
}

Status IdMap::index_slots() {
    const std::size_t slots = slot_count();
    if (slots > kCapacity) {
        return std::unexpected(GraphError::corrupt(
            fmt::format("id map: {} slots exceed the id space", slots)));
    }
    if (!tombstones_.empty() && *tombstones_.rbegin() >= slots) {
        return std::unexpected(GraphError::corrupt(fmt::format(
            "id map: tombstone {} lies beyond the {} slots", *tombstones_.rbegin(), slots)));
    }
    const auto twice = index_.build(
        slots - tombstones_.size(),
        [&](auto&& emit) {
            auto dead = tombstones_.begin();
            for (std::size_t slot = 0; slot < slots; ++slot) {
                const auto id = static_cast<NodeId>(slot);
                if (dead != tombstones_.end() && *dead == id) {
                    ++dead;
                    continue;
                }
                emit(slot_key(id), id);
            }
        },
        key_reader());
    if (twice) {
        return std::unexpected(GraphError::corrupt(
            fmt::format("id map: live key {} is held by ids {} and {}",
                        quoted(slot_key(twice->second)), twice->first, twice->second)));
    }
    return {};
}

Result<IdMap> IdMap::from_parts(std::vector<std::string> keys,
                                absl::btree_set<NodeId> tombstones) {
    IdMap map;
    map.tombstones_ = std::move(tombstones);
    map.owned_.reserve(keys.size());
    for (const std::string& key : keys) map.owned_.push_back(map.own(key));
    if (auto st = map.index_slots(); !st) return std::unexpected(std::move(st.error()));
    return map;
}

Result<IdMap> IdMap::over_base(v8::ArchivedStrings keys, std::shared_ptr<const void> owner,
                               absl::btree_set<NodeId> tombstones) {
    IdMap map;
    map.base_ = keys;
    map.base_owner_ = std::move(owner);
    map.tombstones_ = std::move(tombstones);
    if (auto st = map.index_slots(); !st) return std::unexpected(std::move(st.error()));
    return map;
}

std::string_view IdMap::slot_key(NodeId id) const {
    if (id < base_.size()) {
        if (!renamed_base_.empty()) {
            if (auto it = renamed_base_.find(id); it != renamed_base_.end()) return it->second;
        }
        return base_.at(id);
    }
    return owned_[id - base_.size()];
}

Result<NodeId> IdMap::try_insert(std::string_view key) {
    // One probe: the entry is made with the next slot number when the key is new.
    auto [id, inserted] = index_.find_or_insert(key, IdIndex::hash(key), key_reader(), [&] {
        return next_node_id(slot_count());
    });
    if (inserted) owned_.push_back(own(key));
    return id;
}

std::optional<NodeId> IdMap::get(std::string_view key) const {
    return index_.find(key, IdIndex::hash(key), key_reader());
}

std::optional<NodeId> IdMap::remove(std::string_view key) {
    const auto id = index_.erase(key, IdIndex::hash(key), key_reader());
    if (id) tombstones_.insert(*id);
    return id;
}

std::optional<std::string_view> IdMap::key_of(NodeId id) const {
    if (id >= slot_count() || is_tombstoned(id)) return std::nullopt;
    return slot_key(id);
}

Result<NodeId> IdMap::rename(std::string_view old_key, std::string_view new_key) {
    const std::uint64_t new_hash = IdIndex::hash(new_key);
    const auto key_of = key_reader();
    if (index_.find(new_key, new_hash, key_of)) {
        return std::unexpected(GraphError::duplicate_key(std::string(new_key)));
    }
    const std::uint64_t old_hash = IdIndex::hash(old_key);
    const auto id = index_.find(old_key, old_hash, key_of);
    if (!id) return std::unexpected(GraphError::key_not_found(std::string(old_key)));
    // Both keys may be views into this map: its bytes never move, so they stay readable.
    const std::string_view stored = own(new_key);
    index_.erase(old_key, old_hash, key_of);
    if (*id < base_.size()) {
        renamed_base_.insert_or_assign(*id, stored);
    } else {
        owned_[*id - base_.size()] = stored;
    }
    index_.insert_new(new_hash, *id);
    return *id;
}

}  // namespace tervane
