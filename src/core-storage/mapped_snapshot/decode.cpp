/*
 * Decodes a mapped version-8 snapshot into an owned DecodedSnapshot in a fixed order. Section
 * bounds come first, then the id map and symbols, topology, columns, meta, edge properties, HNSW,
 * provenance, rules and views, and last the ivf and last_change sections. Topology, columns and
 * edge properties pass whole-section validation before being read in place. Dangling-reference
 * checks use the slot and symbol counts from ids and syms. The first failure ends the decode with
 * its error; ivf and last_change never fail it, since unreadable bytes there give empty maps.
 */
#include "core-storage/mapped_snapshot/decode.h"

#include <fmt/format.h>

#include "core-storage/mapped_snapshot/columns_convert.h"
#include "core-storage/mapped_snapshot/csr_convert.h"
#include "core-storage/mapped_snapshot/dictionary_convert.h"
#include "core-storage/mapped_snapshot/edge_props_convert.h"
#include "core-storage/snapshot_refs.h"

namespace tervane::mapped_snapshot {

namespace {

// Turns a validator's reason into a Corrupt error that names the section.
GraphError invalid(SectionId id, const std::string& reason) {
    return GraphError::corrupt(
        fmt::format("v8: {} archive validation: {}", section_name(id), reason));
}

// The section bytes after whole-section validation by `validate`.
template <typename Validate>
Result<ByteSpan> validated(const MappedBase& base, SectionId id, Validate validate) {
    auto bytes = base.section_bytes(id);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto st = validate(*bytes); !st) return std::unexpected(invalid(id, st.error()));
    return *bytes;
}

}  // namespace

Result<DecodedSnapshot> decode_v8_from_mapped(const MappedBase& base) {
    // Section bounds are checked before any section's bytes are taken.
    if (auto st = base.validate_section_bounds(); !st) return std::unexpected(st.error());
    DecodedSnapshot out;

    // The id slots and symbols come first: they bound the ids the topology may name.
    auto ids_data = base.ids();
    if (!ids_data) return std::unexpected(ids_data.error());
    auto ids = archived_to_idmap(std::move(*ids_data));
    if (!ids) return std::unexpected(ids.error());
    out.ids = std::move(*ids);

    auto syms_data = base.syms();
    if (!syms_data) return std::unexpected(syms_data.error());
    auto syms = archived_to_interner(std::move(*syms_data));
    if (!syms) return std::unexpected(syms.error());
    out.syms = std::move(*syms);

    auto topo_bytes = validated(base, SectionId::Topology, validate_csr);
    if (!topo_bytes) return std::unexpected(topo_bytes.error());
    // ArchivedCsrData is built only after validate_csr has passed on the same bytes. The slot and
    // symbol counts bound the ids the rows may name.
    auto topology =
        csr_to_topology(ArchivedCsrData(*topo_bytes), out.ids.slot_count(), out.syms.size());
    if (!topology) return std::unexpected(topology.error());
    out.topology = std::move(*topology);

    auto col_bytes = validated(base, SectionId::Columns, validate_columns);
    if (!col_bytes) return std::unexpected(col_bytes.error());
    auto columns = archived_to_columnstore(ArchivedColumnsData(*col_bytes));
    if (!columns) return std::unexpected(columns.error());
    out.columns = std::move(*columns);

    // Column values are checked against the slot count just decoded from ids.
    if (auto dangling = first_dangling_ref(out.columns, out.ids.slot_count())) {
        return std::unexpected(GraphError::corrupt("v8: columns " + *dangling));
    }

    auto meta_bytes = base.meta_bytes();
    if (!meta_bytes) return std::unexpected(meta_bytes.error());
    auto meta = decode_meta(*meta_bytes);
    // A meta decode error becomes Corrupt and keeps the decoder's message.
    if (!meta) {
        return std::unexpected(GraphError::corrupt("v8: meta decoding: " + meta.error().message));
    }
    out.labels = std::move(meta->labels);
    out.wal_truncated = meta->wal_truncated;

    auto ep_bytes = validated(base, SectionId::EdgeProps, validate_edge_props);
    if (!ep_bytes) return std::unexpected(ep_bytes.error());
    auto edge_props = archived_edge_props_to_owned(ArchivedEdgePropsData(*ep_bytes));
    if (!edge_props) return std::unexpected(edge_props.error());
    out.edge_props = std::move(*edge_props);

    auto hnsw_bytes = base.section_bytes(SectionId::Hnsw);
    if (!hnsw_bytes) return std::unexpected(hnsw_bytes.error());
    auto hnsw = read_hnsw_data(*hnsw_bytes);
    // HNSW is checked by read_hnsw_data rather than through `validated`, but its failure is still
    // reported as a validation error of that section.
    if (!hnsw) return std::unexpected(invalid(SectionId::Hnsw, hnsw.error()));
    out.hnsw = archived_hnsw_to_owned(*hnsw);

    auto prov_bytes = base.provenance_raw_bytes();
    if (!prov_bytes) return std::unexpected(prov_bytes.error());
    // Empty provenance bytes skip decoding and leave out.provenance at its default. The dangling
    // check below still runs on it.
    if (!prov_bytes->empty()) {
        auto prov = read_provenance_data(*prov_bytes);
        if (!prov) return std::unexpected(invalid(SectionId::Provenance, prov.error()));
        out.provenance = archived_provenance_to_owned(*prov);
    }
    if (auto dangling = first_dangling_ref(out.provenance, out.ids.slot_count(), out.syms.size())) {
        return std::unexpected(GraphError::corrupt("v8: provenance " + *dangling));
    }

    auto rules = base.rules_meta_section();
    if (!rules) return std::unexpected(rules.error());
    out.rules = archived_rules_meta_to_owned(*rules);

    auto views = base.views_section();
    if (!views) return std::unexpected(views.error());
    out.view_defs = archived_views_to_owned(*views);

    auto ivf = base.ivf_bytes();
    // Failing to get the ivf or last_change bytes gives empty maps instead of failing the decode.
    out.ivf = ivf ? decode_ivf_bytes(*ivf) : IvfState{};
    auto last_change = base.last_change_bytes();
    out.last_change = last_change ? decode_last_change_bytes(*last_change) : LastChangeMap{};
    return out;
}

}  // namespace tervane::mapped_snapshot
