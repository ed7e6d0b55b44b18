/*
 * Keeps the running state of one aggregate for one group: fresh picks the variant alternative for
 * the function, update_acc folds in one row, and finish turns the state into the output value.
 * COUNT looks at its argument only to decide whether a row counts; SUM, AVG, MIN and MAX first
 * reduce it to an optional value through arg_value and skip rows without an Int or Float. A caller
 * makes one accumulator, feeds rows in order and calls finish at the end.
 */
#include "core-query/agg_acc.h"

#include <limits>

#include "common/overloaded.h"
#include "core-query/expr_eval.h"
#include "core-query/value_ops.h"

namespace tervane::query {

AggAcc AggAcc::fresh(cypher::AggFunc func) {
    switch (func) {
        case cypher::AggFunc::Count:
            return {acc::Count{}};
        case cypher::AggFunc::Sum:
            return {acc::Sum{}};
        case cypher::AggFunc::Avg:
            return {acc::Avg{}};
        case cypher::AggFunc::Min:
            return {acc::Min{}};
        case cypher::AggFunc::Max:
            return {acc::Max{}};
    }
    // Each enumerator returns above; only a value outside the enum gets here.
    std::unreachable();
}

std::optional<Value> AggAcc::finish() const {
    return std::visit(
        Overloaded{
            [](const acc::Count& count) -> std::optional<Value> {
                // count is unsigned 64-bit, so it is clamped to the largest int64 before
                // conversion rather than wrapping to a negative Int.
                constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
                return Value::Int(static_cast<std::int64_t>(std::min(count.count, kMax)));
            },
            [](const acc::Sum& sum) -> std::optional<Value> {
                // seen separates a sum over no numbers (null) from one that came to 0.0.
                if (!sum.seen) return std::nullopt;
                return Value::Float(sum.total);
            },
            [](const acc::Avg& avg) -> std::optional<Value> {
                // No numbers gives null instead of a division by zero.
                if (avg.count == 0) return std::nullopt;
                return Value::Float(avg.total / static_cast<double>(avg.count));
            },
            [](const acc::Min& min) { return min.best; },
            [](const acc::Max& max) { return max.best; },
        },
        state);
}

namespace {

// The argument's value for the value-reading aggregates: a property, or a variable's plain
// value; graph elements and nulls give nothing.
Result<std::optional<Value>> arg_value(const cypher::AggArg& arg, const EvalEnv& env,
                                       const Row& row) {
    return std::visit(
        Overloaded{
            [](const cypher::Star&) -> Result<std::optional<Value>> { return std::nullopt; },
            [&](const cypher::Var& var) -> Result<std::optional<Value>> {
                // An unbound name, or a slot holding a node, relationship, path or null, yields no
                // value.
                const auto slot = env.vars.slot(var.name);
                if (!slot) return std::nullopt;
                const auto* value = std::get_if<Value>(&cell_at(row, *slot));
                if (value == nullptr) return std::nullopt;
                return *value;
            },
            [&](const cypher::Prop& prop) {
                // The only branch that can fail; a property resolution error passes through as the
                // Result's error.
                return resolve_prop(env, row, prop.var, prop.field);
            },
        },
        arg);
}

// COUNT(*) counts every row, COUNT(var) every row whose slot is bound and not Null (nodes,
// relationships and paths included), COUNT(prop) every row where the property resolved to a value.
bool counts(const cypher::AggArg& arg, const EvalEnv& env, const Row& row,
            const std::optional<Value>& prop_value) {
    if (std::holds_alternative<cypher::Star>(arg)) return true;
    if (const auto* var = std::get_if<cypher::Var>(&arg)) {
        const auto slot = env.vars.slot(var->name);
        return slot && !is_null(cell_at(row, *slot));
    }
    return prop_value.has_value();
}

// REQUIRES: an Int or a Float. Ints are widened to double, so very large Ints lose precision in
// SUM and AVG.
double number_of(const Value& value) {
    return value.is_int() ? static_cast<double>(value.as_int()) : value.as_float();
}

}  // namespace

Status update_acc(AggAcc& acc, const cypher::AggArg& arg, const EvalEnv& env, const Row& row) {
    if (auto* count = std::get_if<acc::Count>(&acc.state)) {
        // Resolved here rather than in counts so a failure can be returned; a Star or Var argument
        // leaves prop_value empty.
        std::optional<Value> prop_value;
        if (const auto* prop = std::get_if<cypher::Prop>(&arg)) {
            auto value = resolve_prop(env, row, prop->var, prop->field);
            if (!value) return std::unexpected(value.error());
            prop_value = std::move(*value);
        }
        if (counts(arg, env, row, prop_value)) ++count->count;
        return {};
    }
    auto value = arg_value(arg, env, row);
    if (!value) return std::unexpected(value.error());
    // Non-numbers are skipped silently, changing neither total nor count.
    if (!*value || !((*value)->is_int() || (*value)->is_float())) return {};
    const Value& number = **value;
    std::visit(Overloaded{
                   [](acc::Count&) {},
                   [&](acc::Sum& sum) {
                       sum.seen = true;
                       sum.total += number_of(number);
                   },
                   [&](acc::Avg& avg) {
                       avg.total += number_of(number);
                       ++avg.count;
                   },
                   [&](acc::Min& min) {
                       // The strict comparison keeps the first of values cmp_values finds equal,
                       // with its own kind.
                       if (!min.best || cmp_values(number, *min.best) < 0) min.best = number;
                   },
                   [&](acc::Max& max) {
                       if (!max.best || cmp_values(number, *max.best) > 0) max.best = number;
                   },
               },
               acc.state);
    return {};
}

}  // namespace tervane::query
