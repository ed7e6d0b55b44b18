// Table: the rows that pass from one clause of the general engine to the next. Every row is
// as wide as `names`; names starting with '\x01' are hidden (aggregate slots).
#pragma once

#include <string>
#include <vector>

#include "core-query/lang/val.h"

namespace tervane::lang {

using Row = std::vector<Val>;

struct Table {
    std::vector<std::string> names;
    std::vector<Row> rows;
};

}  // namespace tervane::lang
