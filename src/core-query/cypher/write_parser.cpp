/*
 * Parses one write statement by driving the shared Parser's cursor through the tokens. statement
 * picks a branch from the first token; each branch fills one WriteStmt alternative and finishes by
 * requiring that no tokens remain. The MATCH branch reads all MATCH clauses and an optional WHERE,
 * then SET, DELETE or DETACH DELETE, checking DELETE targets against those patterns: relationship
 * names become directed, typed EdgeDelete values and node names must appear as pattern nodes.
 * CREATE reads a chain of labelled nodes with oriented edges, and MERGE reads a single-key node
 * plus ON CREATE / ON MATCH SET groups. Every step returns on the first error.
 */
#include "core-query/cypher/write_parser.h"

#include <string>
#include <string_view>

#include "core-query/cypher/parser.h"
#include "fmt/format.h"

namespace tervane::cypher {
namespace {

constexpr std::string_view kUnknownEndpoint = "_unknown";

// The variable's name, or the placeholder for an endpoint written without one.
std::string endpoint(const NodePat& node) {
    return node.var ? *node.var : std::string(kUnknownEndpoint);
}

// Looks only at each pattern's start node and hop nodes, so a relationship variable, or a node
// written without a variable, never matches.
bool is_node_var(std::string_view name, std::span<const Pattern> patterns) {
    for (const Pattern& pattern : patterns) {
        if (pattern.start.var == name) return true;
        for (const Hop& hop : pattern.hops) {
            if (hop.node.var == name) return true;
        }
    }
    return false;
}

// Built with Parser::bare, so unlike p_.error the message carries no token position frame.
GraphError not_a_node(std::string_view name) {
    return Parser::bare(
        fmt::format("DELETE `{}`: variable is not bound as a node in any MATCH pattern", name));
}

// Holds a reference to the Parser and advances its cursor; every method consumes tokens in place,
// so calls must happen in statement order.
class WriteParser {
public:
    explicit WriteParser(Parser& parser) : p_(parser) {}

    // Only peeks at the first token; the chosen branch consumes its own keyword.
    Result<WriteStmt> statement() {
        if (p_.next_is(TokKind::Match)) return match_statement();
        if (p_.next_is(TokKind::Create)) return create();
        if (p_.next_is(TokKind::Merge)) return merge();
        return std::unexpected(
            p_.error("expected CREATE, MERGE, or MATCH … SET/DELETE (write statement required)"));
    }

    // A relationship variable of the patterns, as a directed, typed edge to delete.
    Result<EdgeDelete> resolve_edge_var(const std::string& name,
                                        std::span<const Pattern> patterns) const {
        // Walks every pattern's hops in order and stops at the first relationship named name; prev
        // tracks the node just before the current hop so both endpoints are known.
        for (const Pattern& pattern : patterns) {
            const NodePat* prev = &pattern.start;
            for (const Hop& hop : pattern.hops) {
                if (hop.rel.var != name) {
                    prev = &hop.node;
                    continue;
                }
                // An untyped match is rejected because an EdgeDelete needs an edge type alongside
                // its endpoints.
                if (!hop.rel.etype) {
                    return std::unexpected(Parser::bare(fmt::format(
                        "DELETE `{}`: relationship has no type; DELETE requires an explicit "
                        "edge type (e.g., [r:TYPE])",
                        name)));
                }
                const std::string& etype = *hop.rel.etype;
                // For MATCH (a)<-[r:KNOWS]-(b) the direction is Left, prev is a and hop.node is b,
                // so the result is src b, dst a; the Right form (a)-[r:KNOWS]->(b) gives src a,
                // dst b.
                switch (hop.rel.dir) {
                    case RelDir::Right:
                        return EdgeDelete{name, etype, endpoint(*prev), endpoint(hop.node)};
                    case RelDir::Left:
                        return EdgeDelete{name, etype, endpoint(hop.node), endpoint(*prev)};
                    case RelDir::Undirected:
                        return std::unexpected(Parser::bare(fmt::format(
                            "DELETE `{}`: undirected relationship DELETE is not supported; use a "
                            "directed pattern (e.g., -[r:TYPE]->)",
                            name)));
                }
            }
        }
        // Also reached when name is a node variable; match_delete relies on this failure to try
        // the name as a node instead.
        return std::unexpected(Parser::bare(fmt::format(
            "DELETE `{}`: variable is not bound as a relationship in any MATCH pattern; only "
            "relationship variables can be deleted (DELETE edge vars, not node vars)",
            name)));
    }

    // Reads the whole comma list before checking any name, so a syntax error later in the list is
    // reported ahead of a binding error; repeated names are kept.
    Result<std::vector<std::string>> node_delete_targets(std::span<const Pattern> patterns) {
        std::vector<std::string> vars;
        do {
            auto name = p_.ident("expected node variable to DELETE");
            if (!name) return std::unexpected(name.error());
            vars.push_back(std::move(*name));
        } while (p_.eat(TokKind::Comma));
        for (const std::string& name : vars) {
            if (!is_node_var(name, patterns)) return std::unexpected(not_a_node(name));
        }
        return vars;
    }

    // index only names an unnamed node: the third node of a chain written as (:City) gets var
    // "_cn2". The label is required and the property map optional.
    Result<CreateNode> create_node(std::size_t index) {
        if (auto st = p_.expect(TokKind::LParen, "expected '(' in CREATE node pattern"); !st) {
            return std::unexpected(st.error());
        }
        CreateNode node;
        node.var = p_.next_is(TokKind::Ident) ? p_.advance().text() : fmt::format("_cn{}", index);
        if (!p_.eat(TokKind::Colon)) {
            return std::unexpected(
                p_.error("CREATE node requires a label (e.g., (n:Label {…}))"));
        }
        auto label = p_.ident("expected label identifier after ':'");
        if (!label) return std::unexpected(label.error());
        node.label = std::move(*label);
        // Without a '{' the node keeps an empty property list.
        if (p_.next_is(TokKind::LBrace)) {
            auto props = p_.literal_props();
            if (!props) return std::unexpected(props.error());
            node.props = std::move(*props);
        }
        if (auto st = p_.expect(TokKind::RParen, "expected ')' to close CREATE node pattern");
            !st) {
            return std::unexpected(st.error());
        }
        return node;
    }

    // Parses one `var.field = value` assignment; the variable is not checked against any MATCH
    // binding here.
    Result<SetClause> set_clause() {
        auto var = p_.ident("expected variable in SET clause");
        if (!var) return std::unexpected(var.error());
        if (auto st = p_.expect(TokKind::Dot, "expected '.' after variable in SET"); !st) {
            return std::unexpected(st.error());
        }
        auto field = p_.ident("expected field name after '.'");
        if (!field) return std::unexpected(field.error());
        if (auto st = p_.expect(TokKind::Eq, "expected '=' in SET clause"); !st) {
            return std::unexpected(st.error());
        }
        // Dash is allowed as a start because the lexer emits a minus sign as its own token, so a
        // negative literal such as -5 begins with Dash.
        const bool value_start = p_.next_is(TokKind::Ident) || p_.next_is(TokKind::Str) ||
                                 p_.next_is(TokKind::Int) || p_.next_is(TokKind::Float) ||
                                 p_.next_is(TokKind::Param) || p_.next_is(TokKind::Dash);
        if (!value_start) {
            return std::unexpected(
                p_.error("expected literal, $parameter, or arithmetic expression as SET value"));
        }
        // arith_expr may return a lone Prop or Var, as in `SET n.x = m.y`, which is rejected
        // below; `n.x + 1` is a BinArith and passes.
        auto value = p_.arith_expr();
        if (!value) return std::unexpected(value.error());
        if (std::holds_alternative<Prop>(value->node) || std::holds_alternative<Var>(value->node)) {
            return std::unexpected(p_.error(
                "SET RHS: bare property/variable reference is not supported; use a literal, "
                "$parameter, or arithmetic expression (e.g. n.x + 1)"));
        }
        return SetClause{std::move(*var), std::move(*field), std::move(*value)};
    }

    // At least one clause is required; `SET n.a = 1, n.b = $p` yields two.
    Result<std::vector<SetClause>> set_clauses() {
        std::vector<SetClause> sets;
        do {
            auto set = set_clause();
            if (!set) return std::unexpected(set.error());
            sets.push_back(std::move(*set));
        } while (p_.eat(TokKind::Comma));
        return sets;
    }

private:
    // `RETURN items` when the next token is RETURN.
    Result<std::optional<std::vector<RetItem>>> optional_returns() {
        // No RETURN gives an empty optional, which stays distinct from an empty item list.
        if (!p_.eat(TokKind::Return)) return std::optional<std::vector<RetItem>>();
        auto items = p_.return_items();
        if (!items) return std::unexpected(items.error());
        return std::optional(std::move(*items));
    }

    // Collects every consecutive MATCH clause, then at most one WHERE shared by all patterns, then
    // dispatches on the next keyword, which each branch consumes with eat before the callee runs.
    Result<WriteStmt> match_statement() {
        std::vector<Pattern> matches;
        while (p_.next_is(TokKind::Match)) {
            auto pattern = p_.match_clause();
            if (!pattern) return std::unexpected(pattern.error());
            matches.push_back(std::move(*pattern));
        }
        std::optional<Expr> where;
        if (p_.eat(TokKind::Where)) {
            auto expr = p_.expr(0);
            if (!expr) return std::unexpected(expr.error());
            where = std::move(*expr);
        }
        if (p_.eat(TokKind::Set)) return match_set(std::move(matches), std::move(where));
        if (p_.eat(TokKind::Delete)) return match_delete(std::move(matches), std::move(where));
        if (p_.eat(TokKind::Detach)) return detach_delete(std::move(matches), std::move(where));
        return std::unexpected(
            p_.error("expected SET or DELETE after MATCH [WHERE]; combined MATCH…RETURN is a "
                     "read query, not a write statement"));
    }

    // sets and returns start empty and are filled in syntax order: SET list, optional RETURN, then
    // the end check.
    Result<WriteStmt> match_set(std::vector<Pattern> matches, std::optional<Expr> where) {
        MatchSetStmt stmt{std::move(matches), std::move(where), {}, {}};
        auto sets = set_clauses();
        if (!sets) return std::unexpected(sets.error());
        stmt.sets = std::move(*sets);
        auto returns = optional_returns();
        if (!returns) return std::unexpected(returns.error());
        stmt.returns = std::move(*returns);
        if (auto st = p_.expect_end_unsupported("unexpected tokens after SET"); !st) {
            return std::unexpected(st.error());
        }
        return WriteStmt{MatchSet{std::move(stmt)}};
    }

    // The first target decides the statement kind: if it resolves as an edge, every later target
    // must resolve as an edge too; otherwise the first name's resolution error is dropped and it
    // is tried as a node.
    Result<WriteStmt> match_delete(std::vector<Pattern> matches, std::optional<Expr> where) {
        auto first = p_.ident("expected variable to DELETE");
        if (!first) return std::unexpected(first.error());
        if (auto edge = resolve_edge_var(*first, matches)) {
            DeleteEdges stmt{std::move(matches), std::move(where), {std::move(*edge)}};
            while (p_.eat(TokKind::Comma)) {
                auto name = p_.ident("expected variable to DELETE");
                if (!name) return std::unexpected(name.error());
                // Resolved against stmt.matches because matches was moved into stmt above.
                auto next = resolve_edge_var(*name, stmt.matches);
                if (!next) return std::unexpected(next.error());
                stmt.edges.push_back(std::move(*next));
            }
            // No RETURN is accepted after DELETE; any remaining token is an error.
            if (auto st = p_.expect_end("unexpected tokens after DELETE"); !st) {
                return std::unexpected(st.error());
            }
            return WriteStmt{std::move(stmt)};
        }
        if (!is_node_var(*first, matches)) {
            return std::unexpected(Parser::bare(fmt::format(
                "DELETE `{}`: variable is not bound as a relationship or node in any MATCH "
                "pattern",
                *first)));
        }
        DeleteNodes stmt{std::move(matches), std::move(where), {std::move(*first)}, false};
        while (p_.eat(TokKind::Comma)) {
            auto name = p_.ident("expected variable to DELETE");
            if (!name) return std::unexpected(name.error());
            // Each further name must also be a pattern node; mixing in a relationship name fails
            // with not_a_node.
            if (!is_node_var(*name, stmt.matches)) return std::unexpected(not_a_node(*name));
            stmt.vars.push_back(std::move(*name));
        }
        if (auto st = p_.expect_end("unexpected tokens after DELETE"); !st) {
            return std::unexpected(st.error());
        }
        return WriteStmt{std::move(stmt)};
    }

    // DETACH must be followed directly by DELETE, and its targets may only be node variables, read
    // and checked by node_delete_targets.
    Result<WriteStmt> detach_delete(std::vector<Pattern> matches, std::optional<Expr> where) {
        if (auto st = p_.expect(TokKind::Delete, "expected DELETE after DETACH"); !st) {
            return std::unexpected(st.error());
        }
        auto vars = node_delete_targets(matches);
        if (!vars) return std::unexpected(vars.error());
        if (auto st = p_.expect_end("unexpected tokens after DETACH DELETE"); !st) {
            return std::unexpected(st.error());
        }
        return WriteStmt{DeleteNodes{std::move(matches), std::move(where), std::move(*vars), true}};
    }

    // `-[:TYPE]->` or `<-[:TYPE]-` after a CREATE node; true when it points backwards.
    Result<std::pair<std::string, bool>> create_relationship() {
        // A leading '<' marks the backwards form: `<-[:KNOWS]-` returns ("KNOWS", true) and
        // `-[:KNOWS]->` returns ("KNOWS", false).
        const bool backwards = p_.eat(TokKind::Lt);
        if (backwards) {
            if (auto st = p_.expect(TokKind::Dash, "expected '-' after '<' in relationship"); !st) {
                return std::unexpected(st.error());
            }
        } else if (auto st = p_.expect(TokKind::Dash, "expected '-' to start relationship"); !st) {
            return std::unexpected(st.error());
        }
        if (auto st = p_.expect(TokKind::LBracket, "expected '[' in relationship pattern"); !st) {
            return std::unexpected(st.error());
        }
        // The colon must follow '[' directly, so a relationship variable such as [r:T] is not
        // accepted in CREATE.
        if (auto st = p_.expect(TokKind::Colon, "expected ':TYPE' in CREATE relationship"); !st) {
            return std::unexpected(st.error());
        }
        auto etype = p_.ident("expected relationship type");
        if (!etype) return std::unexpected(etype.error());
        if (auto st = p_.expect(TokKind::RBracket, "expected ']'"); !st) {
            return std::unexpected(st.error());
        }
        if (auto st = p_.expect(TokKind::Dash, "expected '-'"); !st) {
            return std::unexpected(st.error());
        }
        // The backwards form needs no closing '>'; an undirected forward `-[:T]-` fails at this
        // expect.
        if (!backwards) {
            constexpr std::string_view kDirected =
                "expected '>' — CREATE requires directed relationships";
            if (auto st = p_.expect(TokKind::Gt, kDirected); !st) {
                return std::unexpected(st.error());
            }
        }
        return std::pair(std::move(*etype), backwards);
    }

    // Reads node 0, then each relationship-plus-node pair extends the chain, linking the previous
    // node's var to the new one. For CREATE (a:P)<-[:F]-(:P) the nodes are a and _cn1 and the edge
    // is (_cn1, F, a).
    Result<WriteStmt> create() {
        p_.advance();  // CREATE
        CreateStmt stmt;
        auto first = create_node(0);
        if (!first) return std::unexpected(first.error());
        stmt.nodes.push_back(std::move(*first));
        while (p_.next_is(TokKind::Dash) || p_.next_is(TokKind::Lt)) {
            auto rel = create_relationship();
            if (!rel) return std::unexpected(rel.error());
            auto node = create_node(stmt.nodes.size());
            if (!node) return std::unexpected(node.error());
            // Used only before the push_back below, which may reallocate nodes and invalidate this
            // reference.
            const std::string& prev = stmt.nodes.back().var;
            if (rel->second) {
                stmt.edges.push_back({node->var, std::move(rel->first), prev});
            } else {
                stmt.edges.push_back({prev, std::move(rel->first), node->var});
            }
            stmt.nodes.push_back(std::move(*node));
        }
        auto returns = optional_returns();
        if (!returns) return std::unexpected(returns.error());
        stmt.returns = std::move(*returns);
        if (auto st = p_.expect_end("unexpected tokens after CREATE"); !st) {
            return std::unexpected(st.error());
        }
        return WriteStmt{Create{std::move(stmt)}};
    }

    // Requires a label and a literal map with exactly one key; the optional variable stays unset
    // when omitted, with no placeholder name as CREATE uses.
    Result<WriteStmt> merge() {
        p_.advance();  // MERGE
        if (auto st = p_.expect(TokKind::LParen, "expected '(' after MERGE"); !st) {
            return std::unexpected(st.error());
        }
        Merge stmt;
        if (p_.next_is(TokKind::Ident)) stmt.var = p_.advance().text();
        if (!p_.eat(TokKind::Colon)) {
            return std::unexpected(
                p_.error("MERGE requires a label (e.g., MERGE (n:Label {key: 'x'}))"));
        }
        auto label = p_.ident("expected label identifier after ':'");
        if (!label) return std::unexpected(label.error());
        stmt.label = std::move(*label);
        if (!p_.next_is(TokKind::LBrace)) {
            return std::unexpected(p_.error(
                "MERGE requires a property map with exactly one key (e.g., MERGE (n:Label {id: "
                "'x'}))"));
        }
        auto props = p_.literal_props();
        if (!props) return std::unexpected(props.error());
        // A two-key map such as {id: 'x', name: 'y'} fails with "got 2".
        if (props->size() != 1) {
            return std::unexpected(Parser::bare(fmt::format(
                "MERGE supports exactly one key property (got {}); use CREATE for multi-prop "
                "nodes",
                props->size())));
        }
        stmt.key_field = std::move(props->front().first);
        stmt.key_value = std::move(props->front().second);
        if (auto st = p_.expect(TokKind::RParen, "expected ')' to close MERGE pattern"); !st) {
            return std::unexpected(st.error());
        }
        // ON has no token kind, so it is matched as an identifier word; groups may repeat in any
        // order, and two ON MATCH SET groups concatenate into on_match in written order.
        while (p_.next_is_word("ON")) {
            p_.advance();
            std::vector<SetClause>* target = nullptr;
            if (p_.eat(TokKind::Create)) {
                if (auto st = p_.expect(TokKind::Set, "expected SET after ON CREATE"); !st) {
                    return std::unexpected(st.error());
                }
                target = &stmt.on_create;
            } else if (p_.eat(TokKind::Match)) {
                if (auto st = p_.expect(TokKind::Set, "expected SET after ON MATCH"); !st) {
                    return std::unexpected(st.error());
                }
                target = &stmt.on_match;
            } else {
                return std::unexpected(p_.error("expected CREATE or MATCH after ON"));
            }
            auto sets = set_clauses();
            if (!sets) return std::unexpected(sets.error());
            target->insert(target->end(), std::make_move_iterator(sets->begin()),
                           std::make_move_iterator(sets->end()));
        }
        auto returns = optional_returns();
        if (!returns) return std::unexpected(returns.error());
        stmt.returns = std::move(*returns);
        if (auto st = p_.expect_end_unsupported("unexpected tokens after MERGE"); !st) {
            return std::unexpected(st.error());
        }
        return WriteStmt{std::move(stmt)};
    }

    Parser& p_;
};

}  // namespace

// Each call starts a fresh Parser at the first token.
Result<WriteStmt> parse_write(std::span<const Tok> tokens) {
    Parser parser(tokens);
    return WriteParser(parser).statement();
}

}  // namespace tervane::cypher
