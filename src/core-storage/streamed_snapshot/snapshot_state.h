// LegacySnapshotState: the whole content of a decoded snapshot file, in owned stores, ready
// to be installed into an empty database handle. Fields are named after the parts of the
// file they come from (stream_format.h). The topology is adopted only once its edge types
// and node ids resolve against `syms` and `ids`; label ranges and rule state are the
// installer's to check.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "core-storage/column_store.h"
#include "core-storage/edge_props.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/mapped_snapshot/compact_sections.h"
#include "core-storage/mapped_snapshot/rule_sections.h"
#include "core-storage/topology.h"

namespace tervane::streamed_snapshot {

struct LegacySnapshotState {
    IdMap ids;
    Interner syms;
    Topology topo;                      // no tombstones
    ColumnStore props;                  // no property tombstones
    std::vector<std::uint32_t> labels;  // one per node-id slot; kNoLabel for none
    EdgeProps edge_props;               // nothing removed
    std::vector<Bytes> rule_defs;       // rule binary forms, in stored order
    mapped_snapshot::ProvenanceMap provenance;
    mapped_snapshot::TripMap rule_tripped;
    mapped_snapshot::FireMap rule_fires;
    mapped_snapshot::IvfState ivf_state;
    std::vector<Bytes> view_defs;  // view binary forms, in stored order
    // Carried by versions 7 and 8; false and empty for older files.
    bool wal_truncated = false;
    mapped_snapshot::HnswState hnsw;
    // Carried by version 8 only.
    mapped_snapshot::LastChangeMap last_change;
};

}  // namespace tervane::streamed_snapshot
