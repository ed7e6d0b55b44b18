/*
 * Writes and reads the snapshot.keys file. encode lays out the header, the block CRCs, the
 * optional facts, the header CRC and an 8-byte-aligned slot table. over_file checks a file against
 * its snapshot and reads the table in place. find checks each table block's CRC the first time a
 * probe reaches it and caches the result in block_state_. A damaged block switches the index, for
 * all threads, to a fallback IdIndex built over the snapshot's live keys under fallback_mu_ and
 * published through fallback_ready_. Tables built in memory have no block CRCs and skip the
 * checks.
 */
#include "core-storage/key_index.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/crc32.h"
#include "common/text_format.h"

namespace tervane {
namespace {

constexpr std::string_view kMagic = "TVKEYIX2";
// The magic of a file without facts, as written before they were kept.
constexpr std::string_view kMagicNoFacts = "TVKEYIX1";
// 8 bytes of magic, two u32s and three u64s come first: 8 + 4 + 4 + 8 + 8 + 8 = 40.
constexpr std::size_t kHeadAt = 40;
constexpr std::size_t kBlockCountAt = kHeadAt + kKeyIndexHeadLen;
constexpr std::size_t kSlotSize = sizeof(IdIndex::Slot);
// The file stores slots as raw bytes, so the in-memory layout must match it: tag at 0, id at 4.
static_assert(kSlotSize == 8 && offsetof(IdIndex::Slot, tag) == 0 &&
              offsetof(IdIndex::Slot, id) == 4);
// The facts: u32 flags, u64 last_change entry count, u64 largest last_change commit.
constexpr std::size_t kFactsLen = 4 + 8 + 8;
enum FactFlag : std::uint32_t { kStampsHeld = 1, kLabelsChecked = 2 };
constexpr std::uint32_t kKnownFlags = kStampsHeld | kLabelsChecked;

// Zero is kUnchecked, so a value-initialised state array starts with every block unchecked.
enum BlockState : std::uint8_t { kUnchecked = 0, kIntact = 1, kDamaged = 2 };

std::size_t block_count(std::uint64_t slots, std::uint32_t block_slots) {
    // Ceiling division: 8193 slots at 8192 a block makes 2 blocks.
    return static_cast<std::size_t>((slots + block_slots - 1) / block_slots);
}

// Where the header CRC lies in a file with `blocks` block CRCs, with or without facts.
std::size_t header_crc_offset(std::size_t blocks, bool with_facts) {
    // The 4 is the block count itself. With 2 blocks and facts, the CRC lies 4 + 8 + 20 = 32 bytes
    // after kBlockCountAt.
    return kBlockCountAt + 4 + 4 * blocks + (with_facts ? kFactsLen : 0);
}

// Where the table starts: after the header CRC, at a multiple of 8.
std::size_t table_offset(std::size_t header_crc_at) { return (header_crc_at + 4 + 7) / 8 * 8; }

void write_facts(ByteWriter& w, const SnapshotFacts& facts) {
    std::uint32_t flags = facts.labels_checked ? kLabelsChecked : 0;
    if (facts.stamps) flags |= kStampsHeld;
    w.u32(flags);
    // Without a summary both counts are written as zero, as the layout requires.
    w.u64(facts.stamps ? facts.stamps->count : 0);
    w.u64(facts.stamps ? facts.stamps->max : 0);
}

// The facts at `at`, or empty when their flags hold a bit this version does not know.
std::optional<SnapshotFacts> read_facts(ByteSpan file, std::size_t at) {
    const auto flags = load_at<std::uint32_t>(file, at);
    // A flag this code does not know could change what the file vouches for, so over_file then
    // rejects the whole file.
    if ((flags & ~kKnownFlags) != 0) return std::nullopt;
    SnapshotFacts facts;
    facts.labels_checked = (flags & kLabelsChecked) != 0;
    if ((flags & kStampsHeld) != 0) {
        // The count follows the 4-byte flags, and the largest commit follows the 8-byte count.
        facts.stamps = ChangeStamps::Summary{load_at<std::uint64_t>(file, at + 4),
                                             load_at<std::uint64_t>(file, at + 12)};
    }
    return facts;
}

ByteSpan table_bytes(std::span<const IdIndex::Slot> table) {
    return {reinterpret_cast<const std::byte*>(table.data()), table.size() * kSlotSize};
}

}  // namespace

GraphError live_key_held_twice(std::string_view key, std::pair<IdIndex::Id, IdIndex::Id> ids) {
    return GraphError::corrupt(fmt::format("id map: live key {} is held by ids {} and {}",
                                           quoted(key), ids.first, ids.second));
}

KeyIndex::KeyIndex(Token, mapped_snapshot::ArchivedStrings keys,
                   std::shared_ptr<const void> keys_owner, std::span<const Id> tombstones)
    : keys_(keys), keys_owner_(std::move(keys_owner)) {
    // Ascending and distinct, within the keys, whatever the section holds: the fallback walk
    // relies on it.
    for (const Id id : tombstones) {
        // An id at or beyond the keys is dropped, then the list is sorted and deduplicated. With
        // 10 keys, {5, 2, 2, 99} becomes {2, 5}, so live_count() never underflows.
        if (id < keys_.size()) tombstones_.push_back(id);
    }
    std::ranges::sort(tombstones_);
    tombstones_.erase(std::ranges::unique(tombstones_).begin(), tombstones_.end());
}

Bytes KeyIndex::encode(std::span<const Slot> table, std::uint64_t live, std::uint64_t id_slots,
                       ByteSpan snapshot_head, const std::optional<SnapshotFacts>& facts) {
    const ByteSpan head = tervane::snapshot_head(snapshot_head);
    const std::size_t blocks = block_count(table.size(), kKeyIndexBlockSlots);
    const std::size_t table_at = table_offset(header_crc_offset(blocks, facts.has_value()));
    Bytes out;
    out.reserve(table_at + table.size() * kSlotSize);
    ByteWriter w(out);
    w.bytes(facts ? kMagic : kMagicNoFacts);
    w.u32(static_cast<std::uint32_t>(head.size()));
    w.u32(kKeyIndexBlockSlots);
    w.u64(table.size());
    w.u64(live);
    w.u64(id_slots);
    w.bytes(head);
    // Zero-fills from the end of the head to the block count, so a head shorter than the reserved
    // bytes leaves a fixed layout.
    out.resize(kBlockCountAt, std::byte{0});
    w.u32(static_cast<std::uint32_t>(blocks));
    const ByteSpan slots = table_bytes(table);
    const std::size_t block_bytes = std::size_t{kKeyIndexBlockSlots} * kSlotSize;
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t at = block * block_bytes;
        // The last block may be partial, so it covers only the bytes left.
        w.u32(crc32(slots.subspan(at, std::min(block_bytes, slots.size() - at))));
    }
    if (facts) write_facts(w, *facts);
    // Covers every byte so far: the fixed fields, the head, the block CRCs and the facts.
    w.u32(crc32(out));
    // Zero padding up to the 8-byte table boundary that over_file computes the same way.
    out.resize(table_at, std::byte{0});
    w.bytes(slots);
    return out;
}

std::shared_ptr<const KeyIndex> KeyIndex::over_file(ByteSpan file,
                                                    std::shared_ptr<const void> owner,
                                                    ByteSpan snapshot_head,
                                                    mapped_snapshot::ArchivedStrings keys,
                                                    std::shared_ptr<const void> keys_owner,
                                                    std::span<const Id> tombstones) {
    // The smallest file that holds the fixed fields and the block count.
    if (file.size() < kBlockCountAt + 8) return nullptr;
    const std::string_view magic = as_text(file.first(kMagic.size()));
    const bool with_facts = magic == kMagic;
    if (!with_facts && magic != kMagicNoFacts) return nullptr;
    const auto head_len = load_at<std::uint32_t>(file, 8);
    const auto block_slots = load_at<std::uint32_t>(file, 12);
    const auto slots = load_at<std::uint64_t>(file, 16);
    const auto live = load_at<std::uint64_t>(file, 24);
    const auto id_slots = load_at<std::uint64_t>(file, 32);
    const auto blocks = load_at<std::uint32_t>(file, kBlockCountAt);
    // The slots bound keeps slots * kSlotSize below from overflowing. The block count must agree
    // with the slot count and block size.
    if (block_slots == 0 || slots == 0 || slots > file.size() / kSlotSize ||
        blocks != block_count(slots, block_slots)) {
        return nullptr;
    }
    const std::size_t crc_at = header_crc_offset(blocks, with_facts);
    const std::size_t table_at = table_offset(crc_at);
    // The file must end exactly at the table's end.
    if (file.size() != table_at + slots * kSlotSize) return nullptr;
    if (load_at<std::uint32_t>(file, crc_at) != crc32(file.first(crc_at))) return nullptr;
    std::optional<SnapshotFacts> facts;
    if (with_facts) {
        // The facts sit right before the header CRC, which already covered them.
        facts = read_facts(file, crc_at - kFactsLen);
        if (!facts) return nullptr;
    }

    const ByteSpan head = tervane::snapshot_head(snapshot_head);
    // The file is used only beside the exact snapshot whose head it recorded.
    if (head_len != head.size() ||
        !std::ranges::equal(file.subspan(kHeadAt, head_len), head)) {
        return nullptr;
    }
    // live must be below slots: find stops only at a tag-0 slot or a match, so a table with no
    // empty slot could loop forever on a missing key.
    if (id_slots != keys.size() || tombstones.size() > keys.size() ||
        live != keys.size() - tombstones.size() || live >= slots) {
        return nullptr;
    }
    const std::byte* first = file.data() + table_at;
    // The table is read in place as Slot objects, so its address must be aligned for Slot.
    // table_at is a multiple of 8, but where the file's bytes start is up to the caller.
    if (reinterpret_cast<std::uintptr_t>(first) % alignof(Slot) != 0) return nullptr;

    // Token is private, so only KeyIndex's own members can name it to call this public constructor
    // through make_shared.
    auto index = std::make_shared<KeyIndex>(Token{}, keys, std::move(keys_owner), tombstones);
    index->table_ = {reinterpret_cast<const Slot*>(first), static_cast<std::size_t>(slots)};
    index->table_owner_ = std::move(owner);
    index->block_crcs_ = file.subspan(kBlockCountAt + 4, std::size_t{4} * blocks);
    index->block_slots_ = block_slots;
    index->block_state_ = std::make_unique<std::atomic<std::uint8_t>[]>(blocks);
    index->facts_ = facts;
    return index;
}

std::shared_ptr<const KeyIndex> KeyIndex::over_table(std::vector<Slot> table,
                                                     mapped_snapshot::ArchivedStrings keys,
                                                     std::shared_ptr<const void> keys_owner,
                                                     std::span<const Id> tombstones) {
    auto index = std::make_shared<KeyIndex>(Token{}, keys, std::move(keys_owner), tombstones);
    index->owned_table_ = std::move(table);
    // KeyIndex cannot be copied and lives behind a shared_ptr, so this span into owned_table_
    // stays valid. block_crcs_ stays empty, so find makes no block checks.
    index->table_ = index->owned_table_;
    return index;
}

bool KeyIndex::block_intact(std::size_t block) const {
    std::atomic<std::uint8_t>& state = block_state_[block];
    const std::uint8_t seen = state.load(std::memory_order_acquire);
    // Two threads may both find a block unchecked. Each computes the same CRC and stores the same
    // state.
    if (seen != kUnchecked) return seen == kIntact;
    const std::size_t first = block * block_slots_;
    // The last block may hold fewer than block_slots_ slots.
    const std::size_t count = std::min<std::size_t>(block_slots_, table_.size() - first);
    const ByteSpan bytes = table_bytes(table_.subspan(first, count));
    const bool intact = crc32(bytes) == load_at<std::uint32_t>(block_crcs_, block * 4);
    state.store(intact ? kIntact : kDamaged, std::memory_order_release);
    return intact;
}

std::optional<KeyIndex::Id> KeyIndex::find(std::string_view key, std::uint64_t h) const {
    // Once the fallback is published, every probe uses it and the file's table is no longer read.
    if (const IdIndex* fallback = fallback_ready_.load(std::memory_order_acquire)) {
        return fallback->find(key, h, [this](Id id) { return key_at(id); });
    }
    const std::size_t n = table_.size();
    if (n == 0) return std::nullopt;
    const std::uint32_t tag = IdIndex::tag_of_hash(h);
    const bool checked = block_crcs_.empty();
    // pos / block_slots_ is always below n, so this start value forces a check of the first block
    // probed.
    std::size_t block = n;  // the block of `pos` already known intact
    // Linear probing from the home slot, wrapping to 0 past the end.
    for (std::size_t pos = IdIndex::home_slot(h, n);; pos = pos + 1 == n ? 0 : pos + 1) {
        if (!checked && pos / block_slots_ != block) {
            block = pos / block_slots_;
            // A damaged block abandons this probe and answers from the fallback, which every later
            // probe then uses.
            if (!block_intact(block)) return fallback_find(key, h);
        }
        const Slot& slot = table_[pos];
        // A tag-0 slot is empty and ends the probe: the key is absent.
        if (slot.tag == 0) return std::nullopt;
        // An id beyond the keys would be a bad table; it never matches.
        if (slot.tag == tag && slot.id < keys_.size() && key_at(slot.id) == key) return slot.id;
    }
}

std::optional<KeyIndex::Id> KeyIndex::fallback_find(std::string_view key, std::uint64_t h) const {
    const auto key_of = [this](Id id) { return key_at(id); };
    {
        // Builds the fallback once under the lock. The release store pairs with the acquire load
        // in find, so a thread that sees the pointer sees a complete index.
        const std::lock_guard lock(fallback_mu_);
        if (!fallback_) {
            auto index = std::make_unique<IdIndex>();
            // The keys are the snapshot's, whose duplicates its writer ruled out; a key seen
            // twice all the same keeps its first id.
            (void)index->build(live_count(), IdIndex::live_ids(keys_.size(), tombstones_, key_of),
                               key_of);
            fallback_ = std::move(index);
            fallback_ready_.store(fallback_.get(), std::memory_order_release);
        }
    }
    // fallback_ is set once and never replaced, so reading it after the lock is released gives the
    // same index.
    return fallback_->find(key, h, key_of);
}

}  // namespace tervane
