// The RETURN of MATCH … SET: evaluated after the commit over the rows of the statement's
// internal query, which hold each node variable's key and each relationship variable's type
// name (column "__rt_" + variable). Node properties are read from the store as committed, so
// assigned values show. This evaluator is deliberately smaller than the read executor's: no
// aggregates, relationship properties read as null, and abs() of the smallest integer gives
// the largest.
#pragma once

#include <span>
#include <string>

#include "core-query/cypher/ast.h"
#include "core-query/eval_env.h"
#include "core-query/result_set.h"
#include "core-storage/graph_error.h"

namespace tervane {
class GraphDbImpl;
}

namespace tervane::write_exec {

// What the projection reads besides the items. Borrowed for one call.
struct SetReturnSource {
    const GraphDbImpl& db;
    // The internal query's rows: one output row each, in order.
    const query::ResultSet& rows;
    // The statement's relationship variables (pattern_rel_vars).
    std::span<const std::string> rel_vars;
    const query::Params& params;
};

// One column per item (ret_column_name), one row per internal row. With no internal rows
// nothing is evaluated.
[[nodiscard]] Result<query::ResultSet> project_set_return_rows(
    const SetReturnSource& source, std::span<const cypher::RetItem> items);

// The alias; else a Var's name, "v.f" for a Prop, "<agg>" for an aggregate, "name(args)" for
// a function call and "<expr>" for any other item.
[[nodiscard]] std::string ret_column_name(const cypher::RetItem& item);

}  // namespace tervane::write_exec
