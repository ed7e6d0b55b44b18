// SKIP and LIMIT counts and their application to a row or result list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core-query/cypher/ast.h"
#include "core-query/eval_env.h"

namespace tervane::query::exec {

// An exact count, or a parameter holding a non-negative Int. Errors:
// "missing parameter `p` (used in LIMIT/SKIP)",
// "LIMIT/SKIP parameter `p` must be a non-negative integer, got -1",
// "LIMIT/SKIP parameter `p` must be an integer, got Float(1.5)".
[[nodiscard]] Result<std::uint64_t> limit_skip_count(const cypher::LimitSkip& ls,
                                                     const Params& params);

template <typename T>
void apply_skip(std::vector<T>& rows, std::uint64_t n) {
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(
                                                std::min<std::uint64_t>(n, rows.size())));
}

template <typename T>
void apply_limit(std::vector<T>& rows, std::uint64_t n) {
    if (n < rows.size()) rows.resize(n);
}

}  // namespace tervane::query::exec
