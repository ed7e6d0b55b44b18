/*
 * Encodes and decodes three compact byte sections: node label meta, per-rule IVF state and
 * last-change stamps, using ByteWriter and ByteReader. The strict decoders return Decoded<T> and
 * stop at the first failed read through TERVANE_READ. The lenient wrappers, decode_ivf_bytes and
 * decode_last_change_entries, turn empty or undecodable input into an empty result and drop any
 * partial data. The ivf encoder writes each rule's name, then its source side and then its
 * destination side through encode_side, and decode_ivf_body reads them back in that order.
 * last_change bytes are produced by ChangeStamps::encode through change_stamps_from.
 */
#include "core-storage/mapped_snapshot/compact_sections.h"

#include <cstring>

#include <algorithm>

#include <fmt/format.h>

namespace tervane::mapped_snapshot {

namespace {

// Propagates a failed read out of a Decoded-returning function.
#define TERVANE_READ(var, expr) \
    auto var = (expr);          \
    if (!var) return std::unexpected(std::move(var.error()))

// Counts from disk bound the reservation by what the remaining bytes can hold.
std::size_t safe_reserve(std::uint64_t count, const ByteReader& r, std::size_t min_elem) {
    // Caps a reservation at what the unread bytes could hold, so a huge count from disk cannot
    // allocate early. For example, a count of 10^12 with 80 bytes left and min_elem 8 reserves 10.
    // min_elem must be non-zero.
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, r.remaining() / min_elem));
}

void encode_side(ByteWriter& w, const SideIvfState& side) {
    w.u64(side.centroids.size());
    for (const auto& centroid : side.centroids) {
        w.u64(centroid.size());
        for (double x : centroid) w.f64(x);
    }
    w.u64(side.assignments.size());
    for (const auto& [node, cell] : side.assignments) {
        w.u32(node);
        w.u64(cell);
    }
    w.u64(side.drift);
}

Decoded<SideIvfState> decode_side(ByteReader& r) {
    SideIvfState side;
    TERVANE_READ(centroids, r.u64());
    // Each centroid needs at least its 8-byte length prefix, so 8 bytes per centroid is the lower
    // bound used for the cap.
    side.centroids.reserve(safe_reserve(*centroids, r, 8));
    for (std::uint64_t idx = 0; idx < *centroids; ++idx) {
        TERVANE_READ(len, r.u64());
        std::vector<double> centroid;
        // Each f64 takes 8 bytes. A length beyond the bytes left fails on a read inside the loop
        // below.
        centroid.reserve(safe_reserve(*len, r, 8));
        for (std::uint64_t dim = 0; dim < *len; ++dim) {
            TERVANE_READ(x, r.f64());
            centroid.push_back(*x);
        }
        side.centroids.push_back(std::move(centroid));
    }
    TERVANE_READ(assignments, r.u64());
    for (std::uint64_t idx = 0; idx < *assignments; ++idx) {
        TERVANE_READ(node, r.u32());
        TERVANE_READ(cell, r.u64());
        // A node id that appears twice keeps the cell read last.
        side.assignments.insert_or_assign(*node, *cell);
    }
    TERVANE_READ(drift, r.u64());
    side.drift = *drift;
    return side;
}

Decoded<IvfState> decode_ivf_body(ByteReader& r) {
    IvfState state;
    TERVANE_READ(count, r.u64());
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        TERVANE_READ(name, r.str64());
        TERVANE_READ(source, decode_side(r));
        TERVANE_READ(destination, decode_side(r));
        // A rule name that appears twice keeps the sides read last.
        state.insert_or_assign(std::string(*name),
                               PerRuleIvfState{std::move(*source), std::move(*destination)});
    }
    return state;
}

Decoded<LastChangeEntries> decode_last_change(ByteSpan bytes) {
    ByteReader r(bytes);
    TERVANE_READ(count, r.u64());
    // Each entry takes 12 bytes: a count beyond what the bytes can hold is refused by the
    // reads below before the vector is ever that large.
    LastChangeEntries entries;
    entries.reserve(std::min<std::uint64_t>(*count, bytes.size() / 12));
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        TERVANE_READ(node, r.u32());
        TERVANE_READ(commit, r.u64());
        entries.emplace_back(*node, *commit);
    }
    return entries;
}

}  // namespace

Bytes encode_meta(const V8Meta& meta) {
    Bytes out;
    // The exact encoded size is 8 for the count, 4 per label and 1 flag byte; for example, 3
    // labels give 21 bytes.
    out.reserve(8 + 4 * meta.labels.size() + 1);
    ByteWriter w(out);
    w.u64(meta.labels.size());
    for (std::uint32_t label : meta.labels) w.u32(label);
    w.u8(meta.wal_truncated ? 1 : 0);
    return out;
}

Decoded<V8Meta> decode_meta(ByteSpan bytes) {
    ByteReader r(bytes);
    V8Meta meta;
    TERVANE_READ(count, r.u64());
    // Dividing the remaining bytes by 4 before multiplying keeps count * 4 from overflowing. For
    // example, 9 bytes left allow at most 2 labels, so a count of 3 fails as eof. A count of 2
    // reads 8 bytes and leaves 1 for the flag.
    if (*count > r.remaining() / 4) return std::unexpected(DecodeError::eof());
    TERVANE_READ(raw, r.bytes(*count * 4));
    meta.labels.resize(static_cast<std::size_t>(*count));
    // With a count of 0, the label vector may have a null data pointer, so memcpy is skipped.
    if (!raw->empty()) std::memcpy(meta.labels.data(), raw->data(), raw->size());
    TERVANE_READ(flag, r.u8());
    // Only 0 and 1 are accepted. Any other byte is an invalid boolean, not true.
    if (*flag > 1) {
        return std::unexpected(DecodeError::invalid(
            fmt::format("invalid value: integer `{}`, expected a boolean", *flag)));
    }
    meta.wal_truncated = *flag == 1;
    return meta;
}

Bytes encode_ivf_state(const IvfState& state) {
    Bytes out;
    // An empty map encodes as no bytes at all, which decode_ivf_bytes maps back to an empty state.
    // A written zero count would not round-trip the same way.
    if (state.empty()) return out;
    ByteWriter w(out);
    w.u64(state.size());
    for (const auto& [name, per_rule] : state) {
        w.str64(name);
        encode_side(w, per_rule.source);
        encode_side(w, per_rule.destination);
    }
    return out;
}

// Has no empty-input shortcut: a reader at its end fails on the u64 rule count.
Decoded<IvfState> decode_ivf_state(ByteReader& reader) { return decode_ivf_body(reader); }

IvfState decode_ivf_bytes(ByteSpan bytes) {
    if (bytes.empty()) return {};
    ByteReader reader(bytes);
    auto state = decode_ivf_body(reader);
    // Any failure discards the rules already decoded.
    return state ? std::move(*state) : IvfState{};
}

ChangeStamps change_stamps_from(const LastChangeMap& last_change) {
    ChangeStamps stamps;
    // The btree_map is walked in ascending node order, so stamps are set in that order.
    for (const auto& [node, commit] : last_change) stamps.set(node, commit);
    return stamps;
}

Bytes encode_last_change(const LastChangeMap& last_change) {
    return change_stamps_from(last_change).encode();
}

LastChangeEntries decode_last_change_entries(ByteSpan bytes) {
    if (bytes.empty()) return {};
    auto entries = decode_last_change(bytes);
    // A failure part-way through drops the entries already read, rather than returning a prefix.
    return entries ? std::move(*entries) : LastChangeEntries{};
}

LastChangeMap decode_last_change_bytes(ByteSpan bytes) {
    LastChangeMap map;
    // A later entry for the same node wins, as it always has.
    for (const auto& [node, commit] : decode_last_change_entries(bytes)) {
        map.insert_or_assign(node, commit);
    }
    return map;
}

#undef TERVANE_READ

}  // namespace tervane::mapped_snapshot
