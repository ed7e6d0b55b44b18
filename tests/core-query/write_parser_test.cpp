/*
 * Runs write statements through lex and then parse_write, and compares one line of text per
 * statement, or the error text, against expected strings. The render overloads here flatten each
 * WriteStmt alternative (Create, MatchSet, DeleteEdges, DeleteNodes, Merge) using the shared
 * render, render_items and join helpers for patterns, expressions and return items. Each test is a
 * table of WriteCase rows fed to check_cases. Errors quote a token index and the token found, and
 * indices count lexer tokens from zero, not characters.
 */
#include "core-query/cypher/write_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "ast_render.h"
#include "core-query/cypher/lexer.h"

namespace tervane::cypher {
namespace {

using testing::error_text;
using testing::join;
using testing::render;
using testing::render_items;

// Each assignment prints as var.field = value, joined by join's default separator, which the
// expected strings show as a comma and a space.
std::string render_sets(const std::vector<SetClause>& sets) {
    return join(sets, [](const SetClause& s) {
        return s.var + "." + s.field + " = " + render(s.value);
    });
}

// An absent RETURN prints nothing, so such statements end at their closing bracket. A present but
// empty list would still print the keyword.
std::string render_returns(const std::optional<std::vector<RetItem>>& returns) {
    return returns ? " RETURN " + render_items(*returns) : "";
}

// Each pattern gets its own MATCH prefix, and patterns are joined by single spaces. WHERE is added
// only when the parser kept a clause.
std::string render_matches(const std::vector<Pattern>& matches, const std::optional<Expr>& where) {
    std::string out = join(matches, [](const Pattern& p) { return "MATCH " + render(p); }, " ");
    if (where) out += " WHERE " + render(*where);
    return out;
}

// An empty map renders like no map at all, so (:B {}) and (:B) look alike. Keys print in stored
// order, duplicates included, as the first Create case shows.
std::string render_literals(const LiteralProps& props) {
    if (props.empty()) return "";
    return " {" +
           join(props, [](const auto& kv) { return kv.first + ": " + debug_string(kv.second); }) +
           "}";
}

// std::visit needs a lambda for every alternative of stmt.node, all returning std::string, or the
// call does not compile.
std::string render(const WriteStmt& stmt) {
    return std::visit(
        Overloaded{
            [](const Create& c) {
                // Nodes print before edges. The expected strings show unnamed nodes as _cnN, where
                // N is the node's index in this list.
                return "Create nodes [" +
                       join(c.stmt.nodes,
                            [](const CreateNode& n) {
                                // render_literals supplies its own leading space, so a node
                                // without properties ends right after its label.
                                return n.var + ":" + n.label + render_literals(n.props);
                            }) +
                       "] edges [" +
                       join(c.stmt.edges,
                            [](const CreateEdge& e) {
                                // Edges always print src -> dst. The Create cases show that a left
                                // arrow is stored with its endpoints swapped.
                                return e.src + " -" + e.etype + "-> " + e.dst;
                            }) +
                       "]" + render_returns(c.stmt.returns);
            },
            [](const MatchSet& m) {
                // MatchSet shares render_matches with both delete forms, so their MATCH and WHERE
                // text looks the same.
                return "MatchSet " + render_matches(m.stmt.matches, m.stmt.where_clause) +
                       " SET " + render_sets(m.stmt.sets) + render_returns(m.stmt.returns);
            },
            [](const DeleteEdges& d) {
                // Each deleted edge prints with its type and endpoint variables. An unnamed
                // endpoint shows as _unknown in the expected text.
                return "DeleteEdges " + render_matches(d.matches, d.where_clause) + " [" +
                       join(d.edges,
                            [](const EdgeDelete& e) {
                                return e.var + ":" + e.etype + " " + e.src + "->" + e.dst;
                            }) +
                       "]";
            },
            [](const DeleteNodes& d) {
                // A ternary between two literals yields const char*, so it is wrapped in
                // std::string before the + chain.
                return std::string(d.detach ? "DetachDeleteNodes " : "DeleteNodes ") +
                       render_matches(d.matches, d.where_clause) + " [" +
                       join(d.vars, [](const std::string& v) { return v; }) + "]";
            },
            [](const Merge& m) {
                // value_or("") leaves an anonymous MERGE as (:Label …). The one key field and
                // value come from the single-entry property map.
                return "Merge (" + m.var.value_or("") + ":" + m.label + " {" + m.key_field +
                       ": " + debug_string(m.key_value) + "}) on_create [" +
                       render_sets(m.on_create) + "] on_match [" + render_sets(m.on_match) +
                       "]" + render_returns(m.returns);
            },
        },
        stmt.node);
}

// The lexer and the parser each stop at their first error, and both errors pass through
// error_text. Every expected error here starts with parse:, so all these inputs lex.
std::string write_text(std::string_view text) {
    auto toks = lex(text);
    if (!toks) return error_text(toks.error());
    auto stmt = parse_write(*toks);
    if (!stmt) return error_text(stmt.error());
    return render(*stmt);
}

// Both fields view string literals in static tables, so they stay valid for the whole test.
struct WriteCase {
    std::string_view text;
    std::string_view expected;
};

// EXPECT rather than ASSERT lets every row run after a failure, and the input is printed beside
// any mismatch.
void check_cases(std::span<const WriteCase> cases) {
    for (const WriteCase& c : cases) {
        EXPECT_EQ(write_text(c.text), c.expected) << "input: " << c.text;
    }
}

// MATCH ( n ) fills tokens 0 to 3. The missing SET or DELETE is therefore reported at token 4,
// whether that slot holds RETURN, OPTIONAL or nothing.
TEST(WriteParser, StatementKinds) {
    const WriteCase cases[] = {
        {"", "parse: parse error at token 0: expected CREATE, MERGE, or MATCH … SET/DELETE "
             "(write statement required) (found end of input)"},
        {"RETURN 1", "parse: parse error at token 0: expected CREATE, MERGE, or MATCH … "
                     "SET/DELETE (write statement required) (found Return)"},
        {"MATCH (n) RETURN n",
         "parse: parse error at token 4: expected SET or DELETE after MATCH [WHERE]; combined "
         "MATCH…RETURN is a read query, not a write statement (found Return)"},
        {"MATCH (n)", "parse: parse error at token 4: expected SET or DELETE after MATCH "
                      "[WHERE]; combined MATCH…RETURN is a read query, not a write statement "
                      "(found end of input)"},
        {"MATCH (n) OPTIONAL MATCH (m) SET n.x = 1",
         "parse: parse error at token 4: expected SET or DELETE after MATCH [WHERE]; combined "
         "MATCH…RETURN is a read query, not a write statement (found Optional)"},
    };
    check_cases(cases);
}

// In CREATE (a:P)-[r:KNOWS]->(b:P) the tokens run CREATE, (, a, :, P, ), -, [, r, so the rejected
// variable r is token 8. CREATE keeps duplicate keys in order, names anonymous nodes by position
// and reverses left arrows. Property values must be literals: parameters, true (lexed as an
// identifier) and lists are refused. Relationship variables, undirected or variable-length
// relationships and comma-separated patterns are refused too.
TEST(WriteParser, Create) {
    const WriteCase cases[] = {
        {"CREATE (a:P {id: 'x', n: -2, f: 1.5, n: 3})",
         "Create nodes [a:P {id: Str(\"x\"), n: Int(-2), f: Float(1.5), n: Int(3)}] edges []"},
        {"CREATE (a:P {id: 'x'})-[:KNOWS]->(:P {id: 'y'})",
         "Create nodes [a:P {id: Str(\"x\")}, _cn1:P {id: Str(\"y\")}] edges [a -KNOWS-> _cn1]"},
        {"CREATE (a:P {id: 'x'})<-[:KNOWS]-(b:P {id: 'y'})",
         "Create nodes [a:P {id: Str(\"x\")}, b:P {id: Str(\"y\")}] edges [b -KNOWS-> a]"},
        {"CREATE (:A)-[:R]->(:B {})<-[:S]-(c:C) RETURN c, 1",
         "Create nodes [_cn0:A, _cn1:B, c:C] edges [_cn0 -R-> _cn1, c -S-> _cn1] RETURN Var(c), "
         "Scalar(Int(1))"},
        // Errors.
        {"CREATE (a:P)-[r:KNOWS]->(b:P)",
         "parse: parse error at token 8: expected ':TYPE' in CREATE relationship (found "
         "Ident(\"r\"))"},
        {"CREATE (a:P)-[:KNOWS]-(b:P)",
         "parse: parse error at token 12: expected '>' — CREATE requires directed "
         "relationships (found LParen)"},
        {"CREATE (a:P)-(b:P)",
         "parse: parse error at token 7: expected '[' in relationship pattern (found LParen)"},
        {"CREATE (a:P)<[:R]-(b:P)",
         "parse: parse error at token 7: expected '-' after '<' in relationship (found "
         "LBracket)"},
        {"CREATE (a:P)-[:]->(b:P)",
         "parse: parse error at token 9: expected relationship type (found RBracket)"},
        {"CREATE (a:P)-[:R*2]->(b:P)",
         "parse: parse error at token 10: expected ']' (found Star)"},
        {"CREATE (a:P)-[:R]>(b:P)", "parse: parse error at token 11: expected '-' (found Gt)"},
        {"CREATE (a {id: 'x'})",
         "parse: parse error at token 3: CREATE node requires a label (e.g., (n:Label {…})) "
         "(found LBrace)"},
        {"CREATE a:P", "parse: parse error at token 1: expected '(' in CREATE node pattern "
                       "(found Ident(\"a\"))"},
        {"CREATE (a:)", "parse: parse error at token 4: expected label identifier after ':' "
                        "(found RParen)"},
        {"CREATE (a:P {id: 'x'} x)",
         "parse: parse error at token 10: expected ')' to close CREATE node pattern (found "
         "Ident(\"x\"))"},
        {"CREATE (a:P {id: $id})",
         "parse: parse error at token 8: parameter references are not supported in property "
         "value (v1 limitation: use literals only) (found Param(\"id\"))"},
        {"CREATE (a:P {ok: true})",
         "parse: parse error at token 8: expression RHS not supported in property value (v1 "
         "limitation: use literals only) (found Ident(\"true\"))"},
        {"CREATE (a:P {ok: [1]})",
         "parse: parse error at token 8: expected literal value for property value (found "
         "LBracket)"},
        {"CREATE (a:P {ok: 1,})",
         "parse: parse error at token 10: expected property key (found RBrace)"},
        {"CREATE (a:P {ok 1})",
         "parse: parse error at token 7: expected ':' after property key (found Int(1))"},
        {"CREATE (a:P {ok: 1 x: 2})",
         "parse: parse error at token 9: expected '}' to close property map (found "
         "Ident(\"x\"))"},
        {"CREATE (a:P), (b:P)",
         "parse: parse error at token 6: unexpected tokens after CREATE (found Comma)"},
        {"CREATE (a:P) UNION", "parse: parse error at token 6: unexpected tokens after CREATE "
                               "(found Ident(\"UNION\"))"},
    };
    check_cases(cases);
}

// MERGE needs a label and a map with exactly one key, and a wrong key count is reported without a
// token index. ON CREATE and ON MATCH are case-insensitive and may repeat. Each repeat appends to
// the same list in order, so n.c and n.d follow n.a. A bare SET after the pattern counts as
// unexpected tokens.
TEST(WriteParser, Merge) {
    const WriteCase cases[] = {
        {"MERGE (n:P {id: 'x'})", "Merge (n:P {id: Str(\"x\")}) on_create [] on_match []"},
        {"MERGE (:P {k: 5}) RETURN 1",
         "Merge (:P {k: Int(5)}) on_create [] on_match [] RETURN Scalar(Int(1))"},
        {"MERGE (n:P {id: 'x'}) on create set n.a = 1 ON MATCH SET n.b = 2 ON CREATE SET "
         "n.c = 3, n.d = $d RETURN n.a",
         "Merge (n:P {id: Str(\"x\")}) on_create [n.a = Int(1), n.c = Int(3), n.d = $d] "
         "on_match [n.b = Int(2)] RETURN Prop(n.a)"},
        // Errors.
        {"MERGE (n:P {id: 'x', name: 'y'})",
         "parse: MERGE supports exactly one key property (got 2); use CREATE for multi-prop "
         "nodes"},
        {"MERGE (n:P {})",
         "parse: MERGE supports exactly one key property (got 0); use CREATE for multi-prop "
         "nodes"},
        {"MERGE (n:P)",
         "parse: parse error at token 5: MERGE requires a property map with exactly one key "
         "(e.g., MERGE (n:Label {id: 'x'})) (found RParen)"},
        {"MERGE (n {id: 'x'})",
         "parse: parse error at token 3: MERGE requires a label (e.g., MERGE (n:Label {key: "
         "'x'})) (found LBrace)"},
        {"MERGE n", "parse: parse error at token 1: expected '(' after MERGE (found "
                    "Ident(\"n\"))"},
        {"MERGE (n:P {id: 'x'}", "parse: parse error at token 10: expected ')' to close MERGE "
                                 "pattern (found end of input)"},
        {"MERGE (n:P {id: 'x'}) ON DELETE SET n.a = 1",
         "parse: parse error at token 12: expected CREATE or MATCH after ON (found Delete)"},
        {"MERGE (n:P {id: 'x'}) ON CREATE n.a = 1",
         "parse: parse error at token 13: expected SET after ON CREATE (found Ident(\"n\"))"},
        {"MERGE (n:P {id: 'x'}) ON MATCH n.a = 1",
         "parse: parse error at token 13: expected SET after ON MATCH (found Ident(\"n\"))"},
        {"MERGE (n:P {id: 'x'}) SET n.a = 1",
         "parse: parse error at token 11: unexpected tokens after MERGE (found Set)"},
        {"MERGE (n:P {id: 'x'}) UNION MERGE (m:P {id: 'y'})", "parse: UNION is not supported"},
    };
    check_cases(cases);
}

// SET targets are not checked against MATCH bindings: n is set although only a, r, b and c are
// matched. The right side may be a literal, a $parameter, arithmetic or a function call, and -1
// folds into Int(-1). In SET n.x = n.y the tokens n . x = n . y occupy 5 to 11, so the bare
// reference is reported at 12, end of input. A full trailing statement after UNION gets its own
// message, while a lone trailing UNION after CREATE or DELETE is an unexpected identifier.
TEST(WriteParser, MatchSet) {
    const WriteCase cases[] = {
        {"MATCH (n) SET n.x = 1, n.y = $p RETURN n.x",
         "MatchSet MATCH (n) SET n.x = Int(1), n.y = $p RETURN Prop(n.x)"},
        {"MATCH (a)-[r:R]->(b) MATCH (c {id: 'k'}) WHERE a.x > 1 SET n.x = n.x + 1, "
         "n.s = toLower(n.s), n.z = -1, n.w = 'w'",
         "MatchSet MATCH (a)-[r:R]->(b) MATCH (c {id: Str(\"k\")}) WHERE Cmp(a.x > Int(1)) SET "
         "n.x = (n.x + Int(1)), n.s = toLower(n.s), n.z = Int(-1), n.w = Str(\"w\")"},
        {"MATCH shortestPath((a)-[*]->(b)) SET a.x = 1",
         "MatchSet MATCH shortest (a)-[*1..10]->(b) SET a.x = Int(1)"},
        // Errors.
        {"MATCH (n) SET n.x = n.y",
         "parse: parse error at token 12: SET RHS: bare property/variable reference is not "
         "supported; use a literal, $parameter, or arithmetic expression (e.g. n.x + 1) (found "
         "end of input)"},
        {"MATCH (n) SET n.x = m",
         "parse: parse error at token 10: SET RHS: bare property/variable reference is not "
         "supported; use a literal, $parameter, or arithmetic expression (e.g. n.x + 1) (found "
         "end of input)"},
        {"MATCH (n) SET n.x = (n.y + 1)",
         "parse: parse error at token 9: expected literal, $parameter, or arithmetic "
         "expression as SET value (found LParen)"},
        {"MATCH (n) SET n.x =", "parse: parse error at token 9: expected literal, $parameter, "
                                "or arithmetic expression as SET value (found end of input)"},
        {"MATCH (n) SET n.x = -n.y",
         "parse: parse error at token 10: unary minus only applies to numeric literals (found "
         "Ident(\"n\"))"},
        {"MATCH (n) SET x = 1", "parse: parse error at token 6: expected '.' after variable in "
                                "SET (found Eq)"},
        {"MATCH (n) SET 1 = 1", "parse: parse error at token 5: expected variable in SET "
                                "clause (found Int(1))"},
        {"MATCH (n) SET n. = 1", "parse: parse error at token 7: expected field name after '.' "
                                 "(found Eq)"},
        {"MATCH (n) SET n.x 1", "parse: parse error at token 8: expected '=' in SET clause "
                                "(found Int(1))"},
        {"MATCH (n) SET n.x = 1 UNION MATCH (m) SET m.y = 2", "parse: UNION is not supported"},
        {"MATCH (n) SET n.x = 1 CASE", "parse: CASE is not supported"},
        {"MATCH (n) SET n.x = 1 LIMIT 1",
         "parse: parse error at token 10: unexpected tokens after SET (found Limit)"},
        {"MATCH (n) SET n.x = 1 RETURN n ORDER BY n",
         "parse: parse error at token 12: unexpected tokens after SET (found Order)"},
        {"MATCH (n) WHERE SET n.x = 1",
         "parse: parse error at token 5: expected operand (property, literal, or parameter) "
         "(found Set)"},
    };
    check_cases(cases);
}

// The first variable decides the form: a relationship gives DeleteEdges, a node gives DeleteNodes,
// and a later variable of the other kind is named in the error. A left arrow swaps the endpoints,
// node lists keep duplicates, and a typed variable-length relationship may be deleted. An
// undirected or untyped relationship listed first is reported as unbound; after a valid edge
// variable the error names the exact cause. DETACH DELETE takes only node variables, and nothing
// may follow DELETE.
TEST(WriteParser, Delete) {
    const WriteCase cases[] = {
        {"MATCH (a)-[r:T]->(b) DELETE r", "DeleteEdges MATCH (a)-[r:T]->(b) [r:T a->b]"},
        {"MATCH (a)<-[r:T]-(b) DELETE r", "DeleteEdges MATCH (a)<-[r:T]-(b) [r:T b->a]"},
        {"MATCH (a)-[s:S]->()<-[r:T]-(c) WHERE a.x = 1 DELETE r, s",
         "DeleteEdges MATCH (a)-[s:S]->()<-[r:T]-(c) WHERE Cmp(a.x = Int(1)) "
         "[r:T c->_unknown, s:S a->_unknown]"},
        {"MATCH (a) MATCH (a)-[r:T*1..2]->(b) DELETE r",
         "DeleteEdges MATCH (a) MATCH (a)-[r:T*1..2]->(b) [r:T a->b]"},
        {"MATCH (a)-[r:T]->(b) DELETE a, b, a",
         "DeleteNodes MATCH (a)-[r:T]->(b) [a, b, a]"},
        {"MATCH (a) DETACH DELETE a", "DetachDeleteNodes MATCH (a) [a]"},
        {"MATCH (a)-[r:T]->(b) detach delete b, a",
         "DetachDeleteNodes MATCH (a)-[r:T]->(b) [b, a]"},
        // Errors.
        {"MATCH (a)-[r:T]-(b) DELETE r",
         "parse: DELETE `r`: variable is not bound as a relationship or node in any MATCH "
         "pattern"},
        {"MATCH (a)-[r]->(b) DELETE r",
         "parse: DELETE `r`: variable is not bound as a relationship or node in any MATCH "
         "pattern"},
        {"MATCH (a)-[s:T]->(b)-[r:T]-(c) DELETE s, r",
         "parse: DELETE `r`: undirected relationship DELETE is not supported; use a directed "
         "pattern (e.g., -[r:TYPE]->)"},
        {"MATCH (a)-[s:T]->(b)-[r]->(c) DELETE s, r",
         "parse: DELETE `r`: relationship has no type; DELETE requires an explicit edge type "
         "(e.g., [r:TYPE])"},
        {"MATCH (a)-[r:T]->(b) DELETE a, r",
         "parse: DELETE `r`: variable is not bound as a node in any MATCH pattern"},
        {"MATCH (a)-[r:T]->(b) DELETE r, a",
         "parse: DELETE `a`: variable is not bound as a relationship in any MATCH pattern; "
         "only relationship variables can be deleted (DELETE edge vars, not node vars)"},
        {"MATCH (a) DELETE z",
         "parse: DELETE `z`: variable is not bound as a relationship or node in any MATCH "
         "pattern"},
        {"MATCH (a) DELETE", "parse: parse error at token 5: expected variable to DELETE (found "
                             "end of input)"},
        {"MATCH (a) DELETE a,", "parse: parse error at token 7: expected variable to DELETE "
                                "(found end of input)"},
        {"MATCH (a)-[r:T]->(b) DELETE r, 1",
         "parse: parse error at token 18: expected variable to DELETE (found Int(1))"},
        {"MATCH (n) DELETE n LIMIT 1",
         "parse: parse error at token 6: unexpected tokens after DELETE (found Limit)"},
        {"MATCH (n) DELETE n UNION", "parse: parse error at token 6: unexpected tokens after "
                                     "DELETE (found Ident(\"UNION\"))"},
        {"MATCH (a)-[r:T]->(b) DELETE r RETURN a",
         "parse: parse error at token 17: unexpected tokens after DELETE (found Return)"},
        {"MATCH (a) DETACH a",
         "parse: parse error at token 5: expected DELETE after DETACH (found Ident(\"a\"))"},
        {"MATCH (a) DETACH DELETE",
         "parse: parse error at token 6: expected node variable to DELETE (found end of input)"},
        {"MATCH (a)-[r:T]->(b) DETACH DELETE a, r",
         "parse: DELETE `r`: variable is not bound as a node in any MATCH pattern"},
        {"MATCH (a) DETACH DELETE a a",
         "parse: parse error at token 7: unexpected tokens after DETACH DELETE (found "
         "Ident(\"a\"))"},
    };
    check_cases(cases);
}

}  // namespace
}  // namespace tervane::cypher
