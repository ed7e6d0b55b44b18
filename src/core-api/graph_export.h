// The tables of a database export, as Arrow batches made in one pass under the caller's
// lock: one table per label (column "id" = the node key, then one column per property set
// on some node of the label, in field order, typed as arrow_from_values types them) and one
// per edge type (columns "src", "dst", "derived", "rule" = the name of a rule owning the
// edge or null, then the weight property of every rule that weights edges of the type, as
// float64). Nodes come in id order; edges by source id, then destination id. A property named
// "id" is written as column "property:id" tagged with the property's name in its field
// metadata (arrow::kPropertyNameKey), which bulk loads honour.
//
// Everything is copied out, so the tables outlive any later change to the database; the
// whole export is held in memory in Arrow form while it is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core-api/arrow_from_values.h"
#include "core-api/graph_db_impl.h"

namespace tervane {

enum class ExportKind : std::uint8_t { Nodes, Edges };

struct ExportTable {
    ExportKind kind = ExportKind::Nodes;
    std::string name;  // the label or edge type
    std::uint64_t rows = 0;
    arrow::ArrowType schema;
    std::vector<arrow::OwnedArray> batches;
};

[[nodiscard]] Result<std::vector<ExportTable>> export_tables(GraphDbImpl& db);

}  // namespace tervane
