// decode_v8_from_mapped: the full decode of a version-8 file into owned stores, used where
// a file is read rather than mapped (older-version migration, tests). Every archive section
// is validated first, including the large ones that mapped reads trust after bounds checks.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "core-storage/column_store.h"
#include "core-storage/edge_props.h"
#include "core-storage/graph_error.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/mapped_snapshot/compact_sections.h"
#include "core-storage/mapped_snapshot/mapped_base.h"
#include "core-storage/mapped_snapshot/rule_sections.h"
#include "core-storage/topology.h"

namespace tervane::mapped_snapshot {

struct DecodedSnapshot {
    IdMap ids;
    Interner syms;
    Topology topology;
    ColumnStore columns;
    std::vector<std::uint32_t> labels;
    bool wal_truncated = false;
    EdgeProps edge_props;
    HnswState hnsw;
    ProvenanceMap provenance;
    RulesMetaState rules;
    std::vector<Bytes> view_defs;
    IvfState ivf;
    LastChangeMap last_change;
};

// Failures are Corrupt: "v8: <section> archive validation: <reason>" for a section that
// does not validate, "v8: meta decoding: <error>" for a meta blob that does not decode, the
// section access errors of MappedBase, and conversion errors. The optional compact sections
// decode leniently: empty or undecodable ivf / last_change give empty maps.
[[nodiscard]] Result<DecodedSnapshot> decode_v8_from_mapped(const MappedBase& base);

}  // namespace tervane::mapped_snapshot
