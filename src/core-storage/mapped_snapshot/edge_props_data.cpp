/*
 * Writes, validates and reads in place the `edge_props` section. The section is a list root over
 * fixed-size entry structs, each holding etype, src, dst and a reference to a byte list with the
 * encoded property map. archive_edge_props writes all the blobs first, then the entry structs that
 * point at them. validate_edge_props checks every blob list before the entries list is claimed.
 * ArchivedEdgePropsData locates the root at the section's tail and reads entries by index, or by a
 * binary search that depends on entries being ascending by (etype, src, dst).
 */
#include "core-storage/mapped_snapshot/edge_props_data.h"

#include <tuple>

#include "core-storage/mapped_snapshot/archive_writer.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"

namespace tervane::mapped_snapshot {

namespace L = layout;

Result<Bytes> archive_edge_props(const EdgePropsData& data) {
    ArchiveWriter w;
    std::vector<ListRef> blobs;
    blobs.reserve(data.entries.size());
    for (const EdgePropEntry& e : data.entries) {
        // Each blob is written before the entry structs so that an entry can store its blob's
        // ListRef. blobs[idx] lines up with data.entries[idx].
        auto ref = w.byte_list(e.props);
        if (!ref) return std::unexpected(ref.error());
        blobs.push_back(*ref);
    }
    auto entries = w.structs(L::EdgePropEntry::kSize, L::EdgePropEntry::kAlign, data.entries.size(),
                             [&](std::size_t idx, StructSlot& slot) {
                                 const EdgePropEntry& e = data.entries[idx];
                                 slot.put_u32(L::EdgePropEntry::kEtype, e.etype);
                                 slot.put_u32(L::EdgePropEntry::kSrc, e.src);
                                 slot.put_u32(L::EdgePropEntry::kDst, e.dst);
                                 return slot.put_list(L::EdgePropEntry::kProps, blobs[idx]);
                             });
    if (!entries) return std::unexpected(entries.error());
    return finish_list_root(w, *entries);
}

Checked<void> validate_edge_props(ByteSpan section) {
    ArchiveValidator v(section);
    auto root = v.root(L::ListRoot::kSize, L::ListRoot::kAlign);
    if (!root) return std::unexpected(root.error());
    auto entries =
        v.list(*root + L::ListRoot::kList, L::EdgePropEntry::kSize, L::EdgePropEntry::kAlign);
    if (!entries) return std::unexpected(entries.error());
    for (std::uint32_t idx = 0; idx < entries->count; ++idx) {
        const std::size_t at = entries->at(idx, L::EdgePropEntry::kSize);
        // Each entry's blob must be a list of 1-byte scalars, checked relative to the position of
        // the entries list.
        if (auto b = v.scalar_list(at + L::EdgePropEntry::kProps, 1, entries->pos); !b) {
            return std::unexpected(b.error());
        }
    }
    return v.claim(*entries, L::EdgePropEntry::kSize, *root);
}

Decoded<ValueMap> decode_prop_map(ByteSpan bytes) {
    ByteReader r(bytes);
    // The blob opens with a u64 pair count. Any failed read of a key or value returns that error.
    // A repeated key keeps its last value, since insert_or_assign overwrites.
    auto count = r.u64();
    if (!count) return std::unexpected(count.error());
    ValueMap map;
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        auto key = r.str64();
        if (!key) return std::unexpected(key.error());
        auto value = decode_value(r);
        if (!value) return std::unexpected(value.error());
        map.insert_or_assign(std::string(*key), std::move(*value));
    }
    return map;
}

ArchivedEdgePropsData::ArchivedEdgePropsData(ByteSpan section) : view_(section) {
    // The root sits in the last ListRoot::kSize bytes of the section. If the view rejects the
    // list, entries_ is left empty, so size() is 0 and find never matches.
    const std::size_t root = section.size() - L::ListRoot::kSize;
    entries_ = view_.list(root + L::ListRoot::kList, L::EdgePropEntry::kSize).value_or(RawList{});
}

ArchivedEdgePropEntry ArchivedEdgePropsData::entry(std::uint32_t idx) const {
    const std::size_t at = entries_.at(idx, L::EdgePropEntry::kSize);
    return {view_.load<std::uint32_t>(at + L::EdgePropEntry::kEtype),
            view_.load<std::uint32_t>(at + L::EdgePropEntry::kSrc),
            view_.load<std::uint32_t>(at + L::EdgePropEntry::kDst),
            view_.byte_list(at + L::EdgePropEntry::kProps)};
}

std::optional<ArchivedEdgePropEntry> ArchivedEdgePropsData::find(std::uint32_t etype,
                                                                 std::uint32_t src,
                                                                 std::uint32_t dst) const {
    // Tuples compare lexicographically, so the search orders by etype, then src, then dst, the
    // same order the entries are stored in.
    const auto key = std::tuple(etype, src, dst);
    std::uint32_t lo = 0, hi = entries_.count;
    while (lo < hi) {
        // Computing mid as lo + (hi-lo)/2 keeps the sum from overflowing u32. Trace with 5 entries
        // and the key at index 3: mid=2 is smaller, so lo=3. Then mid=4 is larger, so hi=4. Then
        // mid=3 matches.
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const std::size_t at = entries_.at(mid, L::EdgePropEntry::kSize);
        const auto here = std::tuple(view_.load<std::uint32_t>(at + L::EdgePropEntry::kEtype),
                                     view_.load<std::uint32_t>(at + L::EdgePropEntry::kSrc),
                                     view_.load<std::uint32_t>(at + L::EdgePropEntry::kDst));
        if (here < key) {
            lo = mid + 1;
        } else if (key < here) {
            hi = mid;
        } else {
            return entry(mid);
        }
    }
    return std::nullopt;
}

}  // namespace tervane::mapped_snapshot
