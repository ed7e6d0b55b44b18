// PlanScope: the names a plan has bound so far while it is being built, and the binding
// checks of expressions and return items against them. Failures are QueryError values with
// the "plan: " prefix, for example "plan: unbound variable `b` in WHERE".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/container/btree_set.h"
#include "core-query/cypher/ast.h"
#include "core-storage/graph_error.h"

namespace tervane::cypher {

[[nodiscard]] GraphError plan_error(std::string_view message);

using NameSet = absl::btree_set<std::string, std::less<>>;

struct PlanScope {
    // Node, relationship, UNWIND, OPTIONAL MATCH and WITH-column names.
    NameSet vars;
    // The relationship names among `vars`.
    NameSet rels;

    bool bound(std::string_view name) const { return vars.contains(name); }
    bool is_rel(std::string_view name) const { return rels.contains(name); }
    void bind(std::string name) { vars.insert(std::move(name)); }
    void bind_rel(const std::string& name) {
        vars.insert(name);
        rels.insert(name);
    }

    // `context` is "WHERE", "RETURN" or "UNWIND".
    [[nodiscard]] Status check_operand(const Operand& operand, std::string_view context) const;
    [[nodiscard]] Status check_expr(const Expr& expr, std::string_view context) const;
    [[nodiscard]] Status check_ret_item(const RetItem& item) const;
    [[nodiscard]] Status check_unwind(const UnwindExpr& source) const;
};

// "cannot return relationship variable 'r' bare; return its properties (r.field) instead"
[[nodiscard]] GraphError bare_relationship_error(std::string_view name);

}  // namespace tervane::cypher
