/*
 * Drives bytes as a version-8 mapped snapshot. The bytes are mapped, checked for section bounds,
 * walked through every section accessor with each embedded blob decoded, and then fully decoded.
 * Finally the same bytes are opened as snapshot.bin. Only a file the full decode accepts is held
 * to check_durable; any other must simply read and snapshot without crashing.
 */
#include <fmt/format.h>

#include "core-index/hnsw_codec.h"
#include "core-rules/rule_codec.h"
#include "core-rules/views/view_codec.h"
#include "core-storage/mapped_snapshot/compact_sections.h"
#include "core-storage/mapped_snapshot/decode.h"
#include "core-storage/mapped_snapshot/edge_props_data.h"
#include "core-storage/mapped_snapshot/mapped_base.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace tervane::fuzz {
namespace {

// Bounds the walk over rows and slots so that a large declared count costs no more than
// the bytes behind it.
constexpr std::uint32_t kWalkLimit = 4096;

// For each edge type up to the limit, the type is looked up by its own value, and the out and in
// rows are read both by row index and by node lookup, so both paths reach the same data.
void walk_topology(const mapped_snapshot::ArchivedCsrData& topology) {
    for (std::uint32_t etype_idx = 0; etype_idx < std::min(topology.etype_count(), kWalkLimit);
         ++etype_idx) {
        (void)topology.find_etype(topology.etype_at(etype_idx));
        for (const mapped_snapshot::ArchivedCsrRows rows :
             {topology.out_rows(etype_idx), topology.in_rows(etype_idx)}) {
            for (std::uint32_t row_idx = 0; row_idx < std::min(rows.size(), kWalkLimit);
                 ++row_idx) {
                const std::uint32_t node = rows.node(row_idx);
                for (const std::uint32_t n : rows.neighbors_at(row_idx)) (void)n;
                (void)rows.neighbors(node);
            }
        }
    }
}

// For each field, the name is resolved and looked up again, and the values are visited through
// for_each with a get on each visited node until the limit.
void walk_columns(const mapped_snapshot::ArchivedColumnsData& columns) {
    for (std::uint32_t field_idx = 0; field_idx < std::min(columns.field_count(), kWalkLimit);
         ++field_idx) {
        if (const auto name = columns.field_name(field_idx)) (void)columns.find(*name);
        const mapped_snapshot::ArchivedColumn column = columns.column(field_idx);
        (void)column.tag();
        std::uint32_t seen = 0;
        (void)column.for_each([&](std::uint32_t node, Value&&) {
            if (++seen < kWalkLimit) (void)column.get(node);
        });
        // Nodes 0 to 7 are probed whether or not the column lists them, so get also runs on ids
        // that for_each never produced.
        for (std::uint32_t node = 0; node < 8; ++node) (void)column.get(node);
    }
}

// Each entry's property map is decoded, and the entry is found again by its own (etype, src, dst)
// triple.
void walk_edge_props(const mapped_snapshot::ArchivedEdgePropsData& props) {
    for (std::uint32_t idx = 0; idx < std::min(props.size(), kWalkLimit); ++idx) {
        const mapped_snapshot::ArchivedEdgePropEntry entry = props.entry(idx);
        if (entry.props) (void)mapped_snapshot::decode_prop_map(*entry.props);
        (void)props.find(entry.etype, entry.src, entry.dst);
    }
}

// Calls each accessor in turn and discards its result; the optional sections are skipped when the
// file lacks them.
void walk_sections(const mapped_snapshot::MappedBase& base) {
    if (auto topology = base.topology()) walk_topology(*topology);
    if (auto columns = base.columns()) walk_columns(*columns);
    if (auto props = base.edge_props_section()) walk_edge_props(*props);
    (void)base.edge_props_raw_bytes();
    (void)base.ids();
    (void)base.ids_in_place();
    (void)base.ids_located();
    (void)base.validate_ids();
    (void)base.syms();
    (void)base.meta_bytes();
    if (auto hnsw = base.hnsw_section()) {
        // Each name maps to a pair of blobs, and both are decoded.
        for (const auto& [name, blobs] : hnsw->to_state()) {
            (void)decode_hnsw(blobs.first);
            (void)decode_hnsw(blobs.second);
        }
    }
    if (auto provenance = base.provenance_raw_bytes()) {
        (void)mapped_snapshot::decode_provenance_bytes(*provenance);
    }
    if (auto meta = base.rules_meta_section()) {
        for (const Bytes& def : mapped_snapshot::archived_rules_meta_to_owned(*meta).defs) {
            (void)decode_rule_def(def);
        }
    }
    if (auto views = base.views_section()) {
        for (const Bytes& def : mapped_snapshot::archived_views_to_owned(*views)) {
            (void)decode_view_def(def);
        }
    }
    if (auto ivf = base.ivf_bytes()) (void)mapped_snapshot::decode_ivf_bytes(*ivf);
    if (auto last = base.last_change_bytes()) {
        (void)mapped_snapshot::decode_last_change_bytes(*last);
    }
}

}  // namespace

// The mapped checks and the database open see the same bytes, so their verdicts can be compared.
void run_snapshot_v8(ByteSpan input) {
    auto base = mapped_snapshot::MappedBase::from_bytes(Bytes(input.begin(), input.end()));
    bool decodes = false;
    // The walk and the full decode run only after the bounds check passes, the same gate the open
    // relies on.
    if (base && base->validate_section_bounds()) {
        walk_sections(*base);
        decodes = mapped_snapshot::decode_v8_from_mapped(*base).has_value();
    }

    Files files;
    // The input becomes the directory's only file, so the open has no log to replay.
    files.emplace("snapshot.bin", Bytes(input.begin(), input.end()));
    auto fs = mem_dir(files);
    const MemFs& dir = *fs;
    auto opened = GraphDb::open_fs(std::move(fs), true);
    if (!opened) return;
    // The open trusts the large sections after bounds checks: they are read in place, never
    // walked at open. So only a file the full decode accepts must read cleanly; any other
    // must still fail cleanly wherever a read reaches its damage.
    if (!decodes) {
        (void)observe(**opened, false);
        (void)(*opened)->snapshot();
        return;
    }
    check_durable(**opened, dir, "v8 snapshot");
}

}  // namespace tervane::fuzz
