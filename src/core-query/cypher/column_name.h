// Output column names of return items, shared by the planner and the executor:
// `n`, `n.age`, `COUNT(*)`, `SUM(n.age)`, `toLower(n.name)`, or the alias when one is given.
#pragma once

#include <string>

#include "core-query/cypher/ast.h"

namespace tervane::cypher {

// The alias if present; else the name derived from the item's value.
std::string column_name(const RetItem& item);

// "COUNT(*)", "SUM(n.age)", "MAX(m)".
std::string agg_column_name(AggFunc func, const AggArg& arg);

// "COUNT", "SUM", "AVG", "MIN", "MAX".
std::string_view agg_func_name(AggFunc func);

}  // namespace tervane::cypher
