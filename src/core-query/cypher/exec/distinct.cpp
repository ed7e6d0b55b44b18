/*
 * Drops repeated rows from a result set in place, keeping each row's first occurrence in the
 * original order.
 */
#include "core-query/cypher/exec/staged_ops.h"

#include "absl/container/flat_hash_set.h"
#include "core-query/row_key.h"

namespace tervane::query::exec {

Status exec_distinct(ResultSet& result) {
    absl::flat_hash_set<RowKey> seen;
    std::vector<ResultRow> kept;
    for (auto& row : result.rows) {
        RowKey key;
        key.parts.reserve(row.size());
        for (const auto& value : row) {
            // A missing value gives an empty key part, so two rows with nulls in the same columns
            // count as the same row.
            key.parts.push_back(value ? ValueKey::from_value(*value) : std::nullopt);
        }
        if (!seen.insert(std::move(key)).second) continue;
        if (kept.size() == kRowCap) return std::unexpected(row_cap_error());
        kept.push_back(std::move(row));
    }
    result.rows = std::move(kept);
    return {};
}

}  // namespace tervane::query::exec
