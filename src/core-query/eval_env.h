// EvalEnv: what expression evaluation reads besides the current row: the graph view, the
// variable table and the query parameters. Borrowed for one execution.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core-query/graph_view.h"
#include "core-query/params.h"
#include "core-query/var_table.h"
#include "core-storage/graph_error.h"
#include "core-storage/value.h"

namespace tervane::query {

struct EvalEnv {
    const GraphView& view;
    const VarTable& vars;
    const Params& params;
};

// Execution failures are QueryErrors carrying the bare message; the entry point adds the
// stage prefix.
[[nodiscard]] inline GraphError exec_error(std::string text) {
    return GraphError::query(std::move(text));
}

// "`name`"
[[nodiscard]] inline std::string backquoted(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('`');
    out.append(name);
    out.push_back('`');
    return out;
}

}  // namespace tervane::query
