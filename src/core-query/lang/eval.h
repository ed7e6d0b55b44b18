// Expression evaluation of the general engine: any lang::Expr against a Scope of bound
// variables, with openCypher 9 semantics (three-valued logic, null propagation, integer
// overflow is an error, comparisons between incomparable kinds are null).
//
// Aggregate calls are not evaluated here: the executor replaces each one by a variable
// before a projection's expressions reach `eval` (an aggregate met here is an error).
// Patterns inside expressions (pattern predicates, pattern comprehensions, EXISTS) are
// matched through the PatternMatcher the executor hands in.
//
// Errors are QueryErrors with a bare message; the entry point adds the stage prefix.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core-query/eval_env.h"
#include "core-query/graph_view.h"
#include "core-query/lang/ast.h"
#include "core-query/lang/val.h"
#include "core-storage/graph_error.h"

namespace tervane::lang {

// Variables visible to an expression: this level's names and values (same length), then
// the enclosing levels. The spans borrow; a Scope lives no longer than what it points at.
struct Scope {
    std::span<const std::string> names;
    std::span<const Val> values;
    const Scope* parent = nullptr;

    // The innermost binding of `name`, or null when it is not bound.
    [[nodiscard]] const Val* find(std::string_view name) const {
        for (const Scope* level = this; level != nullptr; level = level->parent) {
            for (std::size_t idx = 0; idx < level->names.size(); ++idx) {
                if (level->names[idx] == name) return &level->values[idx];
            }
        }
        return nullptr;
    }
};

// Matches patterns for the evaluator (implemented by the executor).
class PatternMatcher {
public:
    // Called once per match with a scope that adds the patterns' new variables (path
    // variables included) to the scope passed to `match`; returns false to stop early.
    using OnMatch = std::function<Result<bool>(const Scope&)>;

    virtual ~PatternMatcher() = default;
    // Every match of `patterns` (joined on shared variables) consistent with the variables
    // bound in `scope`.
    [[nodiscard]] virtual Status match(std::span<const PatternPart> patterns, const Scope& scope,
                                       const OnMatch& on_match) const = 0;
};

class TxState;

// Parameter name (without `$`) -> value; null allowed anywhere.
using ValParams = ValMap;

struct EvalContext {
    const query::GraphView& view;
    const ValParams& params;
    const PatternMatcher* matcher = nullptr;  // null: patterns in expressions are errors
    // A write statement's pending writes, which reads of elements see; null for reads.
    const TxState* tx = nullptr;
};

[[nodiscard]] Result<Val> eval(const EvalContext& ctx, const Scope& scope, const Expr& expr);

// A predicate's outcome: true only for Bool true (false and null reject a row). A value
// of another kind is an error ("WHERE expects a boolean, got Integer").
[[nodiscard]] Result<bool> eval_predicate(const EvalContext& ctx, const Scope& scope,
                                          const Expr& expr);

// A property of a node or relationship, null when absent; through `tx` when given.
[[nodiscard]] Val element_property(const query::GraphView& view, const Val& element,
                                   std::string_view key, const TxState* tx = nullptr);
// Every property of a node or relationship as a map.
[[nodiscard]] ValMap element_properties(const query::GraphView& view, const Val& element,
                                        const TxState* tx = nullptr);
// The label of a node or the type of a relationship; absent when unknown.
[[nodiscard]] std::optional<std::string_view> element_label(const query::GraphView& view,
                                                            const Val& element,
                                                            const TxState* tx = nullptr);
// The key of a node.
[[nodiscard]] std::string node_key(const query::GraphView& view, NodeId node,
                                   const TxState* tx = nullptr);

// True when `name` (any ASCII case) is an aggregate function: count, sum, avg, min, max,
// collect, stdev, stdevp, percentilecont, percentiledisc.
[[nodiscard]] bool is_aggregate_name(std::string_view name);

// True when the expression holds an aggregate call outside any nested scope that cannot
// hold one (list comprehensions and the like still count).
[[nodiscard]] bool contains_aggregate(const Expr& expr);

}  // namespace tervane::lang
