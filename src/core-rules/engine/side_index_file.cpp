/*
 * Saves and reloads the side indexes of plain rules as one file tied to a snapshot. encode writes
 * a header and then one block per rule. The header holds the magic, the snapshot head, and per
 * rule its name, definition CRC, block offset, length and CRC, closed by a CRC over the header.
 * Each block holds the source side, the destination side and the optional ranked groups. over_file
 * checks the header against the current snapshot head and keeps a view of the bytes with their
 * owner. restore later decodes one rule's block on demand, checking its CRCs and strict ordering
 * before touching the index.
 */
#include "core-rules/engine/side_index_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <variant>

#include "common/crc32.h"
#include "common/overloaded.h"
#include "core-rules/rule_codec.h"
#include "core-storage/snapshot_head.h"

namespace tervane {
namespace {

constexpr std::string_view kMagic = "TVSIDES1";
// Layout: the magic at 0, the head length as u32 at 8, the rule count as u32 at 12, and the
// snapshot head from 16. The head is zero-padded to kEntriesAt, so the entry table starts at a
// fixed place.
constexpr std::size_t kHeadAt = 16;
constexpr std::size_t kEntriesAt = kHeadAt + kSnapshotHeadLen;
// A name's length, the definition CRC, the block's offset, length and CRC.
constexpr std::size_t kEntryFixedLen = 8 + 4 + 8 + 8 + 4;

// The kinds of a stored key: ValueKey's alternatives, in their order.
enum class KeyKind : std::uint8_t { Int = 0, FloatBits = 1, Str = 2, Bool = 3 };
// The tag written for a key is its variant index, so KeyKind must mirror ValueKey's alternatives.
// A changed alternative count fails to compile here.
static_assert(std::variant_size_v<ValueKey::Storage> == 4);

void write_key(ByteWriter& w, const ValueKey& key) {
    w.u8(static_cast<std::uint8_t>(key.data.index()));
    std::visit(Overloaded{
                   [&](std::int64_t v) { w.i64(v); },
                   [&](std::uint64_t v) { w.u64(v); },
                   [&](const std::string& v) { w.str64(v); },
                   [&](bool v) { w.u8(v ? 1 : 0); },
               },
               key.data);
}

Decoded<ValueKey> read_key(ByteReader& r) {
    auto kind = r.u8();
    if (!kind) return std::unexpected(kind.error());
    switch (static_cast<KeyKind>(*kind)) {
        case KeyKind::Int: {
            auto v = r.i64();
            if (!v) return std::unexpected(v.error());
            return ValueKey::Int(*v);
        }
        case KeyKind::FloatBits: {
            auto v = r.u64();
            if (!v) return std::unexpected(v.error());
            // Float keys are stored and rebuilt as their raw bits in variant slot 1, so the
            // restored key equals the written one bit for bit.
            return ValueKey{ValueKey::Storage(std::in_place_index<1>, *v)};
        }
        case KeyKind::Str: {
            auto v = r.bytes64();
            if (!v) return std::unexpected(v.error());
            return ValueKey::Str(std::string(as_text(*v)));
        }
        case KeyKind::Bool: {
            auto v = r.u8();
            if (!v) return std::unexpected(v.error());
            if (*v > 1) return std::unexpected(DecodeError::invalid("bool key byte out of range"));
            return ValueKey::Bool(*v == 1);
        }
    }
    // Reached for any tag byte of 4 or above.
    return std::unexpected(DecodeError::invalid("unknown key kind"));
}

void write_ids(ByteWriter& w, const NodeIdSet& ids) {
    w.u64(ids.size());
    for (const std::uint32_t id : ids) w.u32(id);
}

// Ids in ascending order, each once.
Decoded<NodeIdSet> read_ids(ByteReader& r) {
    auto count = r.u64();
    if (!count) return std::unexpected(count.error());
    // Comparing count against the remaining bytes divided by 4 before multiplying keeps count * 4
    // from overflowing. It also rejects a huge count without allocating; for example, count 3 with
    // 10 bytes left fails as EOF.
    if (*count > r.remaining() / 4) return std::unexpected(DecodeError::eof());
    auto raw = r.bytes(*count * 4);
    if (!raw) return std::unexpected(raw.error());
    NodeIdSet ids;
    std::optional<std::uint32_t> previous;
    for (std::size_t at = 0; at < raw->size(); at += 4) {
        std::uint32_t id;
        std::memcpy(&id, raw->data() + at, sizeof id);
        // Ids must be strictly ascending, so a repeat or a drop rejects the whole set, and each
        // insert can hint at the end.
        if (previous && id <= *previous) {
            return std::unexpected(DecodeError::invalid("ids out of order"));
        }
        ids.insert(ids.end(), id);
        previous = id;
    }
    return ids;
}

void write_side(ByteWriter& w, const SideIndex& side) {
    w.u64(side.postings().size());
    for (const auto& [key, ids] : side.postings()) {
        write_key(w, key);
        write_ids(w, ids);
    }
    write_ids(w, side.approx_members());
}

struct StoredSide {
    SideIndex::Postings postings;
    NodeIdSet approx_members;
};

Decoded<StoredSide> read_side(ByteReader& r) {
    auto count = r.u64();
    if (!count) return std::unexpected(count.error());
    StoredSide side;
    for (std::uint64_t key_idx = 0; key_idx < *count; ++key_idx) {
        auto key = read_key(r);
        if (!key) return std::unexpected(key.error());
        // Keys must be strictly ascending in the map's own order. This rejects duplicates and
        // keeps emplace_hint at the end valid.
        if (!side.postings.empty() && !(std::prev(side.postings.end())->first < *key)) {
            return std::unexpected(DecodeError::invalid("keys out of order"));
        }
        auto ids = read_ids(r);
        if (!ids) return std::unexpected(ids.error());
        if (ids->empty()) return std::unexpected(DecodeError::invalid("empty postings"));
        side.postings.emplace_hint(side.postings.end(), std::move(*key), std::move(*ids));
    }
    auto members = read_ids(r);
    if (!members) return std::unexpected(members.error());
    side.approx_members = std::move(*members);
    return side;
}

void write_ranked(ByteWriter& w, const std::optional<RankedGroups>& ranked) {
    // One flag byte: 0 for a rule without ranked groups, or 1 followed by the groups.
    w.u8(ranked ? 1 : 0);
    if (!ranked) return;
    w.u64(ranked->groups().size());
    for (const auto& [key, members] : ranked->groups()) {
        write_key(w, key);
        w.u64(members.size());
        for (const RankedGroups::Member& member : members) {
            w.str64(member.key);
            w.u32(member.id);
        }
    }
}

// Nothing for a block without groups.
Decoded<std::optional<RankedGroups::Groups>> read_ranked(ByteReader& r) {
    auto present = r.u8();
    if (!present) return std::unexpected(present.error());
    if (*present == 0) return std::nullopt;
    if (*present != 1) return std::unexpected(DecodeError::invalid("ranked flag out of range"));
    auto count = r.u64();
    if (!count) return std::unexpected(count.error());
    RankedGroups::Groups groups;
    for (std::uint64_t group_idx = 0; group_idx < *count; ++group_idx) {
        auto key = read_key(r);
        if (!key) return std::unexpected(key.error());
        if (!groups.empty() && !(std::prev(groups.end())->first < *key)) {
            return std::unexpected(DecodeError::invalid("groups out of order"));
        }
        auto members = r.u64();
        if (!members) return std::unexpected(members.error());
        if (*members == 0) return std::unexpected(DecodeError::invalid("empty group"));
        RankedGroups::Group group;
        for (std::uint64_t member_idx = 0; member_idx < *members; ++member_idx) {
            auto node_key = r.bytes64();
            if (!node_key) return std::unexpected(node_key.error());
            auto id = r.u32();
            if (!id) return std::unexpected(id.error());
            RankedGroups::Member member{std::string(as_text(*node_key)), *id};
            // Members must be strictly ascending under Member's own ordering, so ties or disorder
            // reject the block.
            if (!group.empty() && !(*std::prev(group.end()) < member)) {
                return std::unexpected(DecodeError::invalid("members out of order"));
            }
            group.insert(group.end(), std::move(member));
        }
        groups.emplace_hint(groups.end(), std::move(*key), std::move(group));
    }
    return groups;
}

// Via-hop rules and sides holding vectors get no entry, so restore finds nothing for them and
// returns false.
bool storable(const RuleDef& rule, const RuleIndex& index) {
    return !rule.is_via_hop() && !index.source.holds_vectors() &&
           !index.destination.holds_vectors();
}

// The CRC covers the encoded rule definition, so any change to the definition makes restore refuse
// blocks built for the old one.
std::uint32_t def_crc(const RuleDef& rule) { return crc32(encode_rule_def(rule)); }

}  // namespace

Bytes SideIndexFile::header(ByteSpan snapshot_head_bytes, const Entries& entries) {
    const ByteSpan head = snapshot_head(snapshot_head_bytes);
    Bytes out;
    ByteWriter w(out);
    w.bytes(kMagic);
    w.u32(static_cast<std::uint32_t>(head.size()));
    w.u32(static_cast<std::uint32_t>(entries.size()));
    w.bytes(head);
    // Pads with zeros up to kEntriesAt, so the entries always start at the same offset and the
    // header's length depends only on the entries.
    out.resize(kEntriesAt, std::byte{0});
    for (const auto& [name, entry] : entries) {
        w.str64(name);
        w.u32(entry.def_crc);
        w.u64(entry.offset);
        w.u64(entry.length);
        w.u32(entry.block_crc);
    }
    // This CRC covers everything before it: the magic, the lengths, the head, the padding and the
    // entry table.
    w.u32(crc32(out));
    return out;
}

Bytes SideIndexFile::encode(const RuleMap& rules, const IndexMap& indexes,
                            ByteSpan snapshot_head_bytes) {
    Entries entries;
    Bytes blocks;
    ByteWriter w(blocks);
    // header_len tracks the final header size as entries are added: kEntriesAt plus the 4-byte
    // CRC, then 32 fixed bytes plus the name per entry. For example, a rule named "ab" adds 34
    // bytes.
    std::size_t header_len = kEntriesAt + 4;
    for (const auto& [name, rule] : rules) {
        auto index = indexes.find(name);
        if (index == indexes.end() || !storable(rule, index->second)) continue;
        // Blocks are first placed at offsets relative to the block area, because the header size
        // is known only once every entry is counted.
        const std::size_t start = blocks.size();
        write_side(w, index->second.source);
        write_side(w, index->second.destination);
        write_ranked(w, index->second.ranked);
        const ByteSpan block = ByteSpan(blocks).subspan(start);
        entries.emplace(name, Entry{def_crc(rule), start, block.size(), crc32(block)});
        header_len += kEntryFixedLen + name.size();
    }
    // Turns each relative offset into an absolute file offset; for example, a block at 0 behind a
    // 100-byte header ends up at 100.
    for (auto& [name, entry] : entries) entry.offset += header_len;
    Bytes out = header(snapshot_head_bytes, entries);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

std::shared_ptr<const SideIndexFile> SideIndexFile::over_file(ByteSpan file,
                                                              std::shared_ptr<const void> owner,
                                                              ByteSpan snapshot_head_bytes) {
    // Every check here returns null rather than an error, so a file that does not fit simply
    // restores nothing.
    if (file.size() < kEntriesAt + 4 || as_text(file.first(kMagic.size())) != kMagic) {
        return nullptr;
    }
    const auto head_len = load_at<std::uint32_t>(file, 8);
    const auto rule_count = load_at<std::uint32_t>(file, 12);
    const ByteSpan head = snapshot_head(snapshot_head_bytes);
    // The file belongs to one snapshot: its stored head must equal the current snapshot head in
    // both length and content.
    if (head_len != head.size() || !std::ranges::equal(file.subspan(kHeadAt, head_len), head)) {
        return nullptr;
    }
    auto sides = std::make_shared<SideIndexFile>();
    ByteReader r(file, kEntriesAt);
    for (std::uint32_t rule_idx = 0; rule_idx < rule_count; ++rule_idx) {
        auto name = r.str64();
        auto crc = r.u32();
        auto offset = r.u64();
        auto length = r.u64();
        auto block_crc = r.u32();
        if (!name || !crc || !offset || !length || !block_crc) return nullptr;
        // If a name appears twice, the last entry wins.
        sides->entries_.insert_or_assign(std::string(*name),
                                         Entry{*crc, *offset, *length, *block_crc});
    }
    const std::size_t crc_at = r.pos();
    auto header_crc = r.u32();
    if (!header_crc || *header_crc != crc32(file.first(crc_at))) return nullptr;
    sides->blocks_at_ = r.pos();
    // Each block range must lie after the header and inside the file. length is compared with size
    // minus offset only once offset is known not to exceed size, so the check cannot overflow.
    // Block CRCs are checked later, per rule, in restore.
    for (const auto& [name, entry] : sides->entries_) {
        if (entry.offset < sides->blocks_at_ || entry.offset > file.size() ||
            entry.length > file.size() - entry.offset) {
            return nullptr;
        }
    }
    // file_ is only a view; owner_ keeps the bytes behind it alive for as long as this object is
    // shared.
    sides->file_ = file;
    sides->owner_ = std::move(owner);
    return sides;
}

Bytes SideIndexFile::retied(ByteSpan snapshot_head_bytes) const {
    Bytes out = header(snapshot_head_bytes, entries_);
    // Stored offsets stay valid as they are: the header is rebuilt from the same entries, and its
    // length does not depend on the head, so the copied blocks land where they were.
    const ByteSpan blocks = file_.subspan(blocks_at_);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

bool SideIndexFile::restore(const RuleDef& rule, RuleIndex& index) const {
    auto found = entries_.find(rule.name);
    if (found == entries_.end()) return false;
    const Entry& entry = found->second;
    const ByteSpan block = file_.subspan(entry.offset, entry.length);
    // Refuses a block whose bytes, or whose rule definition, changed since it was written.
    if (crc32(block) != entry.block_crc || def_crc(rule) != entry.def_crc) return false;
    ByteReader r(block);
    auto source = read_side(r);
    if (!source) return false;
    auto destination = read_side(r);
    if (!destination) return false;
    auto ranked = read_ranked(r);
    // The block must be consumed exactly. Ranked groups must be stored exactly when
    // make_rule_index gave this rule a ranked index.
    if (!ranked || !r.at_end() || ranked->has_value() != index.ranked.has_value()) return false;
    // Nothing is moved into the index until all three parts have decoded, so a failed restore
    // leaves the index as it was.
    index.source.restore(std::move(source->postings), std::move(source->approx_members));
    index.destination.restore(std::move(destination->postings),
                              std::move(destination->approx_members));
    if (*ranked) index.ranked->restore(std::move(**ranked));
    return true;
}

}  // namespace tervane
