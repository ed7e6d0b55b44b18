/*
 * Evaluates the RETURN of MATCH … SET after the commit, giving one output row per row of the
 * internal SET query. Variables read the key columns that query projected. Properties are fetched
 * from the database by key, so they show the values after the SET. type(r) reads the column stored
 * under rel_type_alias. SetReturnEval wraps one source row; project_set_return_rows builds one per
 * row and stops at the first error.
 */
#include "core-api/write_exec_set_return.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/ascii.h"
#include "common/overloaded.h"
#include "core-api/graph_db_impl.h"
#include "core-api/write_exec_query.h"
#include "core-api/write_exec_vars.h"
#include "core-query/cypher/column_name.h"
#include "core-query/functions.h"
#include "core-query/value_ops.h"

namespace tervane::write_exec {

namespace {

using OptValue = std::optional<Value>;
using OptResult = Result<OptValue>;

std::string arity_message(std::string_view func, std::size_t count) {
    return std::string(func) + "() requires exactly 1 argument, got " + std::to_string(count);
}

// Int: absolute value, the smallest integer saturating to the largest; Float: sign cleared.
OptValue saturating_abs(const OptValue& arg) {
    // A null argument yields null.
    if (!arg) return std::nullopt;
    if (const auto* n = arg->if_int()) {
        // Negating INT64_MIN overflows, so it maps to INT64_MAX. For example,
        // abs(-9223372036854775808) gives 9223372036854775807.
        if (*n == std::numeric_limits<std::int64_t>::min()) {
            return Value::Int(std::numeric_limits<std::int64_t>::max());
        }
        return Value::Int(*n < 0 ? -*n : *n);
    }
    if (const auto* x = arg->if_float()) return Value::Float(std::fabs(*x));
    // A non-numeric argument yields null rather than an error.
    return std::nullopt;
}

OptValue first_arg(std::vector<OptValue>& args) {
    // Functions reading their argument through this see only the first one; extra arguments are
    // dropped, and with none they see null.
    return args.empty() ? std::nullopt : std::move(args.front());
}

// Evaluates items against one internal row.
class SetReturnEval {
  public:
    // row_ refers into source.rows, so an evaluator must not outlive the source it was built from.
    SetReturnEval(const SetReturnSource& source, std::size_t row_idx)
        : source_(source), row_(source.rows.row(row_idx)) {}

    OptResult item(const cypher::RetItem& item) const {
        return std::visit(
            Overloaded{
                [&](const cypher::Var& var) { return var_value(var.name); },
                [&](const cypher::Prop& prop) { return prop_value(prop); },
                [](const cypher::Agg&) -> OptResult {
                    // The error comes from evaluating a row, so when the SET query matched no rows
                    // an aggregate item raises nothing.
                    return query_failure("aggregates are not supported in MATCH … SET … RETURN");
                },
                [&](const cypher::FuncCall& call) { return func(call); },
                [&](const cypher::ScalarExpr& scalar) { return operand(scalar.operand); },
            },
            item.value);
    }

  private:
    OptResult operand(const cypher::Operand& operand) const {
        return std::visit(
            Overloaded{
                [&](const cypher::Prop& prop) { return prop_value(prop); },
                [](const cypher::Lit& lit) -> OptResult { return lit.value; },
                [&](const cypher::Param& param) -> OptResult {
                    const auto found = source_.params.find(param.name);
                    if (found == source_.params.end()) {
                        return query_failure("missing parameter " + query::backquoted(param.name));
                    }
                    return found->second;
                },
                [&](const cypher::Var& var) { return var_value(var.name); },
                [&](const cypher::FuncCall& call) { return func(call); },
                [&](const cypher::BinArith& arith) { return arith_value(arith); },
            },
            operand.node);
    }

    // The row's value in column `name`; null for a null entry or a missing column.
    const Value* column(std::string_view name) const {
        const auto idx = source_.rows.column_index(name);
        if (!idx || !row_[*idx]) return nullptr;
        return &*row_[*idx];
    }

    bool is_rel_var(std::string_view name) const { return has_var(source_.rel_vars, name); }

    OptResult var_value(const std::string& name) const {
        // Relationship variables are refused bare; only type(r) and the null property reads below
        // handle them.
        if (is_rel_var(name)) {
            return query_failure("cannot return relationship variable '" + name +
                                 "' bare; return its properties (" + name + ".field) instead");
        }
        const Value* value = column(name);
        // A missing column or a null entry gives null, not an error.
        return value ? OptValue(*value) : std::nullopt;
    }

    OptResult prop_value(const cypher::Prop& prop) const {
        // A property of a relationship variable is always null here.
        if (is_rel_var(prop.var)) return OptValue{};
        const Value* key = column(prop.var);
        // A variable with no Str key, such as one that is unmatched, reads every property as null.
        if (key == nullptr || !key->is_str()) return OptValue{};
        // Reads the stored value at this moment, that is, after the SET's commit.
        return source_.db.get_prop(key->as_str(), prop.field);
    }

    OptResult arith_value(const cypher::BinArith& arith) const {
        auto left = operand(*arith.left);
        // The left side is evaluated first, so its error wins. A null on either side gives null
        // before eval_arith runs; for example, 1 + null is null.
        if (!left) return left;
        auto right = operand(*arith.right);
        if (!right) return right;
        if (!*left || !*right) return OptValue{};
        auto result = query::eval_arith(arith.op, **left, **right);
        if (!result) return std::unexpected(std::move(result.error()));
        return std::move(*result);
    }

    OptResult type_value(const cypher::FuncCall& call) const {
        // type() checks its argument before evaluating anything, so its count and kind errors come
        // first.
        if (call.args.size() != 1) return query_failure(arity_message("type", call.args.size()));
        const auto* var = std::get_if<cypher::Var>(&call.args[0].node);
        if (var == nullptr) {
            return query_failure("type() argument must be a relationship variable (e.g. type(r))");
        }
        // Reads the column that the SET query filled through type(); an unknown variable gives
        // null.
        const Value* type_name = column(rel_type_alias(var->name));
        return type_name ? OptValue(*type_name) : std::nullopt;
    }

    OptResult func(const cypher::FuncCall& call) const {
        // Function names match regardless of case, so TOLOWER and toLower behave the same.
        const std::string name = ascii_lower(call.name);
        if (name == "type") return type_value(call);

        // Arguments are evaluated eagerly, left to right, and the first error is returned;
        // coalesce evaluates them all too.
        std::vector<OptValue> args;
        args.reserve(call.args.size());
        for (const auto& arg : call.args) {
            auto value = operand(arg);
            if (!value) return value;
            args.push_back(std::move(*value));
        }
        if (name == "coalesce") {
            for (auto& arg : args) {
                // The first non-null argument wins; if every argument is null, the result is null.
                if (arg) return std::move(arg);
            }
            return OptValue{};
        }
        if (name == "tolower" || name == "toupper") {
            const bool lower = name == "tolower";
            if (args.size() != 1) {
                // The message spells the name in its documented casing, not as written in the
                // query.
                return query_failure(arity_message(lower ? "toLower" : "toUpper", args.size()));
            }
            return lower ? query::scalar::to_lower(args[0]) : query::scalar::to_upper(args[0]);
        }
        if (name == "size") return query::scalar::size_of(first_arg(args));
        if (name == "abs") return saturating_abs(first_arg(args));
        if (name == "round") return query::scalar::round_of(first_arg(args));
        if (name == "textmatches") {
            if (args.size() != 2) {
                return query_failure(
                    "textMatches() requires exactly 2 arguments (field_value, query), got " +
                    std::to_string(args.size()));
            }
            return query::scalar::text_matches(args[0], args[1]);
        }
        // An unknown name is detected only after its arguments are evaluated, so an argument's
        // error is reported instead.
        return query_failure(
            "unknown function " + query::backquoted(call.name) +
            "; supported: toLower, toUpper, size, coalesce, type, abs, round, textMatches");
    }

    const SetReturnSource& source_;
    const query::ResultRow& row_;
};

}  // namespace

std::string ret_column_name(const cypher::RetItem& item) {
    // An unaliased aggregate gets "<agg>" as its header. Columns are built before rows, so with
    // zero rows the result succeeds with that column.
    if (!item.alias && std::holds_alternative<cypher::Agg>(item.value)) return "<agg>";
    return cypher::column_name(item);
}

Result<query::ResultSet> project_set_return_rows(const SetReturnSource& source,
                                                 std::span<const cypher::RetItem> items) {
    query::ResultSet out;
    out.columns.reserve(items.size());
    for (const auto& item : items) out.columns.push_back(ret_column_name(item));
    out.rows.reserve(source.rows.rows.size());
    // Output rows follow the internal rows one for one and in the same order.
    for (std::size_t row_idx = 0; row_idx < source.rows.rows.size(); ++row_idx) {
        const SetReturnEval eval(source, row_idx);
        query::ResultRow row;
        row.reserve(items.size());
        for (const auto& item : items) {
            auto value = eval.item(item);
            // The first failure discards every row built so far. The SET is already committed and
            // stays so.
            if (!value) return std::unexpected(std::move(value.error()));
            row.push_back(std::move(*value));
        }
        out.push_row(std::move(row));
    }
    return out;
}

}  // namespace tervane::write_exec
