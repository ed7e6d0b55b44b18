/*
 * Implements the ResultSet accessors. Rows are added only through push_row's arity assert. A
 * lookup finds the column by linear search, so with a repeated name the first match wins.
 */
#include "core-query/result_set.h"

#include <algorithm>
#include <cassert>

namespace tervane::query {

void ResultSet::push_row(ResultRow values) {
    assert(values.size() == columns.size() && "row arity does not match ResultSet columns");
    rows.push_back(std::move(values));
}

std::optional<std::size_t> ResultSet::column_index(std::string_view column) const {
    const auto it = std::find(columns.begin(), columns.end(), column);
    if (it == columns.end()) return std::nullopt;
    return static_cast<std::size_t>(it - columns.begin());
}

std::optional<Value> ResultSet::get(std::size_t idx, std::string_view column) const {
    const auto col = column_index(column);
    // A null cell returns its stored empty optional, which looks the same as an unknown column or
    // a missing row.
    if (!col || idx >= rows.size()) return std::nullopt;
    return rows[idx][*col];
}

}  // namespace tervane::query
