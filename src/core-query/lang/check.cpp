/*
 * Checks a parsed query statement before it runs, and reports the first problem found as a query
 * error whose text starts with "plan: ". check_statement runs check_single on each UNION part.
 * check_single threads one Env of variable names and coarse kinds through check_clause. Clauses
 * bind pattern variables through bind_patterns, check expressions through check_expr, and replace
 * the scope at each WITH through project. check_expr carries a no_agg string naming a place where
 * aggregates are forbidden; an empty string allows them. The projection rules (grouping keys,
 * ORDER BY after DISTINCT or aggregation, constant SKIP/LIMIT) use walk_scoped, a visitor that
 * tracks the names local to comprehensions and nested patterns.
 */
#include "core-query/lang/check.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/overloaded.h"
#include "core-query/eval_env.h"
#include "core-query/lang/eval.h"
#include "core-query/lang/expr_walk.h"
#include "core-query/lang/functions.h"

namespace tervane::lang {

namespace {

using query::backquoted;

// Every error in this checker is built here, so all messages share the "plan: " prefix. The
// returned std::unexpected is handed straight back from functions returning Status and from
// visitors returning Result<Step>.
[[nodiscard]] std::unexpected<GraphError> fail(std::string text) {
    return std::unexpected(GraphError::query("plan: " + std::move(text)));
}

// ---- variables in scope -----------------------------------------------------------------

enum class Kind : std::uint8_t { Node, Rel, RelList, Path, List, Scalar, Unknown };

// Gives the phrase, with its article, that error messages put after "is", e.g. Kind::Path gives "a
// path"; Unknown leaves the switch and gets the text after it.
std::string kind_name(Kind kind) {
    switch (kind) {
        case Kind::Node:
            return "a node";
        case Kind::Rel:
            return "a relationship";
        case Kind::RelList:
            return "a variable-length relationship";
        case Kind::Path:
            return "a path";
        case Kind::List:
            return "a list";
        case Kind::Scalar:
            return "a value";
        case Kind::Unknown:
            break;
    }
    return "a value of unknown kind";
}

// One scope entry. Unknown means the checker makes no assumption about the value, and most kind
// checks then let the name pass.
struct Binding {
    std::string name;
    Kind kind = Kind::Unknown;
};

// The variables in scope, innermost last: the local names of comprehensions and nested
// patterns are pushed on top and dropped when their expression ends. Binding pointers do
// not survive a bind.
class Env {
public:
    [[nodiscard]] const Binding* find(std::string_view name) const {
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
            if (it->name == name) return &*it;
        }
        return nullptr;
    }
    [[nodiscard]] bool has(std::string_view name) const { return find(name) != nullptr; }
    // An unbound name also reports Unknown, the same as a bound name of unknown kind; callers that
    // must tell the two apart use has or find.
    [[nodiscard]] Kind kind(std::string_view name) const {
        const Binding* binding = find(name);
        return binding != nullptr ? binding->kind : Kind::Unknown;
    }
    void bind(std::string name, Kind kind) { vars_.push_back(Binding{std::move(name), kind}); }
    // mark is the current depth. restore truncates back to it, dropping every binding pushed
    // since, including shadowing ones, so an outer binding of the same name becomes visible again.
    [[nodiscard]] std::size_t mark() const { return vars_.size(); }
    void restore(std::size_t mark) { vars_.resize(mark); }
    [[nodiscard]] const std::vector<Binding>& bindings() const { return vars_; }

private:
    std::vector<Binding> vars_;
};

// Drops the local names bound while it lives.
class LocalScope {
public:
    // The depth is recorded here and restored by the destructor, so local names vanish on every
    // return path, including the early error returns in check_expr. Copying is deleted so that no
    // two guards restore the same mark.
    explicit LocalScope(Env& env) : env_(env), mark_(env.mark()) {}
    LocalScope(const LocalScope&) = delete;
    LocalScope& operator=(const LocalScope&) = delete;
    ~LocalScope() { env_.restore(mark_); }

private:
    Env& env_;
    std::size_t mark_;
};

// ---- what an expression holds -----------------------------------------------------------

Kind call_kind(const Call& call) {
    // The kind depends on the function name alone, compared ignoring case, so COUNT(x) and
    // count(x) both give Scalar. A name in neither table, other than startNode or endNode, gives
    // Unknown.
    static constexpr std::string_view kLists[] = {"collect", "nodes", "relationships", "labels",
                                                  "keys",    "range", "split",         "tail"};
    static constexpr std::string_view kValues[] = {"count",    "size",      "length",
                                                   "id",       "type",      "tostring",
                                                   "tointeger", "tofloat", "toboolean"};
    for (std::string_view name : kLists) {
        if (ascii_iequals(call.name, name)) return Kind::List;
    }
    for (std::string_view name : kValues) {
        if (ascii_iequals(call.name, name)) return Kind::Scalar;
    }
    if (ascii_iequals(call.name, "startnode") || ascii_iequals(call.name, "endnode")) {
        return Kind::Node;
    }
    return Kind::Unknown;
}

// What `expr` holds when the text alone tells; Unknown otherwise (a property, most calls,
// arithmetic, which may give lists as well as numbers).
Kind kind_of(const Expr& expr, const Env& env) {
    // A variable takes the kind it was bound with, and map literals and map projections count as
    // plain values. Any alternative not listed reaches the generic lambda and gives Unknown.
    return std::visit(
        Overloaded{
            [&](const VarRef& var) { return env.kind(var.name); },
            [](const BoolLit&) { return Kind::Scalar; },
            [](const IntLit&) { return Kind::Scalar; },
            [](const FloatLit&) { return Kind::Scalar; },
            [](const StrLit&) { return Kind::Scalar; },
            [](const MapLit&) { return Kind::Scalar; },
            [](const MapProjection&) { return Kind::Scalar; },
            [](const ListLit&) { return Kind::List; },
            [](const ListComp&) { return Kind::List; },
            [](const PatternComp&) { return Kind::List; },
            [](const Binary& bin) {
                // Comparisons and boolean operators give Scalar; only arithmetic stays Unknown, so
                // a + b is Unknown while a < b is Scalar.
                return is_arithmetic(bin.op) ? Kind::Unknown : Kind::Scalar;
            },
            [](const Unary& un) { return un.op == UnaryOp::Not ? Kind::Scalar : Kind::Unknown; },
            [](const IsNullTest&) { return Kind::Scalar; },
            [](const LabelTest&) { return Kind::Scalar; },
            [](const Quantifier&) { return Kind::Scalar; },
            [](const PatternPredicate&) { return Kind::Scalar; },
            [](const ExistsSubquery&) { return Kind::Scalar; },
            [](const Call& call) { return call_kind(call); },
            [](const auto&) { return Kind::Unknown; },
        },
        expr.node);
}

// The kind of a literal that can never be a boolean, or empty.
std::string_view non_boolean_literal(const Expr& expr) {
    // Only the node itself is inspected: -1 is a Unary and gives empty, as does a BoolLit. Callers
    // test the result for emptiness.
    if (std::holds_alternative<IntLit>(expr.node)) return "an integer";
    if (std::holds_alternative<FloatLit>(expr.node)) return "a float";
    if (std::holds_alternative<StrLit>(expr.node)) return "a string";
    if (std::holds_alternative<ListLit>(expr.node)) return "a list";
    if (std::holds_alternative<MapLit>(expr.node)) return "a map";
    return {};
}

// True only when the expression itself is an aggregate call, not when one is nested somewhere
// inside it.
[[nodiscard]] bool is_aggregate_call(const Expr& expr) {
    const auto* call = std::get_if<Call>(&expr.node);
    return call != nullptr && is_aggregate_name(call->name);
}

// ---- expressions ------------------------------------------------------------------------

enum class PatternUse : std::uint8_t {
    Match,      // MATCH, OPTIONAL MATCH
    Merge,
    Create,
    Predicate,  // a pattern as a WHERE predicate: every variable already bound
    Subquery,   // EXISTS { } and pattern comprehensions: new variables are local
};

// Expressions contain patterns (pattern predicates, comprehensions, EXISTS), and patterns contain
// property-map expressions, so these two recurse into each other and need declaring first.
Status check_expr(const Expr& expr, Env& env, std::string_view no_agg);
Status bind_patterns(std::span<const PatternPart> parts, Env& env, PatternUse use);

Status defined(const Env& env, const std::string& name) {
    if (env.has(name)) return {};
    return fail("variable " + backquoted(name) + " is not defined");
}

// An absent optional expression passes.
Status check_opt(const std::optional<Box<Expr>>& expr, Env& env, std::string_view no_agg) {
    return expr ? check_expr(**expr, env, no_agg) : Status{};
}

// Only literals are rejected, since a variable or property may hold a boolean at run time: TRUE
// AND 1 fails, while TRUE AND n.flag passes. op names the operator in the message.
Status boolean_operand(const Expr& operand, std::string_view op) {
    const std::string_view literal = non_boolean_literal(operand);
    if (literal.empty()) return {};
    return fail(std::string(op) + " expects boolean operands, got " + std::string(literal));
}

// True when the expression calls rand(), whose value an aggregate cannot be defined over.
[[nodiscard]] bool calls_rand(const Expr& expr) {
    // The whole subtree is searched, so count(x + rand()) is caught as well as count(rand()). Once
    // found is true, the || stops further recursion, though for_each_child still hands over the
    // remaining siblings.
    if (const auto* call = std::get_if<Call>(&expr.node); call && ascii_iequals(call->name, "rand")) {
        return true;
    }
    bool found = false;
    for_each_child(expr, [&](const Expr& child) { found = found || calls_rand(child); });
    return found;
}

// `no_agg` names the place when aggregates are not allowed there; empty allows them.
Status check_call(const Call& call, Env& env, std::string_view no_agg) {
    // Aggregates skip the is_known_function lookup and may use DISTINCT. Their arguments are
    // checked with a non-empty no_agg, so count(count(x)) fails as an aggregate in the argument of
    // another aggregate.
    if (is_aggregate_name(call.name)) {
        if (!no_agg.empty()) {
            return fail("aggregate " + backquoted(call.name) + " is not allowed in " +
                        std::string(no_agg));
        }
        // Each argument is checked before the rand() search, so an undefined variable in the same
        // argument is reported first.
        for (const Expr& arg : call.args) {
            if (auto st = check_expr(arg, env, "the argument of another aggregate"); !st) {
                return st;
            }
            if (calls_rand(arg)) {
                return fail("aggregate " + backquoted(call.name) +
                            " cannot aggregate a value of rand()");
            }
        }
        return {};
    }
    // exists(expr) and coalesce are evaluated in place but listed among the functions too.
    if (!is_known_function(call.name) && !ascii_iequals(call.name, "exists") &&
        !ascii_iequals(call.name, "coalesce")) {
        return fail("unknown function " + backquoted(call.name));
    }
    // Reached only for non-aggregates, so e.g. DISTINCT inside size(...) fails here.
    if (call.distinct) {
        return fail("DISTINCT is only allowed in aggregate calls, not in " +
                    backquoted(call.name));
    }
    // These kind checks fire only for a single bare-variable argument whose kind is known.
    // length(n.items), or length(x) with x of Unknown kind, passes here and is left to evaluation.
    if (call.args.size() == 1) {
        if (const auto* var = std::get_if<VarRef>(&call.args.front().node)) {
            const Kind kind = env.kind(var->name);
            if (ascii_iequals(call.name, "length") && (kind == Kind::Node || kind == Kind::Rel)) {
                return fail("length() expects a path, a string or a list, but " +
                            backquoted(var->name) + " is " + kind_name(kind));
            }
            if (ascii_iequals(call.name, "size") && kind == Kind::Path) {
                return fail("size() cannot take path " + backquoted(var->name) +
                            "; use length()");
            }
            // labels() rejects Rel, RelList, Path and List; Node, Scalar and Unknown pass.
            if (ascii_iequals(call.name, "labels") && kind != Kind::Node &&
                kind != Kind::Unknown && kind != Kind::Scalar) {
                return fail("labels() expects a node, but " + backquoted(var->name) + " is " +
                            kind_name(kind));
            }
        }
    }
    // Arguments inherit the caller's no_agg, so an aggregate nested in a plain call, like
    // size(collect(x)), is allowed exactly where the call itself would be.
    for (const Expr& arg : call.args) {
        if (auto st = check_expr(arg, env, no_agg); !st) return st;
    }
    return {};
}

// Once out holds an error, the remaining children are still handed over by for_each_child but no
// longer checked, so the first error is the one returned.
Status check_children(const Expr& expr, Env& env, std::string_view no_agg) {
    Status out;
    for_each_child(expr, [&](const Expr& child) {
        if (out) out = check_expr(child, env, no_agg);
    });
    return out;
}

Status check_expr(const Expr& expr, Env& env, std::string_view no_agg) {
    // Each variable read must be in scope, and aggregates may appear only where no_agg is empty.
    // Constructs that bind local names (comprehensions, quantifiers, reduce, nested patterns) open
    // a LocalScope, so those names are gone when their lambda returns.
    return std::visit(
        Overloaded{
            [&](const VarRef& var) { return defined(env, var.name); },
            [&](const PropAccess& prop) -> Status {
                // The base is checked first, so an undefined variable is reported before any kind
                // error.
                if (auto st = check_expr(*prop.base, env, no_agg); !st) return st;
                const auto* var = std::get_if<VarRef>(&prop.base->node);
                const Kind kind = var != nullptr ? env.kind(var->name) : Kind::Unknown;
                // Only a bare variable of kind Path or List is rejected. A property of a Node, Rel
                // or Unknown passes, and so does a property of any base that is not a plain
                // variable.
                if (kind == Kind::Path || kind == Kind::List) {
                    return fail("cannot read property " + backquoted(prop.key) + " of " +
                                kind_name(kind) + " " + backquoted(var->name));
                }
                return {};
            },
            [&](const Unary& un) -> Status {
                if (un.op == UnaryOp::Not) {
                    if (auto st = boolean_operand(*un.operand, "NOT"); !st) return st;
                }
                return check_expr(*un.operand, env, no_agg);
            },
            [&](const Binary& bin) -> Status {
                if (bin.op == BinaryOp::And || bin.op == BinaryOp::Or ||
                    bin.op == BinaryOp::Xor) {
                    const char* op = bin.op == BinaryOp::And  ? "AND"
                                     : bin.op == BinaryOp::Or ? "OR"
                                                              : "XOR";
                    if (auto st = boolean_operand(*bin.lhs, op); !st) return st;
                    if (auto st = boolean_operand(*bin.rhs, op); !st) return st;
                }
                if (auto st = check_expr(*bin.lhs, env, no_agg); !st) return st;
                return check_expr(*bin.rhs, env, no_agg);
            },
            [&](const Call& call) { return check_call(call, env, no_agg); },
            [&](const ListComp& comp) -> Status {
                // The list is checked before the local is bound, so in [x IN x | x] the list's x
                // must be an outer variable, while the projection's x is the element.
                if (auto st = check_expr(*comp.list, env, no_agg); !st) return st;
                const LocalScope local(env);
                // Elements are bound as Unknown because the kind of a list's elements is not
                // tracked.
                env.bind(comp.var, Kind::Unknown);
                if (auto st = check_opt(comp.where, env, no_agg); !st) return st;
                return check_opt(comp.proj, env, no_agg);
            },
            [&](const Quantifier& quant) -> Status {
                if (auto st = check_expr(*quant.list, env, no_agg); !st) return st;
                const LocalScope local(env);
                env.bind(quant.var, Kind::Unknown);
                return check_opt(quant.where, env, no_agg);
            },
            [&](const Reduce& reduce) -> Status {
                // init and list are checked in the outer scope, so they cannot read acc or var. If
                // acc and var share a name, find returns var, the later binding.
                if (auto st = check_expr(*reduce.init, env, no_agg); !st) return st;
                if (auto st = check_expr(*reduce.list, env, no_agg); !st) return st;
                const LocalScope local(env);
                env.bind(reduce.acc, Kind::Unknown);
                env.bind(reduce.var, Kind::Unknown);
                return check_expr(*reduce.body, env, no_agg);
            },
            [&](const MapProjection& proj) -> Status {
                // The base variable and each ProjVar must be bound, and each ProjEntry value is
                // checked as a full expression; any other item alternative needs no check here.
                if (auto st = defined(env, proj.var); !st) return st;
                for (const MapProjItem& item : proj.items) {
                    if (const auto* var = std::get_if<ProjVar>(&item)) {
                        if (auto st = defined(env, var->name); !st) return st;
                    } else if (const auto* entry = std::get_if<ProjEntry>(&item)) {
                        if (auto st = check_expr(*entry->value, env, no_agg); !st) return st;
                    }
                }
                return {};
            },
            [&](const PatternPredicate& pred) {
                // No LocalScope is needed: in Predicate mode bind_patterns fails rather than bind
                // any new name.
                return bind_patterns(std::span<const PatternPart>(&*pred.pattern, 1), env,
                                     PatternUse::Predicate);
            },
            [&](const PatternComp& comp) -> Status {
                // The pattern's new variables are bound inside the LocalScope and dropped
                // afterwards. Its WHERE passes "WHERE" as no_agg, so aggregates are banned there,
                // while the projection inherits the caller's no_agg.
                const LocalScope local(env);
                if (auto st = bind_patterns(std::span<const PatternPart>(&*comp.pattern, 1), env,
                                            PatternUse::Subquery);
                    !st) {
                    return st;
                }
                if (auto st = check_opt(comp.where, env, "WHERE"); !st) return st;
                return check_expr(*comp.proj, env, no_agg);
            },
            [&](const ExistsSubquery& sub) -> Status {
                // As with a pattern comprehension, the subquery's new variables stay local, and
                // its WHERE allows no aggregates.
                const LocalScope local(env);
                if (auto st = bind_patterns(sub.patterns, env, PatternUse::Subquery); !st) {
                    return st;
                }
                return check_opt(sub.where, env, "WHERE");
            },
            [&](const auto&) { return check_children(expr, env, no_agg); },
        },
        expr.node);
}

// A WHERE predicate: defined names, no aggregates, and not something that is never a
// boolean (`WHERE (n)` parses as the variable n).
Status check_where(const Expr& expr, Env& env) {
    // check_expr runs first, so an undefined name is reported before the boolean rule.
    if (auto st = check_expr(expr, env, "WHERE"); !st) return st;
    // Only a bare variable is judged by its kind; Scalar and Unknown pass, since either may hold a
    // boolean.
    if (const auto* var = std::get_if<VarRef>(&expr.node)) {
        const Kind kind = env.kind(var->name);
        if (kind == Kind::Node || kind == Kind::Rel || kind == Kind::RelList ||
            kind == Kind::Path || kind == Kind::List) {
            return fail("WHERE expects a boolean, but " + backquoted(var->name) + " is " +
                        kind_name(kind));
        }
    }
    // A literal that can never be a boolean fails, e.g. WHERE 1 gives "got an integer".
    const std::string_view literal = non_boolean_literal(expr);
    if (!literal.empty()) return fail("WHERE expects a boolean, got " + std::string(literal));
    return {};
}

// ---- patterns ---------------------------------------------------------------------------

std::string_view clause_of(PatternUse use) {
    // Match leaves the switch and reaches the return after it.
    switch (use) {
        case PatternUse::Merge:
            return "MERGE";
        case PatternUse::Create:
            return "CREATE";
        case PatternUse::Predicate:
            return "a pattern predicate";
        case PatternUse::Subquery:
            return "a pattern in an expression";
        case PatternUse::Match:
            break;
    }
    return "MATCH";
}

// Only CREATE accepts a parameter as a whole property map; in every other use, $param as the map
// is rejected with a rewrite hint. A literal map passes here; its entries are checked later by
// bind_patterns, once every pattern variable is bound.
Status check_pattern_props(const std::optional<Expr>& props, PatternUse use,
                           std::string_view what) {
    if (!props || use == PatternUse::Create) return {};
    if (const auto* param = std::get_if<ParamRef>(&props->node)) {
        return fail("parameter $" + param->name + " cannot stand as the property map of a " +
                    std::string(what) + " in " + std::string(clause_of(use)) +
                    " (only CREATE takes one); write {key: $" + param->name + ".key} instead");
    }
    return {};
}

// A node variable seen for the first time is bound as a Node; a name already bound must be a Node
// or Unknown. In CREATE or MERGE a bound node may appear only bare: MATCH (a) CREATE (a)-[:R]->(b)
// passes, while CREATE (a:Extra)-[:R]->(b) fails.
Status bind_node(const NodePattern& node, Env& env, PatternUse use) {
    if (auto st = check_pattern_props(node.props, use, "node"); !st) return st;
    // An anonymous node binds nothing.
    if (!node.var) return {};
    const std::string& name = *node.var;
    const Binding* bound = env.find(name);
    if (bound == nullptr) {
        if (use == PatternUse::Predicate) {
            return fail("a pattern predicate cannot introduce the new variable " +
                        backquoted(name) + "; use EXISTS { } or a pattern comprehension");
        }
        env.bind(name, Kind::Node);
        return {};
    }
    // Unknown is accepted, e.g. a name from UNWIND or a WITH item whose kind could not be told.
    if (bound->kind != Kind::Node && bound->kind != Kind::Unknown) {
        return fail("variable " + backquoted(name) + " is " + kind_name(bound->kind) +
                    ", not a node");
    }
    const bool writes = use == PatternUse::Create || use == PatternUse::Merge;
    if (writes && (!node.labels.empty() || node.props)) {
        return fail("variable " + backquoted(name) + " is already bound; " +
                    std::string(clause_of(use)) + " cannot add labels or properties to it");
    }
    return {};
}

Status bind_rel(const RelPattern& rel, Env& env, PatternUse use,
                std::vector<std::string>& rels_here) {
    // The write restrictions are checked before anything is bound, so a failing relationship
    // leaves its variable unbound.
    if (use == PatternUse::Create || use == PatternUse::Merge) {
        const std::string clause(clause_of(use));
        if (rel.var_length) {
            return fail(clause + " cannot use a variable-length relationship");
        }
        // Zero types, as in -[]->, and alternatives, as in -[:A|B]->, both fail.
        if (rel.types.size() != 1) {
            return fail(clause + " needs exactly one type for each relationship");
        }
        // Only CREATE needs a direction; MERGE accepts an undirected relationship.
        if (use == PatternUse::Create && rel.dir == Direction::Both) {
            return fail("CREATE needs a direction for each relationship");
        }
    }
    if (auto st = check_pattern_props(rel.props, use, "relationship"); !st) return st;
    if (!rel.var) return {};
    const std::string& name = *rel.var;
    // rels_here spans every part of one bind_patterns call, so (a)-[r]->(b), (c)-[r]->(d) fails
    // too. A relationship bound by an earlier clause may still appear once here.
    if (std::ranges::find(rels_here, name) != rels_here.end()) {
        return fail("relationship variable " + backquoted(name) +
                    " is used twice in one pattern; a match never uses a relationship twice");
    }
    rels_here.push_back(name);
    const Binding* bound = env.find(name);
    if (bound == nullptr) {
        if (use == PatternUse::Predicate) {
            return fail("a pattern predicate cannot introduce the new variable " +
                        backquoted(name) + "; use EXISTS { } or a pattern comprehension");
        }
        // A variable-length hop binds a RelList, e.g. -[rs*1..3]-> gives rs that kind.
        env.bind(name, rel.var_length ? Kind::RelList : Kind::Rel);
        return {};
    }
    // CREATE and MERGE never re-use a bound relationship variable, whatever its kind.
    if (use == PatternUse::Create || use == PatternUse::Merge) {
        return fail(std::string(clause_of(use)) + " cannot re-use the bound variable " +
                    backquoted(name) + " for a new relationship");
    }
    // In MATCH, predicates and subqueries a bound name may be a Rel, a RelList or Unknown, and a
    // List only on a variable-length hop.
    switch (bound->kind) {
        case Kind::Rel:
        case Kind::RelList:
        case Kind::Unknown:
            return {};
        case Kind::List:
            // A list of relationships bound earlier may be walked as a variable-length hop.
            if (rel.var_length) return {};
            [[fallthrough]];
        default:
            return fail("variable " + backquoted(name) + " is " + kind_name(bound->kind) +
                        ", not a relationship");
    }
}

// Checks the start node and the relationship and node of every hop; bind_patterns uses it to
// reject p = (p)-->().
bool part_uses(const PatternPart& part, const std::string& name) {
    if (part.start.var == name) return true;
    return std::ranges::any_of(part.hops, [&](const PatternHop& hop) {
        return hop.rel.var == name || hop.node.var == name;
    });
}

// Binds the new variables of `parts` into `env` after checking each one against what its
// name already holds, then checks the property maps with every variable of the parts
// bound (a map may read a variable bound later in the same pattern).
Status bind_patterns(std::span<const PatternPart> parts, Env& env, PatternUse use) {
    // Relationship names are collected across all parts, so the uniqueness rule holds over the
    // whole comma-separated pattern.
    std::vector<std::string> rels_here;
    for (const PatternPart& part : parts) {
        if (part.path_var) {
            const std::string& name = *part.path_var;
            if (use == PatternUse::Predicate) {
                return fail("a pattern predicate cannot introduce the path variable " +
                            backquoted(name));
            }
            // A path name must be new even in MATCH; it cannot refer to an earlier binding.
            if (env.has(name)) {
                return fail("variable " + backquoted(name) +
                            " is already bound and cannot name a path");
            }
            if (part_uses(part, name)) {
                return fail("path variable " + backquoted(name) +
                            " is also used inside its own pattern");
            }
        }
        // A lone node already bound would create or merge nothing.
        const bool writes = use == PatternUse::Create || use == PatternUse::Merge;
        // This is computed before bind_node, which would bind a new name and make env.has true.
        // With n unbound, CREATE (n) is fine; after MATCH (n), CREATE (n) fails here. A labelled
        // form such as CREATE (n:L) fails first inside bind_node.
        const bool lone_bound =
            writes && part.hops.empty() && part.start.var && env.has(*part.start.var);
        if (auto st = bind_node(part.start, env, use); !st) return st;
        if (lone_bound) {
            return fail("variable " + backquoted(*part.start.var) + " is already bound; " +
                        std::string(clause_of(use)) + " of it alone has nothing to do");
        }
        for (const PatternHop& hop : part.hops) {
            if (auto st = bind_rel(hop.rel, env, use, rels_here); !st) return st;
            if (auto st = bind_node(hop.node, env, use); !st) return st;
        }
        // The path variable is bound only after its hops, as a Path, so part_uses has already run
        // against a scope without it.
        if (part.path_var) env.bind(*part.path_var, Kind::Path);
    }
    // For example MATCH (a {id: b.ref})-->(b) passes, since b is bound by the first loop before
    // a's map is checked.
    for (const PatternPart& part : parts) {
        const auto props = [&](const std::optional<Expr>& map) -> Status {
            // Aggregates are never allowed in a property map.
            return map ? check_expr(*map, env, "a pattern's properties") : Status{};
        };
        if (auto st = props(part.start.props); !st) return st;
        for (const PatternHop& hop : part.hops) {
            if (auto st = props(hop.rel.props); !st) return st;
            if (auto st = props(hop.node.props); !st) return st;
        }
    }
    return {};
}

// ---- scoped walks for projections -------------------------------------------------------

enum class Step : std::uint8_t { Skip, Descend };
using Locals = std::vector<std::string>;
using Visit = std::function<Result<Step>(const Expr&, const Locals&)>;

// A plain linear search; a name pushed twice is still found.
bool is_local(const Locals& locals, std::string_view name) {
    return std::ranges::find(locals, name) != locals.end();
}

template <typename Walk>
Status walk_children(const Expr& expr, const Walk& walk) {
    Status out;
    for_each_child(expr, [&](const Expr& child) {
        if (out) out = walk(child);
    });
    return out;
}

// Visits `expr` top-down with the names local to the enclosing comprehensions. A variable
// a nested pattern reads from outside (bound in `env`) is visited as a VarRef; the others
// become local. Map projections visit their variables as VarRefs too.
Status walk_scoped(const Expr& expr, const Env& env, Locals& locals, const Visit& visit) {
    // The visitor judges each node before its children; Skip prunes the whole subtree, and an
    // error stops the walk.
    auto step = visit(expr, locals);
    if (!step) return std::unexpected(step.error());
    if (*step == Step::Skip) return {};
    // Names pushed while walking this node are popped at the end, so a comprehension's variable
    // does not leak to its siblings.
    const std::size_t mark = locals.size();
    const auto walk = [&](const Expr& child) { return walk_scoped(child, env, locals, visit); };
    const auto walk_opt = [&](const std::optional<Box<Expr>>& child) -> Status {
        return child ? walk(**child) : Status{};
    };
    // A name already local is ignored, and one bound in env is visited as a synthetic VarRef, so
    // the visitor judges it like any other read. Any other name is new and becomes local for the
    // rest of this node. In EXISTS { (n)-->(m) } with n in env, n is visited and m becomes local.
    const auto name_use = [&](const std::optional<std::string>& name) -> Status {
        if (!name || is_local(locals, *name)) return {};
        if (env.has(*name)) return walk(Expr{VarRef{*name}});
        locals.push_back(*name);
        return {};
    };
    const auto patterns = [&](std::span<const PatternPart> parts) -> Status {
        for (const PatternPart& part : parts) {
            if (auto st = name_use(part.path_var); !st) return st;
            if (auto st = name_use(part.start.var); !st) return st;
            for (const PatternHop& hop : part.hops) {
                if (auto st = name_use(hop.rel.var); !st) return st;
                if (auto st = name_use(hop.node.var); !st) return st;
            }
        }
        return {};
    };
    Status out = std::visit(
        Overloaded{
            [&](const ListComp& comp) -> Status {
                // As in check_expr, the list is walked before the comprehension variable becomes
                // local.
                if (auto st = walk(*comp.list); !st) return st;
                locals.push_back(comp.var);
                if (auto st = walk_opt(comp.where); !st) return st;
                return walk_opt(comp.proj);
            },
            [&](const Quantifier& quant) -> Status {
                if (auto st = walk(*quant.list); !st) return st;
                locals.push_back(quant.var);
                return walk_opt(quant.where);
            },
            [&](const Reduce& reduce) -> Status {
                if (auto st = walk(*reduce.init); !st) return st;
                if (auto st = walk(*reduce.list); !st) return st;
                locals.push_back(reduce.acc);
                locals.push_back(reduce.var);
                return walk(*reduce.body);
            },
            [&](const MapProjection& proj) -> Status {
                // The base is visited as a synthetic VarRef so that the visitor sees the read.
                if (auto st = walk(Expr{VarRef{proj.var}}); !st) return st;
                for (const MapProjItem& item : proj.items) {
                    if (const auto* var = std::get_if<ProjVar>(&item)) {
                        if (auto st = walk(Expr{VarRef{var->name}}); !st) return st;
                    } else if (const auto* entry = std::get_if<ProjEntry>(&item)) {
                        if (auto st = walk(*entry->value); !st) return st;
                    }
                }
                return {};
            },
            [&](const PatternPredicate& pred) -> Status {
                if (auto st = patterns(std::span<const PatternPart>(&*pred.pattern, 1)); !st) {
                    return st;
                }
                // Once the pattern's names are handled, the children given by for_each_child are
                // walked with its new names already local.
                return walk_children(expr, walk);
            },
            [&](const PatternComp& comp) -> Status {
                if (auto st = patterns(std::span<const PatternPart>(&*comp.pattern, 1)); !st) {
                    return st;
                }
                return walk_children(expr, walk);
            },
            [&](const ExistsSubquery& sub) -> Status {
                if (auto st = patterns(sub.patterns); !st) return st;
                return walk_children(expr, walk);
            },
            [&](const auto&) { return walk_children(expr, walk); },
        },
        expr.node);
    // Drops the locals pushed for this node, whether or not the walk succeeded.
    locals.resize(mark);
    return out;
}

// ---- projections ------------------------------------------------------------------------

// In an aggregating projection an item holding an aggregate may read, outside its
// aggregate calls, only grouping keys: a variable projected as an item of its own, or a
// property access written exactly as an item. Anything more complex would be computed
// once per group from an arbitrary row of it.
Status check_grouping(const std::vector<ProjItem>& items, const Env& env) {
    // Keys are the items holding no aggregate. With RETURN n.name, count(*) + n.age, the keys are
    // [n.name]. In the second item count(*) is skipped, n.age matches no key and is descended
    // into, and n, neither key nor local, fails.
    std::vector<const Expr*> keys;
    for (const ProjItem& item : items) {
        if (!contains_aggregate(item.expr)) keys.push_back(&item.expr);
    }
    const auto is_key = [&](const Expr& expr) {
        // Keys match by whole-tree equality, not by the item's name.
        return std::ranges::any_of(keys, [&](const Expr* key) { return *key == expr; });
    };
    for (const ProjItem& item : items) {
        if (!contains_aggregate(item.expr)) continue;
        const Visit visit = [&](const Expr& expr, const Locals& locals) -> Result<Step> {
            // Variables read inside aggregate calls are free, so nothing below one is judged.
            if (is_aggregate_call(expr)) return Step::Skip;
            const auto* var = std::get_if<VarRef>(&expr.node);
            const bool simple = var != nullptr || std::holds_alternative<PropAccess>(expr.node);
            // Only a VarRef or PropAccess may match a key; a more complex key such as n.a + 1 is
            // not matched, even when written identically.
            if (simple && is_key(expr)) return Step::Skip;
            // A comprehension's own variable is local and passes; other nodes are descended into
            // until a variable is reached.
            if (var == nullptr || is_local(locals, var->name)) return Step::Descend;
            return fail("ambiguous aggregation expression in column " + backquoted(item.name) +
                        ": " + backquoted(var->name) +
                        " is read outside an aggregate but is not a grouping key");
        };
        Locals locals;
        if (auto st = walk_scoped(item.expr, env, locals, visit); !st) return st;
    }
    return {};
}

// After DISTINCT or an aggregation the rows no longer carry the variables before the
// projection: ORDER BY reads the projected columns, expressions written as an item and
// (when the projection aggregates) aggregates. A sort key that itself aggregates follows
// the grouping rule: outside its aggregates only columns, and variables or properties
// written as an item.
Status check_sort_scope(const Expr& sort, const std::vector<ProjItem>& items, const Env& visible,
                        bool aggregating) {
    // strict holds when the sort key itself aggregates inside an aggregating projection, and it
    // narrows the item match to variables and properties.
    const bool strict = aggregating && contains_aggregate(sort);
    const Visit visit = [&](const Expr& expr, const Locals& locals) -> Result<Step> {
        const bool simple = std::holds_alternative<VarRef>(expr.node) ||
                            std::holds_alternative<PropAccess>(expr.node);
        const auto same = [&](const ProjItem& item) { return item.expr == expr; };
        // When not strict, any sort expression equal to an item passes, however complex; e.g.
        // RETURN DISTINCT n.a + 1 ORDER BY n.a + 1 passes.
        if ((!strict || simple) && std::ranges::any_of(items, same)) return Step::Skip;
        // Aggregate calls are skipped only when the projection aggregates. Without aggregation,
        // check_expr in project has already rejected them with a non-empty no_agg.
        if (aggregating && is_aggregate_call(expr)) return Step::Skip;
        const auto* var = std::get_if<VarRef>(&expr.node);
        if (var == nullptr || is_local(locals, var->name)) return Step::Descend;
        const auto named = [&](const ProjItem& item) { return item.name == var->name; };
        // A bare name matching a column passes: RETURN DISTINCT n.name AS name ORDER BY name
        // passes, while ORDER BY n.age fails on n.
        if (std::ranges::any_of(items, named)) return Step::Skip;
        return fail(std::string("ORDER BY after ") +
                    (aggregating ? "an aggregation" : "DISTINCT") +
                    " can only use the projected columns; " + backquoted(var->name) +
                    " is not one of them");
    };
    Locals locals;
    // visible serves as env, so a pattern name bound before is judged as a read rather than made
    // local.
    return walk_scoped(sort, visible, locals, visit);
}

// SKIP and LIMIT: constant, and not a literal that is negative or not an integer.
Status check_count(const std::optional<Expr>& expr, std::string_view what) {
    if (!expr) return {};
    const std::string name(what);
    // With an empty env, walk_scoped makes every pattern name local, so only a variable read that
    // is not local fails.
    const Env none;
    // LIMIT size([x IN [1, 2] | x]) passes, since x is local, but LIMIT n fails.
    const Visit visit = [&](const Expr& sub, const Locals& locals) -> Result<Step> {
        const auto* var = std::get_if<VarRef>(&sub.node);
        if (var == nullptr || is_local(locals, var->name)) return Step::Descend;
        return fail(name + " must be a constant expression; it cannot read variable " +
                    backquoted(var->name));
    };
    Locals locals;
    if (auto st = walk_scoped(*expr, none, locals, visit); !st) return st;
    // An empty scope, and the clause name as no_agg, so an aggregate fails with "SKIP" or "LIMIT"
    // as its place.
    Env scratch;
    if (auto st = check_expr(*expr, scratch, name); !st) return st;
    const Expr* value = &*expr;
    bool negated = false;
    // One leading minus is unwrapped: -5 is judged as 5 negated and fails, while -0 passes.
    if (const auto* un = std::get_if<Unary>(&value->node); un && un->op == UnaryOp::Neg) {
        value = &*un->operand;
        negated = true;
    }
    if (const auto* lit = std::get_if<IntLit>(&value->node)) {
        if (negated ? lit->value > 0 : lit->value < 0) {
            return fail(name + " expects a non-negative integer");
        }
    } else if (!non_boolean_literal(*value).empty() ||
               std::holds_alternative<BoolLit>(value->node)) {
        // Float, string, list, map and boolean literals fail; other expressions, such as $param or
        // 1 + 2, pass here.
        return fail(name + " expects an integer");
    }
    return {};
}

// env holds only the projected names, the scope after a WITH; columns keeps the output names in
// projection order.
struct Projected {
    Env env;  // the scope after a WITH
    std::vector<std::string> columns;
};

// A WITH or RETURN body; `where` is a WITH's WHERE, which sees the projected names over
// the scope before the projection.
Result<Projected> project(const Projection& proj, const Env& env, const Expr* where,
                          bool is_with) {
    // Star items are every name in scope, sorted, placed before the explicit items: with b and a
    // bound, WITH *, a.x AS y gives a, b, y.
    std::vector<ProjItem> items;
    if (proj.star) {
        // A WITH * between writes may carry nothing on; a RETURN * must return something.
        if (!is_with && env.bindings().empty() && proj.items.empty()) {
            return fail("RETURN * has no variables to return: none is in scope");
        }
        std::vector<std::string> names;
        for (const Binding& binding : env.bindings()) names.push_back(binding.name);
        std::ranges::sort(names);
        for (std::string& name : names) items.push_back(ProjItem{Expr{VarRef{name}}, name, false});
    }
    for (const ProjItem& item : proj.items) {
        // A bare variable in WITH keeps its name without AS; any other expression needs an alias.
        if (is_with && !item.aliased && !std::holds_alternative<VarRef>(item.expr.node)) {
            return fail("expression " + backquoted(item.name) +
                        " in WITH must be aliased (use AS)");
        }
        items.push_back(item);
    }
    // Star-expanded names count too, so WITH *, n.x AS n with n in scope fails as a duplicate.
    for (std::size_t a = 0; a < items.size(); ++a) {
        for (std::size_t b = a + 1; b < items.size(); ++b) {
            if (items[a].name == items[b].name) {
                return fail("column " + backquoted(items[a].name) + " is projected twice");
            }
        }
    }
    // check_expr takes a mutable Env while env is const here, so the items are checked against a
    // copy, with an empty no_agg that allows aggregates.
    Env scratch = env;
    bool aggregating = false;
    for (const ProjItem& item : items) {
        if (auto st = check_expr(item.expr, scratch, ""); !st) return std::unexpected(st.error());
        aggregating = aggregating || contains_aggregate(item.expr);
    }
    if (aggregating) {
        // Grouping is checked against the scope before the projection, where the items' variables
        // live.
        if (auto st = check_grouping(items, env); !st) return std::unexpected(st.error());
    }
    Projected out;
    // visible stacks the projected names on the old scope, so an alias shadows an older variable
    // of the same name for ORDER BY and WHERE.
    Env visible = env;
    for (const ProjItem& item : items) {
        // Kinds carry through projection: WITH n AS m keeps m a Node for later kind checks.
        const Kind kind = kind_of(item.expr, env);
        out.env.bind(item.name, kind);
        visible.bind(item.name, kind);
        out.columns.push_back(item.name);
    }
    for (const SortItem& sort : proj.order_by) {
        // ORDER BY may use aggregates only when the projection already aggregates.
        const std::string_view no_agg =
            aggregating ? std::string_view{} : "ORDER BY of a projection without aggregates";
        if (auto st = check_expr(sort.expr, visible, no_agg); !st) {
            return std::unexpected(st.error());
        }
        // Without DISTINCT or aggregation, ORDER BY may still read any variable from before the
        // projection.
        if (proj.distinct || aggregating) {
            if (auto st = check_sort_scope(sort.expr, items, visible, aggregating); !st) {
                return std::unexpected(st.error());
            }
        }
    }
    // SKIP and LIMIT see no scope at all, neither the old variables nor the projected ones.
    if (auto st = check_count(proj.skip, "SKIP"); !st) return std::unexpected(st.error());
    if (auto st = check_count(proj.limit, "LIMIT"); !st) return std::unexpected(st.error());
    // A WITH's WHERE is checked last, against visible, so it can read both aliases and older
    // variables.
    if (where != nullptr) {
        if (auto st = check_where(*where, visible); !st) return std::unexpected(st.error());
    }
    return out;
}

// ---- clauses ----------------------------------------------------------------------------

Status check_set_item(const SetItem& item, Env& env) {
    // Every value is checked with "SET" as no_agg, so aggregates are banned. A property target is
    // checked as an expression; replace and merge forms check their variable first; label setting
    // checks only the variable.
    return std::visit(
        Overloaded{
            [&](const SetProp& set) -> Status {
                if (auto st = check_expr(set.target, env, "SET"); !st) return st;
                return check_expr(set.value, env, "SET");
            },
            [&](const SetReplace& set) -> Status {
                if (auto st = defined(env, set.var); !st) return st;
                return check_expr(set.value, env, "SET");
            },
            [&](const SetMerge& set) -> Status {
                if (auto st = defined(env, set.var); !st) return st;
                return check_expr(set.value, env, "SET");
            },
            [&](const SetLabels& set) { return defined(env, set.var); },
        },
        item);
}

using Columns = std::optional<std::vector<std::string>>;

// Checks one clause against the scope and updates it; a RETURN sets `columns`.
Status check_clause(const Clause& clause, Env& env, Columns& columns) {
    // Clauses see the scope left by the clauses before them, and check_clause updates it in place.
    return std::visit(
        Overloaded{
            [&](const MatchClause& match) -> Status {
                if (auto st = bind_patterns(match.patterns, env, PatternUse::Match); !st) {
                    return st;
                }
                // WHERE is checked after the patterns bind, so it can read their new variables.
                return match.where ? check_where(*match.where, env) : Status{};
            },
            [&](const UnwindClause& unwind) -> Status {
                // The list is checked before the name is bound, so UNWIND x AS y reads the outer
                // x. UNWIND [1, 2] AS x binds x as Unknown, and fails if x is already bound.
                if (auto st = check_expr(unwind.list, env, "UNWIND"); !st) return st;
                if (env.has(unwind.var)) {
                    return fail("variable " + backquoted(unwind.var) +
                                " is already bound; UNWIND needs a new name");
                }
                env.bind(unwind.var, Kind::Unknown);
                return {};
            },
            [&](const WithClause& with) -> Status {
                auto projected =
                    project(with.proj, env, with.where ? &*with.where : nullptr, true);
                if (!projected) return std::unexpected(projected.error());
                // WITH replaces the scope entirely; a variable it does not project is gone for
                // every later clause.
                env = std::move(projected->env);
                return {};
            },
            [&](const ReturnClause& ret) -> Status {
                auto projected = project(ret.proj, env, nullptr, false);
                if (!projected) return std::unexpected(projected.error());
                // RETURN leaves the scope unchanged; a later RETURN in the same part would
                // overwrite columns.
                columns = std::move(projected->columns);
                return {};
            },
            [&](const CreateClause& create) {
                return bind_patterns(create.patterns, env, PatternUse::Create);
            },
            [&](const MergeClause& merge) -> Status {
                if (auto st = bind_patterns(std::span<const PatternPart>(&merge.pattern, 1), env,
                                            PatternUse::Merge);
                    !st) {
                    return st;
                }
                // ON CREATE items, then ON MATCH items, are checked after the pattern binds, so
                // they can use its variables.
                for (const auto* items : {&merge.on_create, &merge.on_match}) {
                    for (const SetItem& item : *items) {
                        if (auto st = check_set_item(item, env); !st) return st;
                    }
                }
                return {};
            },
            [&](const SetClause& set) -> Status {
                for (const SetItem& item : set.items) {
                    if (auto st = check_set_item(item, env); !st) return st;
                }
                return {};
            },
            [&](const RemoveClause& remove) -> Status {
                for (const RemoveItem& item : remove.items) {
                    // Property removal is checked as an expression, with "REMOVE" banning
                    // aggregates; label removal checks only its variable.
                    Status st = std::visit(
                        Overloaded{
                            [&](const RemoveProp& prop) {
                                return check_expr(prop.target, env, "REMOVE");
                            },
                            [&](const SetLabels& labels) { return defined(env, labels.var); },
                        },
                        item);
                    if (!st) return st;
                }
                return {};
            },
            [&](const DeleteClause& del) -> Status {
                for (const Expr& target : del.targets) {
                    if (auto st = check_expr(target, env, "DELETE"); !st) return st;
                    // Only literals and label tests are rejected; variables of any kind and other
                    // expressions pass.
                    const bool value = std::holds_alternative<LabelTest>(target.node) ||
                                       std::holds_alternative<BoolLit>(target.node) ||
                                       std::holds_alternative<MapLit>(target.node) ||
                                       std::holds_alternative<IntLit>(target.node) ||
                                       std::holds_alternative<FloatLit>(target.node) ||
                                       std::holds_alternative<StrLit>(target.node);
                    if (value) return fail("DELETE expects a node, a relationship or a path");
                }
                return {};
            },
            [&](const ForeachClause& loop) -> Status {
                if (auto st = check_expr(loop.list, env, "FOREACH"); !st) return st;
                // What the body binds stays inside it.
                Env inner = env;
                inner.bind(loop.var, Kind::Unknown);
                Columns none;
                for (const Clause& body : loop.body) {
                    if (auto st = check_clause(body, inner, none); !st) return st;
                }
                return {};
            },
        },
        clause.node);
}

Result<Columns> check_single(const SingleQuery& query) {
    // Each UNION part starts from an empty scope; columns stays empty when the part has no RETURN.
    Env env;
    Columns columns;
    for (const Clause& clause : query.clauses) {
        if (auto st = check_clause(clause, env, columns); !st) return std::unexpected(st.error());
    }
    return columns;
}

// Each name goes through backquoted, joined by ", " and wrapped in parentheses, for the UNION
// error message.
std::string column_list(const std::vector<std::string>& columns) {
    std::string out;
    for (const std::string& column : columns) {
        if (!out.empty()) out += ", ";
        out += backquoted(column);
    }
    return "(" + out + ")";
}

}  // namespace

// Each part is checked on its own, and the first failure ends the statement. Column lists are
// compared with the first part's only when both have a RETURN, and order matters: (a, b) against
// (b, a) fails.
Status check_statement(const Statement& statement) {
    Columns first;
    for (std::size_t idx = 0; idx < statement.parts.size(); ++idx) {
        auto columns = check_single(statement.parts[idx]);
        if (!columns) return std::unexpected(columns.error());
        // The first part sets the columns the later parts are compared against.
        if (idx == 0) {
            first = std::move(*columns);
            continue;
        }
        if (first && *columns && *first != **columns) {
            return fail("every part of a UNION must return the same columns in the same order: " +
                        column_list(*first) + " differs from " + column_list(**columns));
        }
    }
    return {};
}

}  // namespace tervane::lang
