// Scalar functions of the general engine, called by name in any ASCII case with their
// evaluated arguments. Null arguments give null unless the function says otherwise
// (coalesce, toString of null is null, ...). A wrong argument kind or count is an error
// naming the function.
#pragma once

#include <span>
#include <string_view>

#include "core-query/graph_view.h"
#include "core-query/lang/val.h"
#include "core-storage/graph_error.h"

namespace tervane::lang {

class TxState;

// `tx`: a write statement's pending writes, which element reads see.
[[nodiscard]] Result<Val> call_function(const query::GraphView& view, std::string_view name,
                                        std::span<const Val> args,
                                        const TxState* tx = nullptr);

// True when `name` (any case) is a scalar function call_function knows.
[[nodiscard]] bool is_known_function(std::string_view name);

}  // namespace tervane::lang
