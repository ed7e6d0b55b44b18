// Runs a statement of the general engine over one GraphView: clause by clause over a table
// of rows (each clause reads the whole table the previous one made), UNION of the parts
// last. Rows keep openCypher's order: MATCH in the matcher's order, ORDER BY stable.
//
// Every intermediate table is bounded by the executor's row cap. Values leave as the
// result shape of `result_shape.h`.
#pragma once

#include "core-query/eval_env.h"
#include "core-query/graph_view.h"
#include "core-query/lang/ast.h"
#include "core-query/lang/eval.h"
#include "core-query/lang/tx_state.h"
#include "core-query/result_set.h"
#include "core-storage/graph_error.h"

namespace tervane::lang {

// Errors are QueryErrors with a bare message. A statement with a write clause is an error
// here.
[[nodiscard]] Result<query::ResultSet> run_read(const query::GraphView& view,
                                                const Statement& statement,
                                                const ValParams& params);

// Runs a statement that may write: its changes go to `tx` (made over `view`), which the
// caller commits or drops; the answer is the RETURN's rows, or no columns and no rows for
// a statement without RETURN. Node results are the keys of nodes `tx` holds too.
[[nodiscard]] Result<query::ResultSet> run_write(const query::GraphView& view,
                                                 const Statement& statement,
                                                 const ValParams& params, TxState& tx);

}  // namespace tervane::lang
