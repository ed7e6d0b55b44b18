// KeyIndex: the key -> id index of one snapshot's `ids` section, probed where it lies, so that
// an open finds keys without building an index over them. It is the base layer of an IdMap
// restored from that snapshot (idmap.h): it answers for the keys the snapshot held live, as
// the snapshot held them; the map filters out what was deleted or renamed since.
//
// The table is IdIndex's own (id_index.h: 8-byte slots of tag and id, linear probing, the
// fixed IdIndex::hash), so a table built in memory is written out as it is. Keys are not
// stored: a probe compares against the snapshot's keys, read in place.
//
// The file "snapshot.keys" (FileKind::KeyIndex) holds one table beside "snapshot.bin". It
// names the snapshot it indexes by that file's head (header and section table, whose CRCs
// cover every section; see wal_cover.h), and is used only beside that exact file. Layout,
// little-endian:
//
//   0   magic "TVKEYIX2" ("TVKEYIX1": a file without the facts below, read all the same)
//   8   u32 head length H (at most kKeyIndexHeadLen)
//   12  u32 slots per CRC block
//   16  u64 table slots S
//   24  u64 live keys
//   32  u64 id slots of the snapshot (live and deleted)
//   40  kKeyIndexHeadLen bytes: the snapshot's first H bytes, then zeros
//   296 u32 block count B = ceil(S / slots per block), then B u32 block CRCs
//   ..  "TVKEYIX2" only, the snapshot's facts (SnapshotFacts): u32 flags (bit 0: the
//       last_change summary holds, bit 1: the labels were checked, other bits zero), u64
//       last_change entry count, u64 largest last_change commit (both zero without bit 0)
//   ..  u32 CRC of every byte before it; zeros up to a multiple of 8
//   T   S slots of 8 bytes (u32 tag, u32 id); the file ends there
//
// The header is checked when the file is opened (its CRC, the head, the counts against the
// snapshot's ids section); each block of the table is checked by its CRC the first time a
// probe reads it. A block that fails makes the index answer from a table built in memory over
// the snapshot's keys from then on, so a damaged file costs time, never answers. A header with
// flag bits this version does not know is not used (the file counts as missing).
//
// Writing the file is how the no-duplicate-keys invariant of a snapshot is carried: the
// writer builds the table from the live keys (build_table fails on a key held twice), so an
// open that finds a valid file for its snapshot neither builds an index nor validates the
// whole ids section to prove the keys distinct (the section's CRC is checked all the same).
// The facts carry two more results of a pass over the snapshot, each only when its writer
// made that pass: the summary of the last_change section (so an open neither reads nor scans
// it: its CRC is checked when its entries are first read) and that the labels of the meta
// section passed the label checks against the ids and syms sections.
//
// Immutable once made (the block states and the fallback table aside, which are
// synchronized): safe to share between threads and between copies of an IdMap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "core-storage/change_stamps.h"
#include "core-storage/graph_error.h"
#include "core-storage/id_index.h"
#include "core-storage/mapped_snapshot/archive_reader.h"
#include "core-storage/snapshot_head.h"

namespace tervane {

// How much of the snapshot's head names it: its header and section table, with room to spare.
inline constexpr std::size_t kKeyIndexHeadLen = kSnapshotHeadLen;
// Slots under one CRC in the file: 64 KiB of table.
inline constexpr std::uint32_t kKeyIndexBlockSlots = 8192;

// What the writer of a key index vouches for about its snapshot, beside the keys.
struct SnapshotFacts {
    // The last_change section's summary, when its entries are ascending (ChangeStamps).
    std::optional<ChangeStamps::Summary> stamps;
    // The labels passed the checks an open makes of them against the ids and symbols.
    bool labels_checked = false;
    bool operator==(const SnapshotFacts&) const = default;
};

// Corrupt "id map: live key K is held by ids A and B", for `ids` = {A, B}.
[[nodiscard]] GraphError live_key_held_twice(std::string_view key,
                                             std::pair<IdIndex::Id, IdIndex::Id> ids);

class KeyIndex {
public:
    using Slot = IdIndex::Slot;
    using Id = IdIndex::Id;

    // The table over the live keys among `id_slots` ids (`tombstones` ascending, below
    // id_slots), key_of(id) giving each id's key. Fails with Corrupt "id map: live key K is
    // held by ids A and B" when two live ids share a key.
    template <typename KeyOf>
    [[nodiscard]] static Result<std::vector<Slot>> build_table(std::size_t id_slots,
                                                               std::span<const Id> tombstones,
                                                               const KeyOf& key_of);

    // The file's bytes for `table` over the live keys of the snapshot whose file begins with
    // `snapshot_head` (at least its first kKeyIndexHeadLen bytes, or the whole file), with
    // `facts` about that snapshot ("TVKEYIX2"), or without any ("TVKEYIX1").
    [[nodiscard]] static Bytes encode(std::span<const Slot> table, std::uint64_t live,
                                      std::uint64_t id_slots, ByteSpan snapshot_head,
                                      const std::optional<SnapshotFacts>& facts = std::nullopt);

    // An index over a file's bytes (`owner` keeps them alive), or null when they are not a
    // whole index of this snapshot: its head, its ids section's `keys` and `tombstones`
    // (ascending, as stored). `keys_owner` keeps the keys' bytes alive.
    [[nodiscard]] static std::shared_ptr<const KeyIndex> over_file(
        ByteSpan file, std::shared_ptr<const void> owner, ByteSpan snapshot_head,
        mapped_snapshot::ArchivedStrings keys, std::shared_ptr<const void> keys_owner,
        std::span<const Id> tombstones);
    // An index over a table built in memory (build_table) for these keys.
    [[nodiscard]] static std::shared_ptr<const KeyIndex> over_table(
        std::vector<Slot> table, mapped_snapshot::ArchivedStrings keys,
        std::shared_ptr<const void> keys_owner, std::span<const Id> tombstones);

    // The id the snapshot gave `key` (h = IdIndex::hash(key)) when it was live there.
    [[nodiscard]] std::optional<Id> find(std::string_view key, std::uint64_t h) const;

    [[nodiscard]] std::span<const Slot> table() const { return table_; }
    [[nodiscard]] std::size_t id_slots() const { return keys_.size(); }
    [[nodiscard]] std::size_t live_count() const { return keys_.size() - tombstones_.size(); }

    // The facts the file holds about its snapshot; empty for a file without them and for a
    // table built in memory.
    [[nodiscard]] const std::optional<SnapshotFacts>& facts() const { return facts_; }

    // Whether the table is read from a file (over_file) rather than built in memory.
    [[nodiscard]] bool from_file() const { return !block_crcs_.empty(); }
    // False once a block of the file failed its CRC: answers then come from a table built in
    // memory over the keys.
    [[nodiscard]] bool intact() const { return fallback_ready_.load() == nullptr; }

private:
    struct Token {};

public:
    KeyIndex(Token, mapped_snapshot::ArchivedStrings keys, std::shared_ptr<const void> keys_owner,
             std::span<const Id> tombstones);
    KeyIndex(const KeyIndex&) = delete;
    KeyIndex& operator=(const KeyIndex&) = delete;

private:

    std::string_view key_at(Id id) const { return keys_.at(id); }
    // True when block `block` of a file's table is intact, checking it the first time.
    bool block_intact(std::size_t block) const;
    // The answer of the table built in memory over the keys, building it the first time.
    std::optional<Id> fallback_find(std::string_view key, std::uint64_t h) const;

    // Constant after construction.
    mapped_snapshot::ArchivedStrings keys_;
    std::shared_ptr<const void> keys_owner_;
    std::vector<Id> tombstones_;
    std::span<const Slot> table_;
    std::shared_ptr<const void> table_owner_;
    std::vector<Slot> owned_table_;
    // The file's block CRCs; empty for a table built in memory, which needs no check.
    std::span<const std::byte> block_crcs_;
    std::uint32_t block_slots_ = kKeyIndexBlockSlots;
    std::optional<SnapshotFacts> facts_;

    // 0 unchecked, 1 intact, 2 damaged; one per block.
    std::unique_ptr<std::atomic<std::uint8_t>[]> block_state_;
    mutable std::mutex fallback_mu_;
    mutable std::unique_ptr<IdIndex> fallback_;  // Guarded by fallback_mu_.
    mutable std::atomic<const IdIndex*> fallback_ready_{nullptr};
};

template <typename KeyOf>
Result<std::vector<KeyIndex::Slot>> KeyIndex::build_table(std::size_t id_slots,
                                                          std::span<const Id> tombstones,
                                                          const KeyOf& key_of) {
    IdIndex index;
    const auto twice = index.build(id_slots - tombstones.size(),
                                   IdIndex::live_ids(id_slots, tombstones, key_of), key_of);
    if (twice) return std::unexpected(live_key_held_twice(key_of(twice->second), *twice));
    return std::move(index).take_slots();
}

}  // namespace tervane
