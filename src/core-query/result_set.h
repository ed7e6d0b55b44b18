// ResultSet: the answer of every read query: unique column names and rows holding exactly
// one optional Value per column (empty for null). Nodes appear as their key strings.
// A stored Value cannot hold null inside a list or a map; when an answer has such a value,
// `rows_with_nulls` holds every row in full (same order and width as `rows`, where those
// cells read as null) and callers that can show nested nulls read it instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core-query/lang/val.h"
#include "core-storage/value.h"

namespace tervane::query {

using ResultRow = std::vector<std::optional<Value>>;

struct ResultSet {
    std::vector<std::string> columns;
    std::vector<ResultRow> rows;
    std::vector<std::vector<lang::Val>> rows_with_nulls = {};  // empty unless needed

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
