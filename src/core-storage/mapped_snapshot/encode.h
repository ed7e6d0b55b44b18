// encode_v8: writes the database's whole state as one version-8 snapshot file.
//
// Without a base the stores hold everything and are converted directly. With a base the
// stores are the overlay: topology, columns and edge properties are merged with the base's
// sections so that the new file again holds the whole state. Rule and view state arrive as
// opaque blobs and plain maps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "core-storage/column_store.h"
#include "core-storage/edge_props.h"
#include "core-storage/graph_error.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/mapped_snapshot/columns_data.h"
#include "core-storage/mapped_snapshot/compact_sections.h"
#include "core-storage/mapped_snapshot/csr_data.h"
#include "core-storage/mapped_snapshot/edge_props_data.h"
#include "core-storage/mapped_snapshot/mapped_base.h"
#include "core-storage/mapped_snapshot/rule_sections.h"
#include "core-storage/topology.h"

namespace tervane::mapped_snapshot {

// The parts of the current base the writer merges with. Borrowed from a MappedBase.
struct SnapshotBase {
    ArchivedCsrData topology;
    ArchivedColumnsData columns;
    ArchivedEdgePropsData edge_props;
    ByteSpan edge_props_raw;
};

// The base's roots, through the checked accessors.
[[nodiscard]] Result<SnapshotBase> snapshot_base_of(const MappedBase& base);

// Everything a snapshot holds. Borrowed for the duration of encode_v8; null pointers and
// empty spans stand for empty state.
struct EncodeInputs {
    const SnapshotBase* base = nullptr;
    const Topology* topology = nullptr;
    const ColumnStore* columns = nullptr;
    const EdgeProps* edge_props = nullptr;
    const IdMap* ids = nullptr;
    const Interner* syms = nullptr;
    std::span<const std::uint32_t> labels;
    std::span<const Bytes> rule_defs;  // rule binary forms, in the order to store
    const TripMap* trips = nullptr;
    const FireMap* fires = nullptr;
    const HnswState* hnsw = nullptr;
    const ProvenanceMap* provenance = nullptr;
    ByteSpan ivf_bytes;
    std::span<const Bytes> view_defs;
    bool wal_truncated = false;
    const ChangeStamps* last_change = nullptr;
};

// Appends a complete file to `out`. Failures are Corrupt; `out` may then hold a partial
// file, which the caller discards.
[[nodiscard]] Status encode_v8(const EncodeInputs& inputs, Bytes& out);

}  // namespace tervane::mapped_snapshot
