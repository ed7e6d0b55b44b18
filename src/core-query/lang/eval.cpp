/*
 * Evaluates parsed expressions over a row's variable scope, using null-aware three-valued logic
 * for comparisons, Boolean operators and quantifiers. The public eval and eval_predicate each
 * build a fresh Evaluator over an EvalContext (view, parameters, pending-writes state, optional
 * pattern matcher), which visits the expression's node variant and recurses through its own eval
 * so every nesting level counts toward a depth limit. Comprehensions, quantifiers and reduce push
 * small scopes chained to the caller's scope, while pattern predicates, EXISTS and pattern
 * comprehensions hand their patterns to the context's matcher and gather results through its
 * callback. Regular expressions come from a per-thread cache of compiled patterns.
 * contains_aggregate walks the same tree for aggregate calls, which the evaluator itself refuses.
 */
#include "core-query/lang/eval.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "common/ascii.h"
#include "common/overloaded.h"
#include "core-query/lang/functions.h"
#include "core-query/lang/val_ops.h"

namespace tervane::lang {

namespace {

using query::backquoted;

// Each nested eval adds one level; at 500 evaluation fails with an error rather than recursing
// further.
constexpr int kMaxDepth = 500;

GraphError error(std::string text) { return GraphError::query(std::move(text)); }

// Compiled regular expressions by pattern text. A statement applies few distinct patterns
// to many rows, so a small most-recently-used list per thread avoids recompiling them.
class RegexCache {
public:
    // A hit is rotated to the front so the list stays in most-recently-used order; with entries
    // [a, b, c], a hit on c gives [c, a, b].
    Result<std::shared_ptr<const RE2>> get(const std::string& pattern) {
        for (std::size_t idx = 0; idx < entries_.size(); ++idx) {
            if (entries_[idx].first == pattern) {
                std::rotate(entries_.begin(), entries_.begin() + static_cast<long>(idx),
                            entries_.begin() + static_cast<long>(idx) + 1);
                return entries_.front().second;
            }
        }
        // On a miss the pattern is compiled with RE2's error logging off; an invalid pattern
        // becomes a query error and is not cached, so it is compiled again on each use.
        RE2::Options options;
        options.set_log_errors(false);
        auto re = std::make_shared<const RE2>(pattern, options);
        if (!re->ok()) {
            return std::unexpected(error("invalid regular expression: " + re->error()));
        }
        // At 16 entries the least recently used one, at the back, is dropped before the new one
        // goes in front.
        if (entries_.size() == kCapacity) entries_.pop_back();
        entries_.emplace(entries_.begin(), pattern, re);
        return re;
    }

private:
    static constexpr std::size_t kCapacity = 16;
    // Shared ownership keeps a returned expression alive even if a later call evicts it from the
    // list.
    std::vector<std::pair<std::string, std::shared_ptr<const RE2>>> entries_;
};

Result<bool> regex_match(const std::string& text, const std::string& pattern) {
    // thread_local gives each thread its own cache, so no cache is shared between threads.
    thread_local RegexCache cache;
    auto re = cache.get(pattern);
    if (!re) return std::unexpected(re.error());
    // FullMatch needs the whole text to match, so 'abc' =~ 'b' is false while 'abc' =~ '.*b.*' is
    // true.
    return RE2::FullMatch(text, **re);
}

// A Boolean operand: its value, empty for null, an error for any other kind.
Result<std::optional<bool>> truth(const Val& v, std::string_view what) {
    if (v.is_bool()) return v.as_bool();
    if (v.is_null()) return std::nullopt;
    return std::unexpected(error(std::string(what) + " expects a Boolean, got " +
                                 kind_name(v.kind())));
}

// An undetermined result becomes null.
Val tri(std::optional<bool> v) { return v ? Val::Bool(*v) : Val(); }

// A one-variable scope over the iteration value of a comprehension.
struct LoopScope {
    // The scope's value span points at this member, so assigning it rebinds the loop name without
    // rebuilding the scope.
    Val value;
    Scope scope;
    // The scope refers to the caller's name string, which must outlive this object.
    LoopScope(const std::string& name, const Scope& parent)
        : scope{std::span<const std::string>(&name, 1), std::span<const Val>(&value, 1),
                &parent} {}
    // Copying is deleted because a copy's scope would still point at the original's value.
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;
};

// One instance serves one top-level call; it holds the context by reference and counts the current
// nesting depth.
class Evaluator {
public:
    explicit Evaluator(const EvalContext& ctx) : ctx_(ctx) {}

    Result<Val> eval(const Scope& scope, const Expr& expr) {
        // The depth is decremented after the visit whether it succeeded or failed, so an error
        // does not leave the counter raised.
        if (depth_ >= kMaxDepth) return std::unexpected(error("expression nesting too deep"));
        ++depth_;
        auto out = std::visit([&](const auto& node) { return eval_node(scope, node); },
                              expr.node);
        --depth_;
        return out;
    }

    // True only for Bool true; null and false reject; another kind is an error.
    Result<bool> predicate(const Scope& scope, const Expr& expr, std::string_view what) {
        auto v = eval(scope, expr);
        if (!v) return std::unexpected(v.error());
        if (v->is_bool()) return v->as_bool();
        if (v->is_null()) return false;
        return std::unexpected(error(std::string(what) + " expects a boolean, got " +
                                     kind_name(v->kind())));
    }

private:
    const EvalContext& ctx_;
    int depth_ = 0;

    Result<Val> eval_node(const Scope&, const NullLit&) { return Val(); }
    Result<Val> eval_node(const Scope&, const BoolLit& lit) { return Val::Bool(lit.value); }
    Result<Val> eval_node(const Scope&, const IntLit& lit) { return Val::Int(lit.value); }
    Result<Val> eval_node(const Scope&, const FloatLit& lit) { return Val::Float(lit.value); }
    Result<Val> eval_node(const Scope&, const StrLit& lit) { return Val::Str(lit.value); }

    Result<Val> eval_node(const Scope&, const ParamRef& ref) {
        const auto it = ctx_.params.find(ref.name);
        if (it == ctx_.params.end()) {
            // An unsupplied parameter is an error, not null.
            return std::unexpected(error("missing parameter " + backquoted(ref.name)));
        }
        return it->second;
    }

    Result<Val> eval_node(const Scope& scope, const VarRef& ref) {
        const Val* v = scope.find(ref.name);
        if (v == nullptr) return std::unexpected(error("unbound variable " + backquoted(ref.name)));
        return *v;
    }

    // A null base reads as null, a node or relationship goes through the pending writes when
    // present, a map lookup misses to null, and any other kind, such as a list or integer, is an
    // error.
    Result<Val> property_of(const Val& base, const std::string& key) {
        switch (base.kind()) {
            case ValKind::Null:
                return Val();
            case ValKind::Node:
            case ValKind::Rel:
                return element_property(ctx_.view, base, key, ctx_.tx);
            case ValKind::Map: {
                const auto it = base.as_map().find(key);
                return it == base.as_map().end() ? Val() : it->second;
            }
            default:
                return std::unexpected(error("cannot read property " + backquoted(key) + " of " +
                                             kind_name(base.kind())));
        }
    }

    Result<Val> eval_node(const Scope& scope, const PropAccess& access) {
        // `var.key` reads through the binding instead of copying it (it may be a large map).
        if (const auto* var = std::get_if<VarRef>(&access.base->node)) {
            const Val* bound = scope.find(var->name);
            if (bound == nullptr) {
                return std::unexpected(error("unbound variable " + backquoted(var->name)));
            }
            return property_of(*bound, access.key);
        }
        auto base = eval(scope, *access.base);
        if (!base) return base;
        return property_of(*base, access.key);
    }

    Result<Val> eval_node(const Scope& scope, const ListLit& list) {
        ValList out;
        out.reserve(list.items.size());
        for (const Expr& item : list.items) {
            auto v = eval(scope, item);
            if (!v) return v;
            out.push_back(std::move(*v));
        }
        return Val::List(std::move(out));
    }

    Result<Val> eval_node(const Scope& scope, const MapLit& map) {
        ValMap out;
        for (const auto& [key, item] : map.entries) {
            auto v = eval(scope, *item);
            if (!v) return v;
            // insert_or_assign lets a later entry with the same key replace an earlier one.
            out.insert_or_assign(key, std::move(*v));
        }
        return Val::Map(std::move(out));
    }

    Result<Val> eval_node(const Scope& scope, const Unary& unary) {
        auto v = eval(scope, *unary.operand);
        if (!v) return v;
        // A null operand gives null for every unary operator, so NOT null and -null are both null
        // without any kind check.
        if (v->is_null()) return Val();
        switch (unary.op) {
            case UnaryOp::Not: {
                auto b = truth(*v, "NOT");
                if (!b) return std::unexpected(b.error());
                return Val::Bool(!**b);
            }
            case UnaryOp::Neg:
                if (v->is_int()) {
                    // The negation of the smallest 64-bit integer is not representable, so it is
                    // an error rather than wrapping.
                    if (v->as_int() == std::numeric_limits<std::int64_t>::min()) {
                        return std::unexpected(error("integer overflow"));
                    }
                    return Val::Int(-v->as_int());
                }
                if (v->is_float()) return Val::Float(-v->as_float());
                return std::unexpected(error(std::string("cannot negate ") +
                                             kind_name(v->kind())));
            case UnaryOp::Pos:
                if (v->is_number()) return v;
                return std::unexpected(error(std::string("cannot apply unary + to ") +
                                             kind_name(v->kind())));
        }
        return v;
    }

    Result<Val> logic(const Scope& scope, const Binary& bin) {
        // The name appears only in error messages about non-Boolean operands.
        const char* name = bin.op == BinaryOp::And ? "AND" : bin.op == BinaryOp::Or ? "OR" : "XOR";
        auto lhs_val = eval(scope, *bin.lhs);
        if (!lhs_val) return lhs_val;
        // A left operand that is neither Boolean nor null is an error before the right side is
        // considered.
        auto lhs = truth(*lhs_val, name);
        if (!lhs) return std::unexpected(lhs.error());
        // AND and OR stop at an operand that decides the outcome.
        if (bin.op == BinaryOp::And && *lhs == false) return Val::Bool(false);
        if (bin.op == BinaryOp::Or && *lhs == true) return Val::Bool(true);
        // The right side runs only when the left did not decide, so false AND 1 gives false
        // without the kind error that 1 would raise.
        auto rhs_val = eval(scope, *bin.rhs);
        if (!rhs_val) return rhs_val;
        auto rhs = truth(*rhs_val, name);
        if (!rhs) return std::unexpected(rhs.error());
        const std::optional<bool> a = *lhs;
        const std::optional<bool> b = *rhs;
        switch (bin.op) {
            case BinaryOp::And:
                // Here the left is true or null, so a false right still gives false (null AND
                // false is false) while null AND true is null.
                if (b == false) return Val::Bool(false);
                if (!a || !b) return Val();
                return Val::Bool(true);
            case BinaryOp::Or:
                // Symmetrically, null OR true is true and null OR false is null.
                if (b == true) return Val::Bool(true);
                if (!a || !b) return Val();
                return Val::Bool(false);
            default:
                // XOR has no deciding operand: any null gives null, otherwise true when the two
                // differ.
                if (!a || !b) return Val();
                return Val::Bool(*a != *b);
        }
    }

    // A match gives true even after nulls; with no match, an undetermined comparison makes the
    // answer null: 1 IN [1, null] is true, 2 IN [1, null] is null, and 3 IN [] is false.
    Result<Val> in_list(const Val& item, const Val& list) {
        if (list.is_null()) return Val();
        if (!list.is_list()) {
            return std::unexpected(error(std::string("IN expects a List, got ") +
                                         kind_name(list.kind())));
        }
        bool saw_null = false;
        for (const Val& element : list.as_list()) {
            const auto eq = equals(item, element);
            if (eq == true) return Val::Bool(true);
            if (!eq) saw_null = true;
        }
        return saw_null ? Val() : Val::Bool(false);
    }

    Result<Val> eval_node(const Scope& scope, const Binary& bin) {
        // Logical operators are dispatched before either operand is evaluated so they can stop
        // early.
        if (bin.op == BinaryOp::And || bin.op == BinaryOp::Or || bin.op == BinaryOp::Xor) {
            return logic(scope, bin);
        }
        // Every other operator evaluates both sides left to right, and the left side's error wins.
        auto lhs = eval(scope, *bin.lhs);
        if (!lhs) return lhs;
        auto rhs = eval(scope, *bin.rhs);
        if (!rhs) return rhs;
        const Val& a = *lhs;
        const Val& b = *rhs;
        switch (bin.op) {
            case BinaryOp::Eq:
                return tri(equals(a, b));
            case BinaryOp::Ne: {
                const auto eq = equals(a, b);
                // Inequality negates equality and keeps an undetermined result as null.
                return eq ? Val::Bool(!*eq) : Val();
            }
            case BinaryOp::Lt:
            case BinaryOp::Le:
            case BinaryOp::Gt:
            case BinaryOp::Ge: {
                // Values that cannot be ordered against each other give null; otherwise the sign
                // of the comparison decides.
                const auto c = compare(a, b);
                if (!c) return Val();
                switch (bin.op) {
                    case BinaryOp::Lt:
                        return Val::Bool(*c < 0);
                    case BinaryOp::Le:
                        return Val::Bool(*c <= 0);
                    case BinaryOp::Gt:
                        return Val::Bool(*c > 0);
                    default:
                        return Val::Bool(*c >= 0);
                }
            }
            case BinaryOp::Add:
            case BinaryOp::Sub:
            case BinaryOp::Mul:
            case BinaryOp::Div:
            case BinaryOp::Mod:
            case BinaryOp::Pow:
                return arith(bin.op, a, b);
            case BinaryOp::In:
                return in_list(a, b);
            case BinaryOp::StartsWith:
            case BinaryOp::EndsWith:
            case BinaryOp::Contains: {
                // Non-string operands give null rather than an error, so 1 STARTS WITH 'a' is
                // null.
                if (!a.is_str() || !b.is_str()) return Val();
                const std::string& s = a.as_str();
                const std::string& t = b.as_str();
                if (bin.op == BinaryOp::StartsWith) return Val::Bool(s.starts_with(t));
                if (bin.op == BinaryOp::EndsWith) return Val::Bool(s.ends_with(t));
                // An empty needle is found at position 0, so 'abc' CONTAINS '' is true.
                return Val::Bool(s.find(t) != std::string::npos);
            }
            case BinaryOp::Regex: {
                // Non-string operands give null, while an invalid pattern on strings is an error.
                if (!a.is_str() || !b.is_str()) return Val();
                auto matched = regex_match(a.as_str(), b.as_str());
                if (!matched) return std::unexpected(matched.error());
                return Val::Bool(*matched);
            }
            default:
                return std::unexpected(error("unexpected operator"));
        }
    }

    Result<Val> eval_node(const Scope& scope, const IsNullTest& test) {
        auto v = eval(scope, *test.operand);
        if (!v) return v;
        // The negated form flips the result for IS NOT NULL.
        return Val::Bool(v->is_null() != test.negated);
    }

    Result<Val> eval_node(const Scope& scope, const Subscript& sub) {
        auto base = eval(scope, *sub.base);
        if (!base) return base;
        auto index = eval(scope, *sub.index);
        if (!index) return index;
        // A null base or index gives null before the kinds are checked.
        if (base->is_null() || index->is_null()) return Val();
        if (base->is_list() && index->is_int()) {
            const ValList& list = base->as_list();
            const auto size = static_cast<std::int64_t>(list.size());
            std::int64_t at = index->as_int();
            // A negative index counts from the end: for [10, 20, 30], -1 becomes 2 and reads 30,
            // while -4 becomes -1 and gives null.
            if (at < 0) at += size;
            if (at < 0 || at >= size) return Val();
            return list[static_cast<std::size_t>(at)];
        }
        // A string index on a map, node or relationship is the same property read as the dot form.
        if ((base->is_map() || base->is_node() || base->is_rel()) && index->is_str()) {
            return property_of(*base, index->as_str());
        }
        return std::unexpected(error(std::string("cannot index ") + kind_name(base->kind()) +
                                     " with " + kind_name(index->kind())));
    }

    // A slice bound: the index it names within [0, size], or empty for null.
    Result<std::optional<std::int64_t>> bound(const Scope& scope,
                                              const std::optional<Box<Expr>>& expr,
                                              std::int64_t size, std::int64_t absent) {
        // An omitted bound takes its default: 0 for the start and the list size for the end.
        if (!expr) return absent;
        auto v = eval(scope, **expr);
        if (!v) return std::unexpected(v.error());
        if (v->is_null()) return std::nullopt;
        if (!v->is_int()) {
            return std::unexpected(error(std::string("a list slice bound must be an Integer, got ") +
                                         kind_name(v->kind())));
        }
        std::int64_t at = v->as_int();
        // Negative bounds count from the end and stop at 0, and all bounds stop at the size; for
        // size 5, -2 becomes 3, -9 becomes 0 and 7 becomes 5.
        if (at < 0) at = at < -size ? 0 : at + size;
        return std::min(at, size);
    }

    Result<Val> eval_node(const Scope& scope, const Slice& slice) {
        auto base = eval(scope, *slice.base);
        if (!base) return base;
        if (!base->is_null() && !base->is_list()) {
            return std::unexpected(error(std::string("cannot slice ") + kind_name(base->kind())));
        }
        // A null base slices as size 0, but both bounds are still evaluated so their errors
        // surface before the null result.
        const auto size =
            base->is_list() ? static_cast<std::int64_t>(base->as_list().size()) : std::int64_t{0};
        auto from = bound(scope, slice.from, size, 0);
        if (!from) return std::unexpected(from.error());
        auto to = bound(scope, slice.to, size, size);
        if (!to) return std::unexpected(to.error());
        if (base->is_null() || !*from || !*to) return Val();
        // A start at or past the end gives an empty list, so [1, 2, 3][2..1] is [].
        if (**from >= **to) return Val::List({});
        const ValList& list = base->as_list();
        return Val::List(ValList(list.begin() + **from, list.begin() + **to));
    }

    Result<Val> eval_node(const Scope& scope, const LabelTest& test) {
        auto base = eval(scope, *test.base);
        if (!base) return base;
        std::optional<std::string_view> name;
        if (base->is_null()) return Val();
        if (base->is_node() || base->is_rel()) {
            // element_label yields one name, the node's label or the relationship's type, or none.
            name = element_label(ctx_.view, *base, ctx_.tx);
        } else {
            return std::unexpected(error(std::string("cannot test the labels of ") +
                                         kind_name(base->kind())));
        }
        // Every listed label must equal that one name, so an element without a label fails, a test
        // naming two different labels is always false, and an empty list is true.
        for (const std::string& label : test.labels) {
            if (!name || *name != label) return Val::Bool(false);
        }
        return Val::Bool(true);
    }

    Result<Val> eval_node(const Scope& scope, const Call& call) {
        // Aggregate calls are refused by this evaluator; the name check is case-insensitive.
        if (is_aggregate_name(call.name)) {
            return std::unexpected(error("aggregate " + backquoted(call.name) +
                                         " is not allowed here"));
        }
        // coalesce evaluates its arguments in order and stops at the first non-null value or
        // error, so later arguments never run; with none non-null it gives null.
        if (ascii_iequals(call.name, "coalesce")) {
            for (const Expr& arg : call.args) {
                auto v = eval(scope, arg);
                if (!v || !v->is_null()) return v;
            }
            return Val();
        }
        // A single-argument exists runs a pattern as a pattern predicate and otherwise is true
        // when the value is non-null; other argument counts fall through to the function table.
        if (ascii_iequals(call.name, "exists") && call.args.size() == 1) {
            const Expr& arg = call.args.front();
            if (std::holds_alternative<PatternPredicate>(arg.node)) return eval(scope, arg);
            auto v = eval(scope, arg);
            if (!v) return v;
            return Val::Bool(!v->is_null());
        }
        // All other functions get every argument evaluated left to right, the first error
        // returned, before call_function runs.
        std::vector<Val> args;
        args.reserve(call.args.size());
        for (const Expr& arg : call.args) {
            auto v = eval(scope, arg);
            if (!v) return v;
            args.push_back(std::move(*v));
        }
        return call_function(ctx_.view, call.name, args, ctx_.tx);
    }

    Result<Val> eval_node(const Scope& scope, const CaseExpr& expr) {
        if (expr.subject) {
            auto subject = eval(scope, **expr.subject);
            if (!subject) return subject;
            // The subject is evaluated once; only a WHEN that compares definitely equal selects
            // its THEN, while an unequal or undetermined comparison moves on.
            for (const auto& [when, then] : expr.whens) {
                auto candidate = eval(scope, *when);
                if (!candidate) return candidate;
                if (equals(*subject, *candidate) == true) return eval(scope, *then);
            }
        } else {
            for (const auto& [when, then] : expr.whens) {
                auto cond = eval(scope, *when);
                if (!cond) return cond;
                // Only a Boolean true selects; null, false and other kinds move to the next WHEN
                // without an error.
                if (cond->is_bool() && cond->as_bool()) return eval(scope, *then);
            }
        }
        if (expr.otherwise) return eval(scope, **expr.otherwise);
        // No match and no ELSE gives null.
        return Val();
    }

    // The list a comprehension iterates: empty (a null result) for null.
    Result<std::optional<ValList>> iterated(const Scope& scope, const Expr& expr,
                                            std::string_view what) {
        auto v = eval(scope, expr);
        if (!v) return std::unexpected(v.error());
        if (v->is_null()) return std::nullopt;
        if (!v->is_list()) {
            return std::unexpected(error(std::string(what) + " expects a List, got " +
                                         kind_name(v->kind())));
        }
        // The list is moved out of the evaluated value so its items can then be moved into the
        // loop slot.
        return std::move(v->as_list());
    }

    Result<Val> eval_node(const Scope& scope, const ListComp& comp) {
        auto list = iterated(scope, *comp.list, "a list comprehension");
        if (!list) return std::unexpected(list.error());
        if (!*list) return Val();
        LoopScope loop(comp.var, scope);
        ValList out;
        // Each item is moved into the loop slot; WHERE drops it on false or null, and the result
        // is the projection or the item itself.
        for (Val& item : **list) {
            loop.value = std::move(item);
            if (comp.where) {
                auto keep = predicate(loop.scope, **comp.where, "WHERE");
                if (!keep) return std::unexpected(keep.error());
                if (!*keep) continue;
            }
            if (comp.proj) {
                auto v = eval(loop.scope, **comp.proj);
                if (!v) return v;
                out.push_back(std::move(*v));
            } else {
                out.push_back(std::move(loop.value));
            }
        }
        return Val::List(std::move(out));
    }

    // Unlike CASE, each WHERE result must be Boolean or null, and a quantifier without WHERE
    // counts every item as true.
    Result<Val> eval_node(const Scope& scope, const Quantifier& quant) {
        auto list = iterated(scope, *quant.list, "a quantifier");
        if (!list) return std::unexpected(list.error());
        if (!*list) return Val();
        LoopScope loop(quant.var, scope);
        std::size_t trues = 0;
        std::size_t falses = 0;
        std::size_t nulls = 0;
        for (Val& item : **list) {
            loop.value = std::move(item);
            std::optional<bool> holds = true;
            if (quant.where) {
                auto v = eval(loop.scope, **quant.where);
                if (!v) return v;
                auto b = truth(*v, "WHERE");
                if (!b) return std::unexpected(b.error());
                holds = *b;
            }
            if (!holds) {
                ++nulls;
            } else if (*holds) {
                ++trues;
            } else {
                ++falses;
            }
            // Stop once the outcome cannot change.
            if (quant.kind == QuantKind::All && falses > 0) return Val::Bool(false);
            if (quant.kind == QuantKind::Any && trues > 0) return Val::Bool(true);
            if (quant.kind == QuantKind::None && trues > 0) return Val::Bool(false);
            if (quant.kind == QuantKind::Single && trues > 1) return Val::Bool(false);
        }
        // Without an early answer, any null makes the result null because it could have decided
        // it; any over [null, false] is null, and single with one true and one null is null.
        if (nulls > 0) return Val();
        switch (quant.kind) {
            case QuantKind::All:
            case QuantKind::None:
                // On an empty list all and none are true, any is false, and single is false since
                // trues is 0.
                return Val::Bool(true);
            case QuantKind::Any:
                return Val::Bool(false);
            case QuantKind::Single:
                return Val::Bool(trues == 1);
        }
        return Val();
    }

    Result<Val> eval_node(const Scope& scope, const Reduce& reduce) {
        // The initial value is evaluated before the list, so its error comes first, and a null
        // list gives null even after it was computed.
        auto init = eval(scope, *reduce.init);
        if (!init) return init;
        auto list = iterated(scope, *reduce.list, "reduce");
        if (!list) return std::unexpected(list.error());
        if (!*list) return Val();
        const std::array<std::string, 2> names{reduce.acc, reduce.var};
        std::array<Val, 2> values{std::move(*init), Val()};
        // A two-slot scope binds the accumulator in the first slot and the element in the second;
        // reduce(s = 0, x IN [1, 2, 3] | s + x) moves s through 0, 1, 3, 6, and an empty list
        // returns the initial value.
        const Scope inner{names, values, &scope};
        for (Val& item : **list) {
            values[1] = std::move(item);
            auto next = eval(inner, *reduce.body);
            if (!next) return next;
            values[0] = std::move(*next);
        }
        return std::move(values[0]);
    }

    Result<Val> eval_node(const Scope& scope, const MapProjection& proj) {
        const Val* base = scope.find(proj.var);
        if (base == nullptr) {
            return std::unexpected(error("unbound variable " + backquoted(proj.var)));
        }
        // A null base projects to null before any item runs.
        if (base->is_null()) return Val();
        if (!base->is_map() && !base->is_node() && !base->is_rel()) {
            return std::unexpected(error(std::string("cannot project the properties of ") +
                                         kind_name(base->kind())));
        }
        ValMap out;
        // Items apply in order with insert_or_assign, so a later item replaces an earlier key, as
        // in n{.*, name: 'x'} overriding the stored name.
        for (const MapProjItem& item : proj.items) {
            Status status = std::visit(
                Overloaded{
                    [&](const ProjProp& p) -> Status {
                        auto v = property_of(*base, p.key);
                        if (!v) return std::unexpected(v.error());
                        out.insert_or_assign(p.key, std::move(*v));
                        return {};
                    },
                    [&](const ProjAll&) -> Status {
                        // For a map .* copies all its entries; for a node or relationship it reads
                        // all properties through the pending writes when present.
                        ValMap all = base->is_map() ? base->as_map()
                                                    : element_properties(ctx_.view, *base, ctx_.tx);
                        for (auto& [key, v] : all) out.insert_or_assign(key, std::move(v));
                        return {};
                    },
                    [&](const ProjVar& p) -> Status {
                        const Val* v = scope.find(p.name);
                        if (v == nullptr) {
                            return std::unexpected(error("unbound variable " + backquoted(p.name)));
                        }
                        // A bare variable is added under its own name with its current value.
                        out.insert_or_assign(p.name, *v);
                        return {};
                    },
                    [&](const ProjEntry& p) -> Status {
                        // An explicit entry is evaluated in the outer scope, not against the
                        // base's properties.
                        auto v = eval(scope, *p.value);
                        if (!v) return std::unexpected(v.error());
                        out.insert_or_assign(p.key, std::move(*v));
                        return {};
                    },
                },
                item);
            if (!status) return std::unexpected(status.error());
        }
        return Val::Map(std::move(out));
    }

    Result<const PatternMatcher*> matcher() const {
        // Every pattern form in an expression needs the context's matcher, and without one it is
        // an error.
        if (ctx_.matcher == nullptr) {
            return std::unexpected(error("patterns in expressions are not supported here"));
        }
        return ctx_.matcher;
    }

    Result<Val> eval_node(const Scope& scope, const PatternPredicate& pred) {
        auto m = matcher();
        if (!m) return std::unexpected(m.error());
        bool found = false;
        // The single pattern is wrapped in a one-element span; the callback returns false once a
        // row is found since one match settles the result.
        auto status = (*m)->match(std::span<const PatternPart>(&*pred.pattern, 1), scope,
                                  [&](const Scope&) -> Result<bool> {
                                      found = true;
                                      return false;
                                  });
        if (!status) return std::unexpected(status.error());
        return Val::Bool(found);
    }

    Result<Val> eval_node(const Scope& scope, const ExistsSubquery& sub) {
        auto m = matcher();
        if (!m) return std::unexpected(m.error());
        bool found = false;
        // A row failing WHERE returns true to keep looking; the first row that passes sets found
        // and returns false.
        auto status = (*m)->match(sub.patterns, scope, [&](const Scope& inner) -> Result<bool> {
            if (sub.where) {
                auto keep = predicate(inner, **sub.where, "WHERE");
                if (!keep) return std::unexpected(keep.error());
                if (!*keep) return true;
            }
            found = true;
            return false;
        });
        if (!status) return std::unexpected(status.error());
        return Val::Bool(found);
    }

    Result<Val> eval_node(const Scope& scope, const PatternComp& comp) {
        auto m = matcher();
        if (!m) return std::unexpected(m.error());
        ValList out;
        // The callback returns true for every row, so each match passing WHERE adds its
        // projection, evaluated in the matched row's scope; no match gives an empty list rather
        // than null.
        auto status = (*m)->match(std::span<const PatternPart>(&*comp.pattern, 1), scope,
                                  [&](const Scope& inner) -> Result<bool> {
                                      if (comp.where) {
                                          auto keep = predicate(inner, **comp.where, "WHERE");
                                          if (!keep) return std::unexpected(keep.error());
                                          if (!*keep) return true;
                                      }
                                      auto v = eval(inner, *comp.proj);
                                      if (!v) return std::unexpected(v.error());
                                      out.push_back(std::move(*v));
                                      return true;
                                  });
        if (!status) return std::unexpected(status.error());
        return Val::List(std::move(out));
    }
};

// Declared ahead so the helpers below and the visitor can call one another.
bool contains_aggregate_in(const Expr& expr);

bool any_aggregate(const std::vector<Expr>& exprs) {
    for (const Expr& e : exprs) {
        if (contains_aggregate_in(e)) return true;
    }
    return false;
}

bool opt_aggregate(const std::optional<Box<Expr>>& expr) {
    return expr && contains_aggregate_in(**expr);
}

// A call counts when its own name is an aggregate or any argument holds one, so size(collect(x))
// contains an aggregate.
bool contains_aggregate_in(const Expr& expr) {
    return std::visit(
        Overloaded{
            [](const PropAccess& e) { return contains_aggregate_in(*e.base); },
            [](const ListLit& e) { return any_aggregate(e.items); },
            [](const MapLit& e) {
                for (const auto& [key, item] : e.entries) {
                    if (contains_aggregate_in(*item)) return true;
                }
                return false;
            },
            [](const Unary& e) { return contains_aggregate_in(*e.operand); },
            [](const Binary& e) {
                return contains_aggregate_in(*e.lhs) || contains_aggregate_in(*e.rhs);
            },
            [](const IsNullTest& e) { return contains_aggregate_in(*e.operand); },
            [](const Subscript& e) {
                return contains_aggregate_in(*e.base) || contains_aggregate_in(*e.index);
            },
            [](const Slice& e) {
                return contains_aggregate_in(*e.base) || opt_aggregate(e.from) ||
                       opt_aggregate(e.to);
            },
            [](const LabelTest& e) { return contains_aggregate_in(*e.base); },
            [](const Call& e) { return is_aggregate_name(e.name) || any_aggregate(e.args); },
            [](const CaseExpr& e) {
                if (opt_aggregate(e.subject) || opt_aggregate(e.otherwise)) return true;
                for (const auto& [when, then] : e.whens) {
                    if (contains_aggregate_in(*when) || contains_aggregate_in(*then)) return true;
                }
                return false;
            },
            [](const ListComp& e) {
                return contains_aggregate_in(*e.list) || opt_aggregate(e.where) ||
                       opt_aggregate(e.proj);
            },
            [](const Quantifier& e) {
                return contains_aggregate_in(*e.list) || opt_aggregate(e.where);
            },
            [](const Reduce& e) {
                return contains_aggregate_in(*e.init) || contains_aggregate_in(*e.list) ||
                       contains_aggregate_in(*e.body);
            },
            [](const MapProjection& e) {
                // Only explicit entries carry expressions; property, all-property and variable
                // items have none to search.
                for (const MapProjItem& item : e.items) {
                    if (const auto* entry = std::get_if<ProjEntry>(&item)) {
                        if (contains_aggregate_in(*entry->value)) return true;
                    }
                }
                return false;
            },
            [](const PatternComp& e) {
                // The pattern itself is not searched, only its WHERE and projection.
                return opt_aggregate(e.where) || contains_aggregate_in(*e.proj);
            },
            // Literals, parameters, variables, and subqueries with their own scope.
            [](const auto&) { return false; },
        },
        expr.node);
}

}  // namespace

Result<Val> eval(const EvalContext& ctx, const Scope& scope, const Expr& expr) {
    // A fresh evaluator per call restarts the depth count at zero.
    Evaluator evaluator(ctx);
    return evaluator.eval(scope, expr);
}

Result<bool> eval_predicate(const EvalContext& ctx, const Scope& scope, const Expr& expr) {
    Evaluator evaluator(ctx);
    // Predicate errors name WHERE as the clause expecting a Boolean.
    return evaluator.predicate(scope, expr, "WHERE");
}

bool is_aggregate_name(std::string_view name) {
    // Names are kept in lower case and compared case-insensitively, so COUNT and Count both match.
    static constexpr std::string_view kNames[] = {
        "count", "sum",   "avg",    "min",            "max",
        "collect", "stdev", "stdevp", "percentilecont", "percentiledisc",
    };
    for (std::string_view candidate : kNames) {
        if (ascii_iequals(name, candidate)) return true;
    }
    return false;
}

bool contains_aggregate(const Expr& expr) { return contains_aggregate_in(expr); }

}  // namespace tervane::lang
