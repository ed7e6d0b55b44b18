/*
 * Compiles a parsed read Query into a flat PlanOp list by walking its clauses in a fixed order:
 * MATCH patterns, OPTIONAL MATCH clauses, UNWINDs, the two WHERE filters, then each WITH stage
 * with its own patterns, optionals, unwinds and post-WHERE, and finally RETURN. One Planner holds
 * a PlanScope of bound names, the counters for anonymous names and the output list. Each compile
 * step checks names against the scope, appends operators and updates the scope, so clause order
 * decides what each step can see. WITH stages replace the scope with their output columns.
 * row_bound scans a finished top-level list to find how many rows a streaming run must produce.
 */
#include "core-query/cypher/plan.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/overloaded.h"
#include "core-query/cypher/column_name.h"
#include "core-query/cypher/plan_scope.h"
#include "core-storage/idmap.h"
#include "fmt/format.h"

namespace tervane::cypher {
namespace {

// Swaps the direction so that an expansion started from the pattern's far end follows the same
// edges; undirected stays undirected.
RelDir reversed(RelDir dir) {
    switch (dir) {
        case RelDir::Right: return RelDir::Left;
        case RelDir::Left: return RelDir::Right;
        case RelDir::Undirected: return RelDir::Undirected;
    }
    // Every enumerator returns above, so control does not fall out of the switch; std::unreachable
    // tells the compiler so.
    std::unreachable();
}

template <typename... Ts>
bool holds_any(const PlanOp& op) {
    // A fold over the listed alternatives: holds_any<Skip, Limit>(op) is true when op holds either
    // a Skip or a Limit.
    return (std::holds_alternative<Ts>(op.node) || ...);
}

bool is_agg(const RetItem& item) { return std::holds_alternative<Agg>(item.value); }

// The variable an ORDER BY item refers to: the alias or variable name, or a property's
// variable.
const std::string& order_var(const OrderItem& item) {
    return std::visit(Overloaded{
                          [](const Alias& a) -> const std::string& { return a.name; },
                          [](const Var& v) -> const std::string& { return v.name; },
                          [](const Prop& p) -> const std::string& { return p.var; },
                      },
                      item.target);
}

// Used once per plan call: run moves ops_ out at the end. The name counters live for the whole
// query, so anonymous names keep rising across clauses and WITH stages.
class Planner {
public:
    // Stops at the first failing step. Both top-level filters compile after every UNWIND, so they
    // can read UNWIND aliases. Each WITH stage compiles before its own matches, so those matches
    // see only the stage's output names plus what they bind.
    Result<std::vector<PlanOp>> run(const Query& query) {
        for (const Pattern& pattern : query.matches) {
            if (auto st = compile_pattern(pattern, scope_, ops_); !st) return fail(st);
        }
        for (const OptionalClause& clause : query.optional_matches) {
            if (auto st = compile_optional_clause(clause); !st) return fail(st);
        }
        for (const UnwindClause& unwind : query.unwinds) {
            if (auto st = compile_unwind(unwind); !st) return fail(st);
        }
        // Iterates over pointers to the two optional filters to share one loop; compile_filter
        // skips the empty ones.
        for (const std::optional<Expr>* where : {&query.where_clause, &query.unwind_where}) {
            if (auto st = compile_filter(*where); !st) return fail(st);
        }
        for (const WithStage& stage : query.with_stages) {
            if (auto st = compile_with(stage); !st) return fail(st);
            for (const Pattern& pattern : stage.matches) {
                if (auto st = compile_pattern(pattern, scope_, ops_); !st) return fail(st);
            }
            for (const OptionalClause& clause : stage.optional_matches) {
                if (auto st = compile_optional_clause(clause); !st) return fail(st);
            }
            for (const UnwindClause& unwind : stage.unwinds) {
                if (auto st = compile_unwind(unwind); !st) return fail(st);
            }
            if (auto st = compile_filter(stage.post_where); !st) return fail(st);
        }
        if (auto st = compile_return(query); !st) return fail(st);
        return std::move(ops_);
    }

private:
    // Converts a failed Status into the Result type that run returns, keeping the same error.
    static Result<std::vector<PlanOp>> fail(const Status& st) {
        return std::unexpected(st.error());
    }

    // "_n" / "_r" plus the next counter value whose name is not bound in `scope`.
    static std::string fresh_name(std::string_view prefix, std::uint64_t& counter,
                                  const PlanScope& scope) {
        // A taken name still uses up its counter value: with `_n0` already bound and the counter
        // at 0, the loop tries `_n0`, then returns `_n1` and leaves the counter at 2.
        while (true) {
            std::string name = fmt::format("{}{}", prefix, counter++);
            if (!scope.bound(name)) return name;
        }
    }

    // The user's variable is used as given even when it is already bound; compile_pattern reads
    // that case as a join on the existing binding.
    std::string node_name(const NodePat& node, const PlanScope& scope) {
        return node.var ? *node.var : fresh_name("_n", node_counter_, scope);
    }
    std::string rel_name(const RelPat& rel, const PlanScope& scope) {
        return rel.var ? *rel.var : fresh_name("_r", rel_counter_, scope);
    }

    // Takes the scope and output list as parameters so an OPTIONAL clause can compile into copies.
    // The start node takes one of three paths: join on a bound start, a reversed single hop from a
    // bound end, or a key lookup or label scan. The remaining hops then expand from there.
    Status compile_pattern(const Pattern& pattern, PlanScope& scope, std::vector<PlanOp>& ops) {
        const NodePat& start = pattern.start;
        std::string current = node_name(start, scope);
        // shortestPath never scans for its source; both endpoints must come from earlier clauses.
        if (pattern.shortest && !scope.bound(current)) {
            return std::unexpected(plan_error(fmt::format(
                "shortestPath: source node `{}` is not bound; bind both endpoints before "
                "shortestPath",
                current)));
        }
        // The start is already bound, so no scan runs; JoinBound only re-checks the pattern's
        // label and properties on the existing rows.
        if (scope.bound(current)) {
            ops.push_back({JoinBound{current, start.label, start.props}});
        } else if (pattern.hops.size() == 1 && !pattern.hops[0].rel.var_length &&
                   pattern.hops[0].node.var && scope.bound(*pattern.hops[0].node.var)) {
            // Start from the end that is already bound instead of scanning.
            const Hop& hop = pattern.hops[0];
            // Only one fixed-length hop qualifies. The reversed Expand binds `current` itself, so
            // the function returns before the hop loop. Example: `(a)-[:KNOWS]->(b)` with only b
            // bound becomes an Expand from b, direction Left, to a.
            const std::string& end = *hop.node.var;
            std::string rel_var = rel_name(hop.rel, scope);
            // The relationship name is bound before any operator refers to it, just as in the hop
            // loop.
            scope.bind_rel(rel_var);
            // Skips the JoinBound when the bound end has no label or properties to check.
            if (hop.node.label || !hop.node.props.empty()) {
                ops.push_back({JoinBound{end, hop.node.label, hop.node.props}});
            }
            // The start node's label and properties travel as the Expand's target filters, so the
            // start needs no separate check.
            ops.push_back({Expand{end, std::move(rel_var), hop.rel.etype, reversed(hop.rel.dir),
                                  current, start.label, start.props}});
            // The start is bound only now, after the expansion that produces it.
            scope.bind(std::move(current));
            return {};
        } else {
            // Keys are strings: `{id: 5}` can only mean a stored property.
            const auto* literal = start.props.empty()
                                      ? nullptr
                                      : std::get_if<Lit>(&start.props[0].second.node);
            // A missing literal (for example a parameter or variable value) counts as key-like;
            // only a non-string literal such as `5` is treated as a stored property.
            const bool key_like = literal == nullptr || literal->value.is_str();
            // The key lookup is used only when the key property is the sole property: `{id: 'x',
            // name: 'y'}` takes the label scan and matches both as properties.
            if (start.props.size() == 1 && start.props[0].first == kKeyProp && key_like) {
                ops.push_back({ScanKey{current, start.props[0].second, start.label}});
            } else {
                // The label may be absent, which gives a scan with no label restriction.
                ops.push_back({ScanLabel{current, start.label}});
                if (!start.props.empty()) ops.push_back({LookupProps{current, start.props}});
            }
            scope.bind(current);
        }
        for (const Hop& hop : pattern.hops) {
            // Each hop gets its own relationship name, fresh if anonymous, bound before the target
            // node is named.
            std::string rel_var = rel_name(hop.rel, scope);
            scope.bind_rel(rel_var);
            std::string to = node_name(hop.node, scope);
            // A fixed-length hop checks the target's label and properties inside the Expand
            // itself.
            if (!hop.rel.var_length) {
                ops.push_back({Expand{current, std::move(rel_var), hop.rel.etype, hop.rel.dir, to,
                                      hop.node.label, hop.node.props}});
            } else if (pattern.shortest) {
                // The destination must already be bound, just as the source is checked at the top.
                if (!scope.bound(to)) {
                    return std::unexpected(plan_error(fmt::format(
                        "shortestPath: destination node `{}` is not bound; bind both endpoints "
                        "before shortestPath",
                        to)));
                }
                // A minimum of 0 or 1 passes; any larger minimum is rejected rather than silently
                // dropped.
                if (hop.rel.min > 1) {
                    return std::unexpected(plan_error(fmt::format(
                        "shortestPath does not support a minimum hop count (got min={}); use a "
                        "plain variable-length pattern if you need a minimum",
                        hop.rel.min)));
                }
                // ShortestPath carries no label or properties for the target; the JoinBound below
                // applies them.
                ops.push_back({ShortestPath{current, std::move(rel_var), hop.rel.etype,
                                            hop.rel.dir, to, hop.rel.max}});
            } else {
                ops.push_back({VarExpand{current, std::move(rel_var), hop.rel.etype, hop.rel.dir,
                                         to, hop.rel.min, hop.rel.max}});
            }
            // The far end of a variable-length or shortest hop obeys its label and
            // properties like every other pattern position.
            if (hop.rel.var_length && (hop.node.label || !hop.node.props.empty())) {
                ops.push_back({JoinBound{to, hop.node.label, hop.node.props}});
            }
            // The target becomes the next hop's source, so `(a)-->(b)-->(c)` expands a to b, then
            // b to c.
            scope.bind(to);
            current = std::move(to);
        }
        return {};
    }

    // Compiles the clause against a copy of the scope, so a failure leaves the outer scope
    // unchanged. The outer scope then adopts the copy, so later clauses can read the optional
    // names. For outer rows with no match, those names are null.
    Status compile_optional_clause(const OptionalClause& clause) {
        PlanScope inner_scope = scope_;
        std::vector<PlanOp> inner;
        for (const Pattern& pattern : clause.patterns) {
            if (auto st = compile_pattern(pattern, inner_scope, inner); !st) return st;
        }
        if (clause.where_expr) {
            // The WHERE sits inside the inner plan, so a failing condition gives the null row
            // instead of dropping the outer row.
            if (auto st = inner_scope.check_expr(*clause.where_expr, "WHERE"); !st) return st;
            inner.push_back({Filter{*clause.where_expr}});
        }
        std::vector<std::string> optional_vars;
        // optional_vars holds only the names this clause introduced; names bound before it are
        // never nulled.
        for (const std::string& name : inner_scope.vars) {
            if (!scope_.bound(name)) optional_vars.push_back(name);
        }
        scope_ = std::move(inner_scope);
        ops_.push_back({LeftOuterApply{std::move(inner), std::move(optional_vars)}});
        return {};
    }

    Status compile_unwind(const UnwindClause& unwind) {
        // The source is checked before the alias is bound, so `UNWIND x AS x` with x unbound
        // fails.
        if (auto st = scope_.check_unwind(unwind.expr); !st) return st;
        scope_.bind(unwind.alias);
        ops_.push_back({Unwind{unwind.expr, unwind.alias}});
        return {};
    }

    Status compile_filter(const std::optional<Expr>& where) {
        // An absent clause adds no operator and succeeds.
        if (!where) return {};
        if (auto st = scope_.check_expr(*where, "WHERE"); !st) return st;
        ops_.push_back({Filter{*where}});
        return {};
    }

    static Status check_star(const Agg& agg) {
        // Only count accepts `*`: `count(*)` passes, while `sum(*)` fails with "sum does not
        // accept '*'…".
        if (agg.func == AggFunc::Count || !std::holds_alternative<Star>(agg.arg)) return {};
        const std::string_view name = agg_func_name(agg.func);
        return std::unexpected(plan_error(fmt::format(
            "{} does not accept '*'; use a property expression like `{}(n.prop)`", name, name)));
    }

    // Splits the items into grouping keys and aggregates, keeping each group's item order. An
    // aggregate's column is its alias or else a name derived from the function and argument. Any
    // `*` misuse fails the whole group.
    static Result<GroupAggregate> group_aggregate(const std::vector<RetItem>& items) {
        GroupAggregate group;
        for (const RetItem& item : items) {
            if (const Agg* agg = std::get_if<Agg>(&item.value)) {
                if (auto st = check_star(*agg); !st) return std::unexpected(st.error());
                std::string column =
                    item.alias ? *item.alias : agg_column_name(agg->func, agg->arg);
                group.aggs.push_back({agg->func, agg->arg, std::move(column)});
            } else {
                group.keys.emplace_back(column_name(item), item);
            }
        }
        return group;
    }

    void push_skip_limit(const std::optional<LimitSkip>& skip,
                         const std::optional<LimitSkip>& limit) {
        // SKIP is pushed before LIMIT, so LIMIT counts the rows left after skipping: SKIP 10 LIMIT
        // 5 returns rows 11 to 15.
        if (skip) ops_.push_back({Skip{*skip}});
        if (limit) ops_.push_back({Limit{*limit}});
    }

    Status compile_with(const WithStage& stage) {
        // An aggregating stage emits separate GroupAggregate, Filter, OrderBy, Skip and Limit
        // operators. A plain stage emits one With operator that carries those clauses.
        if (std::any_of(stage.items.begin(), stage.items.end(), is_agg)) {
            auto group = group_aggregate(stage.items);
            if (!group) return std::unexpected(group.error());
            // A fresh scope: after grouping, only the key columns and aggregate columns are
            // visible, all bound with bind, none with bind_rel.
            PlanScope grouped;
            for (const auto& key : group->keys) grouped.bind(key.first);
            for (const AggItem& agg : group->aggs) grouped.bind(agg.column);
            ops_.push_back({std::move(*group)});
            scope_ = std::move(grouped);
            // The WHERE is checked against the grouped scope, so `WITH n.city AS c, count(*) AS k
            // WHERE k > 1` works, but reading n fails.
            if (auto st = compile_filter(stage.where_clause); !st) return st;
            // For a property item, order_var yields its variable, so `ORDER BY x.y` needs a
            // grouped column named x.
            for (const OrderItem& item : stage.order_by) {
                if (!scope_.bound(order_var(item))) {
                    return std::unexpected(plan_error(fmt::format(
                        "unbound variable `{}` in ORDER BY in aggregate WITH", order_var(item))));
                }
            }
            if (!stage.order_by.empty()) ops_.push_back({OrderBy{stage.order_by}});
            push_skip_limit(stage.skip, stage.limit);
            return {};
        }

        for (const RetItem& item : stage.items) {
            // Items are checked against the scope before the stage, which still holds every
            // earlier binding.
            if (auto st = scope_.check_ret_item(item); !st) return st;
        }
        std::vector<std::string> columns;
        for (const RetItem& item : stage.items) columns.push_back(column_name(item));
        const auto is_column = [&](const std::string& name) {
            return std::find(columns.begin(), columns.end(), name) != columns.end();
        };
        // The filter runs on the projected rows, so only the stage's own columns are
        // visible; a WHERE that reads a variable the stage drops is the general engine's.
        if (stage.where_clause) {
            PlanScope where_scope;
            for (const std::string& column : columns) where_scope.bind(column);
            if (auto st = where_scope.check_expr(*stage.where_clause, "WHERE"); !st) return st;
        }
        // For a property item, order_var yields its variable, so `ORDER BY n.age` passes only if
        // the stage outputs a column named n.
        for (const OrderItem& item : stage.order_by) {
            const std::string& name = order_var(item);
            if (!is_column(name)) {
                return std::unexpected(
                    plan_error(fmt::format("unbound variable `{}` in ORDER BY in WITH", name)));
            }
        }
        // A bare relationship variable keeps its relationship status under its new column name, so
        // a later bare RETURN of it is still rejected.
        PlanScope next;
        for (std::size_t item_idx = 0; item_idx < stage.items.size(); ++item_idx) {
            const Var* var = std::get_if<Var>(&stage.items[item_idx].value);
            if (var && scope_.is_rel(var->name)) {
                next.bind_rel(columns[item_idx]);
            } else {
                next.bind(columns[item_idx]);
            }
        }
        ops_.push_back(
            {With{stage.items, stage.where_clause, stage.order_by, stage.skip, stage.limit}});
        // The scope switches only after every check passed; later clauses see just the stage's
        // columns.
        scope_ = std::move(next);
        return {};
    }

    // The returned column an ORDER BY item of the final RETURN sorts by.
    Result<std::string> order_column(const OrderItem& item,
                                     const std::vector<RetItem>& items) const {
        const auto missing = [](std::string_view target) -> Result<std::string> {
            return std::unexpected(plan_error(
                fmt::format("ORDER BY target `{}` is not present in RETURN", target)));
        };
        const auto unbound = [](std::string_view name) -> Result<std::string> {
            return std::unexpected(
                plan_error(fmt::format("unbound variable `{}` in ORDER BY", name)));
        };
        const auto find_item = [&](auto&& matches) {
            return std::find_if(items.begin(), items.end(), matches);
        };
        if (const Alias* alias = std::get_if<Alias>(&item.target)) {
            const auto it = find_item([&](const RetItem& r) { return r.alias == alias->name; });
            if (it == items.end()) return missing(alias->name);
            // An alias target must match a RETURN alias and then names itself.
            return alias->name;
        }
        // A variable must be bound, must not be a relationship, and must be returned bare; the
        // sort then uses that item's column name.
        if (const Var* var = std::get_if<Var>(&item.target)) {
            if (!scope_.bound(var->name)) return unbound(var->name);
            if (scope_.is_rel(var->name)) {
                return std::unexpected(bare_relationship_error(var->name));
            }
            const auto it = find_item([&](const RetItem& r) {
                const Var* v = std::get_if<Var>(&r.value);
                return v && v->name == var->name;
            });
            if (it == items.end()) return missing(var->name);
            return column_name(*it);
        }
        // Alias and Var returned above, so Prop is the only alternative left. The error text joins
        // variable and field, e.g. `n.age`.
        const Prop& prop = std::get<Prop>(item.target);
        if (!scope_.bound(prop.var)) return unbound(prop.var);
        const auto it = find_item([&](const RetItem& r) {
            const Prop* p = std::get_if<Prop>(&r.value);
            return p && *p == prop;
        });
        if (it == items.end()) return missing(prop.var + "." + prop.field);
        return column_name(*it);
    }

    // ORDER BY items of the final RETURN, each rewritten to the alias of a returned column.
    Result<std::vector<OrderItem>> rewrite_order(const Query& query) const {
        std::vector<OrderItem> rewritten;
        for (const OrderItem& item : query.order_by) {
            auto column = order_column(item, query.return_items);
            if (!column) return std::unexpected(column.error());
            // Each rewritten item keeps its descending flag and now names a returned column by
            // alias.
            rewritten.push_back({Alias{std::move(*column)}, item.descending});
        }
        return rewritten;
    }

    // Checks the items, unique aliases and unique column names, then emits one of three shapes: a
    // lone Aggregate, a GroupAggregate with sort and paging, or a Project with optional Distinct,
    // sort and paging.
    Status compile_return(const Query& query) {
        const std::vector<RetItem>& items = query.return_items;
        for (const RetItem& item : items) {
            if (auto st = scope_.check_ret_item(item); !st) return st;
        }
        // Compares each alias with those before it; unaliased items are skipped here and caught by
        // the column check below.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i].alias) continue;
            for (std::size_t j = 0; j < i; ++j) {
                if (items[j].alias == items[i].alias) {
                    return std::unexpected(plan_error(
                        fmt::format("duplicate RETURN alias `{}`", *items[i].alias)));
                }
            }
        }
        // This catches clashes that the alias check misses, such as an alias equal to another
        // item's derived column name.
        std::vector<std::string> columns;
        for (const RetItem& item : items) {
            std::string column = column_name(item);
            if (std::find(columns.begin(), columns.end(), column) != columns.end()) {
                return std::unexpected(
                    plan_error(fmt::format("duplicate RETURN column `{}`", column)));
            }
            columns.push_back(std::move(column));
        }
        const bool has_agg = std::any_of(items.begin(), items.end(), is_agg);
        if (query.distinct && has_agg) {
            return std::unexpected(plan_error(
                "RETURN DISTINCT is not supported with aggregate functions; use grouping"));
        }
        if (has_agg) {
            // A lone aggregate needs exactly one item and no WITH, OPTIONAL MATCH, UNWIND or
            // UNWIND filter. Plain MATCH and WHERE are still allowed before it.
            const bool lone = items.size() == 1 && query.with_stages.empty() &&
                              query.optional_matches.empty() && query.unwinds.empty() &&
                              !query.unwind_where;
            if (lone) {
                const Agg& agg = std::get<Agg>(items[0].value);
                // group_aggregate is not used on this path, so the `*` check runs here.
                if (auto st = check_star(agg); !st) return st;
                ops_.push_back({Aggregate{agg.func, agg.arg, columns[0]}});
                return {};
            }
            auto group = group_aggregate(items);
            if (!group) return std::unexpected(group.error());
            // ORDER BY is rewritten before any operator is pushed, so an ORDER BY error leaves
            // nothing half-emitted.
            auto order = rewrite_order(query);
            if (!order) return std::unexpected(order.error());
            ops_.push_back({std::move(*group)});
            if (!order->empty()) ops_.push_back({OrderBy{std::move(*order)}});
            push_skip_limit(query.skip, query.limit);
            return {};
        }
        auto order = rewrite_order(query);
        if (!order) return std::unexpected(order.error());
        // Distinct runs on the projected rows before sorting, and the sort uses the rewritten
        // column aliases.
        ops_.push_back({Project{items}});
        if (query.distinct) ops_.push_back({Distinct{}});
        if (!order->empty()) ops_.push_back({OrderBy{std::move(*order)}});
        push_skip_limit(query.skip, query.limit);
        return {};
    }

    // Names visible at the current point of compilation; OPTIONAL and WITH replace it wholesale.
    PlanScope scope_;
    // Next suffixes for anonymous nodes and relationships, shared across every clause of the
    // query.
    std::uint64_t node_counter_ = 0;
    std::uint64_t rel_counter_ = 0;
    std::vector<PlanOp> ops_;
};

}  // namespace

Result<std::vector<PlanOp>> plan(const Query& query) { return Planner().run(query); }

// Later SKIP and LIMIT operators override earlier ones. Example: Skip 10 then Limit 5 gives 15. A
// Limit alone gives its count.
std::optional<std::uint64_t> row_bound(std::span<const PlanOp> ops) {
    std::optional<std::uint64_t> limit;
    std::uint64_t skip = 0;
    for (const PlanOp& op : ops) {
        // A LeftOuterApply ends the scan, so its inner list is never looked into.
        if (holds_any<Distinct, OrderBy, Aggregate, GroupAggregate, VarExpand, ShortestPath, With,
                      Unwind, LeftOuterApply>(op)) {
            return std::nullopt;
        }
        if (const Skip* s = std::get_if<Skip>(&op.node)) {
            const Exact* exact = std::get_if<Exact>(&s->count);
            if (!exact) return std::nullopt;
            skip = exact->count;
        } else if (const Limit* l = std::get_if<Limit>(&op.node)) {
            const Exact* exact = std::get_if<Exact>(&l->count);
            // A non-exact LIMIT clears an earlier exact one, so the result becomes empty unless a
            // later exact LIMIT follows.
            limit = exact ? std::optional(exact->count) : std::nullopt;
        }
    }
    if (!limit) return std::nullopt;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Saturates instead of wrapping: a limit of the largest uint64 plus a skip of 1 gives the
    // largest uint64.
    return *limit > max - skip ? max : *limit + skip;
}

}  // namespace tervane::cypher
