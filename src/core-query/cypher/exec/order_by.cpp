/*
 * Sorts rows for ORDER BY in two forms: a projected result set, whose sort columns are found by
 * name, or staged rows, whose keys are read from variable slots and properties. Both forms first
 * compute one key vector per row. sort_by_keys then stably orders a permutation of row indexes by
 * those keys and moves the rows into that order, so rows with equal keys keep their earlier
 * relative order.
 */
#include "core-query/cypher/exec/order_by.h"

#include <algorithm>
#include <numeric>

#include "common/overloaded.h"
#include "core-query/expr_eval.h"
#include "core-query/value_ops.h"

namespace tervane::query::exec {

namespace {

using SortKey = std::vector<std::optional<Value>>;

// Sorts `items` stably by their keys; `keys[i]` belongs to `items[i]`.
template <typename T>
void sort_by_keys(std::vector<T>& items, const std::vector<SortKey>& keys,
                  std::span<const cypher::OrderItem> order) {
    std::vector<std::size_t> perm(items.size());
    std::iota(perm.begin(), perm.end(), 0);
    // Indexes are sorted instead of rows so that keys[i] stays tied to row i throughout the
    // comparisons.
    std::stable_sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t key_idx = 0; key_idx < order.size(); ++key_idx) {
            const auto& ka = keys[a][key_idx];
            const auto& kb = keys[b][key_idx];
            if (!ka && !kb) continue;
            // Nulls sort after every value in both directions; e.g. keys 3, null, 1 sorted
            // descending give 3, 1, null.
            if (!ka || !kb) return ka.has_value();  // nulls last either way
            auto c = cmp_values(*ka, *kb);
            if (c == 0) continue;
            // Descending only flips the sign test, so equal keys fall through to the next item
            // and, past the last one, keep their input order.
            return order[key_idx].descending ? c > 0 : c < 0;
        }
        return false;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const std::size_t idx : perm) sorted.push_back(std::move(items[idx]));
    items = std::move(sorted);
}

// The column name a target must match: an alias or variable name as it is, and a property as
// var.field.
std::string target_name(const cypher::OrderTarget& target) {
    return std::visit(Overloaded{
                          [](const cypher::Alias& alias) { return alias.name; },
                          [](const cypher::Var& var) { return var.name; },
                          [](const cypher::Prop& prop) { return prop.var + "." + prop.field; },
                      },
                      target);
}

// The sort value of a staged row: a scalar cell as itself, a node as its key from the id map (none
// without a key), a path as its hop count, and any other cell or unknown name as null.
std::optional<Value> row_key(const EvalEnv& env, const Row& row, const cypher::OrderTarget& target) {
    const auto slot_value = [&](const std::string& name) -> std::optional<Value> {
        const auto slot = env.vars.slot(name);
        if (!slot) return std::nullopt;
        return std::visit(
            Overloaded{
                [](const Value& value) -> std::optional<Value> { return value; },
                [&](const cell::Node& node) -> std::optional<Value> {
                    const auto key = env.view.idmap.key_of(node.id);
                    if (!key) return std::nullopt;
                    return Value::Str(*key);
                },
                [](const cell::Path& path) -> std::optional<Value> { return Value::Int(path.hops); },
                [](const auto&) -> std::optional<Value> { return std::nullopt; },
            },
            cell_at(row, *slot));
    };
    return std::visit(
        Overloaded{
            [&](const cypher::Alias& alias) { return slot_value(alias.name); },
            [&](const cypher::Var& var) { return slot_value(var.name); },
            [&](const cypher::Prop& prop) -> std::optional<Value> {
                auto value = resolve_prop(env, row, prop.var, prop.field);
                if (!value) return std::nullopt;
                return std::move(*value);
            },
        },
        target);
}

}  // namespace

Status exec_order_by(ResultSet& result, std::span<const cypher::OrderItem> items) {
    std::vector<std::size_t> columns;
    for (const auto& item : items) {
        const std::string name = target_name(item.target);
        const auto column = result.column_index(name);
        // Every target must be a projected column; one that is not fails before any sorting.
        if (!column) {
            return std::unexpected(
                exec_error("ORDER BY target " + backquoted(name) + " is not a projected column"));
        }
        columns.push_back(*column);
    }
    std::vector<SortKey> keys;
    keys.reserve(result.rows.size());
    for (const auto& row : result.rows) {
        SortKey key;
        for (const std::size_t column : columns) key.push_back(row[column]);
        keys.push_back(std::move(key));
    }
    sort_by_keys(result.rows, keys, items);
    return {};
}

void exec_order_by_rows(const EvalEnv& env, RowList& rows,
                        std::span<const cypher::OrderItem> items) {
    std::vector<SortKey> keys;
    keys.reserve(rows.size());
    for (const Row& row : rows) {
        SortKey key;
        for (const auto& item : items) key.push_back(row_key(env, row, item.target));
        keys.push_back(std::move(key));
    }
    sort_by_keys(rows, keys, items);
}

}  // namespace tervane::query::exec
