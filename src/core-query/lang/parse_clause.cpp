// Clause rules: a single query as a sequence of clauses, projections (WITH, RETURN), the
// writing clauses, and the checks on how clauses may follow each other.
#include <variant>

#include "core-query/lang/parser_impl.h"
#include "fmt/format.h"

namespace tervane::lang::detail {
namespace {

// Gives the clause name used in this file's error messages. Match clauses report whether they were
// OPTIONAL, and any kind other than MATCH, UNWIND and WITH comes out as "RETURN".
std::string_view clause_name(const Clause& clause) {
    if (const auto* m = std::get_if<MatchClause>(&clause.node)) {
        return m->optional ? "OPTIONAL MATCH" : "MATCH";
    }
    if (std::holds_alternative<UnwindClause>(clause.node)) return "UNWIND";
    if (std::holds_alternative<WithClause>(clause.node)) return "WITH";
    return "RETURN";
}

// A single query stops at end of input, a ';', a '}' or the word UNION, which stays at the cursor
// for whatever reads on.
bool at_query_end(const StatementParser& p) {
    return p.at(TokKind::End) || p.at(TokKind::Semicolon) || p.at(TokKind::RBrace) ||
           p.at_word("union");
}

}  // namespace

// Runs at the start of each clause, before any keyword is eaten. A known but unsupported construct
// is therefore reported by name instead of reaching the generic "expected a clause" error.
std::optional<GraphError> StatementParser::unsupported_clause() {
    struct Word {
        std::string_view word;
        std::string_view construct;
    };
    static constexpr Word kWords[] = {
        {"call", "CALL"},       {"load", "LOAD CSV"}, {"use", "USE"},
        {"drop", "DROP"},       {"start", "START"},   {"using", "USING"},
        {"explain", "EXPLAIN"}, {"profile", "PROFILE"}, {"show", "SHOW"},
        {"alter", "ALTER"},     {"grant", "GRANT"},   {"revoke", "REVOKE"},
        {"deny", "DENY"},       {"finish", "FINISH"}, {"yield", "YIELD"},
    };
    for (const Word& w : kWords) {
        if (at_word(w.word)) return unsupported(w.construct);
    }
    // With '=' as the third token, as in `CREATE index = (a)-->(b)`, the second word is a path
    // variable, so the query goes on as an ordinary CREATE.
    if (at_word("create") && peek(2).kind != TokKind::Eq) {
        if (at_word("index", 1)) return unsupported("CREATE INDEX");
        if (at_word("constraint", 1)) return unsupported("CREATE CONSTRAINT");
        if (at_word("unique", 1)) return unsupported("CREATE UNIQUE");
        if (at_word("or", 1)) return unsupported("CREATE OR REPLACE");
        if (at_word("database", 1)) return unsupported("CREATE DATABASE");
    }
    return std::nullopt;
}

// Reads clauses until the query ends. Nothing may follow RETURN, and the last clause must be
// RETURN or a write clause, so `MATCH (n)` alone is refused with "a query cannot end with MATCH".
Result<SingleQuery> StatementParser::single_query() {
    SingleQuery out;
    while (!at_query_end(*this)) {
        // The check runs before the next clause is parsed, so the error is raised with the cursor
        // on the first token after the RETURN clause.
        if (!out.clauses.empty() &&
            std::holds_alternative<ReturnClause>(out.clauses.back().node)) {
            return std::unexpected(unexpected("the end of the query after RETURN"));
        }
        LANG_TRY(Clause c, clause());
        out.clauses.push_back(std::move(c));
    }
    // An empty query, such as a lone ';', is refused here.
    if (out.clauses.empty()) return std::unexpected(unexpected("a clause"));
    const Clause& last = out.clauses.back();
    if (!is_write_clause(last) && !std::holds_alternative<ReturnClause>(last.node)) {
        return std::unexpected(error_here(
            fmt::format("a query cannot end with {} (RETURN or an update must follow)",
                        clause_name(last))));
    }
    return out;
}

// Dispatches on the leading keyword; each branch eats the keyword and leaves the cursor after its
// clause. The two-word forms OPTIONAL MATCH and DETACH DELETE require their second word.
Result<Clause> StatementParser::clause() {
    if (auto e = unsupported_clause()) return std::unexpected(*e);
    if (eat_word("match")) {
        LANG_TRY(MatchClause m, match_clause(false));
        return Clause{std::move(m)};
    }
    if (eat_word("optional")) {
        LANG_CHECK(expect_word("MATCH"));
        LANG_TRY(MatchClause m, match_clause(true));
        return Clause{std::move(m)};
    }
    if (eat_word("unwind")) {
        LANG_TRY(UnwindClause u, unwind_clause());
        return Clause{std::move(u)};
    }
    if (eat_word("with")) {
        LANG_TRY(WithClause w, with_clause());
        return Clause{std::move(w)};
    }
    if (eat_word("return")) {
        LANG_TRY(ReturnClause r, return_clause());
        return Clause{std::move(r)};
    }
    if (eat_word("create")) {
        LANG_TRY(CreateClause c, create_clause());
        return Clause{std::move(c)};
    }
    if (eat_word("merge")) {
        LANG_TRY(MergeClause m, merge_clause());
        return Clause{std::move(m)};
    }
    if (eat_word("set")) {
        LANG_TRY(std::vector<SetItem> items, set_items());
        return Clause{SetClause{std::move(items)}};
    }
    if (eat_word("remove")) {
        LANG_TRY(RemoveClause r, remove_clause());
        return Clause{std::move(r)};
    }
    if (eat_word("delete")) {
        LANG_TRY(DeleteClause d, delete_clause(false));
        return Clause{std::move(d)};
    }
    if (eat_word("detach")) {
        LANG_CHECK(expect_word("DELETE"));
        LANG_TRY(DeleteClause d, delete_clause(true));
        return Clause{std::move(d)};
    }
    if (eat_word("foreach")) {
        LANG_TRY(ForeachClause f, foreach_clause());
        return Clause{std::move(f)};
    }
    // WHERE is only read by the clauses that allow it, so reaching it here means it stands on its
    // own, and it gets a message of its own.
    if (at_word("where")) {
        return std::unexpected(error_here("WHERE must follow MATCH, OPTIONAL MATCH or WITH"));
    }
    return std::unexpected(unexpected("a clause"));
}

// Sets in_where_ for the predicate so that bare relationship patterns are accepted as predicates.
// The previous value is restored whatever the result, so a WHERE nested inside another expression
// does not change what the outer one allows.
Result<Expr> StatementParser::where_predicate() {
    const bool saved = in_where_;
    in_where_ = true;
    auto out = expression();
    in_where_ = saved;
    return out;
}

Result<MatchClause> StatementParser::match_clause(bool optional) {
    MatchClause out;
    out.optional = optional;
    LANG_TRY(out.patterns, pattern_list());
    if (at_word("using")) return std::unexpected(unsupported("USING"));
    if (eat_word("where")) {
        LANG_TRY(out.where, where_predicate());
    }
    return out;
}

Result<UnwindClause> StatementParser::unwind_clause() {
    UnwindClause out;
    LANG_TRY(out.list, expression());
    LANG_CHECK(expect_word("AS"));
    LANG_TRY(out.var, variable("a variable"));
    return out;
}

Result<WithClause> StatementParser::with_clause() {
    WithClause out;
    LANG_TRY(out.proj, projection_body());
    if (eat_word("where")) {
        LANG_TRY(out.where, where_predicate());
    }
    return out;
}

Result<ReturnClause> StatementParser::return_clause() {
    ReturnClause out;
    LANG_TRY(out.proj, projection_body());
    return out;
}

// Reads a WITH or RETURN body in fixed order: DISTINCT, an optional `*`, the items, then ORDER BY,
// SKIP and LIMIT. After `*`, items are read only if a comma follows, so `RETURN *` has none and
// `RETURN *, a` has one; without `*` at least one item is required.
Result<Projection> StatementParser::projection_body() {
    Projection out;
    out.distinct = eat_word("distinct");
    bool more = true;
    if (eat(TokKind::Star)) {
        out.star = true;
        more = eat(TokKind::Comma);
    }
    while (more) {
        LANG_TRY(ProjItem item, projection_item());
        out.items.push_back(std::move(item));
        more = eat(TokKind::Comma);
    }
    if (eat_word("order")) {
        LANG_CHECK(expect_word("BY"));
        do {
            SortItem item;
            LANG_TRY(item.expr, expression());
            // ASC and ASCENDING are consumed but change nothing, since descending starts false;
            // only DESC or DESCENDING sets it.
            if (eat_word("desc") || eat_word("descending")) {
                item.descending = true;
            } else if (!eat_word("asc")) {
                eat_word("ascending");
            }
            out.order_by.push_back(std::move(item));
        } while (eat(TokKind::Comma));
    }
    if (eat_word("skip")) {
        LANG_TRY(out.skip, expression());
    }
    if (eat_word("limit")) {
        LANG_TRY(out.limit, expression());
    }
    return out;
}

// An unaliased item is named by text_since over the tokens from its first one, so the name follows
// what was written; `aliased` records whether the name came from AS.
Result<ProjItem> StatementParser::projection_item() {
    ProjItem out;
    const std::size_t first = pos_;
    LANG_TRY(out.expr, expression());
    if (eat_word("as")) {
        LANG_TRY(out.name, schema_name("a name after AS"));
        out.aliased = true;
    } else {
        out.name = text_since(first);
    }
    return out;
}

Result<CreateClause> StatementParser::create_clause() {
    CreateClause out;
    LANG_TRY(out.patterns, pattern_list());
    return out;
}

// MERGE takes one pattern part. ON CREATE SET and ON MATCH SET may each appear any number of times
// in any order, and their items are appended to the matching list in written order.
Result<MergeClause> StatementParser::merge_clause() {
    MergeClause out;
    LANG_TRY(out.pattern, pattern_part());
    while (eat_word("on")) {
        std::vector<SetItem>* target = nullptr;
        if (eat_word("create")) {
            target = &out.on_create;
        } else if (eat_word("match")) {
            target = &out.on_match;
        } else {
            return std::unexpected(unexpected("CREATE or MATCH after ON"));
        }
        LANG_CHECK(expect_word("SET"));
        LANG_TRY(std::vector<SetItem> items, set_items());
        for (SetItem& item : items) target->push_back(std::move(item));
    }
    return out;
}

// At least one item is read, and each further item follows a comma.
Result<std::vector<SetItem>> StatementParser::set_items() {
    std::vector<SetItem> out;
    do {
        LANG_TRY(SetItem item, set_item());
        out.push_back(std::move(item));
    } while (eat(TokKind::Comma));
    return out;
}

// The target is read with postfix(), which takes no binary operators, so the '=' or '+=' after it
// is still at the cursor. Its shape picks the item: `n:A:B` gives SetLabels with both labels and
// needs no value, `n.k = v` gives SetProp, `n = m` gives SetReplace and `n += m` gives SetMerge.
Result<SetItem> StatementParser::set_item() {
    const std::size_t first = pos_;
    LANG_TRY(Expr target, postfix());
    if (auto* test = std::get_if<LabelTest>(&target.node)) {
        if (const auto* var = std::get_if<VarRef>(&test->base->node)) {
            return SetLabels{var->name, std::move(test->labels)};
        }
        return std::unexpected(error_at(first, "labels can only be set on a variable"));
    }
    if (eat(TokKind::Eq)) {
        LANG_TRY(Expr value, expression());
        if (auto* prop = std::get_if<PropAccess>(&target.node)) {
            return SetProp{std::move(*prop->base), std::move(prop->key), std::move(value)};
        }
        if (auto* var = std::get_if<VarRef>(&target.node)) {
            return SetReplace{std::move(var->name), std::move(value)};
        }
        return std::unexpected(error_at(first, "SET needs a property or a variable before '='"));
    }
    if (eat(TokKind::PlusEq)) {
        LANG_TRY(Expr value, expression());
        if (auto* var = std::get_if<VarRef>(&target.node)) {
            return SetMerge{std::move(var->name), std::move(value)};
        }
        return std::unexpected(error_at(first, "SET needs a variable before '+='"));
    }
    return std::unexpected(unexpected("'=', '+=' or a label"));
}

// Each target is read like a SET target: a label test on a variable gives SetLabels, a property
// access gives RemoveProp, and anything else is refused. The `continue` inside this do-while goes
// to the comma test, so the loop still reads the next item.
Result<RemoveClause> StatementParser::remove_clause() {
    RemoveClause out;
    do {
        const std::size_t first = pos_;
        LANG_TRY(Expr target, postfix());
        if (auto* test = std::get_if<LabelTest>(&target.node)) {
            if (const auto* var = std::get_if<VarRef>(&test->base->node)) {
                out.items.push_back(SetLabels{var->name, std::move(test->labels)});
                continue;
            }
        } else if (auto* prop = std::get_if<PropAccess>(&target.node)) {
            out.items.push_back(RemoveProp{std::move(*prop->base), std::move(prop->key)});
            continue;
        }
        return std::unexpected(
            error_at(first, "REMOVE needs a property (n.key) or labels (n:Label)"));
    } while (eat(TokKind::Comma));
    return out;
}

// DELETE targets are any expressions, read comma by comma; `detach` records the DETACH form.
Result<DeleteClause> StatementParser::delete_clause(bool detach) {
    DeleteClause out;
    out.detach = detach;
    do {
        LANG_TRY(Expr target, expression());
        out.targets.push_back(std::move(target));
    } while (eat(TokKind::Comma));
    return out;
}

// The Nested guard is checked before anything is read, as in the other rules that can recurse. The
// body needs at least one clause and runs until ')' or the end of input. Each body clause must be
// a write clause, so `FOREACH (x IN l | RETURN x)` is refused with the clause named.
Result<ForeachClause> StatementParser::foreach_clause() {
    Nested nested(*this);
    LANG_CHECK(nested.check());
    ForeachClause out;
    LANG_CHECK(expect(TokKind::LParen, "'('"));
    LANG_TRY(out.var, variable("a variable"));
    LANG_CHECK(expect_word("IN"));
    LANG_TRY(out.list, expression());
    LANG_CHECK(expect(TokKind::Pipe, "'|'"));
    do {
        const std::size_t first = pos_;
        LANG_TRY(Clause c, clause());
        if (!is_write_clause(c)) {
            return std::unexpected(
                error_at(first, fmt::format("{} cannot be used inside FOREACH", clause_name(c))));
        }
        out.body.push_back(std::move(c));
    } while (!at(TokKind::RParen) && !at(TokKind::End));
    LANG_CHECK(expect(TokKind::RParen, "')'"));
    return out;
}

}  // namespace tervane::lang::detail
