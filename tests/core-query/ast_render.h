// Compact text forms of syntax trees and plans, so tests can state expected shapes as one
// line each. Test-only.
#pragma once

#include <string>
#include <variant>

#include "common/overloaded.h"
#include "core-query/cypher/ast.h"
#include "core-query/cypher/plan_op.h"
#include "core-storage/graph_error.h"
#include "fmt/format.h"

namespace tervane::cypher::testing {

// QueryError yields only its detail text, so expected strings omit the wrapper; every other error
// kind falls back to its full to_string form.
inline std::string error_text(const GraphError& error) {
    if (const auto* q = std::get_if<err::QueryError>(&error.data)) return q->detail;
    return error.to_string();
}

// Puts sep only between items, so an empty vector renders as an empty string and one item renders
// with no separator.
template <typename T, typename F>
std::string join(const std::vector<T>& items, F&& render, std::string_view sep = ", ") {
    std::string out;
    for (const T& item : items) {
        if (!out.empty()) out += sep;
        out += render(item);
    }
    return out;
}

// Forward declaration needed because render_operands and render(Operand) call each other through
// FuncCall arguments.
inline std::string render(const Operand& op);

inline std::string render_operands(const std::vector<Operand>& ops) {
    return join(ops, [](const Operand& o) { return render(o); });
}

// Literals go through debug_string, so they print in the same form as result values. Arithmetic is
// parenthesised, so nested BinArith trees show their grouping in the text.
inline std::string render(const Operand& op) {
    return std::visit(
        Overloaded{
            [](const Prop& p) { return p.var + "." + p.field; },
            [](const Lit& l) { return debug_string(l.value); },
            [](const Param& p) { return "$" + p.name; },
            [](const Var& v) { return v.name; },
            [](const FuncCall& f) { return f.name + "(" + render_operands(f.args) + ")"; },
            [](const BinArith& b) {
                // Indexed by the operator's integer value, so this order must follow the
                // declaration order of the arithmetic operator enum.
                constexpr std::string_view ops[] = {"+", "-", "*", "/"};
                return fmt::format("({} {} {})", render(*b.left),
                                   ops[static_cast<int>(b.op)], render(*b.right));
            },
        },
        op.node);
}

inline std::string render(const Expr& e) {
    // Same indexing rule as the arithmetic table: the order must match the comparison operator
    // enum.
    constexpr std::string_view cmp_ops[] = {"=", "<>", "<", "<=", ">", ">="};
    return std::visit(
        Overloaded{
            [](const And& a) { return "And(" + render(*a.lhs) + ", " + render(*a.rhs) + ")"; },
            [](const Or& o) { return "Or(" + render(*o.lhs) + ", " + render(*o.rhs) + ")"; },
            [](const Not& n) { return "Not(" + render(*n.inner) + ")"; },
            [&](const Cmp& c) {
                return fmt::format("Cmp({} {} {})", render(c.lhs),
                                   cmp_ops[static_cast<int>(c.op)], render(c.rhs));
            },
            [](const Truthy& t) { return "Truthy(" + render(t.operand) + ")"; },
            [](const IsNull& t) { return "IsNull(" + render(t.operand) + ")"; },
            [](const IsNotNull& t) { return "IsNotNull(" + render(t.operand) + ")"; },
            [](const In& i) {
                return "In(" + render(i.expr) + ", [" + render_operands(i.list) + "])";
            },
        },
        e.node);
}

// An empty list renders as nothing, so patterns without properties gain no trailing space.
// Otherwise the result is a leading space and a braced "name: value" list.
inline std::string render_props(const PropList& props) {
    if (props.empty()) return "";
    return " {" +
           join(props, [](const auto& kv) { return kv.first + ": " + render(kv.second); }) + "}";
}

// A node with var n, label N and no props renders as "(n:N)"; an absent var leaves just "(:N)".
inline std::string render(const NodePat& n) {
    return "(" + n.var.value_or("") + (n.label ? ":" + *n.label : "") + render_props(n.props) +
           ")";
}

inline std::string render(const RelPat& r) {
    std::string body = r.var.value_or("") + (r.etype ? ":" + *r.etype : "");
    // Variable-length bounds follow the type, so min 1 and max 2 give "-[r:R*1..2]->".
    if (r.var_length) body += fmt::format("*{}..{}", r.min, r.max);
    switch (r.dir) {
        case RelDir::Right: return "-[" + body + "]->";
        case RelDir::Left: return "<-[" + body + "]-";
        case RelDir::Undirected: return "-[" + body + "]-";
    }
    // Reached only if dir holds none of the three enumerators.
    return "?";
}

// Hops are concatenated with no spaces between them; the optional "shortest " prefix marks
// shortest-path patterns.
inline std::string render(const Pattern& p) {
    std::string out = p.shortest ? "shortest " : "";
    out += render(p.start);
    for (const Hop& hop : p.hops) out += render(hop.rel) + render(hop.node);
    return out;
}

inline std::string render_agg_func(AggFunc f) {
    // Indexed by AggFunc's integer value, so the order must follow that enum.
    constexpr std::string_view names[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
    return std::string(names[static_cast<int>(f)]);
}

inline std::string render(const AggArg& arg) {
    return std::visit(Overloaded{
                          [](const Star&) { return std::string("*"); },
                          [](const Var& v) { return v.name; },
                          [](const Prop& p) { return p.var + "." + p.field; },
                      },
                      arg);
}

// Each kind carries its own tag, so a bare variable and a property read stay distinct in expected
// strings. The alias, when present, is appended last.
inline std::string render(const RetItem& item) {
    std::string out = std::visit(
        Overloaded{
            [](const Var& v) { return "Var(" + v.name + ")"; },
            [](const Prop& p) { return "Prop(" + p.var + "." + p.field + ")"; },
            [](const Agg& a) {
                return "Agg(" + render_agg_func(a.func) + " " + render(a.arg) + ")";
            },
            [](const FuncCall& f) {
                return "Func(" + f.name + "(" + render_operands(f.args) + "))";
            },
            [](const ScalarExpr& s) { return "Scalar(" + render(s.operand) + ")"; },
        },
        item.value);
    if (item.alias) out += " AS " + *item.alias;
    return out;
}

inline std::string render(const OrderItem& item) {
    std::string out = std::visit(Overloaded{
                                     [](const Alias& a) { return "Alias(" + a.name + ")"; },
                                     [](const Var& v) { return "Var(" + v.name + ")"; },
                                     [](const Prop& p) {
                                         return "Prop(" + p.var + "." + p.field + ")";
                                     },
                                 },
                                 item.target);
    // Ascending items get no suffix, so only DESC is ever visible.
    return item.descending ? out + " DESC" : out;
}

// A SKIP or LIMIT is either a literal count or a $parameter, rendered in that form.
inline std::string render(const LimitSkip& ls) {
    return std::visit(Overloaded{
                          [](const Exact& e) { return std::to_string(e.count); },
                          [](const Param& p) { return "$" + p.name; },
                      },
                      ls);
}

inline std::string render(const UnwindClause& u) {
    const std::string src =
        std::visit(Overloaded{
                       [](const Lit& l) { return debug_string(l.value); },
                       [](const Var& v) { return v.name; },
                       [](const Prop& p) { return p.var + "." + p.field; },
                   },
                   u.expr);
    return "UNWIND " + src + " AS " + u.alias;
}

inline std::string render(const OptionalClause& c) {
    std::string out =
        "OPTIONAL " + join(c.patterns, [](const Pattern& p) { return render(p); });
    if (c.where_expr) out += " WHERE " + render(*c.where_expr);
    return out;
}

// The order is fixed: ORDER BY, then SKIP, then LIMIT, each only when present. The same tail is
// used for WITH stages, RETURN and the With plan op.
inline void append_tail(std::string& out, const std::vector<OrderItem>& order_by,
                        const std::optional<LimitSkip>& skip,
                        const std::optional<LimitSkip>& limit) {
    if (!order_by.empty()) {
        out += " ORDER BY " + join(order_by, [](const OrderItem& o) { return render(o); });
    }
    if (skip) out += " SKIP " + render(*skip);
    if (limit) out += " LIMIT " + render(*limit);
}

inline std::string render_items(const std::vector<RetItem>& items) {
    return join(items, [](const RetItem& i) { return render(i); });
}

// Clauses are emitted in the struct's field order, not the query's text order, and joined with " |
// ". For example, a query with a single MATCH on (n:N) returning n renders "MATCH (n:N) | RETURN
// Var(n)". Each WITH stage is followed by the matches, optionals, unwinds and post-filter it owns.
inline std::string render(const Query& q) {
    std::vector<std::string> parts;
    for (const Pattern& p : q.matches) parts.push_back("MATCH " + render(p));
    if (q.where_clause) parts.push_back("WHERE " + render(*q.where_clause));
    for (const OptionalClause& c : q.optional_matches) parts.push_back(render(c));
    for (const UnwindClause& u : q.unwinds) parts.push_back(render(u));
    if (q.unwind_where) parts.push_back("UNWIND WHERE " + render(*q.unwind_where));
    for (const WithStage& w : q.with_stages) {
        std::string s = "WITH " + render_items(w.items);
        if (w.where_clause) s += " WHERE " + render(*w.where_clause);
        append_tail(s, w.order_by, w.skip, w.limit);
        parts.push_back(s);
        for (const Pattern& p : w.matches) parts.push_back("MATCH " + render(p));
        for (const OptionalClause& c : w.optional_matches) parts.push_back(render(c));
        for (const UnwindClause& u : w.unwinds) parts.push_back(render(u));
        if (w.post_where) parts.push_back("POST WHERE " + render(*w.post_where));
    }
    std::string ret = std::string("RETURN ") + (q.distinct ? "DISTINCT " : "") +
                      render_items(q.return_items);
    append_tail(ret, q.order_by, q.skip, q.limit);
    parts.push_back(ret);
    return join(parts, [](const std::string& s) { return s; }, " | ");
}

// Builds a throwaway RelPat to reuse the arrow rendering, then splices the hop text in before the
// first ']'. So "-[r:R]->" with "*1..2" becomes "-[r:R*1..2]->", placed between the two endpoint
// names.
inline std::string render_rel(const std::string& from, const std::string& rel,
                              const std::optional<std::string>& etype, RelDir dir,
                              const std::string& hops, const std::string& to) {
    RelPat pat;
    pat.var = rel;
    pat.etype = etype;
    pat.dir = dir;
    std::string arrow = render(pat);
    if (!hops.empty()) arrow.insert(arrow.find(']'), hops);
    return from + " " + arrow + " " + to;
}

inline std::string render_label(const std::optional<std::string>& label) {
    return label ? ":" + *label : "";
}

// Forward declaration needed because LeftOuterApply renders its inner plan through render_plan,
// which calls back into this function.
inline std::string render(const PlanOp& op);

// Plan ops are separated by " ; ", distinct from the " | " used between query clauses, so plan and
// AST strings cannot be confused.
inline std::string render_plan(const std::vector<PlanOp>& ops) {
    return join(ops, [](const PlanOp& op) { return render(op); }, " ; ");
}

inline std::string render(const PlanOp& op) {
    return std::visit(
        Overloaded{
            [](const ScanLabel& s) { return "ScanLabel(" + s.var + render_label(s.label) + ")"; },
            [](const ScanKey& s) {
                return "ScanKey(" + s.var + render_label(s.label) + " = " + render(s.key) + ")";
            },
            [](const LookupProps& l) {
                return "LookupProps(" + l.var + render_props(l.props) + ")";
            },
            [](const Expand& e) {
                // The target's label and property filter are appended to the to-side name, so they
                // appear after the arrow, as in a pattern.
                return "Expand(" +
                       render_rel(e.from, e.rel_var, e.etype, e.dir, "",
                                  e.to + render_label(e.to_label) + render_props(e.to_props)) +
                       ")";
            },
            [](const JoinBound& j) {
                return "JoinBound(" + j.var + render_label(j.label) + render_props(j.props) + ")";
            },
            [](const Filter& f) { return "Filter(" + render(f.expr) + ")"; },
            [](const Project& p) { return "Project(" + render_items(p.items) + ")"; },
            [](const Distinct&) { return std::string("Distinct"); },
            [](const OrderBy& o) {
                return "OrderBy(" + join(o.items, [](const OrderItem& i) { return render(i); }) +
                       ")";
            },
            [](const Skip& s) { return "Skip(" + render(s.count) + ")"; },
            [](const Limit& l) { return "Limit(" + render(l.count) + ")"; },
            [](const Aggregate& a) {
                return "Aggregate(" + render_agg_func(a.func) + " " + render(a.arg) + " AS " +
                       a.column + ")";
            },
            [](const GroupAggregate& g) {
                // Keys render as name=expression and aggregates as FUNC arg AS column, so one
                // string shows both the grouping and the outputs.
                return "GroupAggregate(keys [" +
                       join(g.keys,
                            [](const auto& k) { return k.first + "=" + render(k.second); }) +
                       "] aggs [" +
                       join(g.aggs,
                            [](const AggItem& a) {
                                return render_agg_func(a.func) + " " + render(a.arg) + " AS " +
                                       a.column;
                            }) +
                       "])";
            },
            [](const VarExpand& v) {
                // Variable-length hops show both bounds, whereas ShortestPath below shows only the
                // upper bound as "*..max".
                return "VarExpand(" +
                       render_rel(v.from, v.rel_var, v.etype, v.dir,
                                  fmt::format("*{}..{}", v.min, v.max), v.to) +
                       ")";
            },
            [](const ShortestPath& s) {
                return "ShortestPath(" +
                       render_rel(s.from, s.rel_var, s.etype, s.dir,
                                  fmt::format("*..{}", s.max_hops), s.to) +
                       ")";
            },
            [](const With& w) {
                std::string out = "With(" + render_items(w.items);
                if (w.where_expr) out += " WHERE " + render(*w.where_expr);
                append_tail(out, w.order_by, w.skip, w.limit);
                return out + ")";
            },
            [](const Unwind& u) { return render(UnwindClause{u.expr, u.alias}); },
            [](const LeftOuterApply& l) {
                // The inner plan is nested in brackets, followed by the variables that the apply
                // fills in when the inner plan finds no match.
                return "LeftOuterApply([" + render_plan(l.inner) + "] optional [" +
                       join(l.optional_vars, [](const std::string& v) { return v; }) + "])";
            },
        },
        op.node);
}

}  // namespace tervane::cypher::testing
