/*
 * Turns an EdgeProps store into `edge_props` section entries and back. edge_props_to_data encodes
 * each overlay map as it stands. edge_props_merge_to_data walks the base entries and the overlay's
 * map side by side, like a merge of two sorted lists. It relies on both being ascending by (etype,
 * src, dst), and that is how its output stays ordered. archived_edge_props_to_owned decodes every
 * entry blob into a fresh store.
 */
#include "core-storage/mapped_snapshot/edge_props_convert.h"

#include <fmt/format.h>

namespace tervane::mapped_snapshot {

EdgePropsData edge_props_to_data(const EdgeProps& edge_props) {
    EdgePropsData data;
    data.entries.reserve(edge_props.props().size());
    for (const auto& [key, fields] : edge_props.props()) {
        data.entries.push_back({key.etype, key.src, key.dst, encode_prop_map(fields)});
    }
    return data;
}

EdgePropsData edge_props_merge_to_data(const ArchivedEdgePropsData& base,
                                       const EdgeProps& overlay) {
    EdgePropsData data;
    data.entries.reserve(base.size() + overlay.props().size());
    auto over = overlay.props().begin();
    const auto over_end = overlay.props().end();
    // With a base map, overlay fields replace base fields of the same name and base-only fields
    // are kept. For example, base {a:1, b:2} under overlay {b:5, c:3} is written as {a:1, b:5,
    // c:3}.
    auto emit_overlay = [&](const EdgeKey& key, const ValueMap& fields, const ValueMap* base_map) {
        if (base_map == nullptr) {
            data.entries.push_back({key.etype, key.src, key.dst, encode_prop_map(fields)});
            return;
        }
        ValueMap merged = *base_map;
        for (const auto& [name, value] : fields) merged.insert_or_assign(name, value);
        data.entries.push_back({key.etype, key.src, key.dst, encode_prop_map(merged)});
    };
    for (std::uint32_t idx = 0; idx < base.size(); ++idx) {
        const ArchivedEdgePropEntry entry = base.entry(idx);
        const EdgeKey key{entry.etype, entry.src, entry.dst};
        // Overlay keys smaller than the current base key have no base entry. They are emitted
        // first as new triples, which keeps the output in ascending order.
        while (over != over_end && over->first < key) {
            emit_overlay(over->first, over->second, nullptr);
            ++over;
        }
        // A triple the overlay marks as removed has its base entry skipped entirely.
        if (overlay.is_removed(key)) continue;
        if (over != over_end && over->first == key) {
            std::optional<ValueMap> base_map;
            // If the base blob leaves the section or fails to decode, base_map stays empty and
            // only the overlay fields are written.
            if (entry.props) {
                if (auto decoded = decode_prop_map(*entry.props)) base_map = std::move(*decoded);
            }
            emit_overlay(key, over->second, base_map ? &*base_map : nullptr);
            ++over;
            continue;
        }
        // A base entry whose blob cannot be read is dropped. Other untouched entries are copied
        // byte for byte without decoding.
        if (!entry.props) continue;
        data.entries.push_back(
            {key.etype, key.src, key.dst, Bytes(entry.props->begin(), entry.props->end())});
    }
    // Overlay keys beyond the last base key are appended at the end.
    for (; over != over_end; ++over) emit_overlay(over->first, over->second, nullptr);
    return data;
}

Result<EdgeProps> archived_edge_props_to_owned(const ArchivedEdgePropsData& data) {
    EdgeProps props;
    for (std::uint32_t idx = 0; idx < data.size(); ++idx) {
        const ArchivedEdgePropEntry entry = data.entry(idx);
        // Unlike the merge, which tolerates a bad blob, a full rebuild fails on the first
        // unreadable or undecodable blob and names its entry index.
        if (!entry.props) {
            return std::unexpected(GraphError::corrupt(
                fmt::format("v8: edge_props conversion: entry {} cannot be read", idx)));
        }
        auto map = decode_prop_map(*entry.props);
        if (!map) {
            return std::unexpected(GraphError::corrupt(fmt::format(
                "v8: edge_props conversion of entry {}: {}", idx, map.error().message)));
        }
        for (auto& [name, value] : *map) {
            props.set(entry.etype, entry.src, entry.dst, name, std::move(value));
        }
    }
    return props;
}

}  // namespace tervane::mapped_snapshot
