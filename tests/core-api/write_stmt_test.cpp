// Cypher write statements through GraphDb::query_write on an in-memory directory: the
// summary rows, the all-or-nothing checks (a refused statement leaves the commit counter where
// it was), SET values computed before any change, the post-commit RETURN evaluator, node
// deletion with its counting rule, and MERGE.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core-api/graph_db.h"
#include "core-api/graph_db_test_seam.h"
#include "core-storage/mem_fs.h"

namespace tervane {
namespace {

using query::Params;
using query::ResultSet;
using Row = std::vector<std::optional<Value>>;

// Returns only the detail of a QueryError and the full rendering of any other error, so an
// unexpected error kind still shows up in a failed string comparison instead of passing as an
// empty detail.
std::string detail_of(const GraphError& error) {
    if (const auto* query_error = std::get_if<err::QueryError>(&error.data)) {
        return query_error->detail;
    }
    return error.to_string();
}

// Builds the single summary row in the column order expect_summary checks (created,
// properties_set, deleted); for example, summary(0, 0, 2 + 3) expects five deletions and nothing
// created or set.
Row summary(std::int64_t created, std::int64_t props, std::int64_t deleted) {
    return {Value::Int(created), Value::Int(props), Value::Int(deleted)};
}

// Each test gets its own handle over a fresh in-memory directory, so keys, rules and the commit
// counter start empty for every test.
class WriteStmtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = GraphDb::open_fs(std::make_unique<MemFs>(), true);
        ASSERT_TRUE(opened) << opened.error().to_string();
        db = std::move(*opened);
    }

    // An isolated Q z (the lowest id), then x -T-> y, both P with ages 30 and 40.
    void add_people() {
        // z is inserted before x and y; the refused DELETE case relies on z being met first and
        // surviving the refusal caused by y.
        ASSERT_TRUE(db->insert_node("Q", "z", {}));
        ASSERT_TRUE(
            db->insert_node("P", "x", {{"age", Value::Int(30)}, {"name", Value::Str("Ann")}}));
        ASSERT_TRUE(db->insert_node("P", "y", {{"age", Value::Int(40)}}));
        // This single T edge gives the SET … RETURN tests exactly one matched row, and it is why y
        // cannot be deleted without DETACH.
        ASSERT_TRUE(db->insert_edge("T", "x", "y"));
    }

    // Two Team nodes with the same team, so the rule derives MATE both ways between them.
    void add_teammates() {
        ASSERT_TRUE(db->insert_node("Team", "t1", {{"team", Value::Str("red")}}));
        ASSERT_TRUE(db->insert_node("Team", "t2", {{"team", Value::Str("red")}}));
        // Only the name, labels, predicate and edge type are filled in; weight_prop is left at its
        // RuleDef default.
        RuleDef rule;
        rule.name = "mates";
        rule.src_label = "Team";
        rule.dst_label = "Team";
        rule.predicate = Predicate{pred::FieldEqual{"team"}};
        rule.edge_type = "MATE";
        ASSERT_TRUE(db->create_rule(rule));
    }

    // Records a failure without stopping the test and hands back an empty ResultSet, so the
    // caller's own ASSERT on the row count ends the test instead of dereferencing an error.
    ResultSet ok(std::string_view cypher, const Params& params = {}) {
        auto result = db->query_write(cypher, params);
        EXPECT_TRUE(result) << cypher << ": " << result.error().to_string();
        return result ? std::move(*result) : ResultSet{};
    }

    // Used for statements without RETURN, whose result is always the three-column summary with
    // exactly one row.
    void expect_summary(std::string_view cypher, const Row& expected) {
        const ResultSet result = ok(cypher);
        EXPECT_EQ(result.columns,
                  (std::vector<std::string>{"created", "properties_set", "deleted"}));
        ASSERT_EQ(result.rows.size(), 1u) << cypher;
        EXPECT_EQ(result.rows[0], expected) << cypher;
    }

    // Yields nullopt both for a field the node lacks and for a key that no longer exists, as the
    // MERGE and DETACH DELETE tests use.
    std::optional<Value> prop(std::string_view key, std::string_view field) const {
        return db->get_prop(key, field);
    }

    // A failed neighbors call, such as one for an unknown source key, counts as no edge; the scan
    // is linear over the outgoing neighbours of that type.
    bool has_edge(std::string_view etype, std::string_view src, std::string_view dst) const {
        auto found = db->neighbors(src, etype, Direction::Out);
        if (!found) return false;
        for (const auto& key : *found) {
            if (key == dst) return true;
        }
        return false;
    }

    std::unique_ptr<GraphDb> db;
};

TEST_F(WriteStmtTest, CreateChainInsertsNodesAndEdgeOnceAndRefusesALiveKey) {
    const std::string stmt = "CREATE (a:P {id: 'x', name: 'A'})-[:KNOWS]->(b:P {id: 'y'})";
    // Two nodes are counted as created, while the edge and the id and name properties add nothing
    // to the summary.
    expect_summary(stmt, summary(2, 0, 0));
    EXPECT_EQ(prop("x", "id"), Value::Str("x"));
    EXPECT_EQ(prop("x", "name"), Value::Str("A"));
    EXPECT_EQ(prop("y", "id"), Value::Str("y"));
    EXPECT_TRUE(has_edge("KNOWS", "x", "y"));

    // The counter is read before the repeat; an unchanged value afterwards shows the refused
    // statement committed nothing, not even part of its pattern.
    const auto seq = internals(*db).commit_seq();
    auto again = db->query_write(stmt, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), GraphErrorKind::DuplicateKey);
    EXPECT_EQ(internals(*db).commit_seq(), seq);

    // A left arrow orients the edge from the new node to the previous one.
    expect_summary("CREATE (c:P {id: 'c'})<-[:KNOWS]-(:P {id: 'd'})", summary(2, 0, 0));
    // The edge runs from d to c, although c is written first in the pattern.
    EXPECT_TRUE(has_edge("KNOWS", "d", "c"));
}

TEST_F(WriteStmtTest, CreateReturnReadsTheCommittedNodes) {
    const ResultSet result =
        ok("CREATE (a:P {id: 'x'})-[:T]->(:P {id: 'y', v: 2}) RETURN a, a.id, _cn1.v");
    // The anonymous second node is addressed as _cn1, a name taken from its position in the
    // pattern; the refused CREATE below shows _cn0 for a first position.
    EXPECT_EQ(result.columns, (std::vector<std::string>{"a", "a.id", "_cn1.v"}));
    ASSERT_EQ(result.rows.size(), 1u);
    // A bare node variable returns the node's key as a string.
    EXPECT_EQ(result.rows[0], (Row{Value::Str("x"), Value::Str("x"), Value::Int(2)}));
}

TEST_F(WriteStmtTest, RefusedStatementsReportTheirTextAndWriteNothing) {
    add_people();
    struct Case {
        std::string cypher;
        std::string detail;
    };
    // Statement-stage failures carry a "parse: ", "plan: " or "execute: " prefix, while the checks
    // of CREATE, node DELETE and MERGE report bare text; the table pins both forms exactly.
    const std::vector<Case> cases = {
        {"CREATE (:P {id: 7})", "CREATE node (_cn0:P) requires a string 'id' property"},
        {"MATCH (n) RETURN n",
         "parse: parse error at token 4: expected SET or DELETE after MATCH [WHERE]; combined "
         "MATCH…RETURN is a read query, not a write statement (found Return)"},
        {"MATCH (a)-[r:T]->(b) SET r.w = 1",
         "plan: cannot return relationship variable 'r' bare; return its properties (r.field) "
         "instead"},
        {"MATCH (n:P) SET n.tag = $p", "execute: missing parameter `p`"},
        {"MATCH (n:P) SET n.age = n.age / 0", "execute: division by zero"},
        {"MATCH (n:P) SET n.age = m.age + 1", "plan: unbound variable `m` in RETURN"},
        {"MATCH (a {id: 'x'})-[r:T]->() DELETE r", "plan: unbound variable `_unknown` in RETURN"},
        {"MATCH (a)-[r:T]->(b) DELETE a, a", "plan: duplicate RETURN column `a`"},
        {"MATCH (n {id: 'x'}) DELETE n",
         "Cannot delete node `x` because it still has incident edges. Use DETACH DELETE to "
         "remove the node and all its edges."},
        // Every key is checked before the first deletion: z comes first and stays.
        {"MATCH (n) WHERE n.age IS NULL OR n.age = 40 DELETE n",
         "Cannot delete node `y` because it still has incident edges. Use DETACH DELETE to "
         "remove the node and all its edges."},
        {"MERGE (n:P {id: 5})", "MERGE key value must be a string (got Int(5))"},
        {"MERGE (n:P {id: 'new'}) ON CREATE SET m.c = 1",
         "SET variable 'm' does not match MERGE variable 'n'"},
        {"MERGE (n:P {id: 'new'}) ON MATCH SET n.c = 1 ON CREATE SET n.c = 1, k.d = 2",
         "SET variable 'k' does not match MERGE variable 'n'"},
        {"MERGE (n:P {id: 'x'}) ON MATCH SET n.c = $p", "missing parameter `p`"},
    };
    // The counter is read again per case, so a case that logged anything before failing would show
    // up at once rather than in a later comparison.
    for (const auto& c : cases) {
        const auto seq = internals(*db).commit_seq();
        auto result = db->query_write(c.cypher, {});
        ASSERT_FALSE(result) << c.cypher;
        EXPECT_EQ(result.error().kind(), GraphErrorKind::QueryError) << c.cypher;
        EXPECT_EQ(detail_of(result.error()), c.detail) << c.cypher;
        EXPECT_EQ(internals(*db).commit_seq(), seq) << c.cypher;
    }
    // These checks confirm that the division by zero left x's age alone, that z survived the
    // refused DELETE, and that no refused MERGE created "new".
    EXPECT_EQ(prop("x", "age"), Value::Int(30));
    EXPECT_TRUE(internals(*db).idmap().get("z"));
    EXPECT_FALSE(internals(*db).idmap().get("new"));

    // The string literal is never closed, so the statement fails at the lex stage; only that
    // prefix is checked.
    auto lexed = db->query_write("CREATE (a:P {id: 'x})", {});
    ASSERT_FALSE(lexed);
    EXPECT_TRUE(detail_of(lexed.error()).starts_with("lex: ")) << detail_of(lexed.error());
}

TEST_F(WriteStmtTest, SetValuesAreComputedFromTheMatchedRowsBeforeAnyChange) {
    add_people();
    // Two P nodes each get one assignment, so properties_set is 2.
    expect_summary("MATCH (n:P) SET n.age = n.age + 1", summary(0, 2, 0));
    EXPECT_EQ(prop("x", "age"), Value::Int(31));
    EXPECT_EQ(prop("y", "age"), Value::Int(41));

    // Each clause reads the row as matched, not the value the previous clause assigned.
    expect_summary("MATCH (n {id: 'x'}) SET n.age = n.age * 2, n.old = n.age + 0",
                   summary(0, 2, 0));
    // Both values come from the matched row: age becomes 31 * 2 = 62, while old reads the matched
    // 31, not the newly assigned 62.
    EXPECT_EQ(prop("x", "age"), Value::Int(62));
    EXPECT_EQ(prop("x", "old"), Value::Int(31));

    // Two clauses on one property: the last one stays.
    expect_summary("MATCH (n {id: 'y'}) SET n.v = 1, n.v = 2", summary(0, 2, 0));
    // properties_set counts each clause, giving 2 although only one property changed; the value
    // kept is that of the last clause.
    EXPECT_EQ(prop("y", "v"), Value::Int(2));
}

TEST_F(WriteStmtTest, SetWithOneNullValueChangesNoNode) {
    add_people();
    ASSERT_TRUE(db->insert_node("P", "w", {}));
    const auto seq = internals(*db).commit_seq();
    // w has no age, so n.age + 1 is null for w alone, and the whole statement is refused; x and y
    // keep 30 and 40.
    auto result = db->query_write("MATCH (n:P) SET n.age = n.age + 1", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(detail_of(result.error()), "SET value for n.age evaluated to null");
    EXPECT_EQ(internals(*db).commit_seq(), seq);
    EXPECT_EQ(prop("x", "age"), Value::Int(30));
    EXPECT_EQ(prop("y", "age"), Value::Int(40));

    // Nothing matched: nothing logged and a zero count.
    expect_summary("MATCH (n:Missing) SET n.a = 1", summary(0, 0, 0));
    // A MATCH with no rows logs no commit.
    EXPECT_EQ(internals(*db).commit_seq(), seq);
}

TEST_F(WriteStmtTest, SetReturnSeesTheCommittedValues) {
    add_people();
    const ResultSet result = ok("MATCH (n:P {id: 'x'}) SET n.age = 5 RETURN n.age, n");
    EXPECT_EQ(result.columns, (std::vector<std::string>{"n.age", "n"}));
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0], (Row{Value::Int(5), Value::Str("x")}));

    // No matched row: the columns alone, nothing evaluated (so no aggregate failure).
    const ResultSet empty = ok("MATCH (n:Missing) SET n.a = 1 RETURN count(n), n.a AS a");
    // An aggregate column is named "<agg>"; no rows means nothing is evaluated, so count(n) raises
    // no error here.
    EXPECT_EQ(empty.columns, (std::vector<std::string>{"<agg>", "a"}));
    EXPECT_TRUE(empty.rows.empty());
}

TEST_F(WriteStmtTest, SetReturnFailureComesAfterTheCommit) {
    add_people();
    // The RETURN error arrives after the SET has committed, so an error from query_write does not
    // mean that nothing was written.
    auto result = db->query_write("MATCH (n {id: 'x'}) SET n.a = 1 RETURN count(n)", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(detail_of(result.error()), "aggregates are not supported in MATCH … SET … RETURN");
    EXPECT_EQ(prop("x", "a"), Value::Int(1));
}

TEST_F(WriteStmtTest, SetReturnEvaluatesItsOwnFunctionRules) {
    add_people();
    // The smallest int64 exercises abs at its limit: the write evaluator gives the largest int64,
    // while the read evaluator below returns the input unchanged.
    const Params params = {{"p", Value::Int(std::numeric_limits<std::int64_t>::min())},
                           {"s", Value::Str("Hello")}};
    struct Case {
        std::string item;
        std::optional<Value> value;  // empty: null
        std::string column;
    };
    // Column names keep parameters and property accesses as written, render literals as <lit> and
    // other expressions as <expr>, and take the alias when one is given. The cases also show that
    // abs ignores extra arguments, size('héllo') counts the six UTF-8 bytes of five characters,
    // round(2.5, 1) gives 3.0, and a.seen + 1 = 2 reads the value just committed.
    const std::vector<Case> values = {
        {"abs($p)", Value::Int(std::numeric_limits<std::int64_t>::max()), "abs($p)"},
        {"abs(-3, 'x')", Value::Int(3), "abs(<lit>, <lit>)"},
        {"abs()", std::nullopt, "abs()"},
        {"abs(-2.5)", Value::Float(2.5), "abs(<lit>)"},
        {"size('héllo')", Value::Int(6), "size(<lit>)"},
        {"round(2.5, 1)", Value::Float(3.0), "round(<lit>, <lit>)"},
        {"toUpper($s)", Value::Str("HELLO"), "toUpper($s)"},
        {"TOLOWER(a.name)", Value::Str("ann"), "TOLOWER(a.name)"},
        {"coalesce(a.missing, a.name)", Value::Str("Ann"), "coalesce(a.missing, a.name)"},
        {"coalesce()", std::nullopt, "coalesce()"},
        {"type(r)", Value::Str("T"), "type(r)"},
        {"type(a)", std::nullopt, "type(a)"},
        {"r.w", std::nullopt, "r.w"},
        {"textMatches(a.name, 'ann')", Value::Bool(true), "textMatches(a.name, <lit>)"},
        {"a.seen + 1", Value::Int(2), "<expr>"},
        {"a.missing + 1", std::nullopt, "<expr>"},
        {"b.age AS years", Value::Int(40), "years"},
        {"b", Value::Str("y"), "b"},
    };
    // Each run repeats SET a.seen = 1 over the only T edge (x to y), so every case has exactly one
    // row.
    for (const auto& c : values) {
        const std::string stmt = "MATCH (a)-[r:T]->(b) SET a.seen = 1 RETURN " + c.item;
        auto result = db->query_write(stmt, params);
        ASSERT_TRUE(result) << stmt << ": " << result.error().to_string();
        EXPECT_EQ(result->columns, std::vector<std::string>{c.column}) << stmt;
        ASSERT_EQ(result->rows.size(), 1u) << stmt;
        EXPECT_EQ(result->rows[0][0], c.value) << stmt;
    }

    // Arity is enforced for toLower, toUpper, type and textMatches, unlike abs and coalesce above;
    // the details carry no stage prefix.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"r",
         "cannot return relationship variable 'r' bare; return its properties (r.field) instead"},
        {"toLower()", "toLower() requires exactly 1 argument, got 0"},
        {"toUpper('a', 'b')", "toUpper() requires exactly 1 argument, got 2"},
        {"type(r, a)", "type() requires exactly 1 argument, got 2"},
        {"type(a.name)", "type() argument must be a relationship variable (e.g. type(r))"},
        {"textMatches('a')",
         "textMatches() requires exactly 2 arguments (field_value, query), got 1"},
        {"foo(1)",
         "unknown function `foo`; supported: toLower, toUpper, size, coalesce, type, abs, round, "
         "textMatches"},
        {"foo($missing)", "missing parameter `missing`"},
        {"a.name + 1", "arithmetic operand must be numeric, got Str(\"Ann\")"},
        {"1 / 0", "division by zero"},
    };
    for (const auto& [item, detail] : failures) {
        const std::string stmt = "MATCH (a)-[r:T]->(b) SET a.seen = 1 RETURN " + item;
        auto result = db->query_write(stmt, params);
        ASSERT_FALSE(result) << stmt;
        EXPECT_EQ(detail_of(result.error()), detail) << stmt;
    }

    // The read evaluator keeps its own rules for the same calls.
    auto read = db->query("MATCH (n {id: 'x'}) RETURN abs($p)", params);
    ASSERT_TRUE(read) << read.error().to_string();
    // The read evaluator returns the smallest int64 for abs and refuses abs with two arguments,
    // under an "execute: " prefix.
    EXPECT_EQ(read->rows[0][0], Value::Int(std::numeric_limits<std::int64_t>::min()));
    auto arity = db->query("MATCH (n {id: 'x'}) RETURN abs(-3, 'x')", {});
    ASSERT_FALSE(arity);
    EXPECT_EQ(detail_of(arity.error()), "execute: abs() requires exactly 1 argument, got 2");
}

TEST_F(WriteStmtTest, DeleteRelationshipCountsRowsAndRefusesDerivedEdges) {
    add_people();
    // The deleted count for relationships is the number of matched rows.
    expect_summary("MATCH (a {id: 'x'})-[r:T]->(b) DELETE r", summary(0, 0, 1));
    EXPECT_FALSE(has_edge("T", "x", "y"));
    // Nothing matches any more.
    expect_summary("MATCH (a {id: 'x'})-[r:T]->(b) DELETE r", summary(0, 0, 0));

    // Two rows naming the same edge: both counted, the second skipped by the batch.
    ASSERT_TRUE(db->insert_edge("T", "x", "y"));
    // With the T edge restored and two U edges, the second MATCH yields two rows that bind r to
    // the same edge, so 2 is reported while only one edge goes.
    ASSERT_TRUE(db->insert_edge("U", "x", "z"));
    ASSERT_TRUE(db->insert_edge("U", "y", "z"));
    expect_summary("MATCH (a {id: 'x'})-[r:T]->(b) MATCH (c)-[s:U]->(d) DELETE r",
                   summary(0, 0, 2));
    EXPECT_FALSE(has_edge("T", "x", "y"));
    // Edges bound only through s are untouched, because DELETE names r alone.
    EXPECT_TRUE(has_edge("U", "x", "z"));

    add_teammates();
    ASSERT_TRUE(has_edge("MATE", "t1", "t2"));
    // The refusal of a derived edge leaves both the counter and the MATE edge as they were.
    const auto seq = internals(*db).commit_seq();
    auto derived = db->query_write("MATCH (a {id: 't1'})-[r:MATE]->(b) DELETE r", {});
    ASSERT_FALSE(derived);
    EXPECT_EQ(derived.error().kind(), GraphErrorKind::QueryError);
    EXPECT_EQ(detail_of(derived.error()),
              "cannot delete derived edge; retract via the rule or change the property");
    EXPECT_EQ(internals(*db).commit_seq(), seq);
    EXPECT_TRUE(has_edge("MATE", "t1", "t2"));
}

TEST_F(WriteStmtTest, DeleteNodesCountsNodesAndTheirEdges) {
    add_people();
    expect_summary("MATCH (n:Missing) DELETE n", summary(0, 0, 0));
    // z has no edges, so a plain DELETE succeeds and counts 1.
    expect_summary("MATCH (n {id: 'z'}) DELETE n", summary(0, 0, 1));
    EXPECT_FALSE(internals(*db).idmap().get("z"));

    // The node and its one T edge to y count 1 + 1 = 2.
    expect_summary("MATCH (n {id: 'x'}) DETACH DELETE n", summary(0, 0, 2));
    EXPECT_FALSE(internals(*db).idmap().get("x"));
    EXPECT_EQ(prop("x", "age"), std::nullopt);
    // The edge is gone from y's incoming side too, not just from x's key.
    auto left = db->neighbors("y", "T", Direction::In);
    ASSERT_TRUE(left) << left.error().to_string();
    EXPECT_TRUE(left->empty());

    // A self-loop counts once per direction; a node bound by two variables and by several
    // rows is deleted once.
    ASSERT_TRUE(db->insert_node("P", "s", {}));
    // After x went, y has no edges except this new L from s.
    ASSERT_TRUE(db->insert_edge("L", "s", "s"));
    ASSERT_TRUE(db->insert_edge("L", "s", "y"));
    const auto seq = internals(*db).commit_seq();
    // Rows (s, s) and (s, y) name two nodes, each deleted once; the self-loop counts twice and s
    // to y once, giving 2 + 3 = 5.
    expect_summary("MATCH (a {id: 's'})-[:L]->(b) DETACH DELETE a, b", summary(0, 0, 2 + 3));
    EXPECT_EQ(internals(*db).commit_seq(), seq + 1);  // one commit for every node
    EXPECT_FALSE(internals(*db).idmap().get("s"));
    EXPECT_FALSE(internals(*db).idmap().get("y"));
}

TEST_F(WriteStmtTest, DetachDeleteRetractsDerivedEdgesAndCountsThemOnce) {
    add_teammates();
    // The user LIKES edge sits beside the two derived MATE edges, so t1 has both kinds of incident
    // edge.
    ASSERT_TRUE(db->insert_edge("LIKES", "t1", "t2"));
    // t1: MATE out and in (derived), LIKES out (user): three incident edges.
    expect_summary("MATCH (n {id: 't1'}) DETACH DELETE n", summary(0, 0, 1 + 3));
    // The derived edge pointing back at t1 is retracted along with it, and each derived edge is
    // counted once, unlike the self-loop above.
    EXPECT_FALSE(has_edge("MATE", "t2", "t1"));
    auto mates = db->neighbors("t2", "MATE", Direction::Out);
    ASSERT_TRUE(mates);
    EXPECT_TRUE(mates->empty());
}

TEST_F(WriteStmtTest, MergeFindsByKeyAloneAndRunsItsOnClauses) {
    const std::string stmt = "MERGE (n:P {id: 'x'}) ON CREATE SET n.c = 1 ON MATCH SET n.m = $m";
    const Params params = {{"m", Value::Str("again")}};
    auto first = db->query_write(stmt, params);
    ASSERT_TRUE(first) << first.error().to_string();
    // The ON CREATE SET assignment is not counted in properties_set; a MERGE summary reports only
    // the creation.
    EXPECT_EQ(first->rows[0], summary(1, 0, 0));
    EXPECT_EQ(prop("x", "id"), Value::Str("x"));
    EXPECT_EQ(prop("x", "c"), Value::Int(1));
    // ON MATCH did not run on creation, so m is absent.
    EXPECT_EQ(prop("x", "m"), std::nullopt);

    auto second = db->query_write(stmt, params);
    ASSERT_TRUE(second) << second.error().to_string();
    // ON MATCH ran and set m, yet the summary stays at zero.
    EXPECT_EQ(second->rows[0], summary(0, 0, 0));
    EXPECT_EQ(prop("x", "m"), Value::Str("again"));

    // Found without ON MATCH: nothing is logged.
    const auto seq = internals(*db).commit_seq();
    // The found node has no ON MATCH clause, so nothing is logged and c stays 1.
    expect_summary("MERGE (n:P {id: 'x'}) ON CREATE SET n.c = 2", summary(0, 0, 0));
    EXPECT_EQ(internals(*db).commit_seq(), seq);
    EXPECT_EQ(prop("x", "c"), Value::Int(1));

    // Any key field names the key; another label still finds the node.
    expect_summary("MERGE (:P {name: 'k'})", summary(1, 0, 0));
    // The name field became the key, and no id property was added.
    EXPECT_EQ(prop("k", "name"), Value::Str("k"));
    EXPECT_EQ(prop("k", "id"), std::nullopt);
    // Merging under Q finds the P node by key, runs ON MATCH, and leaves its label as P.
    expect_summary("MERGE (n:Q {id: 'k'}) ON MATCH SET n.q = 1", summary(0, 0, 0));
    EXPECT_EQ(internals(*db).label_text(*internals(*db).idmap().get("k")), "P");
    EXPECT_EQ(prop("k", "q"), Value::Int(1));
}

TEST_F(WriteStmtTest, MergeReturnMatchesKeyAndLabel) {
    const ResultSet created = ok("MERGE (n:P {id: 'x'}) ON CREATE SET n.c = 7 RETURN n, n.c");
    EXPECT_EQ(created.columns, (std::vector<std::string>{"n", "n.c"}));
    ASSERT_EQ(created.rows.size(), 1u);
    EXPECT_EQ(created.rows[0], (Row{Value::Str("x"), Value::Int(7)}));

    // An unnamed MERGE node is addressed as _mn0 and reads the c set by the first MERGE.
    const ResultSet unnamed = ok("MERGE (:P {id: 'x'}) RETURN _mn0.c AS c");
    ASSERT_EQ(unnamed.rows.size(), 1u);
    EXPECT_EQ(unnamed.rows[0], (Row{Value::Int(7)}));

    // Found under another label: the RETURN query matches nothing.
    const ResultSet other = ok("MERGE (n:Q {id: 'x'}) RETURN n");
    // The MERGE finds x by key alone, but its RETURN also filters on label Q, which x lacks, so no
    // row comes back.
    EXPECT_TRUE(other.rows.empty());
}

}  // namespace
}  // namespace tervane
