// Arrow columns made from Values: the conversion behind query results as Arrow tables and
// the Parquet export. A column's type follows the kinds of its present values:
//   Int -> int64, Float -> float64, Str -> utf8 (large_utf8 past 2 GiB of text),
//   Bool -> bool, List -> list of the type of all its elements together,
//   Map -> struct with one field per key seen in any of its maps (a missing key is null),
//   no value at all -> null type (or the column's fallback kind, when given).
// A column whose values mix kinds becomes a struct with one field per kind present, named
// "int", "float", "str", "bool", "list", "map", of which exactly the one matching the
// value is set; its field metadata carries kMixedKindsKey = "1", so that a reader can turn
// it back into the values it was made from (arrow_to_values does).
// Copies every byte: the result does not borrow from the input.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core-api/arrow_owned.h"
#include "core-query/result_set.h"
#include "core-storage/value.h"

namespace tervane::arrow {

inline constexpr const char kMixedKindsKey[] = "tervane.mixed_kinds";
// Field metadata naming the property a column holds when the column's own name could not be
// that name (a node property "id" beside the key column "id" of an export).
inline constexpr const char kPropertyNameKey[] = "tervane.property";

struct Column {
    ArrowType type;
    OwnedArray array;
};

// One column from its cells in row order (null: no value).
[[nodiscard]] Column column_from_values(std::string name, std::span<const Value* const> cells,
                                        std::optional<ValueKind> fallback = std::nullopt);

// A record batch: a struct array of the result's columns in order, and its schema.
struct Batch {
    ArrowType schema;
    OwnedArray array;
};

// REQUIRES: fallbacks is empty or has one entry per column.
[[nodiscard]] Batch batch_from_result(const query::ResultSet& result,
                                      std::span<const std::optional<ValueKind>> fallbacks = {});

}  // namespace tervane::arrow
