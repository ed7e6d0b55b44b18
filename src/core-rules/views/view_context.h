// ViewContext: the graph as the view store sees it, handed in by the database for one
// operation. Values are written to `columns`; every read goes through `props` and
// `topology`, which layer the overlay over the snapshot base. `props` wraps `columns`
// itself and holds no state, so a read after a write sees the write.
//
// Everything is borrowed for the duration of the call.
#pragma once

#include <cstdint>
#include <span>

#include "core-storage/column_store.h"
#include "core-storage/columns_view.h"
#include "core-storage/interner.h"
#include "core-storage/node_labels.h"
#include "core-storage/topology_view.h"

namespace tervane {

struct ViewContext {
    ColumnStore& columns;          // overlay store: view values are written here
    const ColumnsView& props;      // overlay layered over the snapshot base (reads)
    const TopologyView& topology;  // overlay layered over the snapshot base
    const Interner& interner;
    NodeLabelsView labels;         // kNoLabel for a deleted node
    std::uint64_t node_count;      // the id map's count of assigned ids
};

}  // namespace tervane
