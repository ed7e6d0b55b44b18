/*
 * Builds a whole version-8 file. Each section is produced into a fixed array slot indexed by
 * section id, and write_container then lays out all the slots. Topology, columns and edge
 * properties merge the overlay stores with the optional base. The other sections come from the
 * inputs alone, with null pointers replaced by empty stores through or_empty. The first section
 * that fails stops the encoding, and its error is returned.
 */
#include "core-storage/mapped_snapshot/encode.h"

#include <array>

#include "core-storage/mapped_snapshot/columns_convert.h"
#include "core-storage/mapped_snapshot/container.h"
#include "core-storage/mapped_snapshot/csr_convert.h"
#include "core-storage/mapped_snapshot/dictionary_convert.h"
#include "core-storage/mapped_snapshot/edge_props_convert.h"

namespace tervane::mapped_snapshot {

namespace {

template <typename T>
const T& or_empty(const T* ptr) {
    // Each type gets one function-local static default instance, built on first use. A null
    // pointer therefore yields a reference that stays valid after the call.
    static const T kEmpty{};
    return ptr != nullptr ? *ptr : kEmpty;
}

Result<Bytes> topology_section(const EncodeInputs& in) {
    const Topology& overlay = or_empty(in.topology);
    // With a base, the overlay is merged into the base's CSR. Without one, the overlay alone is
    // the whole topology.
    return archive_csr(in.base ? topology_merge_to_csr(in.base->topology, overlay)
                               : topology_to_csr(overlay));
}

Result<Bytes> columns_section(const EncodeInputs& in) {
    const ColumnStore& overlay = or_empty(in.columns);
    auto data =
        in.base ? columns_merge_to_data(in.base->columns, overlay) : columnstore_to_data(overlay);
    if (!data) return std::unexpected(data.error());
    return archive_columns(*data);
}

Result<Bytes> edge_props_section(const EncodeInputs& in) {
    const EdgeProps& overlay = or_empty(in.edge_props);
    if (!in.base) return archive_edge_props(edge_props_to_data(overlay));
    // An empty overlay leaves the base's edge properties unchanged, so the base's raw section
    // bytes are copied without being decoded or re-encoded.
    if (overlay.empty())
        return Bytes(in.base->edge_props_raw.begin(), in.base->edge_props_raw.end());
    return archive_edge_props(edge_props_merge_to_data(in.base->edge_props, overlay));
}

}  // namespace

Result<SnapshotBase> snapshot_base_of(const MappedBase& base) {
    // Each accessor is checked in turn and the first error is returned. The result borrows from
    // `base`, so it must not outlive it.
    auto topology = base.topology();
    if (!topology) return std::unexpected(topology.error());
    auto columns = base.columns();
    if (!columns) return std::unexpected(columns.error());
    auto edge_props = base.edge_props_section();
    if (!edge_props) return std::unexpected(edge_props.error());
    auto raw = base.edge_props_raw_bytes();
    if (!raw) return std::unexpected(raw.error());
    return SnapshotBase{*topology, *columns, *edge_props, *raw};
}

Status encode_v8(const EncodeInputs& in, Bytes& out) {
    std::array<Bytes, kSectionCount> sections;
    // take stores a successful section in the slot for its id, or passes its error up. Slots are
    // indexed by id, so the order in which sections are built does not affect the layout.
    auto take = [&](SectionId id, Result<Bytes> bytes) -> Status {
        if (!bytes) return std::unexpected(bytes.error());
        sections[section_index(id)] = std::move(*bytes);
        return {};
    };
    if (auto st = take(SectionId::Topology, topology_section(in)); !st) return st;
    if (auto st = take(SectionId::Columns, columns_section(in)); !st) return st;
    // The key and name tables are archived straight from the stores, without a copy.
    if (auto st = take(SectionId::Ids, archive_idmap_slots(or_empty(in.ids))); !st) return st;
    if (auto st = take(SectionId::Syms, archive_interner_names(or_empty(in.syms).names())); !st) {
        return st;
    }
    // Meta, ivf and last_change produce no Result, so they are stored directly.
    sections[section_index(SectionId::Meta)] =
        encode_meta({{in.labels.begin(), in.labels.end()}, in.wal_truncated});
    if (auto st = take(SectionId::EdgeProps, edge_props_section(in)); !st) return st;
    if (auto st = take(SectionId::Hnsw, archive_hnsw(hnsw_to_data(or_empty(in.hnsw)))); !st) {
        return st;
    }
    if (auto st = take(SectionId::Provenance,
                       archive_provenance(provenance_to_data(or_empty(in.provenance))));
        !st) {
        return st;
    }
    const std::vector<Bytes> defs(in.rule_defs.begin(), in.rule_defs.end());
    if (auto st = take(SectionId::RulesMeta, archive_rules_meta(rules_meta_to_data(
                                                 defs, or_empty(in.trips), or_empty(in.fires))));
        !st) {
        return st;
    }
    if (auto st =
            take(SectionId::Views, archive_views({{in.view_defs.begin(), in.view_defs.end()}}));
        !st) {
        return st;
    }
    // The ivf bytes arrive already encoded and are copied verbatim.
    sections[section_index(SectionId::Ivf)] = Bytes(in.ivf_bytes.begin(), in.ivf_bytes.end());
    sections[section_index(SectionId::LastChange)] = or_empty(in.last_change).encode();
    // Every slot has been filled by this point. The file is appended to `out`.
    return write_container(sections, out);
}

}  // namespace tervane::mapped_snapshot
