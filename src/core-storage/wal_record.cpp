/*
 * Names each `WalRecordKind` from a table indexed by the kind's numeric tag, so the table must
 * stay in tag order.
 */
#include "core-storage/wal_record.h"

#include <array>
#include <cassert>

namespace tervane {

std::string_view wal_record_kind_name(WalRecordKind kind) {
    // Entries follow the tag numbers, for example `kNames[8]` is "Batch" because
    // `WalRecordKind::Batch` is 8.
    static constexpr std::array<std::string_view, 21> kNames = {
        "InsertNode",     "InsertEdge",      "SetProp",          "CreateRule",
        "DeleteRule",     "RemoveProp",      "DeleteEdge",       "DeleteNode",
        "Batch",          "RebuildRule",     "CreateView",       "DeleteView",
        "EnableFulltext", "DisableFulltext", "InsertNodeId",     "SetPropId",
        "InsertEdgeId",   "Intern",          "DerivedEdgeAdded", "DerivedEdgeRetracted",
        "RenameNode",
    };
    const auto index = static_cast<std::size_t>(kind);
    assert(index < kNames.size());
    return kNames[index];
}

}  // namespace tervane
