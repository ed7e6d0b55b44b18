// Test-only writer of snapshot files in the older versions (5, 6, 7) that the system still
// reads but no longer writes, built from the layouts in
// core-storage/streamed_snapshot/stream_format.h. It writes whatever state it is given, including
// states a sound build would never have written, so that tests can reach the reader's error paths.
// Hash maps are written in their iteration order, as the old writers did; a topology's non-empty
// lists in node order.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/crc32.h"
#include "core-storage/pack.h"
#include "core-storage/streamed_snapshot/snapshot_state.h"
#include "core-storage/streamed_snapshot/stream_format.h"
#include "core-storage/value_codec.h"

namespace tervane::streamed_snapshot::test_writer {

// A length-prefixed blob: a u64 byte count, then the bytes. An empty span writes only the
// eight-byte zero count.
inline void put_bytes(ByteWriter& w, std::span<const std::byte> bytes) {
    w.u64(bytes.size());
    w.bytes(bytes);
}

// An edge key as three u32 fields in the order type, source, destination. Edge properties and rule
// provenance both use this form.
inline void put_triple(ByteWriter& w, std::uint32_t etype, std::uint32_t src, std::uint32_t dst) {
    w.u32(etype);
    w.u32(src);
    w.u32(dst);
}

// Writes the entry count, then each key string with its u32 id, in the order the map iterates. For
// a hash map that order follows the map, not the sorted keys.
template <typename Map>
void put_lookup(ByteWriter& w, const Map& lookup) {
    w.u64(lookup.size());
    for (const auto& [key, id] : lookup) {
        w.str64(key);
        w.u32(id);
    }
}

// A u64 count, then each string in vector order.
inline void put_strings(ByteWriter& w, const std::vector<std::string>& strings) {
    w.u64(strings.size());
    for (const auto& text : strings) w.str64(text);
}

// A u64 count, then each element as a length-prefixed blob through put_bytes.
inline void put_byte_lists(ByteWriter& w, const std::vector<Bytes>& lists) {
    w.u64(lists.size());
    for (const auto& list : lists) put_bytes(w, list);
}

// Writes three parts in a fixed order: the live key-to-id lookup, each slot's key by slot
// position, then the tombstoned ids as a u64 count and u32 values.
inline void put_ids(ByteWriter& w, const LegacySnapshotState& s) {
    absl::flat_hash_map<std::string, std::uint32_t> lookup;
    // The live entries are gathered into a hash map first, so they are written in that map's
    // iteration order rather than in the order for_each_live visits them.
    s.ids.for_each_live([&](std::string_view key, NodeId id) { lookup.emplace(key, id); });
    put_lookup(w, lookup);
    std::vector<std::string> slots;
    // Each slot key is copied into an owned string because put_strings takes a vector of
    // std::string.
    for (std::string_view key : s.ids.slot_keys()) slots.emplace_back(key);
    put_strings(w, slots);
    w.u64(s.ids.tombstones().size());
    for (const NodeId id : s.ids.tombstones()) w.u32(id);
}

// The symbol lookup, followed by the list of names.
inline void put_syms(ByteWriter& w, const LegacySnapshotState& s) {
    put_lookup(w, s.syms.lookup());
    put_strings(w, s.syms.names());
}

// The non-empty lists of one type and direction, in ascending node order.
inline std::vector<std::pair<std::uint32_t, const AdjList*>> listed(const Topology& topo,
                                                                    std::uint32_t etype,
                                                                    Direction dir) {
    std::vector<std::pair<std::uint32_t, const AdjList*>> entries;
    const PagedLists& lists = topo.lists(etype, dir);
    // Every node slot below lists.size() is visited, so the result is ascending by node. Empty
    // lists are skipped, so a node whose edges were all removed leaves no entry.
    for (std::uint32_t node = 0; node < lists.size(); ++node) {
        if (!lists[node].empty()) entries.emplace_back(node, &lists[node]);
    }
    return entries;
}

// For one type and direction: a u64 count of non-empty lists, then for each list its node as u32,
// a u64 length and each neighbor id as u32.
inline void put_adj_map(ByteWriter& w, const Topology& topo, std::uint32_t etype, Direction dir) {
    const auto entries = listed(topo, etype, dir);
    w.u64(entries.size());
    for (const auto& [node, list] : entries) {
        w.u32(node);
        const NeighborList ids = list->ids();
        w.u64(ids.size());
        for (const std::uint32_t id : ids) w.u32(id);
    }
}

// Writes a u64 count of edge types, then for each type its id, the outgoing map and the incoming
// map. The stored edge count comes last as a u64; it is copied from the topology, not recomputed
// from the lists.
inline void put_topo(ByteWriter& w, const Topology& topo) {
    const std::vector<std::uint32_t> etypes = topo.etypes();
    w.u64(etypes.size());
    for (const std::uint32_t etype : etypes) {
        w.u32(etype);
        put_adj_map(w, topo, etype, Direction::Out);
        put_adj_map(w, topo, etype, Direction::In);
    }
    w.u64(topo.edge_count());
}

inline void put_props(ByteWriter& w, const ColumnStore& props) {
    // The column store's wire form drives the layout: for each field its name and a u64 entry
    // count, and for each entry the node id and the value in the shared value codec.
    const ColumnsWire wire = props.to_wire();
    w.u64(wire.size());
    for (const auto& [field, values] : wire) {
        w.str64(field);
        w.u64(values.size());
        for (const auto& [node, value] : values) {
            w.u32(node);
            encode_value(w, value);
        }
    }
}

// Labels as a u64 count and one u32 each, in vector order.
inline void put_labels(ByteWriter& w, const LegacySnapshotState& s) {
    w.u64(s.labels.size());
    for (const std::uint32_t label : s.labels) w.u32(label);
}

inline void put_edge_props(ByteWriter& w, const LegacySnapshotState& s) {
    // For each edge: its triple, a u64 field count, then each field name and its encoded value, in
    // the order props() iterates.
    w.u64(s.edge_props.props().size());
    for (const auto& [edge, fields] : s.edge_props.props()) {
        put_triple(w, edge.etype, edge.src, edge.dst);
        w.u64(fields.size());
        for (const auto& [field, value] : fields) {
            w.str64(field);
            encode_value(w, value);
        }
    }
}

// Fields 7 to 12 of SnapshotState (and of V7Meta): rule_defs, provenance, rule_tripped,
// rule_fires, ivf_state, view_defs.
inline void put_rule_and_view_state(ByteWriter& w, const LegacySnapshotState& s) {
    put_byte_lists(w, s.rule_defs);
    // Provenance: for each rule, its name and a u64-counted list of edge triples.
    w.u64(s.provenance.size());
    for (const auto& [rule, edges] : s.provenance) {
        w.str64(rule);
        w.u64(edges.size());
        for (const auto& edge : edges) put_triple(w, edge.etype, edge.src, edge.dst);
    }
    // Each tripped flag takes one byte, 1 or 0.
    w.u64(s.rule_tripped.size());
    for (const auto& [rule, tripped] : s.rule_tripped) {
        w.str64(rule);
        w.u8(tripped ? 1 : 0);
    }
    // Fire counts are written as u64.
    w.u64(s.rule_fires.size());
    for (const auto& [rule, fires] : s.rule_fires) {
        w.str64(rule);
        w.u64(fires);
    }
    // The v8 ivf section writes nothing for an empty map; here the count is always present.
    if (s.ivf_state.empty()) {
        w.u64(0);
    } else {
        // A non-empty map is copied exactly as encode_ivf_state returns it, with no length added,
        // so that encoding supplies the count that the empty branch writes itself.
        w.bytes(mapped_snapshot::encode_ivf_state(s.ivf_state));
    }
    // view_defs closes the section as length-prefixed blobs, in the same form as rule_defs.
    put_byte_lists(w, s.view_defs);
}

// SnapshotState: the body of versions 5 and 6 inside the CRC wrapper.
inline Bytes encode_snapshot_state(const LegacySnapshotState& s) {
    // The sections follow one another with no tags or offsets, so their order alone tells a reader
    // where each one starts.
    Bytes out;
    ByteWriter w(out);
    put_ids(w, s);
    put_syms(w, s);
    put_topo(w, s.topo);
    put_props(w, s.props);
    put_labels(w, s);
    put_edge_props(w, s);
    put_rule_and_view_state(w, s);
    return out;
}

// Version 7 metadata is the version 5/6 body without topology and properties, which version 7
// packs separately. It is followed by the WAL-truncated flag as one byte and then the hnsw
// entries.
inline Bytes encode_v7_meta(const LegacySnapshotState& s) {
    Bytes out;
    ByteWriter w(out);
    put_ids(w, s);
    put_syms(w, s);
    put_labels(w, s);
    put_edge_props(w, s);
    put_rule_and_view_state(w, s);
    w.u8(s.wal_truncated ? 1 : 0);
    w.u64(s.hnsw.size());
    // Each hnsw entry is a rule name and two length-prefixed blobs, the pair's first member and
    // then its second.
    for (const auto& [rule, blobs] : s.hnsw) {
        w.str64(rule);
        put_bytes(w, blobs.first);
        put_bytes(w, blobs.second);
    }
    return out;
}

// The packed topology of version 7 (layout in core-storage/topology_unpack.h).
inline Bytes pack_topology(const Topology& topo) {
    // Unlike put_topo, this layout writes counts, type ids and node ids as u32 values through
    // push_u32, not as u64.
    Bytes out;
    const std::vector<std::uint32_t> etypes = topo.etypes();
    push_u32(out, static_cast<std::uint32_t>(etypes.size()));
    // push_map writes the non-empty lists of one direction: their count, then for each list its
    // node and its neighbor ids through push_u32s.
    const auto push_map = [&out, &topo](std::uint32_t etype, Direction dir) {
        const auto entries = listed(topo, etype, dir);
        push_u32(out, static_cast<std::uint32_t>(entries.size()));
        for (const auto& [node, list] : entries) {
            push_u32(out, node);
            push_u32s(out, list->ids().ids());
        }
    };
    for (const std::uint32_t etype : etypes) {
        push_u32(out, etype);
        push_map(etype, Direction::Out);
        push_map(etype, Direction::In);
    }
    // The trailing edge count is a u64, appended through a temporary ByteWriter on the same
    // buffer.
    ByteWriter(out).u64(topo.edge_count());
    return out;
}

inline Bytes pack_columns(const ColumnStore& props) {
    Bytes out;
    // When pack reports failure, the partial output is discarded and an empty column block is
    // returned.
    if (!props.pack(out)) out.clear();
    return out;
}

// The version-7 payload inside the CRC wrapper. `topology_length` and `columns_length` are
// the stored length fields; tests pass other values to corrupt them.
inline Bytes v7_payload(ByteSpan topology, std::uint32_t topology_length, ByteSpan columns,
                        std::uint32_t columns_length, ByteSpan meta) {
    // Layout: topology length, topology bytes, columns length, columns bytes, then the metadata.
    // The metadata has no length and runs to the end of the payload. The stored lengths are
    // written as given and are not checked against the spans.
    Bytes out;
    push_u32(out, topology_length);
    out.insert(out.end(), topology.begin(), topology.end());
    push_u32(out, columns_length);
    out.insert(out.end(), columns.begin(), columns.end());
    out.insert(out.end(), meta.begin(), meta.end());
    return out;
}

inline Bytes v7_payload(const LegacySnapshotState& s) {
    // This is the well-formed case: each length field equals the size of the block that follows
    // it.
    const Bytes topology = pack_topology(s.topo);
    const Bytes columns = pack_columns(s.props);
    return v7_payload(topology, static_cast<std::uint32_t>(topology.size()), columns,
                      static_cast<std::uint32_t>(columns.size()), encode_v7_meta(s));
}

inline Bytes crc_wrap(ByteSpan payload) {
    Bytes out;
    // The CRC covers only the payload and is stored before it as a u32.
    ByteWriter(out).u32(crc32(payload));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes zstd_compress(ByteSpan input) {
    // The buffer starts at ZSTD_compressBound, so one call at level 3 has room, and then shrinks
    // to the compressed size. On a zstd error the result is empty.
    Bytes out(ZSTD_compressBound(input.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), input.data(), input.size(), 3);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// "GDB1", the version, then `body`.
inline Bytes with_prefix(std::uint16_t version, ByteSpan body) {
    Bytes out;
    ByteWriter w(out);
    w.bytes(std::string_view(kSnapshotMagic.data(), kSnapshotMagic.size()));
    // The version takes two bytes, low byte first; for example, version 7 is written as 0x07 0x00.
    // Both writers append to the same out buffer, so the bytes interleave in call order.
    out.push_back(static_cast<std::byte>(version & 0xFF));
    out.push_back(static_cast<std::byte>(version >> 8));
    w.bytes(body);
    return out;
}

inline Bytes write_v5(const LegacySnapshotState& s) {
    // Version 5 stores the CRC-wrapped state without compression.
    return with_prefix(kVersion5, crc_wrap(encode_snapshot_state(s)));
}

inline Bytes write_v6(const LegacySnapshotState& s) {
    // Version 6 compresses the CRC-wrapped state, so the CRC is computed over the uncompressed
    // bytes and sits inside the compressed stream.
    return with_prefix(kVersion6, zstd_compress(crc_wrap(encode_snapshot_state(s))));
}

// A version-7 file around a payload made with v7_payload.
inline Bytes write_v7_payload(ByteSpan payload) {
    return with_prefix(kVersion7, zstd_compress(crc_wrap(payload)));
}

// The normal version 7 path: a payload whose length fields are consistent, wrapped the same way as
// in write_v7_payload.
inline Bytes write_v7(const LegacySnapshotState& s) { return write_v7_payload(v7_payload(s)); }

}  // namespace tervane::streamed_snapshot::test_writer
