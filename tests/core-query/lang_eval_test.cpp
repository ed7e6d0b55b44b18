// Values, operators, scalar functions, aggregates and expression evaluation of the general
// engine, on hand-built expression trees and a small graph.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core-query/lang/aggregate.h"
#include "core-query/lang/eval.h"
#include "core-query/lang/functions.h"
#include "core-query/lang/number_text.h"
#include "core-query/lang/val_ops.h"
#include "core-storage/column_store.h"
#include "core-storage/edge_props.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/topology.h"

namespace tervane::lang {
namespace {

// Special doubles used to probe NaN and infinity handling in equality, order, arithmetic and text
// output.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The int64 limits, used to trigger the overflow checks in arithmetic, negation, abs and sum.
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// ---- values ---------------------------------------------------------------------------

Val I(std::int64_t v) { return Val::Int(v); }
// One-letter builders keep the case tables short. F builds a Float, so F(1.0) and I(1) are
// different values wherever the kind matters.
Val F(double v) { return Val::Float(v); }
Val S(std::string v) { return Val::Str(std::move(v)); }
Val B(bool v) { return Val::Bool(v); }
Val L(std::initializer_list<Val> items) { return Val::List(ValList(items)); }
// ValMap is built from the initializer list. The printed maps later in the file come out sorted by
// key, whatever order the entries are given in.
Val M(std::initializer_list<std::pair<const std::string, Val>> entries) {
    return Val::Map(ValMap(entries));
}
// A default-constructed Val is treated as null throughout the tables, for example in `show` and
// `equals`.
const Val N;  // null

// Text that tells the kinds apart: 1 (Integer), 1.0 (Float), 'a', [..], {k: ..}.
std::string show(const Val& v) {
    // Each kind prints differently so tests can tell them apart: float_text keeps a ".0" (Pow
    // gives "8.0"), while int_text does not.
    switch (v.kind()) {
        case ValKind::Null:
            return "null";
        case ValKind::Bool:
            return v.as_bool() ? "true" : "false";
        case ValKind::Int:
            return int_text(v.as_int());
        case ValKind::Float:
            return float_text(v.as_float());
        case ValKind::Str:
            return "'" + v.as_str() + "'";
        case ValKind::List: {
            std::string out = "[";
            for (const Val& item : v.as_list()) {
                // A size above 1 means something already follows the opening bracket, so a
                // separator is needed. This gives "[]" for an empty list and "[1, 2]" otherwise.
                if (out.size() > 1) out += ", ";
                out += show(item);
            }
            return out + "]";
        }
        case ValKind::Map: {
            std::string out = "{";
            for (const auto& [key, item] : v.as_map()) {
                if (out.size() > 1) out += ", ";
                out += key + ": " + show(item);
            }
            return out + "}";
        }
        case ValKind::Node:
            // Nodes print as their numeric id. A relationship prints as source id, type symbol id
            // and target id; a path prints only its relationship count.
            return "(#" + std::to_string(v.as_node()) + ")";
        case ValKind::Rel:
            return "[#" + std::to_string(v.as_rel().src) + "-" + std::to_string(v.as_rel().etype) +
                   "->#" + std::to_string(v.as_rel().dst) + "]";
        case ValKind::Path:
            return "<path " + std::to_string(v.as_path().rels.size()) + ">";
    }
    // Reached only if the kind lies outside the cases of the switch.
    return "?";
}

std::string error_text(const GraphError& error) {
    // Only query errors expose `detail`. Other kinds are shown through to_string with a prefix, so
    // they never equal an expected query message.
    if (const auto* query = std::get_if<err::QueryError>(&error.data)) return query->detail;
    return "not a query error: " + error.to_string();
}

// The value shown, or "error: <message>".
std::string outcome(const Result<Val>& result) {
    // A single string carries both outcomes, so one EXPECT_EQ checks the value and its kind, or
    // the exact error text.
    return result ? show(*result) : "error: " + error_text(result.error());
}

// Three-valued equality: nullopt stands for null.
std::string show_eq(std::optional<bool> v) { return v ? (*v ? "true" : "false") : "null"; }

// A partial_ordering for which none of <, > and == holds is unordered, as with a NaN operand. An
// empty optional means the comparison itself yields null.
std::string show_cmp(std::optional<std::partial_ordering> c) {
    if (!c) return "null";
    if (*c < 0) return "<";
    if (*c > 0) return ">";
    if (*c == 0) return "=";
    return "unordered";
}

// ---- expressions ----------------------------------------------------------------------

Expr e_null() { return Expr{NullLit{}}; }
Expr e_bool(bool v) { return Expr{BoolLit{v}}; }
Expr e_int(std::int64_t v) { return Expr{IntLit{v}}; }
Expr e_float(double v) { return Expr{FloatLit{v}}; }
Expr e_str(std::string v) { return Expr{StrLit{std::move(v)}}; }
Expr e_var(std::string name) { return Expr{VarRef{std::move(name)}}; }
Expr e_param(std::string name) { return Expr{ParamRef{std::move(name)}}; }
Expr e_prop(Expr base, std::string key) { return Expr{PropAccess{std::move(base), std::move(key)}}; }
Expr e_list(std::vector<Expr> items) { return Expr{ListLit{std::move(items)}}; }
Expr e_bin(BinaryOp op, Expr lhs, Expr rhs) {
    return Expr{Binary{op, std::move(lhs), std::move(rhs)}};
}
Expr e_not(Expr operand) { return Expr{Unary{UnaryOp::Not, std::move(operand)}}; }
Expr e_neg(Expr operand) { return Expr{Unary{UnaryOp::Neg, std::move(operand)}}; }
Expr e_call(std::string name, std::vector<Expr> args) {
    // Both flags of Call are left false. Every call built here is a plain one with arguments.
    return Expr{Call{std::move(name), false, false, std::move(args)}};
}
// An expression that fails whenever it is evaluated. Placing it somewhere shows whether evaluation
// reaches that spot.
Expr e_div0() { return e_bin(BinaryOp::Div, e_int(1), e_int(0)); }

// ---- a small graph ----------------------------------------------------------------------

class Graph {
public:
    NodeId node(std::string_view key, std::string_view label,
                std::vector<std::pair<std::string, Value>> props = {}) {
        // Ids come from the id map in insertion order. In GraphElements the nodes alice and bob
        // get #0 and #1, as the expected `nodes` output shows.
        const NodeId id = *idmap_.try_insert(key);
        // labels_ is indexed by node id and grown with kNoLabel, so every id up to the new one has
        // a slot before it is written.
        if (labels_.size() <= id) labels_.resize(id + 1, kNoLabel);
        labels_[id] = interner_.intern(label);
        for (auto& [field, value] : props) {
            // Each field name is interned before its column is set, just as `edge` does for
            // relationship properties.
            interner_.intern(field);
            columns_.set(id, field, std::move(value));
        }
        return id;
    }
    // Field names are interned as the database does when it writes them.
    RelVal edge(NodeId src, std::string_view type, NodeId dst,
                std::vector<std::pair<std::string, Value>> props = {}) {
        const SymbolId etype = interner_.intern(type);
        topology_.add_edge(etype, src, dst);
        for (auto& [field, value] : props) {
            interner_.intern(field);
            edge_props_.set(etype, src, dst, field, std::move(value));
        }
        return RelVal{etype, src, dst};
    }
    [[nodiscard]] query::GraphView view() const {
        return query::GraphView(idmap_, interner_, labels_, ColumnsView(columns_, std::nullopt),
                                TopologyView(topology_, std::nullopt),
                                EdgePropsView(edge_props_, std::nullopt));
    }

private:
    IdMap idmap_;
    Interner interner_;
    std::vector<SymbolId> labels_;
    ColumnStore columns_;
    Topology topology_;
    EdgeProps edge_props_;
};

// Yields one match per value in `values`, binding it to `bound` (a path variable, say).
class ListMatcher final : public PatternMatcher {
public:
    // Matches without looking at the pattern: each value in turn is bound to `bound` in a one-name
    // child scope whose parent is the caller's scope.
    ListMatcher(std::string bound, ValList values)
        : names_{std::move(bound)}, values_(std::move(values)) {}

    Status match(std::span<const PatternPart>, const Scope& scope,
                 const OnMatch& on_match) const override {
        for (const Val& value : values_) {
            const Scope inner{names_, std::span<const Val>(&value, 1), &scope};
            // The callback answers with an error, or with whether matching should go on. An error
            // is passed up unchanged.
            auto more = on_match(inner);
            if (!more) return std::unexpected(more.error());
            // Counted before the stop check, so the match whose callback asks to stop is included.
            // After a first-match stop, `calls` is 1.
            ++calls;
            if (!*more) break;
        }
        return {};
    }
    // Mutable because match() is const. The count adds up across every evaluation that uses the
    // same matcher.
    mutable int calls = 0;

private:
    std::vector<std::string> names_;
    ValList values_;
};

// ---- equality, comparison, order ------------------------------------------------------

TEST(LangValOps, EqualsPropagatesNullOnlyWhenUndecided) {
    // 2^53 + 1 cannot be held exactly by a double; converting it gives 2^53. Equality with the
    // float 2^53 must be false, which shows the comparison is done exactly.
    const Val big = I((std::int64_t{1} << 53) + 1);
    const struct {
        Val a, b;
        std::string want;
    } cases[] = {
        {I(1), F(1.0), "true"},
        {big, F(9007199254740992.0), "false"},  // rounding the integer would say equal
        {F(kNan), F(kNan), "false"},
        {F(kNan), I(1), "false"},
        {S("1"), I(1), "false"},
        {N, N, "null"},
        {L({I(1), N}), L({I(1), I(2)}), "null"},
        {L({I(1), N}), L({I(2), N}), "false"},
        {L({I(1)}), L({I(1), I(2)}), "false"},
        {L({I(1), L({F(2.0)})}), L({F(1.0), L({I(2)})}), "true"},
        {M({{"a", I(1)}}), M({{"a", F(1.0)}}), "true"},
        {M({{"a", N}}), M({{"a", N}}), "null"},
        {M({{"a", N}, {"b", I(1)}}), M({{"a", N}, {"b", I(2)}}), "false"},
        {M({{"a", I(1)}}), M({{"b", I(1)}}), "false"},
        {Val::Node(3), Val::Node(3), "true"},
        {Val::Rel({1, 2, 3}), Val::Rel({1, 2, 4}), "false"},
    };
    // Each pair is checked in both orders, so equality must be symmetric, including its null
    // results.
    for (const auto& c : cases) {
        EXPECT_EQ(show_eq(equals(c.a, c.b)), c.want) << show(c.a) << " = " << show(c.b);
        EXPECT_EQ(show_eq(equals(c.b, c.a)), c.want) << show(c.b) << " = " << show(c.a);
    }
}

TEST(LangValOps, CompareOrdersOnlyLikeKinds) {
    // A list comparison is decided by its first differing element. The null in [2, null] vs [1,
    // null] is never reached, while [null, 2] meets the null first and yields null. Integer 2^53 +
    // 1 compares above float 2^53, and int64 max below 2^63, so mixed numbers are compared
    // exactly. Strings compare by code unit, so 'B' < 'a'. Mismatched kinds, maps and nodes yield
    // null.
    const struct {
        Val a, b;
        std::string want;
    } cases[] = {
        {I(9007199254740993), F(9007199254740992.0), ">"},
        {I(kMaxInt), F(9223372036854775808.0), "<"},
        {I(-3), F(-2.5), "<"},
        {F(2.5), I(2), ">"},
        {I(1), F(kNan), "unordered"},
        {S("B"), S("a"), "<"},
        {S("ab"), S("abc"), "<"},
        {B(false), B(true), "<"},
        {L({I(1), I(2)}), L({I(1), I(3)}), "<"},
        {L({I(1)}), L({I(1), I(0)}), "<"},
        {L({I(2), N}), L({I(1), N}), ">"},  // decided before the null
        {L({N, I(2)}), L({I(1), I(3)}), "null"},
        {L({I(1), S("a")}), L({I(1), I(2)}), "null"},
        {L({M({{"k", I(1)}}), I(1)}), L({M({{"k", I(1)}}), I(2)}), "<"},
        {I(1), S("1"), "null"},
        {M({}), M({}), "null"},
        {Val::Node(1), Val::Node(2), "null"},
        {N, I(1), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_cmp(compare(c.a, c.b)), c.want) << show(c.a) << " vs " << show(c.b);
    }
}

TEST(LangValOps, OrderIsTotalAcrossKinds) {
    // Ascending ORDER BY order.
    const std::vector<Val> sorted = {
        M({{"a", I(1)}}),
        M({{"a", I(2)}}),
        M({{"b", I(0)}}),
        Val::Node(1),
        Val::Node(2),
        Val::Rel({0, 1, 2}),
        L({}),
        L({S("a")}),
        L({I(1)}),
        L({I(1), N}),
        Val::Path({{1}, {}}),
        S(""),
        S("a"),
        B(false),
        B(true),
        F(-kInf),
        I(-1),
        F(0.5),
        I(1),
        F(kInf),
        F(kNan),
        N,
    };
    // Every pair, including each element with itself, must get the order of its positions. That
    // makes `order` a total, antisymmetric ordering over this list.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        for (std::size_t j = 0; j < sorted.size(); ++j) {
            EXPECT_EQ(order(sorted[i], sorted[j]), i <=> j)
                << show(sorted[i]) << " vs " << show(sorted[j]);
        }
    }
    // Integer 2 and float 2.0 hold the same place in the order, although they print differently.
    EXPECT_EQ(order(I(2), F(2.0)), std::weak_ordering::equivalent);
}

TEST(LangValOps, EquivalenceGroupsWhatEqualityWouldNot) {
    // Equivalence groups values that `=` leaves null or false: null with null, NaN with NaN, and
    // 0.0 with -0.0. Every such pair must also hash alike.
    const std::pair<Val, Val> same[] = {
        {N, N},
        {F(kNan), F(kNan)},
        {I(1), F(1.0)},
        {F(0.0), F(-0.0)},
        {L({I(1), N}), L({F(1.0), N})},
        {M({{"a", N}}), M({{"a", N}})},
    };
    for (const auto& [a, b] : same) {
        EXPECT_TRUE(equivalent(a, b)) << show(a) << " ~ " << show(b);
        EXPECT_EQ(hash_val(a), hash_val(b)) << show(a);
    }
    // Equivalence still keeps apart: a number from its text, 2^53 + 1 from the float 2^53, a
    // missing key from a null-valued key, and null from the empty list.
    const std::pair<Val, Val> different[] = {
        {I(1), S("1")},
        {I((std::int64_t{1} << 53) + 1), F(9007199254740992.0)},
        {L({I(1)}), L({I(1), I(1)})},
        {N, L({})},
        {M({{"a", N}}), M({})},
    };
    for (const auto& [a, b] : different) EXPECT_FALSE(equivalent(a, b)) << show(a);
}

// ---- arithmetic -------------------------------------------------------------------------

TEST(LangValOps, Arithmetic) {
    using enum BinaryOp;
    const struct {
        BinaryOp op;
        Val a, b;
        std::string want;
    } cases[] = {
        {Add, I(1), I(2), "3"},
        {Add, I(1), F(0.5), "1.5"},
        {Add, I(kMaxInt), I(1), "error: integer overflow"},
        {Sub, I(kMinInt), I(1), "error: integer overflow"},
        {Mul, I(kMaxInt), I(2), "error: integer overflow"},
        {Div, I(kMinInt), I(-1), "error: integer overflow"},
        {Div, I(7), I(-2), "-3"},
        {Div, I(1), I(0), "error: division by zero"},
        {Mod, I(1), I(0), "error: division by zero"},
        {Mod, I(-7), I(2), "-1"},
        {Mod, I(kMinInt), I(-1), "0"},
        {Div, F(1.0), I(0), "Infinity"},
        {Div, I(-1), F(0.0), "-Infinity"},
        {Div, F(0.0), F(0.0), "NaN"},
        {Mod, F(7.5), I(2), "1.5"},
        {Pow, I(2), I(3), "8.0"},
        {Pow, I(2), I(-1), "0.5"},
        {Add, S("a"), S("b"), "'ab'"},
        {Add, S("n="), I(1), "'n=1'"},
        {Add, F(1.0), S("!"), "'1.0!'"},
        {Add, S("x"), B(true), "'xtrue'"},
        {Add, L({I(1)}), L({I(2), I(3)}), "[1, 2, 3]"},
        {Add, L({I(1)}), S("a"), "[1, 'a']"},
        {Add, I(0), L({I(1)}), "[0, 1]"},
        {Add, L({}), L({L({})}), "[[]]"},
        {Add, N, I(1), "null"},
        {Add, S("a"), N, "null"},
        {Mul, N, S("x"), "null"},
        {Add, I(1), M({}), "error: cannot apply + to Integer and Map"},
        {Add, B(true), B(false), "error: cannot apply + to Boolean and Boolean"},
        {Sub, S("a"), I(1), "error: cannot apply - to String and Integer"},
        {Mul, L({}), I(2), "error: cannot apply * to List and Integer"},
    };
    for (const auto& c : cases) {
        // The operator is printed as its enum number, since the table holds no text for it.
        EXPECT_EQ(outcome(arith(c.op, c.a, c.b)), c.want)
            << show(c.a) << " op" << static_cast<int>(c.op) << " " << show(c.b);
    }
}

// ---- scalar functions -------------------------------------------------------------------

class LangFunctions : public ::testing::Test {
protected:
    // Calls go through call_function with a view of the fixture's graph, so graph functions can
    // read it.
    std::string call(std::string_view name, std::vector<Val> args) {
        return outcome(call_function(graph_.view(), name, args));
    }
    Graph graph_;
};

TEST_F(LangFunctions, ValueFunctions) {
    const struct {
        std::string_view name;
        std::vector<Val> args;
        std::string want;
    } cases[] = {
        {"coalesce", {N, N, I(2), I(3)}, "2"},
        {"coalesce", {N}, "null"},
        {"EXISTS", {N}, "false"},
        {"size", {L({N, N})}, "2"},
        {"size", {S("h\xc3\xa9!")}, "3"},  // characters, not bytes
        {"size", {N}, "null"},
        {"size", {I(1)}, "error: size expects a List or String, got Integer"},
        {"head", {L({})}, "null"},
        {"last", {L({I(1), I(2)})}, "2"},
        {"tail", {L({})}, "[]"},
        {"tail", {L({I(1), I(2)})}, "[2]"},
        {"range", {I(0), I(3)}, "[0, 1, 2, 3]"},
        {"range", {I(5), I(0), I(-2)}, "[5, 3, 1]"},
        {"range", {I(0), I(5), I(-1)}, "[]"},
        {"range", {I(kMaxInt - 1), I(kMaxInt), I(5)}, "[9223372036854775806]"},
        {"range", {I(0), I(1), I(0)}, "error: range: step must not be zero"},
        {"range", {I(0), I(kMaxInt)},
         "error: range: the list would hold more than 10000000 elements"},
        {"range", {I(0), F(1.0)}, "error: range expects an Integer, got Float"},
        {"reverse", {S("h\xc3\xa9y")}, "'y\xc3\xa9h'"},
        {"reverse", {L({I(1), N})}, "[null, 1]"},
        {"substring", {S("hello"), I(1), I(3)}, "'ell'"},
        {"substring", {S("hello"), I(2)}, "'llo'"},
        {"substring", {S("hi"), I(5)}, "''"},
        {"substring", {S("hi"), I(-1)},
         "error: substring: expects a non-negative length or index"},
        {"left", {S("hello"), I(2)}, "'he'"},
        {"right", {S("hello"), I(2)}, "'lo'"},
        {"right", {S("hi"), I(9)}, "'hi'"},
        {"trim", {S(" \t a b \n")}, "'a b'"},
        {"ltrim", {S("  a ")}, "'a '"},
        {"rtrim", {S("  a ")}, "'  a'"},
        {"toUpper", {S("abc\xc3\xa9")}, "'ABC\xc3\x89'"},
        {"tolower", {S("ABC")}, "'abc'"},
        {"toUpper", {I(1)}, "error: toUpper expects a String, got Integer"},
        {"toUpper", {S("a"), S("b")}, "error: toUpper expects 1 argument, got 2"},
        {"split", {S("a,b,,c"), S(",")}, "['a', 'b', '', 'c']"},
        {"split", {S("ab"), S("")}, "['a', 'b']"},
        {"replace", {S("aXbX"), S("X"), S("--")}, "'a--b--'"},
        {"replace", {S("ab"), S(""), S("-")}, "'-a-b-'"},
        {"toString", {F(1.0)}, "'1.0'"},
        {"toString", {F(0.1)}, "'0.1'"},
        {"toString", {F(1e20)}, "'1e+20'"},
        {"toString", {F(-kInf)}, "'-Infinity'"},
        {"toString", {B(false)}, "'false'"},
        {"toString", {L({})}, "error: toString expects a String, Integer, Float or Boolean, got List"},
        {"toStringOrNull", {L({})}, "null"},
        {"toInteger", {F(-2.9)}, "-2"},
        {"toInteger", {S("42")}, "42"},
        {"toInteger", {S("4.7")}, "4"},
        {"toInteger", {S("x")}, "null"},
        {"toInteger", {F(kNan)}, "null"},
        {"toInteger", {B(true)}, "error: toInteger expects a String, Integer or Float, got Boolean"},
        {"toIntegerOrNull", {B(true)}, "null"},
        {"toFloat", {I(3)}, "3.0"},
        {"toFloat", {S("1e3")}, "1000.0"},
        {"toFloat", {S("nan")}, "null"},
        {"toBoolean", {S("TRUE")}, "true"},
        {"toBoolean", {S("yes")}, "null"},
        {"toBoolean", {I(1)}, "error: toBoolean expects a String or Boolean, got Integer"},
        {"toBooleanOrNull", {I(1)}, "null"},
        {"abs", {I(-3)}, "3"},
        {"abs", {F(-0.5)}, "0.5"},
        {"abs", {I(kMinInt)}, "error: integer overflow"},
        {"ceil", {F(1.1)}, "2.0"},
        {"floor", {I(2)}, "2.0"},
        {"round", {F(2.5)}, "3.0"},
        {"round", {F(-2.5)}, "-2.0"},
        {"round", {F(-2.6)}, "-3.0"},
        {"round", {F(0.49999999999999994)}, "0.0"},
        {"sign", {F(-0.1)}, "-1"},
        {"sign", {I(0)}, "0"},
        {"sqrt", {I(16)}, "4.0"},
        {"sqrt", {S("4")}, "error: sqrt expects a number, got String"},
        {"atan2", {I(0), I(1)}, "0.0"},
        {"isNaN", {F(kNan)}, "true"},
        {"isNaN", {I(1)}, "false"},
        {"e", {I(1)}, "error: e expects 0 arguments, got 1"},
        {"frobnicate", {}, "error: unknown function `frobnicate`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.name, c.args), c.want) << c.name;
    }
    // Lookup ignores case, and aggregates such as count are not counted as scalar functions.
    EXPECT_TRUE(is_known_function("TOUPPER"));
    EXPECT_FALSE(is_known_function("count"));
    // rand() cannot be pinned to one value, so only its kind and the range [0, 1) are checked.
    const auto r = call_function(graph_.view(), "rand", {});
    ASSERT_TRUE(r && r->is_float());
    EXPECT_TRUE(r->as_float() >= 0.0 && r->as_float() < 1.0);
}

TEST_F(LangFunctions, GraphElements) {
    // Node b gets an empty label string, and labels(b) is then expected to return [].
    const NodeId a = graph_.node("alice", "Person", {{"age", Value::Int(30)}, {"name", Value::Str("A")}});
    const NodeId b = graph_.node("bob", "", {});
    const RelVal knows = graph_.edge(a, "KNOWS", b, {{"since", Value::Int(2001)}});
    const RelVal bare = graph_.edge(b, "KNOWS", a);
    // A path of nodes alice, bob, alice joined by both edges. length counts its two relationships,
    // not its three nodes.
    const Val path = Val::Path({{a, b, a}, {knows, bare}});
    const struct {
        std::string_view name;
        std::vector<Val> args;
        std::string want;
    } cases[] = {
        {"labels", {Val::Node(a)}, "['Person']"},
        {"labels", {Val::Node(b)}, "[]"},
        {"labels", {Val::Rel(knows)}, "error: labels expects a Node, got Relationship"},
        {"keys", {Val::Node(a)}, "['age', 'name']"},
        {"keys", {Val::Node(b)}, "[]"},
        {"keys", {Val::Rel(knows)}, "['since']"},
        {"keys", {M({{"z", N}, {"a", I(1)}})}, "['a', 'z']"},
        {"properties", {Val::Node(a)}, "{age: 30, name: 'A'}"},
        {"properties", {Val::Rel(knows)}, "{since: 2001}"},
        {"properties", {Val::Rel(bare)}, "{}"},
        {"properties", {I(1)}, "error: properties expects a Node, Relationship or Map, got Integer"},
        {"type", {Val::Rel(knows)}, "'KNOWS'"},
        {"type", {Val::Node(a)}, "error: type expects a Relationship, got Node"},
        {"id", {Val::Node(a)}, "'alice'"},
        {"elementId", {Val::Rel(knows)}, "'alice|KNOWS|bob'"},
        {"startNode", {Val::Rel(knows)}, show(Val::Node(a))},
        {"endNode", {Val::Rel(knows)}, show(Val::Node(b))},
        {"length", {path}, "2"},
        {"nodes", {path}, "[(#0), (#1), (#0)]"},
        {"relationships", {path}, "[" + show(Val::Rel(knows)) + ", " + show(Val::Rel(bare)) + "]"},
        {"nodes", {L({})}, "error: nodes expects a Path, got List"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.name, c.args), c.want) << c.name;
    }
}

// ---- aggregates -------------------------------------------------------------------------

std::string aggregate(std::string_view name, const std::vector<std::vector<Val>>& rows,
                      bool distinct = false, bool star = false) {
    // make_aggregator takes the name, the DISTINCT flag and the star flag. Each row is one
    // argument vector. An error at creation, at add or at finish is turned into "error: " text.
    auto agg = make_aggregator(name, distinct, star);
    if (!agg) return "error: " + error_text(agg.error());
    for (const auto& row : rows) {
        auto status = (*agg)->add(row);
        if (!status) return "error: " + error_text(status.error());
    }
    return outcome((*agg)->finish());
}

TEST(LangAggregates, Results) {
    // Rows of 1, null, 1.0, 2, 1. count skips the null, giving 4. count DISTINCT merges 1 with
    // 1.0, giving 2. sum turns Float once a float is present: 1 + 1.0 + 2 + 1 = 5.0.
    const std::vector<std::vector<Val>> mixed = {{I(1)}, {N}, {F(1.0)}, {I(2)}, {I(1)}};
    const std::vector<std::vector<Val>> ints = {{I(1)}, {I(2)}, {I(4)}};
    // count(*) counts rows even when they carry no arguments.
    EXPECT_EQ(aggregate("count", {{}, {}, {}}, false, true), "3");
    EXPECT_EQ(aggregate("COUNT", mixed), "4");
    EXPECT_EQ(aggregate("count", mixed, true), "2");  // 1 and 1.0 are one value
    EXPECT_EQ(aggregate("count", {}), "0");
    EXPECT_EQ(aggregate("sum", ints), "7");
    EXPECT_EQ(aggregate("sum", mixed), "5.0");
    EXPECT_EQ(aggregate("sum", {}), "0");
    EXPECT_EQ(aggregate("sum", {{I(kMaxInt)}, {I(1)}}), "error: integer overflow");
    EXPECT_EQ(aggregate("sum", {{I(1)}, {S("2")}}), "error: sum expects numbers, got String");
    EXPECT_EQ(aggregate("avg", ints), show(F(7.0 / 3)));
    EXPECT_EQ(aggregate("avg", {{N}}), "null");
    // DISTINCT leaves {1, 2}, whose average is 1.5.
    EXPECT_EQ(aggregate("avg", mixed, true), "1.5");
    // min and max follow the total order, where strings sort before numbers: min is 'a' and max is
    // 3. NaN sorts above every number, so it is the max.
    EXPECT_EQ(aggregate("min", {{I(3)}, {S("a")}, {F(2.5)}, {N}}), "'a'");
    EXPECT_EQ(aggregate("max", {{I(3)}, {S("a")}, {F(2.5)}, {N}}), "3");
    EXPECT_EQ(aggregate("max", {{F(kNan)}, {I(3)}}), "NaN");
    EXPECT_EQ(aggregate("min", {}), "null");
    // collect drops nulls and keeps arrival order. With DISTINCT it keeps the first of 1 and 1.0.
    EXPECT_EQ(aggregate("collect", mixed), "[1, 1.0, 2, 1]");
    EXPECT_EQ(aggregate("collect", mixed, true), "[1, 2]");
    EXPECT_EQ(aggregate("collect", {{N}}), "[]");
    // The eight values have mean 5, and their squared deviations sum to 32. stDev divides by n - 1
    // = 7; stDevP divides by 8, giving sqrt(4) = 2.0.
    EXPECT_EQ(aggregate("stDev", {{I(2)}, {I(4)}, {I(4)}, {I(4)}, {I(5)}, {I(5)}, {I(7)}, {I(9)}}),
              show(F(std::sqrt(32.0 / 7))));
    EXPECT_EQ(aggregate("stDevP", {{I(2)}, {I(4)}, {I(4)}, {I(4)}, {I(5)}, {I(5)}, {I(7)}, {I(9)}}),
              "2.0");
    // A single value or no value at all gives 0.0, not null.
    EXPECT_EQ(aggregate("stdev", {{I(3)}}), "0.0");
    EXPECT_EQ(aggregate("stdevp", {}), "0.0");
}

TEST(LangAggregates, Percentiles) {
    // Each row holds the value and the percentile. The null row is skipped, leaving 10, 20 and 30.
    const auto rows = [](double p) {
        return std::vector<std::vector<Val>>{{I(10), F(p)}, {I(30), F(p)}, {N, F(p)}, {I(20), F(p)}};
    };
    EXPECT_EQ(aggregate("percentileCont", rows(0.5)), "20.0");
    // Linear interpolation: position 0.25 × (3 - 1) = 0.5 falls halfway between 10 and 20, giving
    // 15.0.
    EXPECT_EQ(aggregate("percentileCont", rows(0.25)), "15.0");
    // percentileDisc returns one of the inputs as it is, so it stays an Integer.
    EXPECT_EQ(aggregate("percentileDisc", rows(0.5)), "20");
    EXPECT_EQ(aggregate("percentileDisc", rows(0.0)), "10");
    EXPECT_EQ(aggregate("percentileDisc", rows(1.0)), "30");
    EXPECT_EQ(aggregate("percentileCont", {}), "null");
    EXPECT_EQ(aggregate("percentileCont", rows(1.5)),
              "error: percentileCont expects a percentile between 0.0 and 1.0, got 1.5");
    EXPECT_EQ(aggregate("percentileDisc", {{I(1)}}),
              "error: percentileDisc expects 2 arguments, got 1");
}

// ---- expressions ------------------------------------------------------------------------

class LangEval : public ::testing::Test {
protected:
    // EvalContext holds the local view, so it must not outlive this call. The top scope pairs
    // names_ with values_ by position and has no parent.
    std::string run(const Expr& expr, const PatternMatcher* matcher = nullptr) {
        const auto view = graph_.view();
        const EvalContext ctx{view, params_, matcher};
        const Scope scope{names_, values_, nullptr};
        return outcome(eval(ctx, scope, expr));
    }
    // Both vectors grow together, so each name stays at the index of its value.
    void bind(std::string name, Val value) {
        names_.push_back(std::move(name));
        values_.push_back(std::move(value));
    }

    Graph graph_;
    ValParams params_;
    std::vector<std::string> names_;
    std::vector<Val> values_;
};

TEST_F(LangEval, ThreeValuedLogic) {
    const Expr t = e_bool(true);
    const Expr f = e_bool(false);
    const Expr n = e_null();
    using enum BinaryOp;
    const struct {
        BinaryOp op;
        Expr a, b;
        std::string want;
    } cases[] = {
        {And, f, n, "false"}, {And, n, f, "false"}, {And, t, n, "null"}, {And, t, t, "true"},
        {Or, t, n, "true"},   {Or, n, t, "true"},   {Or, f, n, "null"},  {Or, f, f, "false"},
        {Xor, t, n, "null"},  {Xor, t, f, "true"},  {Xor, t, t, "false"},
        {And, t, e_int(1), "error: AND expects a Boolean, got Integer"},
        {Or, e_str("x"), f, "error: OR expects a Boolean, got String"},
        // The deciding left side spares the right one.
        {And, f, e_bin(Eq, e_div0(), e_int(1)), "false"},
        {Or, t, e_bin(Eq, e_div0(), e_int(1)), "true"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(e_bin(c.op, c.a, c.b)), c.want) << static_cast<int>(c.op);
    }
    // NOT null is null, and NOT of an integer is a kind error.
    EXPECT_EQ(run(e_not(n)), "null");
    EXPECT_EQ(run(e_not(f)), "true");
    EXPECT_EQ(run(e_not(e_int(0))), "error: NOT expects a Boolean, got Integer");
}

TEST_F(LangEval, ComparisonsAndStringPredicates) {
    using enum BinaryOp;
    const struct {
        BinaryOp op;
        Expr a, b;
        std::string want;
    } cases[] = {
        {Eq, e_int(1), e_float(1.0), "true"},
        {Ne, e_int(1), e_null(), "null"},
        {Ne, e_str("a"), e_int(1), "true"},
        {Lt, e_int(1), e_float(1.5), "true"},
        {Ge, e_str("b"), e_str("a"), "true"},
        {Le, e_float(kNan), e_int(1), "false"},
        {Lt, e_int(1), e_str("a"), "null"},
        {In, e_int(2), e_list({e_int(1), e_float(2.0)}), "true"},
        {In, e_int(3), e_list({e_int(1), e_null()}), "null"},
        {In, e_null(), e_list({}), "false"},
        {In, e_null(), e_list({e_int(1)}), "null"},
        {In, e_list({e_int(1)}), e_list({e_list({e_int(1)})}), "true"},
        {In, e_int(1), e_null(), "null"},
        {In, e_int(1), e_int(1), "error: IN expects a List, got Integer"},
        {StartsWith, e_str("hello"), e_str("he"), "true"},
        {EndsWith, e_str("hello"), e_str("he"), "false"},
        {Contains, e_str("hello"), e_str("ll"), "true"},
        {Contains, e_str("hello"), e_int(1), "null"},
        {StartsWith, e_null(), e_str(""), "null"},
        {Regex, e_str("abc"), e_str("a.c"), "true"},
        {Regex, e_str("abcd"), e_str("a.c"), "false"},  // the whole text must match
        {Regex, e_str("ABC"), e_str("(?i)abc"), "true"},
        {Regex, e_int(1), e_str("1"), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(e_bin(c.op, c.a, c.b)), c.want) << static_cast<int>(c.op);
    }
    // A malformed pattern is reported when the regex is evaluated, not silently treated as no
    // match.
    EXPECT_TRUE(run(e_bin(Regex, e_str("a"), e_str("("))).starts_with(
        "error: invalid regular expression"));
}

TEST_F(LangEval, VariablesParametersAndErrors) {
    // Parameters arrive as storage Values and are converted with from_value before evaluation.
    params_.emplace("p", from_value(Value::List({Value::Int(1), Value::Str("x")})));
    bind("x", I(5));
    EXPECT_EQ(run(e_param("p")), "[1, 'x']");
    EXPECT_EQ(run(e_param("q")), "error: missing parameter `q`");
    EXPECT_EQ(run(e_var("x")), "5");
    EXPECT_EQ(run(e_var("y")), "error: unbound variable `y`");
    EXPECT_EQ(run(e_neg(e_int(kMinInt))), "error: integer overflow");
    EXPECT_EQ(run(e_neg(e_str("a"))), "error: cannot negate String");
    // With the flag set, a null operand yields false, so the flag inverts the null test.
    EXPECT_EQ(run(Expr{IsNullTest{e_null(), true}}), "false");
    // An aggregate reached by plain evaluation is an error, because only aggregating projections
    // may compute it.
    EXPECT_EQ(run(e_call("count", {e_var("x")})), "error: aggregate `count` is not allowed here");
    EXPECT_EQ(run(e_call("nope", {})), "error: unknown function `nope`");

    Expr deep = e_int(1);
    // 600 nested negations go past the evaluator's depth limit. Evaluation fails instead of
    // recursing without bound.
    for (int i = 0; i < 600; ++i) deep = e_neg(std::move(deep));
    EXPECT_EQ(run(deep), "error: expression nesting too deep");
}

TEST_F(LangEval, CallsWithSpecialEvaluation) {
    // coalesce stops at the first non-null argument; exists() asks whether a value is there.
    EXPECT_EQ(run(e_call("COALESCE", {e_null(), e_int(2), e_div0()})), "2");
    // No non-null argument comes before the division, so it is evaluated and its error is
    // returned.
    EXPECT_EQ(run(e_call("coalesce", {e_null(), e_div0()})), "error: division by zero");
    // A property of null is missing, so exists() answers false instead of null.
    EXPECT_EQ(run(e_call("exists", {e_prop(e_null(), "k")})), "false");
    EXPECT_EQ(run(e_call("toUpper", {e_str("a")})), "'A'");
    // A null argument to a plain scalar function gives null, not a kind error.
    EXPECT_EQ(run(e_call("toUpper", {e_null()})), "null");
}

TEST_F(LangEval, PropertiesSubscriptsAndSlices) {
    const NodeId a = graph_.node("a", "Person", {{"name", Value::Str("Ann")}});
    const NodeId b = graph_.node("b", "Person");
    const RelVal r = graph_.edge(a, "KNOWS", b, {{"w", Value::Float(0.5)}});
    bind("n", Val::Node(a));
    bind("r", Val::Rel(r));
    bind("m", M({{"k", I(1)}, {"nested", M({{"z", S("deep")}})}}));
    bind("l", L({I(10), I(20), I(30), I(40)}));
    const auto sub = [](Expr base, Expr index) {
        return Expr{Subscript{std::move(base), std::move(index)}};
    };
    // Slices always cut the bound list `l` = [10, 20, 30, 40]. A bound given as nullopt leaves
    // that end open.
    const auto slice = [](std::optional<Expr> from, std::optional<Expr> to) {
        Slice s{e_var("l"), std::nullopt, std::nullopt};
        if (from) s.from = std::move(*from);
        if (to) s.to = std::move(*to);
        return Expr{std::move(s)};
    };
    const std::pair<Expr, std::string> cases[] = {
        {e_prop(e_var("n"), "name"), "'Ann'"},
        {e_prop(e_var("n"), "missing"), "null"},
        {e_prop(e_var("n"), "id"), "null"},  // the node key is not a property
        {e_prop(e_var("r"), "w"), "0.5"},
        {e_prop(e_prop(e_var("m"), "nested"), "z"), "'deep'"},
        {e_prop(e_null(), "k"), "null"},
        {e_prop(e_int(1), "k"), "error: cannot read property `k` of Integer"},
        {sub(e_var("l"), e_int(-1)), "40"},
        {sub(e_var("l"), e_int(4)), "null"},
        {sub(e_var("l"), e_int(-5)), "null"},
        {sub(e_var("l"), e_null()), "null"},
        {sub(e_var("m"), e_str("k")), "1"},
        {sub(e_var("n"), e_str("name")), "'Ann'"},
        {sub(e_var("l"), e_str("k")), "error: cannot index List with String"},
        {sub(e_var("m"), e_int(0)), "error: cannot index Map with Integer"},
        {slice(e_int(1), e_int(3)), "[20, 30]"},
        {slice(e_int(-3), std::nullopt), "[20, 30, 40]"},
        {slice(std::nullopt, e_int(-1)), "[10, 20, 30]"},
        {slice(e_int(-10), e_int(10)), "[10, 20, 30, 40]"},
        {slice(e_int(3), e_int(1)), "[]"},
        {slice(e_null(), e_int(1)), "null"},
        {slice(e_float(1.0), std::nullopt),
         "error: a list slice bound must be an Integer, got Float"},
        {Expr{Slice{e_str("abc"), e_int(0), std::nullopt}}, "error: cannot slice String"},
        {Expr{LabelTest{e_var("n"), {"Person"}}}, "true"},
        {Expr{LabelTest{e_var("n"), {"Person", "Other"}}}, "false"},
        {Expr{LabelTest{e_null(), {"Person"}}}, "null"},
    };
    for (const auto& [expr, want] : cases) EXPECT_EQ(run(expr), want);
}

TEST_F(LangEval, CaseAndComprehensions) {
    using enum BinaryOp;
    bind("l", L({I(1), I(2), I(3)}));
    // A simple CASE compares `v` with each WHEN using equality, so 1.0 matches 1.
    const Expr simple = Expr{CaseExpr{
        e_var("v"), {{e_int(1), e_str("one")}, {e_null(), e_str("null")}}, Box<Expr>(e_str("else"))}};
    // A generic CASE skips a null condition as if it were false. With no ELSE and no true branch,
    // the result is null.
    const Expr generic = Expr{CaseExpr{
        std::nullopt, {{e_null(), e_str("null")}, {e_bin(Gt, e_var("v"), e_int(1)), e_str("big")}},
        std::nullopt}};
    // `v` is bound only for one evaluation. Popping both vectors keeps them aligned and hides `v`
    // from later cases.
    const auto with_v = [&](Val v, const Expr& expr) {
        bind("v", std::move(v));
        auto out = run(expr);
        names_.pop_back();
        values_.pop_back();
        return out;
    };
    EXPECT_EQ(with_v(F(1.0), simple), "'one'");
    EXPECT_EQ(with_v(N, simple), "'else'");  // null matches no WHEN, not even null
    EXPECT_EQ(with_v(I(2), generic), "'big'");
    EXPECT_EQ(with_v(I(0), generic), "null");

    const Expr x = e_var("x");
    // The filter drops 2, then the mapping multiplies what remains: [1, 3] becomes [10, 30].
    EXPECT_EQ(run(Expr{ListComp{"x", e_var("l"), Box<Expr>(e_bin(Ne, x, e_int(2))),
                                Box<Expr>(e_bin(Mul, x, e_int(10)))}}),
              "[10, 30]");
    // A null source gives null, while a non-list source is an error.
    EXPECT_EQ(run(Expr{ListComp{"x", e_null(), std::nullopt, std::nullopt}}), "null");
    EXPECT_EQ(run(Expr{ListComp{"x", e_int(1), std::nullopt, std::nullopt}}),
              "error: a list comprehension expects a List, got Integer");
    // The comprehension's variable hides the outer binding of the same name.
    EXPECT_EQ(run(Expr{ListComp{"l", e_list({e_int(7)}), std::nullopt, Box<Expr>(e_var("l"))}}),
              "[7]");
    // The accumulator starts at 0 and adds each element: 0 + 1 + 2 + 3 = 6.
    EXPECT_EQ(run(Expr{Reduce{"acc", e_int(0), "x", e_var("l"), e_bin(Add, e_var("acc"), x)}}),
              "6");
    // With an empty list the body never runs, so the initial '' is the result.
    EXPECT_EQ(run(Expr{Reduce{"acc", e_str(""), "x", e_list({}), e_int(1)}}), "''");

    // Quantifiers over [true, false, null] picked by index, with `x` as the predicate.
    const auto quant = [&](QuantKind kind, std::vector<Expr> items) {
        return run(Expr{Quantifier{kind, "x", e_list(std::move(items)), Box<Expr>(e_var("x"))}});
    };
    const Expr t = e_bool(true);
    const Expr f = e_bool(false);
    const Expr n = e_null();
    using enum QuantKind;
    // A null predicate keeps a quantifier undecided unless other elements decide it. single([true,
    // null]) is null, since the null could be a second true. Two trues make single false whatever
    // else is there.
    EXPECT_EQ(quant(All, {t, n}), "null");
    EXPECT_EQ(quant(All, {n, f}), "false");
    EXPECT_EQ(quant(All, {}), "true");
    EXPECT_EQ(quant(Any, {n, t}), "true");
    EXPECT_EQ(quant(Any, {f, n}), "null");
    EXPECT_EQ(quant(Any, {}), "false");
    EXPECT_EQ(quant(None, {f, n}), "null");
    EXPECT_EQ(quant(None, {n, t}), "false");
    EXPECT_EQ(quant(Single, {t, f}), "true");
    EXPECT_EQ(quant(Single, {t, n}), "null");
    EXPECT_EQ(quant(Single, {t, n, t}), "false");
    EXPECT_EQ(quant(Single, {}), "false");
    // A non-boolean predicate is reported with WHERE wording.
    EXPECT_EQ(quant(Any, {e_int(1)}), "error: WHERE expects a Boolean, got Integer");
}

TEST_F(LangEval, MapsAndProjections) {
    const NodeId a = graph_.node("a", "P", {{"name", Value::Str("Ann")}, {"age", Value::Int(3)}});
    bind("n", Val::Node(a));
    bind("k", I(9));
    bind("nil", N);
    // Map literal keys come out sorted, and null values are kept.
    EXPECT_EQ(run(Expr{MapLit{{{"b", e_int(1)}, {"a", e_null()}}}}), "{a: null, b: 1}");
    // A missing property projects as null. A variable entry takes the variable's own name, and an
    // explicit entry supplies its own value under its key, here 'x' for age.
    const Expr proj = Expr{MapProjection{
        "n", {ProjProp{"name"}, ProjProp{"none"}, ProjVar{"k"}, ProjEntry{"age", e_str("x")}}}};
    EXPECT_EQ(run(proj), "{age: 'x', k: 9, name: 'Ann', none: null}");
    EXPECT_EQ(run(Expr{MapProjection{"n", {ProjAll{}}}}), "{age: 3, name: 'Ann'}");
    // Projecting from null gives null, while a non-graph, non-map value is an error.
    EXPECT_EQ(run(Expr{MapProjection{"nil", {ProjAll{}}}}), "null");
    EXPECT_EQ(run(Expr{MapProjection{"k", {ProjAll{}}}}),
              "error: cannot project the properties of Integer");
}

TEST_F(LangEval, PatternsGoThroughTheMatcher) {
    using enum BinaryOp;
    // Only the path variable is set. ListMatcher ignores the rest of the pattern and binds `p`
    // itself.
    PatternPart part;
    part.path_var = "p";
    const ListMatcher matcher("p", {I(1), I(2), I(3)});
    const ListMatcher none("p", {});
    const Expr pred = Expr{PatternPredicate{part}};
    EXPECT_EQ(run(pred, &matcher), "true");
    EXPECT_EQ(matcher.calls, 1);  // stops at the first match
    EXPECT_EQ(run(pred, &none), "false");
    // Without a matcher in the context, any pattern in an expression is an error.
    EXPECT_EQ(run(pred), "error: patterns in expressions are not supported here");

    const Expr over_one = e_bin(Gt, e_var("p"), e_int(1));
    // The comprehension keeps matches where p > 1 and maps each to p × 10: 2 and 3 become [20,
    // 30].
    EXPECT_EQ(run(Expr{PatternComp{part, Box<Expr>(over_one), e_bin(Mul, e_var("p"), e_int(10))}},
                  &matcher),
              "[20, 30]");
    // EXISTS is true when any match satisfies its WHERE. Only 3 exceeds 2, and none exceeds 5.
    EXPECT_EQ(run(Expr{ExistsSubquery{{part}, Box<Expr>(e_bin(Gt, e_var("p"), e_int(2)))}},
                  &matcher),
              "true");
    EXPECT_EQ(run(Expr{ExistsSubquery{{part}, Box<Expr>(e_bin(Gt, e_var("p"), e_int(5)))}},
                  &matcher),
              "false");
    // An integer WHERE inside EXISTS is a kind error, not a false result.
    EXPECT_EQ(run(Expr{ExistsSubquery{{part}, Box<Expr>(e_var("p"))}}, &matcher),
              "error: WHERE expects a boolean, got Integer");
}

TEST_F(LangEval, PredicatesAndAggregateDetection) {
    const auto view = graph_.view();
    const EvalContext ctx{view, params_, nullptr};
    const Scope scope{};
    EXPECT_EQ(eval_predicate(ctx, scope, e_bool(true)), true);
    // A null predicate counts as not satisfied and gives false, while a non-boolean is an error.
    EXPECT_EQ(eval_predicate(ctx, scope, e_null()), false);
    const auto bad = eval_predicate(ctx, scope, e_int(1));
    ASSERT_FALSE(bad);
    EXPECT_EQ(error_text(bad.error()), "WHERE expects a boolean, got Integer");

    EXPECT_TRUE(is_aggregate_name("percentileDisc"));
    EXPECT_FALSE(is_aggregate_name("size"));
    const Expr agg = e_call("Sum", {e_var("x")});
    // contains_aggregate looks through operators, comprehension sources and CASE branches. It also
    // matches the mixed-case name "Sum".
    EXPECT_TRUE(contains_aggregate(e_bin(BinaryOp::Add, e_int(1), agg)));
    EXPECT_TRUE(contains_aggregate(
        Expr{ListComp{"y", e_list({agg}), std::nullopt, std::nullopt}}));
    EXPECT_TRUE(contains_aggregate(Expr{CaseExpr{std::nullopt, {{e_bool(true), agg}}, std::nullopt}}));
    EXPECT_FALSE(contains_aggregate(e_call("size", {e_var("x")})));
}

}  // namespace
}  // namespace tervane::lang
