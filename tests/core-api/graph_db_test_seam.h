// GraphDbTestSeam: the handle's commit internals, for the tests that pin them down record by
// record (what apply does with each record kind, what the dense rewrite makes of key-form
// records, the automatic rebuild queue), and its stores as they are: the overlay alone
// (which a snapshot empties), the mapped base, the per-node change stamps. Nothing outside
// the tests reaches these.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core-api/graph_db.h"
#include "core-api/graph_db_impl.h"

namespace tervane {

class GraphDbTestSeam {
public:
    // What stands behind the handle.
    static GraphDbImpl& internals(GraphDb& db) { return *db.impl_; }
    static const GraphDbImpl& internals(const GraphDb& db) { return *db.impl_; }

    // Changes the stores as the record says; logs nothing.
    static Status apply(GraphDb& db, const WalRecord& record) { return internals(db).apply(record); }
    // Appends, fsyncs and applies one record, as every commit does.
    static Status commit(GraphDb& db, const WalRecord& record) {
        return internals(db).log_then_apply_with(record);
    }
    static Result<std::vector<WalRecord>> rewrite_dense(GraphDb& db,
                                                        std::vector<WalRecord> records) {
        auto dense = internals(db).rewrite_wal_dense(std::move(records));
        if (!dense) return std::unexpected(std::move(dense.error()));
        return std::move(dense->records);
    }
    static void queue_rebuild(GraphDb& db, std::string_view rule) {
        internals(db).rules_.queue_rebuild_needed(rule);
    }

    static const ColumnStore& overlay_columns(const GraphDb& db) { return internals(db).columns_; }
    static const Topology& overlay_topology(const GraphDb& db) { return internals(db).topology_; }
    static const EdgeProps& overlay_edge_props(const GraphDb& db) { return internals(db).edge_props_; }
    static bool has_base(const GraphDb& db) { return internals(db).base_.has_value(); }
    static const ChangeStamps& last_change(const GraphDb& db) { return internals(db).last_change_; }
    // The mapped snapshot the handle reads, if any.
    static const mapped_snapshot::MappedBase* mapped_base(const GraphDb& db) {
        const auto& base = internals(db).base_;
        return base ? base->mapped.get() : nullptr;
    }
};

// What stands behind `db`, for the tests that read its stores and engine.
inline GraphDbImpl& internals(GraphDb& db) { return GraphDbTestSeam::internals(db); }
inline const GraphDbImpl& internals(const GraphDb& db) { return GraphDbTestSeam::internals(db); }

}  // namespace tervane
