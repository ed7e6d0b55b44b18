// Shared vocabulary of the executor: the row cap, the flow signal of the depth-first
// generators and the callback through which an operator hands on each row it produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/functional/function_ref.h"
#include "core-query/cell.h"
#include "core-query/eval_env.h"

namespace tervane::query::exec {

// Bound on the rows any operator may produce, and on the groups of an aggregation.
inline constexpr std::size_t kRowCap = 1'000'000;

[[nodiscard]] inline GraphError row_cap_error() {
    return exec_error("intermediate result exceeds " + std::to_string(kRowCap) +
                      " rows; add a LIMIT or constrain patterns with shared variables");
}

// Stop ends every enclosing generator at once (the row bound was reached).
enum class Flow : std::uint8_t { Continue, Stop };

// Receives one produced row. The row is borrowed: the producer restores its slots after the
// call, so a consumer that keeps the row copies it.
using Emit = absl::FunctionRef<Result<Flow>(Row&)>;

using RowList = std::vector<Row>;

}  // namespace tervane::query::exec
