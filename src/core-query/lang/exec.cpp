/*
 * Runs a parsed Statement against a GraphView and turns its final table into a query::ResultSet.
 * An Executor passes a Table (column names plus rows of Val) through the clauses of each UNION
 * part in turn. MATCH, UNWIND, WITH and RETURN rewrite the table, write clauses go to WriteClauses
 * over the pending TxState, and FOREACH reruns its body on one-row tables. Projections lift
 * aggregate calls into hidden variables, group rows by the other items, then apply DISTINCT, ORDER
 * BY, SKIP/LIMIT and a WITH's WHERE. The executor shares its wrote_ flag with a guard matcher, so
 * pattern reads are refused once any write clause has run; only run_write passes a TxState, and
 * only a TxState admits write clauses.
 */
#include "core-query/lang/exec.h"

#include <algorithm>
#include <memory>

#include <absl/container/flat_hash_map.h>

#include "common/overloaded.h"
#include "core-query/cypher/exec/exec_types.h"
#include "core-query/lang/aggregate.h"
#include "core-query/lang/eval.h"
#include "core-query/lang/expr_walk.h"
#include "core-query/lang/match.h"
#include "core-query/lang/result_shape.h"
#include "core-query/lang/table.h"
#include "core-query/lang/tx_state.h"
#include "core-query/lang/val_ops.h"
#include "core-query/lang/write_clauses.h"

namespace tervane::lang {

namespace {

using query::exec::kRowCap;
using query::exec::row_cap_error;

// Builds the bare query error that the entry point later prefixes with its stage.
GraphError error(std::string text) { return GraphError::query(std::move(text)); }

// Names that no query can write, for the aggregates a projection computes.
std::string hidden_name(std::size_t idx) { return "\x01agg" + std::to_string(idx); }

// ---- grouping keys ----------------------------------------------------------------------

struct RowHash {
    // Seeds with the row length, so rows of different widths start from different values before
    // any column is mixed in.
    std::size_t operator()(const Row& row) const {
        std::size_t hash = row.size();
        // Multiplication binds tighter than `^`, so each step is (hash * 1000003) ^
        // hash_val(value), wrapping in size_t; for a one-column row this is 1000003 ^ hash_val(v).
        // Rows that RowEq calls equal must land on the same hash, so hash_val has to agree with
        // `equivalent`.
        for (const Val& value : row) hash = hash * 1000003u ^ hash_val(value);
        return hash;
    }
};
struct RowEq {
    // Equality for grouping, DISTINCT and UNION dedupe uses `equivalent` column by column rather
    // than the three-valued `=`, so null keys group together instead of never matching.
    bool operator()(const Row& a, const Row& b) const {
        if (a.size() != b.size()) return false;
        for (std::size_t idx = 0; idx < a.size(); ++idx) {
            if (!equivalent(a[idx], b[idx])) return false;
        }
        return true;
    }
};

// ---- aggregates inside projections ------------------------------------------------------

struct AggCall {
    // A copy of the aggregate call as written; its position in the call list gives both its hidden
    // variable name and its aggregator slot in each group.
    Call call;
};

// Replaces each aggregate call in `expr` by a hidden variable, appending the call.
void lift_aggregates(Expr& expr, std::vector<AggCall>& calls) {
    // An aggregate is replaced whole and not searched further, so any aggregate inside its
    // arguments stays in the copied call and is met later when the arguments are evaluated.
    if (auto* call = std::get_if<Call>(&expr.node); call && is_aggregate_name(call->name)) {
        calls.push_back(AggCall{*call});
        // Example: with two calls already lifted, `sum(x) + 1` becomes `\x01agg2 + 1` and sum(x)
        // is stored at index 2; numbering runs across items and ORDER BY, so names never clash
        // within one projection.
        expr.node = VarRef{hidden_name(calls.size() - 1)};
        return;
    }
    // Non-aggregate nodes are walked into, so an aggregate nested in arithmetic, lists or
    // comprehensions is lifted too.
    for_each_child(expr, [&](Expr& child) { lift_aggregates(child, calls); });
}

// The matcher of a write statement: patterns in expressions read the store, so once the
// statement has changed something they would miss its changes; they are refused then.
class WriteGuardMatcher final : public PatternMatcher {
public:
    // Holds the flag by reference, so it sees every later change the Executor makes to wrote_
    // without being told.
    WriteGuardMatcher(const GraphMatcher& inner, const bool& wrote)
        : inner_(inner), wrote_(wrote) {}
    [[nodiscard]] Status match(std::span<const PatternPart> patterns, const Scope& scope,
                               const OnMatch& on_match) const override {
        // Checked on every call rather than once, because one statement can match before a write
        // (allowed) and after it (refused).
        if (wrote_) return std::unexpected(read_after_write());
        return inner_.match(patterns, scope, on_match);
    }
    static GraphError read_after_write() {
        return error(
            "a pattern after a write clause would not see the statement's own changes; "
            "match before the first write, or run a second statement");
    }

private:
    const GraphMatcher& inner_;
    // Refers to Executor::wrote_, which must outlive this matcher; both are members of the same
    // Executor.
    const bool& wrote_;
};

// Lives for one statement: wrote_ starts false and ctx_ ties evaluation to this statement's params
// and TxState.
class Executor {
public:
    // `tx`: the pending writes of a write statement (null for a read).
    Executor(const query::GraphView& view, const ValParams& params, TxState* tx)
        : view_(view),
          matcher_(view, params),
          guard_(matcher_, wrote_),
          ctx_{view, params, &guard_, tx},
          tx_(tx) {}

    // Each UNION part runs on its own from a fresh one-row table; later parts' rows are appended
    // to the first part's table.
    [[nodiscard]] Result<query::ResultSet> run(const Statement& statement) {
        std::optional<Table> result;
        for (std::size_t part_idx = 0; part_idx < statement.parts.size(); ++part_idx) {
            auto table = run_single(statement.parts[part_idx]);
            if (!table) return std::unexpected(table.error());
            if (!result) {
                result = std::move(*table);
                continue;
            }
            // Column names are compared in order, so `RETURN a, b` and `RETURN b, a` do not
            // combine.
            if (table->names != result->names) {
                return std::unexpected(
                    error("every part of a UNION must return the same columns"));
            }
            for (Row& row : table->rows) result->rows.push_back(std::move(row));
            // Checked after appending, so the combined rows of all parts stay within kRowCap even
            // when each part is under it.
            if (result->rows.size() > kRowCap) return std::unexpected(row_cap_error());
        }
        // UNION without ALL anywhere removes duplicates.
        const bool distinct =
            statement.parts.size() > 1 &&
            std::ranges::any_of(statement.union_all, [](bool all) { return !all; });
        // One plain UNION makes the whole result distinct: for A UNION ALL B UNION C, duplicates
        // are removed across all three parts, keeping first occurrences.
        if (distinct) dedupe(result->rows);
        return to_result_set(*result);
    }

private:
    // A part must end in RETURN unless it belongs to a write statement; a clause after RETURN is
    // an error.
    [[nodiscard]] Result<Table> run_single(const SingleQuery& query) {
        Table table;
        // One empty row to start: clauses that run once per row then run once, so `RETURN 1`
        // yields exactly one row.
        table.rows.emplace_back();
        bool returned = false;
        for (const Clause& clause : query.clauses) {
            if (returned) return std::unexpected(error("RETURN must be the last clause"));
            // Set before the RETURN clause runs, so any clause after it fails at the top of the
            // next iteration.
            if (std::holds_alternative<ReturnClause>(clause.node)) returned = true;
            if (auto done = run_clause(clause, table); !done) {
                return std::unexpected(done.error());
            }
        }
        // A write statement without RETURN still runs all its clauses, but yields a table with no
        // columns and no rows.
        if (!returned) {
            if (tx_ == nullptr) return std::unexpected(error("a read query must end with RETURN"));
            table.names.clear();
            table.rows.clear();
        }
        return table;
    }

    [[nodiscard]] Status run_clause(const Clause& clause, Table& table) {
        // Refuses write clauses in a read before any visiting, which is what lets the `writes`
        // lambda below dereference tx_.
        if (tx_ == nullptr && is_write_clause(clause)) {
            return std::unexpected(error("a read query cannot change the graph; use query_write"));
        }
        // Only a write statement reaches the write clauses (checked above).
        const auto writes = [&]() { return WriteClauses(ctx_, *tx_); };
        Status done = std::visit(
            Overloaded{
                [&](const MatchClause& match) -> Status {
                    // MATCH goes to matcher_ directly, not through guard_, so the read-after-write
                    // rule must be checked here as well as in the guard.
                    if (wrote_) return std::unexpected(WriteGuardMatcher::read_after_write());
                    return run_match(match, table);
                },
                [&](const UnwindClause& unwind) { return run_unwind(unwind, table); },
                [&](const WithClause& with) { return run_with(with, table); },
                [&](const ReturnClause& ret) {
                    return run_projection(ret.proj, table, nullptr, true);
                },
                [&](const CreateClause& create) { return writes().create(create, table); },
                [&](const MergeClause& merge) { return writes().merge(merge, table); },
                [&](const SetClause& set) { return writes().set(set, table); },
                [&](const RemoveClause& remove) { return writes().remove(remove, table); },
                [&](const DeleteClause& del) { return writes().remove_all(del, table); },
                [&](const ForeachClause& loop) { return run_foreach(loop, table); },
            },
            clause.node);
        // Set even when the clause failed; the failure ends the statement anyway. FOREACH bodies
        // pass through here as well, so a write inside a loop also sets the flag.
        if (is_write_clause(clause)) wrote_ = true;
        return done;
    }

    // ---- FOREACH ----

    // Runs the body once per element, each time over a one-row table of the row and the
    // element; the rows themselves pass on unchanged. The iterations of one FOREACH count
    // against the row cap, as the rows of an UNWIND would.
    [[nodiscard]] Status run_foreach(const ForeachClause& loop, const Table& table) {
        // Counted across all rows of the table, so three rows with 1000 elements each count 3000
        // toward kRowCap.
        std::size_t iterations = 0;
        for (const Row& row : table.rows) {
            const Scope scope{table.names, row, nullptr};
            auto list = eval(ctx_, scope, loop.list);
            if (!list) return std::unexpected(list.error());
            // A null list runs no iterations; the row still passes on, since the table itself is
            // never changed.
            if (list->is_null()) continue;
            if (!list->is_list()) {
                return std::unexpected(error(std::string("FOREACH expects a list, got ") +
                                             kind_name(list->kind())));
            }
            for (Val& item : list->as_list()) {
                if (++iterations > kRowCap) return std::unexpected(row_cap_error());
                // A fresh copy of the row per element: whatever the body does to `inner` (new
                // columns, projections) is discarded after the iteration.
                Table inner{table.names, {row}};
                inner.names.push_back(loop.var);
                inner.rows.front().push_back(std::move(item));
                // Body clauses go through run_clause, so the read-query and read-after-write
                // checks apply inside the loop too.
                for (const Clause& clause : loop.body) {
                    if (auto st = run_clause(clause, inner); !st) return st;
                }
            }
        }
        return {};
    }

    // ---- MATCH ----

    [[nodiscard]] Status run_match(const MatchClause& match, Table& table) {
        // Only variables not yet bound become new columns; bound ones act as constraints through
        // the scope passed to the matcher.
        std::vector<std::string> fresh;
        pattern_variables(
            match.patterns,
            [&](const std::string& name) {
                // Tells pattern_variables which names the table already binds.
                return std::ranges::find(table.names, name) != table.names.end();
            },
            fresh);
        std::vector<Row> out;
        // Each row's matches extend a copy of it, but the last one takes the row itself: the
        // common single match copies nothing. Held back until the next match or the end.
        Row last;
        // Rows are taken by reference because the last match of each row moves the row itself into
        // `out`.
        for (Row& row : table.rows) {
            const Scope scope{table.names, row, nullptr};
            bool matched = false;
            // The callback captures `row`, `last` and `matched`, and returning true asks the
            // matcher for further matches.
            Status st = matcher_.match(match.patterns, scope, [&](const Scope& inner) -> Result<bool> {
                if (match.where) {
                    auto keep = eval_predicate(ctx_, inner, *match.where);
                    if (!keep) return std::unexpected(keep.error());
                    // A match rejected by WHERE is skipped without touching `last`, so it leaves
                    // no row behind.
                    if (!*keep) return true;
                }
                // Checked before each push, including the deferred push below, so `out` never
                // grows past kRowCap.
                if (out.size() == kRowCap) return std::unexpected(row_cap_error());
                // Example: a row with three matches pushes copies at the second and third
                // callbacks, holding the first and second matches, then the row itself takes the
                // third after matching ends, keeping match order.
                if (matched) {
                    Row next;
                    next.reserve(row.size() + fresh.size());
                    next.insert(next.end(), row.begin(), row.end());
                    for (Val& value : last) next.push_back(std::move(value));
                    out.push_back(std::move(next));
                }
                last.clear();
                for (const std::string& name : fresh) {
                    const Val* value = inner.find(name);
                    last.push_back(value != nullptr ? *value : Val());
                }
                matched = true;
                return true;
            });
            if (!st) return st;
            // Rows with no surviving match are dropped unless the MATCH is OPTIONAL.
            if (matched) {
                if (out.size() == kRowCap) return std::unexpected(row_cap_error());
                for (Val& value : last) row.push_back(std::move(value));
                out.push_back(std::move(row));
            } else if (match.optional) {
                if (out.size() == kRowCap) return std::unexpected(row_cap_error());
                // OPTIONAL MATCH keeps the row and pads every fresh column with a
                // default-constructed Val, the same value used above for a fresh name the match
                // left unbound.
                row.resize(row.size() + fresh.size());
                out.push_back(std::move(row));
            }
        }
        // Names are extended only after all rows are matched, so each row's scope during matching
        // still lines up with its shorter row.
        for (std::string& name : fresh) table.names.push_back(std::move(name));
        table.rows = std::move(out);
        return {};
    }

    // ---- UNWIND ----

    [[nodiscard]] Status run_unwind(const UnwindClause& unwind, Table& table) {
        // UNWIND cannot rebind a variable; a duplicate column would make Scope::find return only
        // one of the two.
        if (std::ranges::find(table.names, unwind.var) != table.names.end()) {
            return std::unexpected(error("variable `" + unwind.var + "` is already bound"));
        }
        std::vector<Row> out;
        // A parameter's list is read in place: each element is copied once, into its row.
        const Val* param = nullptr;
        // The fast path applies only when the list is a bare parameter that exists and holds a
        // list; anything else is evaluated per row below.
        if (const auto* ref = std::get_if<ParamRef>(&unwind.list.node)) {
            const auto it = ctx_.params.find(ref->name);
            if (it != ctx_.params.end() && it->second.is_list()) param = &it->second;
        }
        for (const Row& row : table.rows) {
            const auto push = [&](Val value) -> Status {
                if (out.size() == kRowCap) return std::unexpected(row_cap_error());
                // Each output row copies the input row and appends one element, so an input row
                // spawns as many rows as its list has elements, and none for an empty list.
                Row next = row;
                next.push_back(std::move(value));
                out.push_back(std::move(next));
                return {};
            };
            if (param != nullptr) {
                for (const Val& item : param->as_list()) {
                    if (auto st = push(item); !st) return st;
                }
                continue;
            }
            const Scope scope{table.names, row, nullptr};
            auto list = eval(ctx_, scope, unwind.list);
            if (!list) return std::unexpected(list.error());
            // A null list yields no rows for this input row.
            if (list->is_null()) continue;
            // A non-list value unwinds as a single element: `UNWIND 5 AS x` gives one row with x =
            // 5.
            if (!list->is_list()) {
                if (auto st = push(std::move(*list)); !st) return st;
                continue;
            }
            for (Val& item : list->as_list()) {
                if (auto st = push(std::move(item)); !st) return st;
            }
        }
        // The new column goes last, matching the value appended to each row by `push`.
        table.names.push_back(unwind.var);
        table.rows = std::move(out);
        return {};
    }

    // ---- WITH ----

    [[nodiscard]] Status run_with(const WithClause& with, Table& table) {
        for (const ProjItem& item : with.proj.items) {
            // A bare variable may stay unaliased because it keeps its own name; `WITH n.age` fails
            // while `WITH n` and `WITH n.age AS age` pass.
            if (!item.aliased && !std::holds_alternative<VarRef>(item.expr.node)) {
                return std::unexpected(
                    error("expression `" + item.name + "` in WITH must be aliased (use AS)"));
            }
        }
        // Only WITH passes a WHERE; RETURN runs the same projection with none.
        return run_projection(with.proj, table, with.where ? &*with.where : nullptr, false);
    }

    // ---- WITH / RETURN projection ----

    // Projects the table through a WITH or RETURN body. A WITH's WHERE (`where`) filters
    // the projected rows last and also sees the variables of the rows they came from. A
    // WITH * may carry nothing on (between two writes); a RETURN * must return something.
    [[nodiscard]] Status run_projection(const Projection& proj, Table& table, const Expr* where,
                                        bool is_return) {
        // The items: `*` first (every visible variable, by name), then the written ones.
        std::vector<ProjItem> items;
        // Hidden aggregate names begin with \x01 and are left out; the empty-name test also keeps
        // `front()` away from empty strings.
        if (proj.star) {
            std::vector<std::string> names;
            for (const std::string& name : table.names) {
                if (!name.empty() && name.front() != '\x01') names.push_back(name);
            }
            // Star columns come out in name order, not in the table's column order.
            std::ranges::sort(names);
            // Only RETURN refuses an empty `*`; a WITH * after writes may leave nothing in scope.
            if (is_return && names.empty() && proj.items.empty()) {
                return std::unexpected(error("`*` with no variables in scope"));
            }
            for (std::string& name : names) {
                items.push_back(ProjItem{Expr{VarRef{name}}, name, false});
            }
        }
        for (const ProjItem& item : proj.items) items.push_back(item);
        // Pairwise name check: `RETURN *, a` with `a` in scope fails here, since the star already
        // projects `a`.
        for (std::size_t a = 0; a < items.size(); ++a) {
            for (std::size_t b = a + 1; b < items.size(); ++b) {
                if (items[a].name == items[b].name) {
                    return std::unexpected(error("column `" + items[a].name +
                                                 "` is projected twice; alias one of them"));
                }
            }
        }
        // `order` and `items` are local copies because lift_aggregates rewrites expressions in
        // place; the Statement is left untouched.
        std::vector<SortItem> order = proj.order_by;
        std::vector<AggCall> calls;
        std::vector<bool> has_agg(items.size(), false);
        for (std::size_t idx = 0; idx < items.size(); ++idx) {
            const std::size_t before = calls.size();
            // has_agg marks items that held at least one aggregate; the remaining items form the
            // grouping key.
            lift_aggregates(items[idx].expr, calls);
            has_agg[idx] = calls.size() != before;
        }
        const std::size_t item_calls = calls.size();
        for (SortItem& sort : order) lift_aggregates(sort.expr, calls);
        // Example: `RETURN n ORDER BY count(*)` fails, while `RETURN n, count(*) AS c ORDER BY
        // max(n.x)` lifts max into the same groups.
        if (item_calls == 0 && calls.size() != 0) {
            return std::unexpected(
                error("ORDER BY cannot aggregate when the projection does not"));
        }

        std::vector<std::string> names;
        for (const ProjItem& item : items) names.push_back(item.name);

        // Projected rows with their sort keys.
        struct Out {
            Row values;
            Row keys;
            std::size_t source = 0;  // the input row (a group's sample row)
        };
        std::vector<Out> out;
        // Without aggregates each input row gives exactly one projected row, remembering its
        // source row for the later WHERE.
        if (calls.empty()) {
            out.reserve(table.rows.size());
            for (std::size_t row_idx = 0; row_idx < table.rows.size(); ++row_idx) {
                const Scope outer{table.names, table.rows[row_idx], nullptr};
                Out next;
                next.source = row_idx;
                for (const ProjItem& item : items) {
                    auto value = eval(ctx_, outer, item.expr);
                    if (!value) return std::unexpected(value.error());
                    next.values.push_back(std::move(*value));
                }
                if (!order.empty()) {
                    // Sort keys see the projected names first and the input row's variables behind
                    // them, so ORDER BY can use an alias or an original variable, and an alias
                    // shadows a variable of the same name.
                    const Scope projected{names, next.values, &outer};
                    if (auto st = sort_keys(order, projected, next.keys); !st) return st;
                }
                out.push_back(std::move(next));
            }
        } else {
            // With aggregates, rows collapse into groups whose sample row stands in as the source.
            auto grouped = aggregate(items, has_agg, order, calls, names, table);
            if (!grouped) return std::unexpected(grouped.error());
            for (auto& group : *grouped) {
                out.push_back(Out{std::move(group.values), std::move(group.keys), group.sample});
            }
        }

        // DISTINCT compares projected values only, keeping the first of each set of equal rows
        // with its source and sort keys.
        if (proj.distinct) {
            absl::flat_hash_map<Row, bool, RowHash, RowEq> seen;
            std::vector<Out> unique;
            for (Out& row : out) {
                if (seen.emplace(row.values, true).second) unique.push_back(std::move(row));
            }
            out = std::move(unique);
        }
        if (!order.empty()) {
            // stable_sort keeps input or first-seen group order among rows with equal keys.
            std::stable_sort(out.begin(), out.end(), [&](const Out& a, const Out& b) {
                for (std::size_t idx = 0; idx < order.size(); ++idx) {
                    const auto cmp = lang::order(a.keys[idx], b.keys[idx]);
                    if (cmp == 0) continue;
                    // The first key that differs decides; `descending` flips the comparison for
                    // that key only.
                    return order[idx].descending ? cmp > 0 : cmp < 0;
                }
                return false;
            });
        }
        // Both counts are evaluated after sorting and before WHERE, so the WHERE filters only the
        // rows that survive SKIP and LIMIT.
        auto skip = count_of(proj.skip, "SKIP");
        if (!skip) return std::unexpected(skip.error());
        auto limit = count_of(proj.limit, "LIMIT");
        if (!limit) return std::unexpected(limit.error());
        // Example: 10 rows with SKIP 3 LIMIT 4 keep indexes 3 to 6; SKIP 20 clamps first to 10 and
        // keeps none.
        const std::size_t first = std::min<std::size_t>(skip->value_or(0), out.size());
        const std::size_t last =
            *limit ? std::min<std::size_t>(first + **limit, out.size()) : out.size();

        std::vector<Row> rows;
        // An all-default row for a keyless aggregate group over an empty table, whose source index
        // 0 names no real row.
        const Row empty_row(table.names.size());
        for (std::size_t idx = first; idx < last; ++idx) {
            if (where != nullptr) {
                const Row& source = table.rows.empty() ? empty_row : table.rows[out[idx].source];
                const Scope outer{table.names, source, nullptr};
                const Scope projected{names, out[idx].values, &outer};
                auto keep = eval_predicate(ctx_, projected, *where);
                if (!keep) return std::unexpected(keep.error());
                if (!*keep) continue;
            }
            rows.push_back(std::move(out[idx].values));
        }
        // The projection replaces the table's columns, so variables not projected are no longer
        // visible to later clauses.
        table.names = std::move(names);
        table.rows = std::move(rows);
        return {};
    }

    // Appends one key per ORDER BY item in order, so keys[i] always lines up with order[i] in the
    // comparator.
    [[nodiscard]] Status sort_keys(const std::vector<SortItem>& order, const Scope& scope,
                                   Row& keys) {
        for (const SortItem& sort : order) {
            auto key = eval(ctx_, scope, sort.expr);
            if (!key) return std::unexpected(key.error());
            keys.push_back(std::move(*key));
        }
        return {};
    }

    // Groups the table by the items without aggregates and computes every aggregate per
    // group; gives each group's projected values and sort keys, groups in first-seen order.
    struct GroupOut {
        Row values;
        Row keys;
        std::size_t sample = 0;
    };

    // `calls` includes ORDER BY aggregates, so each group also carries aggregators whose results
    // are used only as sort keys.
    [[nodiscard]] Result<std::vector<GroupOut>> aggregate(
        const std::vector<ProjItem>& items, const std::vector<bool>& has_agg,
        const std::vector<SortItem>& order, const std::vector<AggCall>& calls,
        const std::vector<std::string>& names, const Table& table) {
        struct Group {
            Row key;
            std::size_t sample = 0;  // a row of the group, for the grouping expressions
            std::vector<std::unique_ptr<Aggregator>> aggs;
        };
        std::vector<Group> groups;
        // Maps each grouping key to its index in `groups`; `groups` itself keeps first-seen order
        // for the output.
        absl::flat_hash_map<Row, std::size_t, RowHash, RowEq> index;
        const auto new_group = [&](Row key, std::size_t sample) -> Result<std::size_t> {
            // Each group is a row of output, so the group count is held to kRowCap like any table.
            if (groups.size() == kRowCap) return std::unexpected(row_cap_error());
            Group group{std::move(key), sample, {}};
            for (const AggCall& agg : calls) {
                auto made = make_aggregator(agg.call.name, agg.call.distinct, agg.call.star);
                if (!made) return std::unexpected(made.error());
                group.aggs.push_back(std::move(*made));
            }
            groups.push_back(std::move(group));
            return groups.size() - 1;
        };
        std::vector<Val> args;
        Row key;
        for (std::size_t row_idx = 0; row_idx < table.rows.size(); ++row_idx) {
            const Scope scope{table.names, table.rows[row_idx], nullptr};
            key.clear();
            // The key is the values of the non-aggregate items in item order; it becomes those
            // items' projected values later.
            for (std::size_t idx = 0; idx < items.size(); ++idx) {
                if (has_agg[idx]) continue;
                auto value = eval(ctx_, scope, items[idx].expr);
                if (!value) return std::unexpected(value.error());
                key.push_back(std::move(*value));
            }
            std::size_t group_idx = 0;
            // The key is copied into both the group and the index, and `key` is cleared and reused
            // for the next row.
            if (auto it = index.find(key); it != index.end()) {
                group_idx = it->second;
            } else {
                auto made = new_group(key, row_idx);
                if (!made) return std::unexpected(made.error());
                group_idx = *made;
                index.emplace(key, group_idx);
            }
            // Arguments are evaluated in the input row's scope and fed to this group's aggregator
            // at the same index as the call.
            for (std::size_t call_idx = 0; call_idx < calls.size(); ++call_idx) {
                args.clear();
                for (const Expr& arg : calls[call_idx].call.args) {
                    auto value = eval(ctx_, scope, arg);
                    if (!value) return std::unexpected(value.error());
                    args.push_back(std::move(*value));
                }
                if (auto st = groups[group_idx].aggs[call_idx]->add(args); !st) {
                    return std::unexpected(st.error());
                }
            }
        }
        // With no grouping keys, no rows still make one group.
        const bool keyless = std::ranges::all_of(has_agg, [](bool agg) { return agg; });
        // A keyless projection such as `RETURN count(*)` over zero rows still gives one group,
        // holding whatever each aggregator finishes with when it saw no input.
        if (groups.empty() && keyless) {
            auto made = new_group({}, 0);
            if (!made) return std::unexpected(made.error());
        }

        std::vector<std::string> agg_names;
        // The same hidden names lift_aggregates wrote into the expressions, in the same order as
        // `calls` and `aggs`.
        for (std::size_t idx = 0; idx < calls.size(); ++idx) agg_names.push_back(hidden_name(idx));
        const Row empty_row(table.names.size());
        std::vector<GroupOut> out;
        for (Group& group : groups) {
            Row agg_values;
            for (auto& agg : group.aggs) {
                auto value = agg->finish();
                if (!value) return std::unexpected(value.error());
                agg_values.push_back(std::move(*value));
            }
            // Other variables inside an aggregating item read the group's sample row, the first
            // input row of that group.
            const Row& sample = table.rows.empty() ? empty_row : table.rows[group.sample];
            const Scope outer{table.names, sample, nullptr};
            // Hidden names bind the finished aggregate values, layered over the sample row.
            const Scope with_aggs{agg_names, agg_values, &outer};
            Row values;
            std::size_t key_idx = 0;
            for (std::size_t idx = 0; idx < items.size(); ++idx) {
                if (!has_agg[idx]) {
                    // Grouping items reuse their key values instead of being evaluated again.
                    values.push_back(group.key[key_idx++]);
                    continue;
                }
                auto value = eval(ctx_, with_aggs, items[idx].expr);
                if (!value) return std::unexpected(value.error());
                values.push_back(std::move(*value));
            }
            Row keys;
            if (!order.empty()) {
                // As in the non-aggregate path, sort keys see projected names first, then the
                // aggregates, then the sample row.
                const Scope projected{names, values, &with_aggs};
                if (auto st = sort_keys(order, projected, keys); !st) {
                    return std::unexpected(st.error());
                }
            }
            out.push_back(GroupOut{std::move(values), std::move(keys), group.sample});
        }
        return out;
    }

    // A SKIP or LIMIT count: a non-negative integer expression over parameters and
    // literals.
    [[nodiscard]] Result<std::optional<std::size_t>> count_of(const std::optional<Expr>& expr,
                                                              const char* what) {
        // An absent SKIP or LIMIT gives nullopt: no skip, or no limit.
        if (!expr) return std::nullopt;
        // An empty scope: row variables are not bound, so only parameters and literals can give a
        // count.
        const Scope empty{};
        auto value = eval(ctx_, empty, *expr);
        if (!value) return std::unexpected(value.error());
        // Null, floats and negatives all fail: `LIMIT 2.0` and `SKIP -1` are errors, and 0 is
        // allowed.
        if (!value->is_int() || value->as_int() < 0) {
            return std::unexpected(
                error(std::string(what) + " expects a non-negative integer"));
        }
        return static_cast<std::size_t>(value->as_int());
    }

    // Keeps the first of each set of equivalent rows, in their original order.
    static void dedupe(std::vector<Row>& rows) {
        absl::flat_hash_map<Row, bool, RowHash, RowEq> seen;
        std::vector<Row> unique;
        for (Row& row : rows) {
            if (seen.emplace(row, true).second) unique.push_back(std::move(row));
        }
        rows = std::move(unique);
    }

    // Takes the table by non-const reference because each value is reshaped in place and the rows
    // may be moved out.
    [[nodiscard]] query::ResultSet to_result_set(Table& table) const {
        query::ResultSet out;
        out.columns = table.names;
        out.rows.reserve(table.rows.size());
        bool nested_null = false;
        for (Row& row : table.rows) {
            query::ResultRow values;
            values.reserve(row.size());
            for (Val& value : row) {
                // Each value is first reshaped for the result with the view and pending writes,
                // then converted to the stored form.
                value = result_shape(view_, value, tx_);
                auto stored = to_value(value);
                // A non-null value whose conversion fails holds a null nested somewhere inside it;
                // the plain rows cannot show that.
                if (!stored && !value.is_null()) nested_null = true;
                values.push_back(std::move(stored));
            }
            out.rows.push_back(std::move(values));
        }
        // The reshaped rows travel along only in that case, so callers can still read the nested
        // nulls.
        if (nested_null) out.rows_with_nulls = std::move(table.rows);
        return out;
    }

    const query::GraphView& view_;
    // run_match uses this directly; expression patterns reach it only through guard_.
    const GraphMatcher matcher_;
    // Declared before guard_, which binds a reference to it during construction.
    bool wrote_ = false;  // a write clause has run
    // Members are built in declaration order, so matcher_ and wrote_ exist before guard_, and
    // guard_ before ctx_ takes its address.
    const WriteGuardMatcher guard_;
    // Every eval in this executor goes through this context, so its pattern reads pass the write
    // guard.
    const EvalContext ctx_;
    TxState* const tx_;
};

}  // namespace

// No TxState: write clauses are refused and every part must end in RETURN.
Result<query::ResultSet> run_read(const query::GraphView& view, const Statement& statement,
                                  const ValParams& params) {
    Executor executor(view, params, nullptr);
    return executor.run(statement);
}

// The TxState gathers the statement's pending writes and is the state reads see while the
// statement runs.
Result<query::ResultSet> run_write(const query::GraphView& view, const Statement& statement,
                                   const ValParams& params, TxState& tx) {
    Executor executor(view, params, &tx);
    return executor.run(statement);
}

}  // namespace tervane::lang
