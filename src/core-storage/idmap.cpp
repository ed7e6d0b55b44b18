/*
 * Maps node keys to dense ids in layers. Slots below base_.size() are read in place from a
 * snapshot, later slots are arena copies in owned_, and renamed_base_ overrides base slots renamed
 * since. Lookups try the in-memory IdIndex, then base_find, which asks the snapshot's KeyIndex and
 * drops ids tombstoned or renamed since. The factories fill base_, owned_ and tombstones_ before
 * indexing them, because the index reads keys back through slot_key. Every stored key view points
 * into the snapshot bytes kept alive by base_owner_ or into the arena, whose allocations never
 * move.
 */
#include "core-storage/idmap.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace tervane {

// Ids are dense and never reused, so the slot count is the next id: with 5 slots the next is 5. At
// 2^32 slots the cast to u32 would wrap to 0 and hand out id 0 again, so that count is refused.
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

// base_owner_ and base_index_ are shared_ptrs, so the copy shares the snapshot bytes and its
// index. index_ holds ids rather than keys, so its copy stays correct once the slots below point
// at this map's own arena.
IdMap::IdMap(const IdMap& other)
    : base_(other.base_),
      base_owner_(other.base_owner_),
      base_index_(other.base_index_),
      index_(other.index_),
      tombstones_(other.tombstones_) {
    // The copy gets its own arena: views into the other's would die with it.
    renamed_base_.reserve(other.renamed_base_.size());
    // A renamed base key lives in the other map's arena, so it is copied into this one under the
    // same id.
    for (const auto& [id, key] : other.renamed_base_) renamed_base_.emplace(id, own(key));
    owned_.reserve(other.owned_.size());
    // Order is kept, so owned_[id - base_.size()] still names the same key for each id.
    for (std::string_view key : other.owned_) owned_.push_back(own(key));
}

IdMap& IdMap::operator=(const IdMap& other) {
    // Copies into a temporary, then move-assigns it, so the old arena is released only after every
    // view has been replaced. The self-check avoids a needless copy.
    if (this != &other) *this = IdMap(other);
    return *this;
}

std::string_view IdMap::own(std::string_view key) {
    // An empty key needs no bytes, so a map whose added keys are all empty never creates an arena.
    if (key.empty()) return {};
    // Created on first use, so a map holding only base keys allocates nothing here.
    if (!arena_) arena_ = std::make_unique<std::pmr::monotonic_buffer_resource>();
    // A monotonic resource never frees or moves what it hands out, so each view stays valid until
    // the arena itself goes away.
    auto* bytes = static_cast<char*>(arena_->allocate(key.size(), 1));
    std::memcpy(bytes, key.data(), key.size());
    return {bytes, key.size()};
}

Status IdMap::index_slots() {
    const std::size_t slots = slot_count();
    // Exactly kCapacity slots is allowed: ids 0 to 2^32 - 1.
    if (slots > kCapacity) {
        return std::unexpected(GraphError::corrupt(
            fmt::format("id map: {} slots exceed the id space", slots)));
    }
    // The set is ordered, so checking the largest tombstone covers all of them: with 3 slots,
    // tombstone 3 fails. This also keeps slots - tombstones_.size() below from underflowing, since
    // distinct ids all below slots number at most slots.
    if (!tombstones_.empty() && *tombstones_.rbegin() >= slots) {
        return std::unexpected(GraphError::corrupt(fmt::format(
            "id map: tombstone {} lies beyond the {} slots", *tombstones_.rbegin(), slots)));
    }
    const auto slot_key_of = [this](NodeId id) { return slot_key(id); };
    const auto twice = index_.build(slots - tombstones_.size(),
                                    IdIndex::live_ids(slots, tombstones_, slot_key_of),
                                    key_reader());
    // The two ids share one key, so reading either slot gives the key named in the error.
    if (twice) return std::unexpected(live_key_held_twice(slot_key(twice->second), *twice));
    return {};
}

Result<IdMap> IdMap::from_parts(std::vector<std::string> keys,
                                absl::btree_set<NodeId> tombstones) {
    IdMap map;
    map.tombstones_ = std::move(tombstones);
    map.owned_.reserve(keys.size());
    // Every slot is an arena copy, so the caller's strings can be dropped when the vector goes out
    // of scope.
    for (const std::string& key : keys) map.owned_.push_back(map.own(key));
    if (auto st = map.index_slots(); !st) return std::unexpected(std::move(st.error()));
    return map;
}

Result<IdMap> IdMap::over_base(mapped_snapshot::ArchivedStrings keys,
                               std::shared_ptr<const void> owner,
                               absl::btree_set<NodeId> tombstones) {
    IdMap map;
    map.base_ = keys;
    map.base_owner_ = std::move(owner);
    map.tombstones_ = std::move(tombstones);
    // Unlike over_base_indexed, this makes a full pass, putting every live base key into index_
    // and checking that none is held twice.
    if (auto st = map.index_slots(); !st) return std::unexpected(std::move(st.error()));
    return map;
}

Result<IdMap> IdMap::over_base_indexed(mapped_snapshot::ArchivedStrings keys,
                                       std::shared_ptr<const void> owner,
                                       absl::btree_set<NodeId> tombstones,
                                       std::shared_ptr<const KeyIndex> index) {
    // The same range check as index_slots, made here because this path skips index_slots.
    if (!tombstones.empty() && *tombstones.rbegin() >= keys.size()) {
        return std::unexpected(GraphError::corrupt(fmt::format(
            "id map: tombstone {} lies beyond the {} slots", *tombstones.rbegin(), keys.size())));
    }
    if (!index) {
        // btree_set iterates in ascending order, which is the order build_table expects for
        // tombstones.
        const std::vector<NodeId> dead(tombstones.begin(), tombstones.end());
        auto table = KeyIndex::build_table(keys.size(), dead,
                                           [&keys](NodeId id) { return keys.at(id); });
        if (!table) return std::unexpected(std::move(table.error()));
        index = KeyIndex::over_table(std::move(*table), keys, owner, dead);
    }
    IdMap map;
    map.base_ = keys;
    map.base_owner_ = std::move(owner);
    map.tombstones_ = std::move(tombstones);
    // index_ stays empty, so base keys are answered by base_index_ through base_find.
    map.base_index_ = std::move(index);
    return map;
}

std::optional<NodeId> IdMap::base_find(std::string_view key, std::uint64_t h) const {
    if (!base_index_) return std::nullopt;
    const auto id = base_index_->find(key, h);
    // An id beyond base_ would be a bad index. A tombstoned id means the key was deleted since the
    // snapshot.
    if (!id || *id >= base_.size() || is_tombstoned(*id)) return std::nullopt;
    // A renamed base slot no longer carries the key the KeyIndex recorded for it. The new key is
    // found through index_.
    if (!renamed_base_.empty() && renamed_base_.contains(*id)) return std::nullopt;
    return id;
}

std::string_view IdMap::slot_key(NodeId id) const {
    if (id < base_.size()) {
        if (!renamed_base_.empty()) {
            if (auto it = renamed_base_.find(id); it != renamed_base_.end()) return it->second;
        }
        return base_.at(id);
    }
    // No bounds check, so the caller must keep id < slot_count(). With 10 base keys, id 12 reads
    // owned_[2].
    return owned_[id - base_.size()];
}

Result<NodeId> IdMap::try_insert(std::string_view key) {
    const std::uint64_t h = IdIndex::hash(key);
    // The base is checked first because, when base_index_ is set, index_ does not hold the
    // snapshot's keys.
    if (auto id = base_find(key, h)) return *id;
    // One probe: the entry is made with the next slot number when the key is new.
    auto [id, inserted] =
        index_.find_or_insert(key, h, key_reader(), [&] { return next_node_id(slot_count()); });
    // The new id was slot_count() before this push, so it lands at owned_[id - base_.size()]. With
    // 10 base and 2 owned keys, id 12 goes to owned_[2].
    if (inserted) owned_.push_back(own(key));
    return id;
}

std::optional<NodeId> IdMap::get(std::string_view key) const {
    const std::uint64_t h = IdIndex::hash(key);
    // Keys inserted or renamed since the snapshot are in index_. Without base_index_, base_find
    // always gives nothing.
    if (auto id = index_.find(key, h, key_reader())) return id;
    return base_find(key, h);
}

std::optional<NodeId> IdMap::remove(std::string_view key) {
    const std::uint64_t h = IdIndex::hash(key);
    // An overlay key is erased from index_. A base key stays in the KeyIndex and is hidden only by
    // the tombstone below.
    auto id = index_.erase(key, h, key_reader());
    if (!id) id = base_find(key, h);
    // The slot keeps its key, so slot_key and for_each_live can still read it.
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
    // The new key is checked first, so renaming a key to itself fails with DuplicateKey before
    // old_key is looked up.
    if (index_.find(new_key, new_hash, key_of) || base_find(new_key, new_hash)) {
        return std::unexpected(GraphError::duplicate_key(std::string(new_key)));
    }
    const std::uint64_t old_hash = IdIndex::hash(old_key);
    auto id = index_.find(old_key, old_hash, key_of);
    const bool in_overlay = id.has_value();
    if (!in_overlay) id = base_find(old_key, old_hash);
    if (!id) return std::unexpected(GraphError::key_not_found(std::string(old_key)));
    // Both keys may be views into this map: its bytes never move, so they stay readable.
    const std::string_view stored = own(new_key);
    // The erase must come before the slot changes, because erase compares old_key against the key
    // read through slot_key. A base id needs no erase: the renamed_base_ entry hides it in
    // base_find.
    if (in_overlay) index_.erase(old_key, old_hash, key_of);
    if (*id < base_.size()) {
        // The base bytes stay in place. This entry overrides them in slot_key and masks the id in
        // base_find.
        renamed_base_.insert_or_assign(*id, stored);
    } else {
        owned_[*id - base_.size()] = stored;
    }
    // A key from the base index leaves no room behind in this one: insert with growth.
    (void)index_.find_or_insert(new_key, new_hash, key_of,
                                [&] { return std::optional<NodeId>(*id); });
    return *id;
}

}  // namespace tervane
