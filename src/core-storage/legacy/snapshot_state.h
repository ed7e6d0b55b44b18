// LegacySnapshotState: the whole content of a decoded snapshot file, in owned stores, ready
// to be installed into an empty database handle. Fields are named after the parts of the
// file they come from (legacy_format.h). The topology is adopted only once its edge types
// and node ids resolve against `syms` and `ids`; label ranges and rule state are the
// installer's to check.
#pragma once

#include <cstdint>
#include <vector>

#include "core-storage/bytes.h"
#include "core-storage/column_store.h"
#include "core-storage/edge_props.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/topology.h"
#include "core-storage/v8/compact_sections.h"
#include "core-storage/v8/rule_sections.h"

namespace tervane::legacy {

struct LegacySnapshotState {
    IdMap ids;
    Interner syms;
    Topology topo;                      // no tombstones
    ColumnStore props;                  // no property tombstones
    std::vector<std::uint32_t> labels;  // one per node-id slot; kNoLabel for none
    EdgeProps edge_props;               // nothing removed
    std::vector<Bytes> rule_defs;       // rule binary forms, in stored order
    v8::ProvenanceMap provenance;
    v8::TripMap rule_tripped;
    v8::FireMap rule_fires;
    v8::IvfState ivf_state;
    std::vector<Bytes> view_defs;  // view binary forms, in stored order
    // Carried by versions 7 and 8; false and empty for older files.
    bool wal_truncated = false;
    v8::HnswState hnsw;
    // Carried by version 8 only.
    v8::LastChangeMap last_change;
};

}  // namespace tervane::legacy
