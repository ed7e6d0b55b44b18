// IdMap: external node key -> dense NodeId. Ids are assigned 0, 1, 2, ... in order of
// insertion and never reused. Slot N holds the key id N was given (`slot_key`) and keeps it
// after the node is deleted (or renamed away from); `tombstones()` holds the deleted ids in
// ascending order; `get()` finds live keys only. slot_count() counts live and deleted nodes
// together. At most 2^32 ids can ever be assigned.
//
// The keys of a map restored from a snapshot stay where the snapshot holds them (`over_base`):
// the map keeps the snapshot's bytes alive and owns only the keys added or renamed later, in an
// arena whose bytes never move. Keys are found through an IdIndex of live ids (8 bytes a slot,
// no copy of the keys). Views handed out stay valid while the map lives, whatever it does.
//
// A map restored with the snapshot's KeyIndex (`over_base_indexed`) builds no index at all:
// the KeyIndex answers for the keys the snapshot held live, and the map's own IdIndex holds
// only the keys inserted or renamed since. A base id the KeyIndex names counts only while it
// is neither tombstoned nor renamed, so keys deleted or renamed away since are not found.
//
// Not synchronized: the database handle serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/btree_set.h"
#include "absl/container/flat_hash_map.h"
#include "core-storage/graph_error.h"
#include "core-storage/id_index.h"
#include "core-storage/key_index.h"
#include "core-storage/mapped_snapshot/archive_reader.h"

namespace tervane {

// The property name under which Cypher patterns and CREATE name a node's key: `{id: 'k'}`.
inline constexpr std::string_view kKeyProp = "id";

using NodeId = std::uint32_t;

// The id the next new node gets when `slot_count` ids have been assigned, or Corrupt
// "id space exhausted" once all 2^32 are taken.
[[nodiscard]] Result<NodeId> next_node_id(std::uint64_t slot_count);

class IdMap {
public:
    // Number of ids that can ever be assigned (ids 0 to 4294967295).
    static constexpr std::uint64_t kCapacity = std::uint64_t{1} << 32;

    IdMap();
    IdMap(const IdMap& other);
    IdMap& operator=(const IdMap& other);
    IdMap(IdMap&&) noexcept;
    IdMap& operator=(IdMap&&) noexcept;
    ~IdMap();

    // Rebuilds a map from its slots and tombstones, as stored in snapshots. Fails with
    // Corrupt when a tombstone lies beyond the slots, two live slots share a key, or there
    // are more slots than ids.
    [[nodiscard]] static Result<IdMap> from_parts(std::vector<std::string> keys,
                                                  absl::btree_set<NodeId> tombstones);
    // The same over slot keys read in place; `owner` keeps their bytes alive. The same checks.
    [[nodiscard]] static Result<IdMap> over_base(mapped_snapshot::ArchivedStrings keys,
                                                 std::shared_ptr<const void> owner,
                                                 absl::btree_set<NodeId> tombstones);
    // The same with `index` (over these keys and tombstones) as the index of the keys: no
    // pass over the keys, so no check that they are distinct (the index's writer made it).
    // Fails with Corrupt when a tombstone lies beyond the slots. Without `index`, builds one
    // (KeyIndex::build_table) with the from_parts checks; base_index() then returns it.
    [[nodiscard]] static Result<IdMap> over_base_indexed(mapped_snapshot::ArchivedStrings keys,
                                                         std::shared_ptr<const void> owner,
                                                         absl::btree_set<NodeId> tombstones,
                                                         std::shared_ptr<const KeyIndex> index);

    // The id of a live `key`, or the next id for a new one.
    [[nodiscard]] Result<NodeId> try_insert(std::string_view key);

    [[nodiscard]] std::optional<NodeId> get(std::string_view key) const;

    // Deletes a live key: its id is tombstoned and its slot keeps the key. Returns the id, or
    // empty (changing nothing) when the key is not live.
    std::optional<NodeId> remove(std::string_view key);

    [[nodiscard]] bool is_tombstoned(NodeId id) const { return tombstones_.contains(id); }

    // Empty when `id` is tombstoned or was never assigned.
    [[nodiscard]] std::optional<std::string_view> key_of(NodeId id) const;
    // The key of slot `id`, deleted or not. REQUIRES: id < slot_count().
    [[nodiscard]] std::string_view slot_key(NodeId id) const;
    // Every slot's key in id order (a sized range of string_view).
    [[nodiscard]] auto slot_keys() const {
        return std::views::iota(std::uint64_t{0}, std::uint64_t{slot_count()}) |
               std::views::transform(
                   [this](std::uint64_t id) { return slot_key(static_cast<NodeId>(id)); });
    }
    // Calls fn(key, id) for every live key, in ascending id order.
    template <typename Fn>
    void for_each_live(Fn&& fn) const {
        for (std::uint64_t id = 0; id < slot_count(); ++id) {
            const auto node = static_cast<NodeId>(id);
            if (!is_tombstoned(node)) fn(slot_key(node), node);
        }
    }

    // Moves the live id of `old_key` to `new_key`. Checked in this order: a live `new_key`
    // (renaming a key to itself included) fails with DuplicateKey, a dead `old_key` with
    // KeyNotFound. A failed rename changes nothing.
    [[nodiscard]] Result<NodeId> rename(std::string_view old_key, std::string_view new_key);

    [[nodiscard]] std::size_t slot_count() const { return base_.size() + owned_.size(); }
    [[nodiscard]] std::size_t live_count() const { return slot_count() - tombstones_.size(); }
    [[nodiscard]] const absl::btree_set<NodeId>& tombstones() const { return tombstones_; }
    // The index of the snapshot keys this map was restored with, if any.
    [[nodiscard]] const std::shared_ptr<const KeyIndex>& base_index() const { return base_index_; }

private:
    // Builds the index over the slots already in place; the from_parts checks.
    [[nodiscard]] Status index_slots();
    // The base id the KeyIndex holds for `key`, when it still holds that key.
    [[nodiscard]] std::optional<NodeId> base_find(std::string_view key, std::uint64_t h) const;
    // Copies `key` into the arena.
    std::string_view own(std::string_view key);
    auto key_reader() const {
        return [this](NodeId id) { return slot_key(id); };
    }

    // Slots [0, base_.size()) are read in place, unless renamed since.
    mapped_snapshot::ArchivedStrings base_;
    std::shared_ptr<const void> base_owner_;
    absl::flat_hash_map<NodeId, std::string_view> renamed_base_;
    // Slots from base_.size() on, in the arena.
    std::vector<std::string_view> owned_;
    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
    // With base_index_, index_ holds only the keys inserted or renamed since the snapshot.
    std::shared_ptr<const KeyIndex> base_index_;
    IdIndex index_;
    absl::btree_set<NodeId> tombstones_;
};

}  // namespace tervane
