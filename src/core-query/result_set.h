// ResultSet: the answer of every read query: unique column names and rows holding exactly
// one optional Value per column (empty for null). Nodes appear as their key strings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core-storage/value.h"

namespace tervane::query {

using ResultRow = std::vector<std::optional<Value>>;

struct ResultSet {
    std::vector<std::string> columns;
    std::vector<ResultRow> rows;

    // REQUIRES: values.size() == columns.size() ("row arity does not match ResultSet
    // columns" is a program fault).
    void push_row(ResultRow values);
    [[nodiscard]] const ResultRow& row(std::size_t idx) const { return rows[idx]; }
    // The value, or empty for a null entry, an unknown column or an out-of-range row.
    [[nodiscard]] std::optional<Value> get(std::size_t idx, std::string_view column) const;
    [[nodiscard]] std::optional<std::size_t> column_index(std::string_view column) const;

    bool operator==(const ResultSet&) const = default;
};

}  // namespace tervane::query
