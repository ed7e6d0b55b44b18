/*
 * Decodes the uncompressed state stream of older snapshots field by field with one ByteReader,
 * through two fixed tables of readers. One table is the full version-5 order. The other is the
 * version-7 meta order, which omits topology and properties and adds the wal-truncated flag and
 * the HNSW blobs. Each reader consumes its field, writes it into the shared LegacySnapshotState,
 * and returns a DecodeError on a short or invalid read, which stops the table. The order matters:
 * ids and symbols come first because topology adoption checks its lists against them, and their
 * stored name-to-id lookups are not kept but compared with the maps rebuilt from the slots.
 */
#include "core-storage/streamed_snapshot/state_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core-storage/topology_unpack.h"
#include "core-storage/value_codec.h"

namespace tervane::streamed_snapshot {
namespace {

// Propagates a failed read out of a Decoded-returning function.
#define TERVANE_READ(var, expr) \
    auto var = (expr);          \
    if (!var) return std::unexpected(std::move(var.error()))

using FieldReader = Decoded<void> (*)(ByteReader&, LegacySnapshotState&);
using KeyIdPairs = std::vector<std::pair<std::string, std::uint32_t>>;

// Counts from disk bound a reservation only by what the remaining bytes can hold.
std::size_t reserve_bound(std::uint64_t count, const ByteReader& r, std::size_t min_elem) {
    // For example, a count of 2^40 with 80 bytes left and min_elem 8 reserves only 10 entries, so
    // a corrupt count cannot force a huge allocation. The read loop still runs toward the count
    // and fails at the first short read.
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, r.remaining() / min_elem));
}

DecodeError invalid_from(const GraphError& error) {
    const auto* corrupt = std::get_if<err::Corrupt>(&error.data);
    // A Corrupt error gives its detail alone; any other kind is rendered whole with to_string.
    return DecodeError::invalid(corrupt != nullptr ? corrupt->detail : error.to_string());
}

Decoded<std::string> read_string(ByteReader& r) {
    TERVANE_READ(text, r.str64());
    return std::string(*text);
}

Decoded<Bytes> read_byte_list(ByteReader& r) {
    TERVANE_READ(raw, r.bytes64());
    return Bytes(raw->begin(), raw->end());
}

Decoded<bool> read_flag(ByteReader& r) {
    TERVANE_READ(flag, r.u8());
    // Only 0 and 1 are accepted. A byte of 2 fails with "invalid value: integer `2`, expected a
    // boolean".
    if (*flag > 1) {
        return std::unexpected(DecodeError::invalid(
            fmt::format("invalid value: integer `{}`, expected a boolean", *flag)));
    }
    return *flag == 1;
}

Decoded<std::vector<std::string>> read_strings(ByteReader& r) {
    TERVANE_READ(count, r.u64());
    std::vector<std::string> out;
    // Each string is reckoned at no fewer than 8 bytes for the bound.
    out.reserve(reserve_bound(*count, r, 8));
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        TERVANE_READ(text, read_string(r));
        out.push_back(std::move(*text));
    }
    return out;
}

Decoded<std::vector<Bytes>> read_byte_lists(ByteReader& r) {
    TERVANE_READ(count, r.u64());
    std::vector<Bytes> out;
    out.reserve(reserve_bound(*count, r, 8));
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        TERVANE_READ(bytes, read_byte_list(r));
        out.push_back(std::move(*bytes));
    }
    return out;
}

// A stored name -> id map: u64 count, then (str, u32) pairs.
Decoded<KeyIdPairs> read_key_ids(ByteReader& r) {
    TERVANE_READ(count, r.u64());
    KeyIdPairs out;
    // 12 bytes per pair for the bound: the 8 counted for the string plus the u32 id.
    out.reserve(reserve_bound(*count, r, 12));
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        TERVANE_READ(key, read_string(r));
        TERVANE_READ(id, r.u32());
        out.emplace_back(std::move(*key), *id);
    }
    return out;
}

// The stored lookup is redundant with the slots the map is rebuilt from; a file where they
// differ was not written by a sound build, and neither copy can be trusted.
// `rebuilt` is the store rebuilt from the slots (get(key) -> optional id, live entry count).
template <typename Store>
bool lookup_agrees(const KeyIdPairs& stored, const Store& rebuilt, std::size_t rebuilt_size) {
    // The sizes are compared first, because otherwise a stored lookup that is a strict subset
    // would pass. After that, every stored pair must resolve to the same id, so a stored ("a", 0)
    // fails against a rebuilt "a" -> 1.
    if (stored.size() != rebuilt_size) return false;
    return std::all_of(stored.begin(), stored.end(), [&](const auto& pair) {
        const auto found = rebuilt.get(pair.first);
        return found && *found == pair.second;
    });
}

Decoded<mapped_snapshot::EdgeTriple> read_triple(ByteReader& r) {
    TERVANE_READ(etype, r.u32());
    TERVANE_READ(src, r.u32());
    TERVANE_READ(dst, r.u32());
    return mapped_snapshot::EdgeTriple{*etype, *src, *dst};
}

Decoded<absl::btree_set<mapped_snapshot::EdgeTriple>> read_edge_set(ByteReader& r) {
    TERVANE_READ(count, r.u64());
    absl::btree_set<mapped_snapshot::EdgeTriple> edges;
    // Nothing is reserved here. Triples go into an ordered set, so a repeated triple collapses
    // into one entry without an error.
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        TERVANE_READ(edge, read_triple(r));
        edges.insert(*edge);
    }
    return edges;
}

// The two HNSW blobs of one rule.
Decoded<std::pair<Bytes, Bytes>> read_blob_pair(ByteReader& r) {
    TERVANE_READ(first, read_byte_list(r));
    TERVANE_READ(second, read_byte_list(r));
    return std::pair(std::move(*first), std::move(*second));
}

Decoded<std::uint64_t> read_u64(ByteReader& r) { return r.u64(); }

Decoded<AdjacencyMap> read_adj_map(ByteReader& r) {
    TERVANE_READ(count, r.u64());
    AdjacencyMap lists;
    // 12 bytes per entry for the bound: the u32 node and the u64 list length.
    lists.reserve(reserve_bound(*count, r, 12));
    for (std::uint64_t entry = 0; entry < *count; ++entry) {
        TERVANE_READ(node, r.u32());
        TERVANE_READ(len, r.u64());
        // The length is checked against the remaining bytes before allocating, so the unchecked
        // u32 reads below cannot run out. For example, a length of 5 with 16 bytes left fails with
        // eof, since 16 / 4 is 4.
        if (*len > r.remaining() / 4) return std::unexpected(DecodeError::eof());
        std::vector<std::uint32_t> ids(static_cast<std::size_t>(*len));
        for (auto& id : ids) id = *r.u32();
        // A node repeated in the map keeps only its last list.
        lists.insert_or_assign(*node, AdjList::from_sorted(std::move(ids)));
    }
    return lists;
}

// Rule name -> value, the layout of rule_tripped, rule_fires and the like.
template <typename Map, typename ReadValue>
Decoded<Map> read_named(ByteReader& r, ReadValue read_value) {
    TERVANE_READ(count, r.u64());
    Map out;
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        TERVANE_READ(name, read_string(r));
        TERVANE_READ(value, read_value(r));
        // A name repeated in the stream keeps its last value.
        out.insert_or_assign(std::move(*name), std::move(*value));
    }
    return out;
}

Decoded<void> read_ids(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(lookup, read_key_ids(r));
    TERVANE_READ(keys, read_strings(r));
    TERVANE_READ(count, r.u64());
    absl::btree_set<NodeId> tombstones;
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        TERVANE_READ(id, r.u32());
        tombstones.insert(*id);
    }
    // The map is rebuilt from the key slots and tombstones. Its failure keeps the Corrupt detail
    // as an invalid DecodeError.
    auto ids = IdMap::from_parts(std::move(*keys), std::move(tombstones));
    if (!ids) return std::unexpected(invalid_from(ids.error()));
    // The stored lookup is compared against the live count, so it must hold the live keys only and
    // no tombstoned ones.
    if (!lookup_agrees(*lookup, *ids, ids->live_count())) {
        return std::unexpected(
            DecodeError::invalid("ids: stored lookup disagrees with the keys and tombstones"));
    }
    state.ids = std::move(*ids);
    return {};
}

Decoded<void> read_syms(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(lookup, read_key_ids(r));
    TERVANE_READ(names, read_strings(r));
    auto syms = Interner::from_names(std::move(*names));
    if (!syms) return std::unexpected(invalid_from(syms.error()));
    // The size compared is that of the rebuilt interner's own lookup, so duplicate names that
    // collapse there make the sizes disagree.
    if (!lookup_agrees(*lookup, *syms, syms->lookup().size())) {
        return std::unexpected(
            DecodeError::invalid("syms: stored lookup disagrees with the names"));
    }
    state.syms = std::move(*syms);
    return {};
}

// Read after the ids and symbols, which bound the ids the lists may name.
Decoded<void> read_topo(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(count, r.u64());
    AdjacencyByType by_type;
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        TERVANE_READ(etype, r.u32());
        TERVANE_READ(out, read_adj_map(r));
        TERVANE_READ(in, read_adj_map(r));
        TypedAdjacency& adjacency = by_type[*etype];
        adjacency.out = std::move(*out);
        adjacency.in = std::move(*in);
    }
    TERVANE_READ(edge_count, r.u64());
    // The stored edge count is passed as is. Adoption checks the lists against the slot and symbol
    // counts already set by read_ids and read_syms.
    TERVANE_READ(topo, adopt_topology(std::move(by_type), *edge_count, state.ids.slot_count(),
                                      state.syms.size()));
    state.topo = std::move(*topo);
    return {};
}

Decoded<void> read_props(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(field_count, r.u64());
    ColumnsWire wire;
    for (std::uint64_t field_idx = 0; field_idx < *field_count; ++field_idx) {
        TERVANE_READ(field, read_string(r));
        TERVANE_READ(entry_count, r.u64());
        // A field name that appears twice fills the same column, and a later value for a node
        // replaces the earlier one.
        NodeValueMap& values = wire[*field];
        for (std::uint64_t entry = 0; entry < *entry_count; ++entry) {
            TERVANE_READ(node, r.u32());
            TERVANE_READ(value, decode_value(r));
            values.insert_or_assign(*node, std::move(*value));
        }
    }
    // Node ids are not bounded here; decode checks the columns afterwards with first_dangling_ref.
    state.props = ColumnStore::from_wire(std::move(wire));
    return {};
}

Decoded<void> read_labels(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(count, r.u64());
    // This is the same guard as in the adjacency lists: the count must fit in the remaining bytes
    // before the resize and the unchecked reads.
    if (*count > r.remaining() / 4) return std::unexpected(DecodeError::eof());
    state.labels.resize(static_cast<std::size_t>(*count));
    for (auto& label : state.labels) label = *r.u32();
    return {};
}

Decoded<void> read_edge_props(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(count, r.u64());
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        TERVANE_READ(edge, read_triple(r));
        TERVANE_READ(field_count, r.u64());
        for (std::uint64_t field_idx = 0; field_idx < *field_count; ++field_idx) {
            TERVANE_READ(field, read_string(r));
            TERVANE_READ(value, decode_value(r));
            // Each field is set on its own, so an edge with zero fields adds nothing.
            state.edge_props.set(edge->etype, edge->src, edge->dst, std::move(*field),
                                 std::move(*value));
        }
    }
    return {};
}

Decoded<void> read_rule_defs(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(defs, read_byte_lists(r));
    state.rule_defs = std::move(*defs);
    return {};
}

Decoded<void> read_provenance(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(provenance, read_named<mapped_snapshot::ProvenanceMap>(r, read_edge_set));
    state.provenance = std::move(*provenance);
    return {};
}

Decoded<void> read_rule_tripped(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(tripped, read_named<mapped_snapshot::TripMap>(r, read_flag));
    state.rule_tripped = std::move(*tripped);
    return {};
}

Decoded<void> read_rule_fires(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(fires, read_named<mapped_snapshot::FireMap>(r, read_u64));
    state.rule_fires = std::move(*fires);
    return {};
}

Decoded<void> read_ivf_state(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(ivf, mapped_snapshot::decode_ivf_state(r));
    state.ivf_state = std::move(*ivf);
    return {};
}

Decoded<void> read_view_defs(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(defs, read_byte_lists(r));
    state.view_defs = std::move(*defs);
    return {};
}

Decoded<void> read_wal_truncated(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(flag, read_flag(r));
    state.wal_truncated = *flag;
    return {};
}

Decoded<void> read_hnsw(ByteReader& r, LegacySnapshotState& state) {
    TERVANE_READ(hnsw, read_named<mapped_snapshot::HnswState>(r, read_blob_pair));
    state.hnsw = std::move(*hnsw);
    return {};
}

// The version-5 stream, read in this order from a single reader.
constexpr std::array<FieldReader, 12> kSnapshotStateFields = {
    read_ids,          read_syms,       read_topo,      read_props,
    read_labels,       read_edge_props, read_rule_defs, read_provenance,
    read_rule_tripped, read_rule_fires, read_ivf_state, read_view_defs};

// The version-7 meta order. Topology and properties come from the packs in decode_v7, and the last
// two fields exist only in this layout.
constexpr std::array<FieldReader, 12> kV7MetaFields = {
    read_ids,       read_syms,       read_labels,        read_edge_props,
    read_rule_defs, read_provenance, read_rule_tripped,  read_rule_fires,
    read_ivf_state, read_view_defs,  read_wal_truncated, read_hnsw};

Decoded<void> read_fields(ByteSpan bytes, std::span<const FieldReader> fields,
                          LegacySnapshotState& into) {
    ByteReader reader(bytes);
    for (const FieldReader read_field : fields) {
        // The first failing field ends the whole decode; fields already read stay in `into`.
        if (auto st = read_field(reader, into); !st) return st;
    }
    return {};
}

#undef TERVANE_READ

}  // namespace

Decoded<LegacySnapshotState> decode_snapshot_state(ByteSpan bytes) {
    LegacySnapshotState state;
    // On failure the partly filled state is dropped and only the error is returned.
    if (auto st = read_fields(bytes, kSnapshotStateFields, state); !st) {
        return std::unexpected(std::move(st.error()));
    }
    return state;
}

Decoded<void> decode_v7_meta(ByteSpan bytes, LegacySnapshotState& into) {
    // Writes into the caller's state, leaving its topology and props as they are.
    return read_fields(bytes, kV7MetaFields, into);
}

}  // namespace tervane::streamed_snapshot
