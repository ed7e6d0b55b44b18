// The static checks of the general engine: statements are parsed, then checked; valid
// statements pass and each invalid one fails with a "plan: " error naming its culprit.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core-query/lang/check.h"
#include "core-query/lang/parser.h"

namespace tervane::lang {
namespace {

// The check's error text, or "" when the statement passes. A statement that does not parse
// fails the test: every case here must reach the checker.
std::string check_error(std::string_view text) {
    // A statement that fails to parse is recorded as a non-fatal test failure, and the sentinel
    // text it returns is never empty and never starts with "plan: ". A caller that expects ""
    // fails, and so does a caller that expects a rejection, so a parse problem can never pass as a
    // check result.
    auto parsed = parse_statement(text);
    if (!parsed) {
        ADD_FAILURE() << "does not parse: " << text << "\n  " << parsed.error().to_string();
        return "<parse error>";
    }
    // Only a parsed statement reaches the checker. The empty string means accepted, so every
    // caller compares the result against "".
    auto checked = check_statement(*parsed);
    if (checked) return "";
    // Only an err::QueryError carries the detail text the tests match. Any other error kind
    // becomes a marked string that does not start with "plan: ", so expect_rejected reports it
    // instead of quietly matching a fragment.
    const auto* detail = std::get_if<err::QueryError>(&checked.error().data);
    if (detail == nullptr) return "<not a query error>: " + checked.error().to_string();
    return detail->detail;
}

// One rejection case: a statement, and a substring that its "plan: " message must contain.
struct Bad {
    std::string_view query;
    std::string_view fragment;  // a part of the message, usually the name at fault
};

// Each case is traced by its query text, so a failing expectation names the statement that caused
// it.
void expect_rejected(const std::vector<Bad>& cases) {
    for (const Bad& bad : cases) {
        SCOPED_TRACE(std::string(bad.query));
        const std::string message = check_error(bad.query);
        // ASSERT_FALSE returns from this helper. An accepted statement therefore stops the rest of
        // the vector, and the later cases are not checked until it is rejected.
        ASSERT_FALSE(message.empty()) << "accepted";
        // Every rejection has to come from the checker's "plan: " family. A parse failure or a
        // non-query error fails here.
        EXPECT_TRUE(message.starts_with("plan: ")) << message;
        // A substring search rather than equality, so a fragment such as "`b`" matches any wording
        // that names the culprit.
        EXPECT_NE(message.find(bad.fragment), std::string::npos)
            << "message: " << message << "\n  expected to contain: " << bad.fragment;
    }
}

TEST(LangCheck, AcceptsValidStatements) {
    // Each statement is grouped by the rule it exercises: scoping across clauses, local names in
    // expressions, aggregation, DISTINCT with ORDER BY, UNION, and writes. Every one must check
    // with no error at all.
    static constexpr std::string_view kValid[] = {
        // scoping through clauses
        "MATCH (a)-->(b) MATCH (b)-->(c) RETURN a, c",
        "MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN a, r, b",
        "MATCH (n) WITH n AS m MATCH (m)-->() RETURN m",
        "UNWIND $nodes AS n MATCH (n)-->(m) RETURN m",
        "MATCH (n) WITH collect(n) AS ns UNWIND ns AS n MATCH (n)-->() RETURN n",
        "MATCH ()-[r]->() WITH r MATCH ()-[r]->() RETURN r",
        "MATCH (a)-[r*1..3]->(b) MATCH (c)-[r*1..3]->(d) RETURN r",
        "MATCH ()-[r1]->()-[r2]->() WITH [r1, r2] AS rs MATCH (a)-[rs*]->(b) RETURN a",
        "MATCH p = (a)-->(b) RETURN nodes(p), relationships(p), length(p)",
        "MATCH p = shortestPath((a)-[*..5]->(b)) RETURN p",
        "MATCH (a) WITH * MATCH (a)-->(b) RETURN *",
        "MATCH (a)-[r]->(b) WITH b WHERE type(r) = 'T' RETURN b",
        "WITH 1 AS x WITH x + 1 AS x RETURN x",
        "MATCH (n) WITH n.name AS n RETURN n",
        // local names in expressions
        "MATCH (n) RETURN [x IN n.list WHERE x > 1 | x * 2] AS xs",
        "RETURN all(x IN [1, 2] WHERE x > 0), none(y IN [] WHERE y), single(z IN [1] WHERE z = 1)",
        "RETURN reduce(acc = 0, x IN [1, 2, 3] | acc + x) AS total",
        "MATCH (n) RETURN [(n)-[:T]->(m) WHERE m.x > 1 | m.name] AS names",
        "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE m.x > 1 } RETURN n",
        "MATCH (n) WHERE exists((n)-->()) AND exists(n.name) RETURN n",
        "MATCH (n) WITH n, 1 AS x RETURN n {.a, .*, x, y: x + 1} AS m",
        "MATCH (n), (m) WHERE (n)-[:KNOWS]->(m) RETURN n",
        "MATCH (n) WHERE n:Person RETURN coalesce(n.name, 'x'), toUpper(n.name)",
        "MATCH (n) WITH n, 1 AS n1 WHERE (n)-->() RETURN n1",
        // aggregation
        "MATCH (n) RETURN n, count(*) + size(n.list) AS c",
        "MATCH (n) RETURN n.x, n.x + count(*)",
        "MATCH (n) WITH n, count(*) AS c WHERE c > 1 RETURN n, c",
        "MATCH (n) RETURN n.x, count(*) AS c ORDER BY n.x",
        "MATCH (a) RETURN a, count(*) ORDER BY a.name",
        "RETURN count(*) AS c ORDER BY c",
        "MATCH (n) RETURN n.x AS x, count(*) ORDER BY x",
        "MATCH (n) RETURN n.x AS x, count(*) AS c ORDER BY count(*) DESC, x + c",
        "MATCH (a)-->(b) RETURN a.x + b.x, a, count(*) ORDER BY a.x + b.x, a.y + count(*)",
        "MATCH (n) RETURN n AS m, count(*) + size(n.list) AS c",
        "MATCH (n) RETURN count(n), collect(DISTINCT n.name), 1 + sum(n.x)",
        "MATCH (n) RETURN n.k, [x IN collect(n.v) WHERE x > 1] AS big",
        "UNWIND [1, 2] AS x RETURN x, sum(x * 2) + $offset AS s",
        // DISTINCT and ORDER BY
        "MATCH (a) RETURN DISTINCT a.name ORDER BY a.name",
        "MATCH (a) RETURN DISTINCT a ORDER BY a.name",
        "MATCH (a) RETURN a.name AS name ORDER BY a.age",
        "MATCH (a) WITH DISTINCT a.name AS name ORDER BY name RETURN name",
        "MATCH (n) RETURN n SKIP $s LIMIT 2 + 1",
        // UNION
        "RETURN 1 AS a, 2 AS b UNION RETURN 3 AS a, 4 AS b",
        "MATCH (n) RETURN n.x AS x UNION ALL MATCH (m) RETURN m.y AS x",
        // writes
        "CREATE (a:A {x: 1})-[:T {w: 2}]->(b:B) RETURN a, b",
        "CREATE (n $props) RETURN n",
        "MATCH (a), (b) CREATE (a)-[r:T]->(b) RETURN r",
        "CREATE (a:A), (a)-[:T]->(b:B)",
        "MATCH (a) MERGE (a)-[r:T]->(b:B {x: a.x}) ON CREATE SET r.new = true "
        "ON MATCH SET r.seen = r.seen + 1",
        "MERGE (n:N {x: 1}) SET n += {y: 2}, n:Tagged, n.z = 3 REMOVE n.w, n:Old",
        "MATCH (n) DETACH DELETE n",
        "MATCH p = (a)-->() DELETE p",
        "CREATE () WITH * CREATE ()",
        "UNWIND [1, 2] AS i FOREACH (x IN range(1, i) | CREATE (:N {v: x, i: i}))",
    };
    // EXPECT rather than ASSERT, so a single wrongly rejected statement does not hide the others.
    for (std::string_view query : kValid) {
        SCOPED_TRACE(std::string(query));
        EXPECT_EQ(check_error(query), "");
    }
}

TEST(LangCheck, RejectsUndefinedVariables) {
    // Scopes end where a projection drops names. After `WITH a.x AS x`, `a` is gone. Comprehension
    // locals do not leak into sibling columns, and a reduce accumulator is not visible in its own
    // initial value. SKIP and LIMIT that read a variable are reported as non-constant, not as
    // undefined.
    expect_rejected({
        {"RETURN foo", "`foo` is not defined"},
        {"MATCH (s) WHERE s.name = undefinedVariable RETURN s", "`undefinedVariable`"},
        {"MATCH (a) WITH a.x AS x RETURN a", "`a` is not defined"},
        {"MATCH (a) RETURN [x IN a.list | y] AS ys", "`y`"},
        {"RETURN [x IN [1] | x] AS xs, x", "`x` is not defined"},
        {"RETURN reduce(acc = 0, x IN [1] | acc + z)", "`z`"},
        {"RETURN reduce(acc = acc, x IN [1] | acc)", "`acc`"},
        {"MATCH (n) RETURN n {.a, x} AS m", "`x`"},
        {"RETURN n {.a} AS m", "`n`"},
        {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) } RETURN m", "`m`"},
        {"MATCH (n) RETURN [(n)-->(m) | q] AS qs", "`q`"},
        {"MATCH (a) CREATE (b {x: c.x})", "`c`"},
        {"MATCH (a) SET b.x = 1", "`b`"},
        {"MATCH (a) SET a = c", "`c`"},
        {"MATCH (a) DELETE b", "`b`"},
        {"MATCH (n) RETURN n SKIP n.count", "SKIP must be a constant"},
        {"MATCH (n) RETURN n LIMIT n.count", "LIMIT must be a constant"},
        {"MATCH (n) RETURN n ORDER BY m", "`m`"},
    });
}

TEST(LangCheck, PatternPredicatesAndWhereMustBeBooleansOverBoundVariables) {
    // A pattern inside WHERE may only reuse names that are already bound; `a` or `r` introduced
    // there is rejected. A bare node, relationship or path variable, or the integer literal 1, is
    // not accepted as a WHERE condition.
    expect_rejected({
        {"MATCH (n) WHERE (a)-->() RETURN n", "new variable `a`"},
        {"MATCH (n) WHERE (n)-[r]->() RETURN n", "new variable `r`"},
        {"MATCH (n) WHERE (n) RETURN n", "`n` is a node"},
        {"MATCH ()-[r]->() WHERE r RETURN r", "`r` is a relationship"},
        {"MATCH p = () WHERE p RETURN p", "`p` is a path"},
        {"MATCH (n) WHERE 1 RETURN n", "WHERE expects a boolean"},
    });
}

TEST(LangCheck, RejectsVariablesBoundWithAnotherKind) {
    // A variable keeps the kind it was first bound with: node, relationship, variable-length
    // relationship, path, value or list. That holds across MATCH clauses, after WITH, and inside
    // pattern comprehensions. A path may not name itself inside its own pattern. A relationship
    // variable may appear only once per pattern, even when it was bound by an earlier MATCH.
    expect_rejected({
        {"MATCH ()-[r]->() MATCH (r) RETURN r", "`r` is a relationship, not a node"},
        {"MATCH ()-[r*]->() MATCH (r) RETURN r", "`r` is a variable-length relationship"},
        {"MATCH p = () MATCH (p) RETURN p", "`p` is a path, not a node"},
        {"MATCH (n)-[n]->() RETURN n", "`n` is a node, not a relationship"},
        {"MATCH (n) MATCH ()-[n]->() RETURN n", "not a relationship"},
        {"MATCH p = ()-->() MATCH ()-[p]->() RETURN p", "`p` is a path"},
        {"WITH true AS n MATCH (n) RETURN n", "`n` is a value, not a node"},
        {"MATCH (n) WITH [n] AS users MATCH (users)-->() RETURN users", "`users` is a list"},
        {"WITH 1 AS r MATCH ()-[r]->() RETURN r", "not a relationship"},
        {"WITH [1] AS r MATCH ()-[r]->() RETURN r", "`r` is a list, not a relationship"},
        {"WITH {a: 1} AS r MATCH ()-[r]->() RETURN r", "not a relationship"},
        {"MATCH (a) MATCH a = () RETURN a", "`a` is already bound"},
        {"MATCH p = (p)-->() RETURN p", "inside its own pattern"},
        {"MATCH p = ()-[p]->() RETURN p", "inside its own pattern"},
        {"MATCH p = (), p = () RETURN p", "`p` is already bound"},
        {"MATCH (a)-[r]->(b), (b)-[r]->(c) RETURN r", "`r` is used twice"},
        {"MATCH ()-[r]->() MATCH (a)-[r]->()-[r]->() RETURN r", "`r` is used twice"},
        {"MATCH (n) RETURN [(n)-->(n2)<-[n]-() | 1] AS x", "not a relationship"},
    });
}

TEST(LangCheck, ParameterMapsOnlyInCreate) {
    // A whole property map given as a parameter is refused in MATCH, OPTIONAL MATCH and MERGE.
    expect_rejected({
        {"MATCH (n $param) RETURN n", "parameter $param"},
        {"OPTIONAL MATCH ()-[r $props]->() RETURN r", "parameter $props"},
        {"MERGE (n:N $props)", "parameter $props"},
    });
    // CREATE accepts parameter maps on both nodes and relationships.
    EXPECT_EQ(check_error("CREATE (a $p)-[:T $q]->(b) RETURN a"), "");
    // A parameter used as one property value, not as the whole map, is accepted in MATCH.
    EXPECT_EQ(check_error("MATCH (n {name: $name}) RETURN n"), "");
}

TEST(LangCheck, RejectsUnknownFunctions) {
    // Function names are checked during planning, including those nested inside comprehensions and
    // dotted names such as `db.things`. DISTINCT is allowed only in aggregate calls.
    expect_rejected({
        {"RETURN foo(1)", "unknown function `foo`"},
        {"MATCH (n) WHERE n.x > bar() RETURN n", "unknown function `bar`"},
        {"RETURN [x IN [1] | nope(x)]", "`nope`"},
        {"RETURN db.things()", "`db.things`"},
        {"RETURN toUpper(DISTINCT 'a')", "DISTINCT is only allowed in aggregate calls"},
    });
}

TEST(LangCheck, RejectsAggregatesOutOfPlace) {
    // An aggregate is rejected in WHERE (also after WITH), in UNWIND, in pattern properties and in
    // SET. It is also rejected nested in another aggregate's argument, even through a
    // comprehension, and in ORDER BY of a WITH whose projection has no aggregates.
    expect_rejected({
        {"MATCH (n) WHERE count(n) > 1 RETURN n", "aggregate `count` is not allowed in WHERE"},
        {"MATCH (n) WITH n WHERE sum(n.x) > 1 RETURN n", "in WHERE"},
        {"UNWIND [count(*)] AS x RETURN x", "in UNWIND"},
        {"MATCH (n {x: max(1)}) RETURN n", "pattern's properties"},
        {"RETURN count(count(*))", "argument of another aggregate"},
        {"RETURN sum([x IN [1] | min(x)])", "argument of another aggregate"},
        {"MATCH (n) WITH n.x AS x ORDER BY count(*) RETURN x", "projection without aggregates"},
        {"MATCH (n) SET n.c = count(*)", "in SET"},
    });
}

TEST(LangCheck, AggregatingProjectionsReadOnlyGroupingKeysOutsideAggregates) {
    // In an aggregating projection, code outside the aggregates may read only grouping keys.
    // Re-deriving a key and then extending it is "ambiguous": `me.age + you.age` is a key, yet
    // `me.age + you.age + count(*)` reads it again as a larger expression. ORDER BY after the
    // aggregation may use only the projected items; `n` is rejected even though `n.x` is a key.
    expect_rejected({
        {"MATCH (me)-->(you) RETURN me.age + you.age, me.age + you.age + count(*)",
         "ambiguous aggregation expression"},
        {"MATCH (n) RETURN n.x, n.y + count(*)", "`n` is read outside an aggregate"},
        {"MATCH (n) RETURN n.x AS x, size(n.list) + count(*) AS c", "ambiguous"},
        {"MATCH (n)-->(m) RETURN n, m.x + count(*)", "`m`"},
        {"MATCH (n) RETURN count(*) + n.x", "`n`"},
        {"MATCH (n) RETURN n.x, [y IN n.list | y + count(*)]", "`n`"},
        {"MATCH (n) WITH n.x AS k, n {.a, b: count(*)} AS m RETURN k", "`n`"},
        {"MATCH (n) RETURN n.x, count(*) ORDER BY n.y", "ORDER BY after an aggregation"},
        {"MATCH (n) RETURN n.x AS x, count(*) ORDER BY n", "`n` is not one of them"},
        {"MATCH (a)-->(b) RETURN a.x + b.x, count(*) AS c ORDER BY a.x + b.x + count(*)",
         "ORDER BY after an aggregation"},
    });
    // Local names of a comprehension are not grouping keys, and need not be.
    EXPECT_EQ(check_error("MATCH (n) RETURN n, [y IN n.list | y * count(*)] AS ys"), "");
}

TEST(LangCheck, OrderByAfterDistinctSeesOnlyTheProjection) {
    // After DISTINCT, ORDER BY sees only the projected items: `a.age` and `b.x` are unreachable.
    // Aggregates are refused there because the projection has none.
    expect_rejected({
        {"MATCH (a) RETURN DISTINCT a.name ORDER BY a.age", "ORDER BY after DISTINCT"},
        {"MATCH (a)-->(b) WITH DISTINCT a ORDER BY b.x RETURN a", "`b` is not one of them"},
        {"MATCH (a) RETURN DISTINCT a.name AS n ORDER BY count(*)", "without aggregates"},
    });
}

TEST(LangCheck, ProjectionShape) {
    // WITH items other than plain variables need an alias. Column names must be unique, including
    // those expanded from `*`, and `RETURN *` needs at least one named variable. UNWIND may not
    // rebind a name. UNION branches need the same columns in the same order. SKIP and LIMIT
    // literals must be non-negative integers, and rand() may not feed an aggregate.
    expect_rejected({
        {"MATCH (a) WITH a.name RETURN 1", "`a.name` in WITH must be aliased"},
        {"MATCH (a) WITH count(*) RETURN 1", "must be aliased"},
        {"RETURN 1 AS x, 2 AS x", "column `x` is projected twice"},
        {"MATCH (a) RETURN a, a", "column `a` is projected twice"},
        {"MATCH (a) RETURN *, a", "column `a` is projected twice"},
        {"MATCH () RETURN *", "RETURN * has no variables"},
        {"UNWIND [1] AS x UNWIND [2] AS x RETURN x", "`x` is already bound"},
        {"MATCH (n) UNWIND [1] AS n RETURN n", "`n` is already bound"},
        {"RETURN 1 AS a UNION RETURN 2 AS b", "same columns"},
        {"RETURN 1 AS a, 2 AS b UNION ALL RETURN 1 AS b, 2 AS a", "(`a`, `b`) differs"},
        {"MATCH (n) RETURN n SKIP -1", "SKIP expects a non-negative integer"},
        {"MATCH (n) RETURN n LIMIT 1.5", "LIMIT expects an integer"},
        {"RETURN count(rand()) AS c", "cannot aggregate a value of rand()"},
        {"UNWIND [1] AS x RETURN collect(x + rand()) AS c", "rand()"},
    });
}

TEST(LangCheck, RejectsKindErrorsVisibleInTheText) {
    // These kind errors are caught during planning from literals and from the kind a variable was
    // bound with. The path kind of `p` survives `WITH p AS q`. A boolean operator rejects
    // non-boolean literals, length() rejects nodes and relationships, size() rejects paths, and
    // property access rejects paths and lists.
    expect_rejected({
        {"RETURN false AND 123", "AND expects boolean operands, got an integer"},
        {"RETURN true OR 123.4", "OR expects boolean operands, got a float"},
        {"RETURN 'x' XOR true", "XOR"},
        {"RETURN NOT [1]", "NOT expects boolean operands, got a list"},
        {"MATCH (n) RETURN length(n)", "`n` is a node"},
        {"MATCH ()-[r]->() RETURN length(r)", "`r` is a relationship"},
        {"MATCH p = ()-->() RETURN size(p)", "size() cannot take path `p`"},
        {"MATCH r = ()-->() RETURN r.name", "property `name` of a path `r`"},
        {"MATCH p = () WITH p AS q RETURN q.x", "of a path `q`"},
        {"WITH [1, 2] AS xs RETURN xs.x", "of a list `xs`"},
        {"MATCH p = () RETURN labels(p)", "labels() expects a node"},
    });
}

TEST(LangCheck, WriteClauses) {
    // CREATE on a bound node cannot add labels or properties, and cannot reuse a bound
    // relationship. A created relationship needs exactly one type and a direction, and neither
    // CREATE nor MERGE accepts variable-length relationships. CREATE and MERGE of a lone bound
    // node are refused. DELETE takes no label expression. FOREACH sees outer names, but its own
    // bindings end with it.
    expect_rejected({
        {"MATCH (a) CREATE (a:Extra)", "CREATE cannot add labels or properties"},
        {"MATCH (a) CREATE (a {x: 1})", "CREATE cannot add labels or properties"},
        {"MATCH ()-[r]->() CREATE ()-[r:T]->()", "re-use the bound variable `r`"},
        {"CREATE ()-[:T]->(), ()-[r:T]->()-[r:T]->()", "`r` is used twice"},
        {"CREATE ()-[:A|B]->()", "exactly one type"},
        {"CREATE ()-[]->()", "exactly one type"},
        {"CREATE ()-[:T]-()", "needs a direction"},
        {"CREATE ()-[:T*2]->()", "variable-length"},
        {"MERGE ()-[:T*]->()", "variable-length"},
        {"MATCH ()-[r]->() CREATE (r)-[:T]->()", "`r` is a relationship, not a node"},
        {"MATCH (a) CREATE (a)", "`a` is already bound"},
        {"MATCH (a) MERGE (a)", "`a` is already bound"},
        {"MATCH (a) MERGE (a:Extra)-[:T]->()", "MERGE cannot add labels"},
        {"MATCH (n) DELETE n:Person", "DELETE expects a node"},
        {"FOREACH (x IN [1] | CREATE (:N {v: y}))", "`y`"},
        {"FOREACH (x IN [1] | CREATE (n:N)) RETURN n", "`n` is not defined"},
    });
}

}  // namespace
}  // namespace tervane::lang
