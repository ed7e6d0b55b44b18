// Expressions and functions, evaluated through whole queries over a one-node graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_test_graph.h"

namespace tervane::query {
namespace {

using testing::run;
using testing::TestGraph;

// Evaluates expressions and predicates by wrapping them in MATCH (n:N). Only n1 carries label N,
// so each expression is computed once against n1's properties. eval() returns the single rendered
// value, and where() reports whether n1 passes the predicate. Both return error messages
// unchanged. n2 and the weighted R edge from n1 exist only for the relationship test.
class ExprTest : public ::testing::Test {
protected:
    ExprTest() {
        // n1 supplies a non-ASCII string, an integer and an equal float, a list of strings and a
        // sentence, so string functions, numeric equality and text matching each have input.
        graph_.node("n1", "N",
                    {{"name", Value::Str("straße")},
                     {"x", Value::Int(2)},
                     {"f", Value::Float(2.0)},
                     {"b", Value::Str("bee")},
                     {"tags", Value::List({Value::Str("brown"), Value::Str("fox")})},
                     {"body", Value::Str("The Runners were running")}});
        graph_.node("n2", "M");
        graph_.edge("n1", "R", "n2", {{"w", Value::Int(5)}});
    }

    // The single value of `RETURN <expr>` for the node n1, or "error: ...".
    std::string eval(const std::string& expr, const Params& params = {}) {
        const auto rows = run(graph_, "MATCH (n:N) RETURN " + expr, params);
        // An error is itself a single row and comes back as its message. A count other than one is
        // shown as "rows: N".
        return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
    }
    // Whether `WHERE <pred>` keeps n1, or "error: ...".
    std::string where(const std::string& pred) {
        const auto rows = run(graph_, "MATCH (n:N) WHERE " + pred + " RETURN n");
        // No row means false. A first row other than n1 can only be an error message, which is
        // returned as is.
        if (rows.empty()) return "false";
        return rows[0] == "Str(\"n1\")" ? "true" : rows[0];
    }

    TestGraph graph_;
};

TEST_F(ExprTest, Functions) {
    // size counts UTF-8 bytes, so 'héllo' gives 6, and toUpper leaves ß unchanged. round takes
    // -2.5 away from zero to -3.0, keeps an integer an Int, and gives null for a string. abs
    // leaves the minimum integer unchanged. toLower returns a non-string as it is and a missing
    // value as null. textMatches gives null when either argument is missing, and false for a
    // non-string field, a non-string query or an empty query.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"size('héllo')", "Int(6)"},
        {"size(n.tags)", "Int(2)"},
        {"size(n.x)", "null"},
        {"toUpper(n.name)", "Str(\"STRAßE\")"},
        {"TOLOWER('AbC')", "Str(\"abc\")"},
        {"toLower(n.x)", "Int(2)"},
        {"toLower(n.missing)", "null"},
        {"round(-2.5)", "Float(-3.0)"},
        {"round(2.4)", "Float(2.0)"},
        {"round(7)", "Int(7)"},
        {"round('a')", "null"},
        {"abs(-3)", "Int(3)"},
        {"abs(-9223372036854775807 - 1)", "Int(-9223372036854775808)"},
        {"abs(-0.0)", "Float(0.0)"},
        {"coalesce(n.a, n.missing, 'x')", "Str(\"x\")"},
        {"coalesce(n.missing, n.x, 'x')", "Int(2)"},
        {"coalesce()", "null"},
        {"textMatches(n.body, 'run AND runner')", "Bool(true)"},
        {"textMatches(n.body, '\"were running\"')", "Bool(true)"},
        {"textMatches(n.tags, '\"brown fox\"')", "Bool(true)"},
        {"textMatches(n.x, 'two')", "Bool(false)"},
        {"textMatches(n.body, 3)", "Bool(false)"},
        {"textMatches(n.missing, 'run')", "null"},
        {"textMatches(n.body, n.missing)", "null"},
        {"textMatches(n.body, '')", "Bool(false)"},
        // The compiled path leaves other functions to the general engine.
        {"foo(1)", "error: plan: function `foo` is not compiled"},
        {"toLower(1, 2)", "error: toLower() requires exactly 1 argument, got 2"},
        {"size()", "error: size() requires exactly 1 argument, got 0"},
        {"textMatches(n.body)",
         "error: textMatches() requires exactly 2 arguments (field_value, query), got 1"},
        {"type(n)", "error: type() argument `n` is a node, not a relationship"},
        {"type(n.x)", "error: type() argument must be a relationship variable (e.g. type(r))"},
        {"type(q)", "error: plan: unbound variable `q` in RETURN"},
        {"size(1 / 0)", "error: division by zero"},
    };
    for (const auto& [expr, expected] : cases) EXPECT_EQ(eval(expr), expected) << expr;
}

TEST_F(ExprTest, ArithmeticAndOperands) {
    // Integer overflow stays at the maximum value instead of wrapping. 7 / -2 truncates toward
    // zero to -3. A null operand makes division by 0 null rather than an error, while 7.0 / 0 is
    // an error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"9223372036854775807 + 1", "Int(9223372036854775807)"},
        {"7 / -2", "Int(-3)"},
        {"n.x * 1.5", "Float(3.0)"},
        {"n.missing / 0", "null"},
        {"7.0 / 0", "error: division by zero"},
        {"1 + 'a'", "error: arithmetic operand must be numeric, got Str(\"a\")"},
        {"$p + 1", "Int(42)"},
        {"n.x + $q", "Int(2)"},
    };
    for (const auto& [expr, expected] : cases) {
        EXPECT_EQ(eval(expr, {{"p", Value::Int(41)}, {"q", Value::Int(0)}}), expected) << expr;
    }
    // Without the parameter map, $q is reported as missing, even though the same expression
    // succeeds above.
    EXPECT_EQ(eval("n.x + $q"), "error: missing parameter `q`");
}

TEST_F(ExprTest, TwoValuedPredicates) {
    // A comparison with a missing value is false both ways, and NOT turns it true, so predicates
    // have no unknown. An integer compared with a string is false in both directions. A property
    // used as a predicate is true when it is a present string and false when missing. 1 / 0 still
    // fails beside a decided OR or AND, so neither operator skips its right side.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"n.missing = 1", "false"},
        {"NOT n.missing = 1", "true"},
        {"n.missing <> 1", "false"},
        {"n.x = 2.0", "true"},
        {"n.f = 2", "true"},
        {"n.x < '10'", "false"},
        {"n.x > '10'", "false"},
        {"'ab' < n.b", "true"},
        {"n.x IN [1, 2]", "true"},
        {"n.f IN [1, 2]", "true"},
        {"n.x IN []", "false"},
        {"n.missing IN [1]", "false"},
        {"'fox' IN n.tags", "true"},
        {"n.missing IS NULL", "true"},
        {"n.x IS NOT NULL", "true"},
        {"n.name", "true"},
        {"n.missing", "false"},
        {"1 = 1 OR 1 / 0 = 1", "error: division by zero"},
        {"1 = 2 AND 1 / 0 = 1", "error: division by zero"},
        {"textMatches(n.body, 'runner -walk')", "true"},
        {"textMatches(n.body, 'walk*')", "false"},
    };
    for (const auto& [pred, expected] : cases) EXPECT_EQ(where(pred), expected) << pred;
}

TEST_F(ExprTest, NestingDepthIsBounded) {
    // chain joins `terms` equality tests with OR. n1's x is 2, so a chain that evaluates at all is
    // true.
    const auto chain = [](int terms) {
        std::string pred = "n.x = 0";
        for (int idx = 1; idx < terms; ++idx) pred += " OR n.x = " + std::to_string(idx);
        return pred;
    };
    EXPECT_EQ(where(chain(200)), "true");
    // At 300 terms the nesting is refused before evaluation, even though 200 terms are accepted.
    EXPECT_EQ(where(chain(300)), "error: expression nesting too deep");
}

TEST_F(ExprTest, RelationshipsInExpressions) {
    // type(), a relationship property and a missing relationship property (null) all come from the
    // single R edge from n1.
    EXPECT_EQ(run(graph_, "MATCH (a:N)-[r]->(b) RETURN type(r), r.w, r.missing"),
              (std::vector<std::string>{"Str(\"R\")|Int(5)|null"}));
    EXPECT_EQ(run(graph_, "MATCH (a:N)-[r]->(b) RETURN r.w + 1"),
              (std::vector<std::string>{"Int(6)"}));
    // coalesce does not accept a bare relationship variable.
    EXPECT_EQ(run(graph_, "MATCH (a:N)-[r]->(b) RETURN coalesce(r)"),
              (std::vector<std::string>{"error: variable `r` is a relationship"}));
    // An unmatched optional relationship is null for type().
    EXPECT_EQ(run(graph_, "MATCH (a:M) OPTIONAL MATCH (a)-[r]->(b) RETURN type(r)"),
              (std::vector<std::string>{"null"}));
    // A node property named id is an ordinary property, not the key.
    EXPECT_EQ(run(graph_, "MATCH (a:N) RETURN a.id, a"),
              (std::vector<std::string>{"null|Str(\"n1\")"}));
}

}  // namespace
}  // namespace tervane::query
