// Lexer and parser of the full language. Trees are compared through a compact prefix
// rendering (see `render`) so each case states its expected shape on one line.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/overloaded.h"
#include "core-query/lang/lexer.h"
#include "core-query/lang/parser.h"
#include "fmt/format.h"

namespace tervane::lang {
namespace {

// Returns only the message of a query error, which is what every expected string in these tests
// holds. Any other error kind gets a distinct prefix so the comparison fails and the failure
// output shows the whole error.
std::string error_text(const GraphError& error) {
    if (const auto* q = std::get_if<err::QueryError>(&error.data)) return q->detail;
    return "not a query error: " + error.to_string();
}

// The separator is added whenever `out` is already non-empty. An item that renders as an empty
// string at the front therefore adds no separator: items {"", "b"} joined with ", " give "b", not
// ", b".
template <typename T, typename F>
std::string join(const std::vector<T>& items, F&& render_one, std::string_view sep = " ") {
    std::string out;
    for (const T& item : items) {
        if (!out.empty()) out += sep;
        out += render_one(item);
    }
    return out;
}

// These overloads call each other: expressions hold patterns, patterns hold property expressions,
// and FOREACH clauses hold clauses. They are declared up front so each definition below can use
// the others.
std::string render(const Expr& e);
std::string render(const PatternPart& p);
std::string render(const Clause& c);

// An absent optional part is shown as "_", so "[x IN l]" renders as "(listcomp x l _ _)". Each
// slot keeps its place in the prefix form even when it is empty.
std::string render_opt(const std::optional<Box<Expr>>& e) { return e ? render(**e) : "_"; }

// Each operator is mapped to a single token so the prefix form stays unambiguous. STARTS WITH and
// ENDS WITH become "starts" and "ends", and both "<>" and "!=" parse to `Ne` and render as "<>".
std::string binary_name(BinaryOp op) {
    switch (op) {
        case BinaryOp::Or: return "or";
        case BinaryOp::Xor: return "xor";
        case BinaryOp::And: return "and";
        case BinaryOp::Eq: return "=";
        case BinaryOp::Ne: return "<>";
        case BinaryOp::Lt: return "<";
        case BinaryOp::Le: return "<=";
        case BinaryOp::Gt: return ">";
        case BinaryOp::Ge: return ">=";
        case BinaryOp::Add: return "+";
        case BinaryOp::Sub: return "-";
        case BinaryOp::Mul: return "*";
        case BinaryOp::Div: return "/";
        case BinaryOp::Mod: return "%";
        case BinaryOp::Pow: return "^";
        case BinaryOp::In: return "in";
        case BinaryOp::StartsWith: return "starts";
        case BinaryOp::EndsWith: return "ends";
        case BinaryOp::Contains: return "contains";
        case BinaryOp::Regex: return "=~";
    }
    // Reached only for a value outside the listed enumerators. It yields a marker that no expected
    // string contains.
    return "?";
}

// `{...}` or `$p` after a variable, label or type, or alone.
std::string render_props(const std::string& before, const std::optional<Expr>& props) {
    // Without properties the caller's prefix is returned unchanged, for example "(n" for a plain
    // node.
    if (!props) return before;
    // `before` always begins with "(" or "[", so a size of 1 means nothing follows the bracket.
    // "(" plus "{v: x}" gives "({v: x}", while "(:A" gets a space and becomes "(:A {k: 1}".
    return before + (before.size() > 1 ? " " : "") + render(*props);
}

std::string render(const NodePattern& n) {
    // The variable, if any, comes first, then each label with its own ':'. Variable n with labels
    // A and B gives "(n:A:B".
    std::string out = "(" + n.var.value_or("");
    for (const auto& l : n.labels) out += ":" + l;
    return render_props(out, n.props) + ")";
}

std::string render(const RelPattern& r) {
    std::string body = r.var.value_or("");
    // All relationship types share one ':' and are separated by '|'. The input "[r:IN|:Return]"
    // therefore renders as "r:IN|Return".
    if (!r.types.empty()) body += ":" + join(r.types, [](const auto& t) { return t; }, "|");
    if (r.var_length) {
        // Variable length always prints both bounds as stored, with an empty upper bound when it
        // is absent. Per the pattern tests, "*" shows as "*1..", "*2" as "*2..2" and "*..3" as
        // "*1..3".
        body += fmt::format("*{}..{}", r.min_hops,
                            r.max_hops ? std::to_string(*r.max_hops) : std::string());
    }
    body = render_props("[" + body, r.props);
    // Left gives "<-" before and "-" after, Right gives "-" before and "->" after, and any other
    // direction gives "-" on both sides. This is why "(n)<-->(m)" renders as the undirected
    // "(n)-[]-(m)".
    return std::string(r.dir == Direction::Left ? "<-" : "-") + body + "]" +
           (r.dir == Direction::Right ? "->" : "-");
}

std::string render(const PatternPart& p) {
    std::string out = render(p.start);
    // A pattern is its start node followed by each hop's relationship and node in order. The
    // shortest-path kinds then wrap the whole chain, and a path variable is prefixed as "p=".
    for (const auto& hop : p.hops) out += render(hop.rel) + render(hop.node);
    if (p.kind == PathKind::Shortest) out = "shortest(" + out + ")";
    if (p.kind == PathKind::AllShortest) out = "allShortest(" + out + ")";
    return p.path_var ? *p.path_var + "=" + out : out;
}

// Expressions render as prefix S-expressions, with literals and variables left bare. A float gets
// an 'f' suffix so 1.5 and the integer 1 stay distinguishable. Strings are wrapped in single
// quotes without escaping.
std::string render(const Expr& e) {
    // The name `render` is an overload set and cannot be passed directly as a callable. This
    // lambda selects the `Expr` overload for use with `join`.
    const auto r = [](const Expr& x) { return render(x); };
    return std::visit(
        Overloaded{
            [](const NullLit&) -> std::string { return "null"; },
            [](const BoolLit& b) -> std::string { return b.value ? "true" : "false"; },
            [](const IntLit& i) { return std::to_string(i.value); },
            [](const FloatLit& f) { return fmt::format("{}f", f.value); },
            [](const StrLit& s) { return "'" + s.value + "'"; },
            [](const ParamRef& p) { return "$" + p.name; },
            [](const VarRef& v) { return v.name; },
            [](const PropAccess& p) { return "(. " + render(*p.base) + " " + p.key + ")"; },
            [&](const ListLit& l) { return "[" + join(l.items, r, ", ") + "]"; },
            [](const MapLit& m) {
                // Map entries print as "key: value" in stored order. Keys print without
                // backquotes, so "`a b`: 2" shows as "a b: 2".
                return "{" +
                       join(m.entries,
                            [](const auto& kv) { return kv.first + ": " + render(*kv.second); },
                            ", ") +
                       "}";
            },
            [](const Unary& u) {
                // The table is indexed by the operator's integer value. Its order therefore has to
                // follow the order of the unary operator enumerators.
                static constexpr const char* kNames[] = {"not", "neg", "pos"};
                return fmt::format("({} {})", kNames[static_cast<int>(u.op)], render(*u.operand));
            },
            [](const Binary& b) {
                return fmt::format("({} {} {})", binary_name(b.op), render(*b.lhs), render(*b.rhs));
            },
            [](const IsNullTest& t) {
                // The `negated` flag chooses between the two tests, so "x IS NOT NULL" renders as
                // "(notnull x)".
                return fmt::format("({} {})", t.negated ? "notnull" : "isnull", render(*t.operand));
            },
            [](const Subscript& s) {
                return fmt::format("([] {} {})", render(*s.base), render(*s.index));
            },
            [](const Slice& s) {
                // The bounds of a slice are optional, so "l[1..]" renders as "([..] l 1 _)".
                return fmt::format("([..] {} {} {})", render(*s.base), render_opt(s.from),
                                   render_opt(s.to));
            },
            [](const LabelTest& t) {
                // The labels of a label test are space separated after the base: "n:A:B" gives "(:
                // n A B)".
                return fmt::format("(: {} {})", render(*t.base),
                                   join(t.labels, [](const auto& l) { return l; }));
            },
            [&](const Call& c) {
                // The name keeps its written case and any dotted namespace, as in "(call
                // db.labels)". DISTINCT and '*' follow the name, then the arguments:
                // "count(DISTINCT n.x)" gives "(call count distinct (. n x))".
                std::string out = "(call " + c.name;
                if (c.distinct) out += " distinct";
                if (c.star) out += " *";
                if (!c.args.empty()) out += " " + join(c.args, r);
                return out + ")";
            },
            [](const CaseExpr& c) {
                std::string out = "(case";
                // The subject appears only for the simple form "CASE x WHEN ...". Each WHEN/THEN
                // pair becomes a parenthesised pair, and ELSE is added only when present.
                if (c.subject) out += " " + render(**c.subject);
                for (const auto& [w, t] : c.whens) out += " (" + render(*w) + " " + render(*t) + ")";
                if (c.otherwise) out += " (else " + render(**c.otherwise) + ")";
                return out + ")";
            },
            [](const ListComp& c) {
                return fmt::format("(listcomp {} {} {} {})", c.var, render(*c.list),
                                   render_opt(c.where), render_opt(c.proj));
            },
            [](const Quantifier& q) {
                // As with the unary names, this table follows the order of the quantifier kinds.
                // The where part is optional, so "single(x IN l)" gives "(single x l _)".
                static constexpr const char* kNames[] = {"all", "any", "none", "single"};
                return fmt::format("({} {} {} {})", kNames[static_cast<int>(q.kind)], q.var,
                                   render(*q.list), render_opt(q.where));
            },
            [](const Reduce& d) {
                // The fields follow the source order "reduce(acc = init, var IN list | body)".
                return fmt::format("(reduce {} {} {} {} {})", d.acc, render(*d.init), d.var,
                                   render(*d.list), render(*d.body));
            },
            [](const MapProjection& m) {
                // Each projection item uses its own marker: ".key" for a property, ".*" for all
                // properties, a bare name for a variable, and "key:value" for an explicit entry.
                // "n {}" renders as "(mapproj n)".
                std::string out = "(mapproj " + m.var;
                for (const auto& item : m.items) {
                    out += " " + std::visit(Overloaded{
                                                [](const ProjProp& p) { return "." + p.key; },
                                                [](const ProjAll&) -> std::string { return ".*"; },
                                                [](const ProjVar& v) { return v.name; },
                                                [](const ProjEntry& en) {
                                                    return en.key + ":" + render(*en.value);
                                                },
                                            },
                                            item);
                }
                return out + ")";
            },
            [](const PatternPredicate& p) { return "(pattern " + render(*p.pattern) + ")"; },
            [](const PatternComp& c) {
                return fmt::format("(patcomp {} {} {})", render(*c.pattern), render_opt(c.where),
                                   render(*c.proj));
            },
            [](const ExistsSubquery& x) {
                // Several patterns are joined with ", ", then the optional WHERE follows. A
                // subquery with MATCH ... RETURN true renders with "_" because only the patterns
                // and the predicate are kept.
                return fmt::format("(exists {} {})",
                                   join(x.patterns, [](const auto& p) { return render(p); }, ", "),
                                   render_opt(x.where));
            },
        },
        e.node);
}

// Every part starts with its own leading space because the callers append this directly after
// "WITH" or "RETURN".
std::string render(const Projection& p) {
    std::string out;
    if (p.distinct) out += " DISTINCT";
    std::vector<std::string> items;
    // The star, when present, is always rendered first, before the named items.
    if (p.star) items.push_back("*");
    for (const auto& item : p.items) {
        // Only explicit aliases print " AS name". Unaliased items keep their written text in
        // `name`, but that text is not shown here.
        items.push_back(render(item.expr) + (item.aliased ? " AS " + item.name : ""));
    }
    out += " " + join(items, [](const auto& s) { return s; }, ", ");
    if (!p.order_by.empty()) {
        out += " ORDER BY " + join(
                                  p.order_by,
                                  [](const SortItem& s) {
                                      // Ascending order prints nothing, so "n.y ASCENDING" renders
                                      // as just "(. n y)".
                                      return render(s.expr) + (s.descending ? " DESC" : "");
                                  },
                                  ", ");
    }
    if (p.skip) out += " SKIP " + render(*p.skip);
    if (p.limit) out += " LIMIT " + render(*p.limit);
    return out;
}

std::string render(const SetItem& item) {
    // There are four SET forms: property assignment, replace with '=', merge with '+=', and label
    // addition. Label addition has no value and joins labels with ':', as in "n:X:Y".
    return std::visit(Overloaded{
                          [](const SetProp& s) {
                              // A property target is a full expression. Parentheses around a plain
                              // variable are not kept ("(n).d" shows as "n.d"), while a nested
                              // target shows its tree ("n.e.f" shows as "(. n e).f").
                              return fmt::format("{}.{} = {}", render(s.target), s.key,
                                                 render(s.value));
                          },
                          [](const SetReplace& s) { return s.var + " = " + render(s.value); },
                          [](const SetMerge& s) { return s.var + " += " + render(s.value); },
                          [](const SetLabels& s) {
                              return s.var + ":" + join(s.labels, [](auto& l) { return l; }, ":");
                          },
                      },
                      item);
}

std::string render(const Clause& c) {
    // These helpers fix the comma separator for the pattern lists and SET lists that several
    // clauses share.
    const auto patterns = [](const std::vector<PatternPart>& ps) {
        return join(ps, [](const auto& p) { return render(p); }, ", ");
    };
    const auto sets = [](const std::vector<SetItem>& items) {
        return join(items, [](const auto& i) { return render(i); }, ", ");
    };
    return std::visit(
        Overloaded{
            [&](const MatchClause& m) {
                // WHERE is part of the MATCH clause itself, so it renders inline after the
                // patterns.
                return std::string(m.optional ? "OPTIONAL MATCH " : "MATCH ") +
                       patterns(m.patterns) + (m.where ? " WHERE " + render(*m.where) : "");
            },
            [](const UnwindClause& u) { return "UNWIND " + render(u.list) + " AS " + u.var; },
            [](const WithClause& w) {
                // WITH keeps its WHERE after the projection, including after ORDER BY, SKIP and
                // LIMIT, as the clause tests expect.
                return "WITH" + render(w.proj) + (w.where ? " WHERE " + render(*w.where) : "");
            },
            [](const ReturnClause& r) { return "RETURN" + render(r.proj); },
            [&](const CreateClause& cr) { return "CREATE " + patterns(cr.patterns); },
            [&](const MergeClause& m) {
                std::string out = "MERGE " + render(m.pattern);
                // ON CREATE always prints before ON MATCH. Repeated ON CREATE groups come out as
                // one list, which matches the clause test where a trailing "ON CREATE SET n += $p"
                // joins the first group.
                if (!m.on_create.empty()) out += " ON CREATE SET " + sets(m.on_create);
                if (!m.on_match.empty()) out += " ON MATCH SET " + sets(m.on_match);
                return out;
            },
            [&](const SetClause& s) { return "SET " + sets(s.items); },
            [](const RemoveClause& rm) {
                return "REMOVE " +
                       join(rm.items,
                            [](const RemoveItem& i) {
                                // A REMOVE item is either a property target with its key, or
                                // labels handled as a `SetLabels`.
                                if (const auto* p = std::get_if<RemoveProp>(&i)) {
                                    return render(p->target) + "." + p->key;
                                }
                                // Label removal is printed by wrapping it in a `SetItem`, so it
                                // shares the "n:X:Y" form with SET.
                                return render(SetItem{std::get<SetLabels>(i)});
                            },
                            ", ");
            },
            [](const DeleteClause& d) {
                // DETACH is a flag on the clause. Each target is a full expression, so "m.x"
                // renders as "(. m x)".
                return std::string(d.detach ? "DETACH DELETE " : "DELETE ") +
                       join(d.targets, [](const auto& t) { return render(t); }, ", ");
            },
            [](const ForeachClause& f) {
                // The body clauses render through the same clause overload, so nested FOREACH
                // bodies print recursively.
                return fmt::format("FOREACH ({} IN {} | {})", f.var, render(f.list),
                                   join(f.body, [](const auto& b) { return render(b); }));
            },
        },
        c.node);
}

std::string render(const Statement& s) {
    std::string out;
    for (std::size_t i = 0; i < s.parts.size(); ++i) {
        // `union_all[i - 1]` holds the kind of the join between parts i-1 and i. A statement with
        // three parts therefore reads two entries.
        if (i > 0) out += s.union_all[i - 1] ? " UNION ALL " : " UNION ";
        out += join(s.parts[i].clauses, [](const auto& c) { return render(c); });
    }
    return out;
}

// The rendered statement, or the error text.
std::string parsed(std::string_view text) {
    auto st = parse_statement(text);
    // A statement renders as its clauses separated by spaces. A failure renders as the error
    // message, so success and failure compare against one string.
    return st ? render(*st) : error_text(st.error());
}

// The first RETURN item of `RETURN <expr>`, rendered.
std::string expr(std::string_view text) {
    // Prefixing "RETURN " moves every error column by seven. An error on the first character of
    // `text` is therefore reported at column 8.
    auto st = parse_statement(fmt::format("RETURN {}", text));
    if (!st) return error_text(st.error());
    // This reads the first item of the first clause of the first part. It assumes parsing produced
    // a RETURN clause with at least one item.
    return render(std::get<ReturnClause>(st->parts[0].clauses[0].node).proj.items[0].expr);
}

// The predicate of `MATCH (n) WHERE <pred> RETURN n`, rendered.
std::string where(std::string_view text) {
    // The prefix "MATCH (n) WHERE " is 16 characters, so positions inside `text` are reported from
    // column 17.
    auto st = parse_statement(fmt::format("MATCH (n) WHERE {} RETURN n", text));
    if (!st) return error_text(st.error());
    return render(*std::get<MatchClause>(st->parts[0].clauses[0].node).where);
}

// Each case pairs an input with its expected rendering and is unpacked with a structured binding
// in the test loops.
struct Case {
    std::string input;
    std::string expected;
};

// ---- Lexer --------------------------------------------------------------------------------

std::string tokens(std::string_view text) {
    // The text is lexed on its own, with no parsing, so lexer errors surface here directly.
    auto toks = lex(text);
    if (!toks) return error_text(toks.error());
    std::string out;
    for (const Token& t : *toks) {
        // The End token carries an empty span and is not shown.
        if (t.kind == TokKind::End) break;
        if (!out.empty()) out += " ";
        switch (t.kind) {
            // Tokens with values show a kind prefix and their decoded value: w: word, q:
            // backquoted name, s: string, p: parameter, i: integer, f: float.
            case TokKind::Word: out += "w:" + t.text; break;
            case TokKind::QuotedName: out += "q:" + t.text; break;
            case TokKind::String: out += "s:" + t.text; break;
            case TokKind::Param: out += "p:" + t.text; break;
            case TokKind::Integer: out += "i:" + std::to_string(t.int_value); break;
            case TokKind::Float: out += fmt::format("f:{}", t.float_value); break;
            // Punctuation is shown as its source bytes. "->" printing as "- >" shows that arrows
            // reach the parser as separate tokens.
            default: out += std::string(text.substr(t.begin, t.end - t.begin));
        }
    }
    return out;
}

TEST(LangLexer, TokenizesNumbersNamesStringsAndOperators) {
    // "1..3" lexes as an integer followed by "..", not as the float "1.". The value
    // 9223372036854775808 is accepted here as an integer token. The Literals test shows it is
    // refused only when parsing finds no minus in front of it.
    const std::vector<Case> cases = {
        {"1..3", "i:1 .. i:3"},
        {"x[1..]", "w:x [ i:1 .. ]"},
        {"1.5 .5 1e3 1.5E-3 2E+2", "f:1.5 f:0.5 f:1000 f:0.0015 f:200"},
        {"0x1F 0X1f 0o17 017 0 00", "i:31 i:31 i:15 i:15 i:0 i:0"},
        {"9223372036854775808", "i:9223372036854775808"},
        {"0x8000000000000000", "i:9223372036854775808"},
        {"1.x", "i:1 . w:x"},
        {"1e-400", "f:0"},
        {"NaN Infinity", "w:NaN w:Infinity"},
        {"`a b` `x``y` ``", "q:a b q:x`y q:"},
        {"$name $0 $`odd name`", "p:name p:0 p:odd name"},
        {"héllo _x1 日本", "w:héllo w:_x1 w:日本"},
        {R"('it''s' "q\"uote" 'a\\b\'c\td')", "s:it s:s s:q\"uote s:a\\b'c\td"},
        {R"('\u00e9\U0001F600' '\uD83D\uDE00')", "s:é😀 s:😀"},
        {"a // comment\n b /* multi\n line */ c", "w:a w:b w:c"},
        {"a\xC2\xA0" "b\xE3\x80\x80" "c", "w:a w:b w:c"},
        {"= <> != < <= > >= =~ += + - * / % ^ | :: : ; , . { } ( ) [ ]",
         "= <> != < <= > >= =~ += + - * / % ^ | :: : ; , . { } ( ) [ ]"},
        {"(a)<-[r]->(b)-->()<--", "( w:a ) < - [ w:r ] - > ( w:b ) - - > ( ) < - -"},
    };
    // Each failure message includes the input, so it is clear which case failed.
    for (const auto& [input, expected] : cases) EXPECT_EQ(tokens(input), expected) << input;
}

TEST(LangLexer, RecordsByteOffsets) {
    // Offsets count bytes. The "é" occupies two bytes (10 to 12), the double space leaves a gap
    // between 6 and 8, and the final End token is the empty span 17 to 17.
    auto toks = lex("RETURN  n.é ,'x'");
    ASSERT_TRUE(toks);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const Token& t : *toks) spans.emplace_back(t.begin, t.end);
    const std::vector<std::pair<std::size_t, std::size_t>> expected = {
        {0, 6}, {8, 9}, {9, 10}, {10, 12}, {13, 14}, {14, 17}, {17, 17}};
    EXPECT_EQ(spans, expected);
}

TEST(LangLexer, RejectsMalformedTokensWithPosition) {
    // Columns count characters, not bytes. In "é #", 'é' is column 1 and '#' is column 3. Escape
    // errors point at the backslash, as in column 5 of "  'x\q'".
    const std::vector<Case> cases = {
        {"'abc", "lex: unterminated string at line 1, column 1"},
        {"a\n  'x\\q'", "lex: invalid escape sequence at line 2, column 5"},
        {"'\\uH'", "lex: invalid unicode escape at line 1, column 2"},
        {"'\\uDE00'", "lex: invalid unicode escape at line 1, column 2"},
        {"'\\U00110000'", "lex: invalid unicode escape at line 1, column 2"},
        {"`abc", "lex: unterminated backquoted name at line 1, column 1"},
        {"a /* b", "lex: unterminated comment at line 1, column 3"},
        {"0x", "lex: invalid number literal '0x' at line 1, column 1"},
        {"0x1A2b3j4", "lex: invalid number literal '0x1A2b3j4' at line 1, column 1"},
        {"9223372h54775808", "lex: invalid number literal '9223372h54775808' at line 1, column 1"},
        {"089", "lex: invalid number literal '089' at line 1, column 1"},
        {"1.5e", "lex: invalid number literal '1.5e' at line 1, column 1"},
        {"1.34E999", "lex: float literal out of range at line 1, column 1"},
        {"9223372036854775809", "lex: integer literal out of range at line 1, column 1"},
        {"0x8000000000000001", "lex: integer literal out of range at line 1, column 1"},
        {"é #", "lex: unexpected character '#' at line 1, column 3"},
        {"a ! b", "lex: unexpected character '!' at line 1, column 3"},
        {"$ x", "lex: invalid parameter name at line 1, column 1"},
        {"a\x01", "lex: unexpected character \\u{1} at line 1, column 2"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(tokens(input), expected) << input;
    // Only the prefix is checked for the invalid UTF-8 case. The rest of that message is not
    // pinned down.
    EXPECT_TRUE(tokens("'\xff'").starts_with("lex: invalid utf-8")) << tokens("'\xff'");
}

// ---- Expressions --------------------------------------------------------------------------

TEST(LangParser, OperatorPrecedenceAndAssociativity) {
    // "^" is left associative. A minus before a numeric literal folds into the literal before "^"
    // applies, so "-2 ^ 2" is "(^ -2 2)". A chained comparison expands into AND with the middle
    // operand repeated, and IN binds tighter than "=".
    const std::vector<Case> cases = {
        {"1 + 2 * 3 ^ 2", "(+ 1 (* 2 (^ 3 2)))"},
        {"2 ^ 3 ^ 2", "(^ (^ 2 3) 2)"},
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"-2 ^ 2", "(^ -2 2)"},
        {"-x ^ 2", "(^ (neg x) 2)"},
        {"+x", "(pos x)"},
        {"a % b / c * d", "(* (/ (% a b) c) d)"},
        {"NOT a = b OR c AND d XOR e", "(or (not (= a b)) (xor (and c d) e))"},
        {"NOT NOT a", "(not (not a))"},
        {"a OR b OR c", "(or (or a b) c)"},
        {"a < b <= c", "(and (< a b) (<= b c))"},
        {"a = b <> c > d", "(and (and (= a b) (<> b c)) (> c d))"},
        {"a != b >= c", "(and (<> a b) (>= b c))"},
        {"a + 1 IN [1, 2]", "(in (+ a 1) [1, 2])"},
        {"a = b IN c", "(= a (in b c))"},
        {"x IS NULL = false", "(= (isnull x) false)"},
        {"x.y IS NOT NULL AND y IS null", "(and (notnull (. x y)) (isnull y))"},
        {"s STARTS WITH 'a' OR s ENDS WITH 'b' OR s CONTAINS 'c'",
         "(or (or (starts s 'a') (ends s 'b')) (contains s 'c'))"},
        {"s =~ 'a.*' AND t", "(and (=~ s 'a.*') t)"},
        {"n:A:B AND n.x", "(and (: n A B) (. n x))"},
        {"(1 + 2) * 3", "(* (+ 1 2) 3)"},
        {"a.b.c", "(. (. a b) c)"},
        {"l[0][1..][..2][1..2][..]",
         "([..] ([..] ([..] ([..] ([] l 0) 1 _) _ 2) 1 2) _ _)"},
        {"m['k'].x", "(. ([] m 'k') x)"},
    };
    // The `expr` helper renders only the first RETURN item, so each input here must parse as one
    // expression.
    for (const auto& [input, expected] : cases) EXPECT_EQ(expr(input), expected) << input;
}

TEST(LangParser, Literals) {
    // A minus folds into an adjacent literal even across spaces ("- 1" gives -1). A second minus
    // or parentheses stop the folding. "--1" and "-(1)" therefore produce an explicit neg node.
    const std::vector<Case> cases = {
        {"-9223372036854775808", "-9223372036854775808"},
        {"-0x8000000000000000", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"},
        {"- 1", "-1"},
        {"--1", "(neg -1)"},
        {"-1.5", "-1.5f"},
        {"-(1)", "(neg 1)"},
        {"1 -1", "(- 1 1)"},
        {"true", "true"},
        {"FaLsE", "false"},
        {"NULL", "null"},
        {"NaN", "NaN"},
        {"'x' + \"y\"", "(+ 'x' 'y')"},
        {"$p + $0", "(+ $p $0)"},
        {"[]", "[]"},
        {"[1, [2], {}]", "[1, [2], {}]"},
        {"{order: 1, `a b`: 2, end: {x: null}}", "{order: 1, a b: 2, end: {x: null}}"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(expr(input), expected) << input;

    // A backquoted `true` is a variable name, while bare "true" is the literal.
    auto st = parse_statement("RETURN `true`, true");
    ASSERT_TRUE(st);
    const auto& items = std::get<ReturnClause>(st->parts[0].clauses[0].node).proj.items;
    EXPECT_TRUE(std::holds_alternative<VarRef>(items[0].expr.node));
    EXPECT_TRUE(std::holds_alternative<BoolLit>(items[1].expr.node));

    // Without a folded minus the integer is out of range. Column 8 is its first digit after the
    // "RETURN " prefix.
    EXPECT_EQ(expr("9223372036854775808"),
              "parse: integer literal out of range at line 1, column 8");
    // The inner minus folds into the minimum integer, and the outer minus stays a neg node around
    // it.
    EXPECT_EQ(expr("- -9223372036854775808"), "(neg -9223372036854775808)");
    // The parentheses stop the folding, so the error points at the digit at column 10, after
    // "RETURN -(".
    EXPECT_EQ(expr("-(9223372036854775808)"),
              "parse: integer literal out of range at line 1, column 10");
}

TEST(LangParser, CallsAndCallShapedForms) {
    // Quantifier, reduce and comprehension forms are recognised only in their full shapes.
    // "any(x)" without IN stays a plain call, and "[1 IN l]" is a list holding an IN test. A node
    // with properties, as in "[(a)<-[:T*2]-(:L {k: 1}) | 1]", makes a pattern comprehension, while
    // "[(a), (b)]" stays a list of variables.
    const std::vector<Case> cases = {
        {"count(*)", "(call count *)"},
        {"COUNT( * )", "(call COUNT *)"},
        {"count(DISTINCT n.x)", "(call count distinct (. n x))"},
        {"coalesce(a, b, 1)", "(call coalesce a b 1)"},
        {"rand()", "(call rand)"},
        {"db.labels()", "(call db.labels)"},
        {"a.b.c(1)", "(call a.b.c 1)"},
        {"exists(n.prop)", "(call exists (. n prop))"},
        {"EXISTS((n)-[:T]->())", "(exists (n)-[:T]->() _)"},
        {"all(x IN l WHERE x > 0)", "(all x l (> x 0))"},
        {"ANY(x IN l WHERE x)", "(any x l x)"},
        {"none(x IN l WHERE x)", "(none x l x)"},
        {"single(x IN l)", "(single x l _)"},
        {"any(x)", "(call any x)"},
        {"reduce(s = 0, x IN l | s + x)", "(reduce s 0 x l (+ s x))"},
        {"[x IN l WHERE x > 1 | x * 2]", "(listcomp x l (> x 1) (* x 2))"},
        {"[x IN l]", "(listcomp x l _ _)"},
        {"[x IN l | x]", "(listcomp x l _ x)"},
        {"[1 IN l]", "[(in 1 l)]"},
        {"[p = (a)-->(b) WHERE b.x | p]", "(patcomp p=(a)-[]->(b) (. b x) p)"},
        {"[(a)<-[:T*2]-(:L {k: 1}) | 1]", "(patcomp (a)<-[:T*2..2]-(:L {k: 1}) _ 1)"},
        {"[(a), (b)]", "[a, b]"},
        {"CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END", "(case (a 1) (b 2) (else 3))"},
        {"case x when 1 then 'a' end", "(case x (1 'a'))"},
        {"n {.name, .*, x, k: 1 + 1, .`odd key`}",
         "(mapproj n .name .* x k:(+ 1 1) .odd key)"},
        {"n {}", "(mapproj n)"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(expr(input), expected) << input;
}

TEST(LangParser, KeywordsServeAsKeysLabelsAndTypes) {
    // Keywords such as count, end and order are accepted as property keys.
    EXPECT_EQ(expr("n.count + n.end + n.order + n.`x y`"),
              "(+ (+ (+ (. n count) (. n end)) (. n order)) (. n x y))");
    // Keywords are also accepted as labels and types, and a backquoted keyword as a variable.
    EXPECT_EQ(parsed("MATCH (o:Order)-[r:IN|:Return]->(`end`:Match) RETURN o"),
              "MATCH (o:Order)-[r:IN|Return]->(end:Match) RETURN o");
    // A bare keyword is not accepted as a node variable. The parser stops at column 8 expecting
    // ')'.
    EXPECT_EQ(parsed("MATCH (order) RETURN 1"),
              "parse: unexpected 'order' at line 1, column 8 (expected ')')");
    // A keyword such as "limit" is accepted as an alias after AS.
    EXPECT_EQ(parsed("RETURN 1 AS limit"), "RETURN 1 AS limit");
    // "where" is not accepted as a variable in an expression.
    EXPECT_EQ(expr("where"),
              "parse: unexpected 'where' at line 1, column 8 (expected an expression)");
}

TEST(LangParser, PatternsAsPredicatesOnlyInWhere) {
    // A parenthesised variable followed by a comparison or arithmetic stays an expression: "(n) <
    // -1" and "(n)-(1)" parse as operators, not patterns.
    const std::vector<Case> cases = {
        {"(n)-->()", "(pattern (n)-[]->())"},
        {"NOT (n)<-[:T]-(:A)", "(not (pattern (n)<-[:T]-(:A)))"},
        {"(n)-[:R1]-() OR (n)-[*]-()", "(or (pattern (n)-[:R1]-()) (pattern (n)-[*1..]-()))"},
        {"(n)<-->(m)", "(pattern (n)-[]-(m))"},
        {"((n)-->())", "(pattern (n)-[]->())"},
        {"(n) < -1", "(< n -1)"},
        {"(n)-(1)", "(- n 1)"},
        {"(n)", "n"},
        {"EXISTS { (n)-->(m) WHERE n.p = m.p }", "(exists (n)-[]->(m) (= (. n p) (. m p)))"},
        {"exists { MATCH (n)-->(m), (m)-->() RETURN true }",
         "(exists (n)-[]->(m), (m)-[]->() _)"},
        {"EXISTS { MATCH (m) WHERE EXISTS { (n)-->(m) } }",
         "(exists (m) (exists (n)-[]->(m) _))"},
        {"[x IN l WHERE (x)-->()]", "(listcomp x l (pattern (x)-[]->()) _)"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(where(input), expected) << input;

    // This message is expected wherever a pattern appears outside WHERE. The column points at the
    // opening parenthesis of the pattern.
    const std::string outside =
        "a relationship pattern can only stand as a predicate in WHERE; use exists(...) or a "
        "pattern comprehension here";
    // Column 18 is the '(' that starts "(n)-[]->()" after "MATCH (n) RETURN ".
    EXPECT_EQ(parsed("MATCH (n) RETURN (n)-[]->()"),
              "parse: " + outside + " at line 1, column 18");
    EXPECT_EQ(parsed("MATCH (n) WITH (n)-->() AS x RETURN x"),
              "parse: " + outside + " at line 1, column 16");
    EXPECT_EQ(parsed("MATCH (n) SET n.p = head((n)-->())"),
              "parse: " + outside + " at line 1, column 26");
    EXPECT_EQ(parsed("MATCH (n) RETURN size((n)-->())"),
              "parse: " + outside + " at line 1, column 23");
    // Column 42 is the SET keyword inside the braces. Updating clauses are refused there even
    // though the subquery parses otherwise.
    EXPECT_EQ(parsed("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) SET m.p = 1 } RETURN n"),
              "parse: updating clauses are not allowed in EXISTS { } at line 1, column 42");
}

// ---- Patterns and clauses -----------------------------------------------------------------

TEST(LangParser, PatternForms) {
    // Arrow shorthands expand to an empty bracket, and "<-->" loses its direction. The
    // shortest-path functions are kept as a kind on the pattern rather than as calls. Outer
    // parentheses around a whole pattern are dropped.
    const std::vector<Case> cases = {
        {"MATCH (n) RETURN n", "MATCH (n) RETURN n"},
        {"MATCH (), (:A:B {k: 1, j: $v}) RETURN 1", "MATCH (), (:A:B {k: 1, j: $v}) RETURN 1"},
        {"MATCH (n $props) RETURN n", "MATCH (n $props) RETURN n"},
        {"MATCH (a)-->(b)<--(c)--(d)<-->(e) RETURN a",
         "MATCH (a)-[]->(b)<-[]-(c)-[]-(d)-[]-(e) RETURN a"},
        {"MATCH (a)-[r:T|U*1..3 {k: v}]->(b) RETURN r",
         "MATCH (a)-[r:T|U*1..3 {k: v}]->(b) RETURN r"},
        {"MATCH ()-[*]-(), ()-[*2]-(), ()-[*..3]-(), ()-[*2..]-(), ()-[*0..]-() RETURN 1",
         "MATCH ()-[*1..]-(), ()-[*2..2]-(), ()-[*1..3]-(), ()-[*2..]-(), ()-[*0..]-() RETURN 1"},
        {"MATCH ()-[ * 1 .. 2 ]-() RETURN 1", "MATCH ()-[*1..2]-() RETURN 1"},
        {"MATCH ()-[r $p]-() RETURN 1", "MATCH ()-[r $p]-() RETURN 1"},
        {"MATCH p = (a)-[]->(b) RETURN p", "MATCH p=(a)-[]->(b) RETURN p"},
        {"MATCH p = shortestPath((a)-[*]-(b)), q = allShortestPaths((a)-->(b)) RETURN p",
         "MATCH p=shortest((a)-[*1..]-(b)), q=allShortest((a)-[]->(b)) RETURN p"},
        {"MATCH ((a)-->(b)) RETURN a", "MATCH (a)-[]->(b) RETURN a"},
        {"MATCH (`a b`:`L 1`) RETURN `a b`", "MATCH (a b:L 1) RETURN a b"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(parsed(input), expected) << input;
}

TEST(LangParser, ClauseForms) {
    // The WITH case puts ORDER BY and LIMIT before WHERE. The MERGE case repeats ON CREATE, and
    // the rendering shows both groups merged. The DELETE and DETACH DELETE case yields two
    // separate clauses.
    const std::vector<Case> cases = {
        {"OPTIONAL MATCH (n) WHERE n.x RETURN DISTINCT n.x AS x ORDER BY x DESC, n.y ASCENDING "
         "SKIP $s LIMIT 1 + 1",
         "OPTIONAL MATCH (n) WHERE (. n x) RETURN DISTINCT (. n x) AS x ORDER BY x DESC, (. n y) "
         "SKIP $s LIMIT (+ 1 1)"},
        {"match (n) with n, count(*) as c order by c descending limit 3 where c > 1 return *",
         "MATCH (n) WITH n, (call count *) AS c ORDER BY c DESC LIMIT 3 WHERE (> c 1) RETURN *"},
        {"WITH *, 1 AS x RETURN *, x", "WITH *, 1 AS x RETURN *, x"},
        {"UNWIND [1, 2] AS x UNWIND x AS y RETURN y",
         "UNWIND [1, 2] AS x UNWIND x AS y RETURN y"},
        {"CREATE (a:A {k: 1}), (a)-[:T]->(b) RETURN a",
         "CREATE (a:A {k: 1}), (a)-[:T]->(b) RETURN a"},
        {"MERGE (n:A {k: 1}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 2, n:B ON CREATE SET n += $p",
         "MERGE (n:A {k: 1}) ON CREATE SET n.c = 1, n += $p ON MATCH SET n.m = 2, n:B"},
        {"MATCH (n) SET n.a = 1, n = {b: 2}, n += {c: 3}, n:X:Y, (n).d = 4, n.e.f = 5",
         "MATCH (n) SET n.a = 1, n = {b: 2}, n += {c: 3}, n:X:Y, n.d = 4, (. n e).f = 5"},
        {"MATCH (n) REMOVE n.a, n:X:Y", "MATCH (n) REMOVE n.a, n:X:Y"},
        {"MATCH (n), (m) DELETE n, m.x DETACH DELETE m",
         "MATCH (n), (m) DELETE n, (. m x) DETACH DELETE m"},
        {"FOREACH (x IN [1] | CREATE ({v: x}) FOREACH (y IN [x] | MERGE (:Y {v: y})))",
         "FOREACH (x IN [1] | CREATE ({v: x}) FOREACH (y IN [x] | MERGE (:Y {v: y})))"},
        {"RETURN 1 AS a UNION RETURN 2 AS a UNION RETURN 3 AS a",
         "RETURN 1 AS a UNION RETURN 2 AS a UNION RETURN 3 AS a"},
        {"RETURN 1 AS a UNION ALL RETURN 2 AS a", "RETURN 1 AS a UNION ALL RETURN 2 AS a"},
        {"CREATE (a) WITH a MATCH (b) CREATE (a)-[:T]->(b)",
         "CREATE (a) WITH a MATCH (b) CREATE (a)-[:T]->(b)"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(parsed(input), expected) << input;
}

TEST(LangParser, ItemNamesAreTheTextAsWritten) {
    // The star appears after other items here. The next assertion requires this to be refused.
    auto st = parse_statement(
        "RETURN n.name, count( * ), 1+1,\n   a /* note */ + b  ,x AS `my col`, *");
    ASSERT_FALSE(st) << "* must come first";
    // A MATCH is added so "RETURN n.name" and "*" are not needed. This moves the RETURN to clause
    // index 1.
    st = parse_statement(
        "MATCH (n) RETURN n.name, count( * ), 1+1,\n   a /* note */ + b  ,x AS `my col`, "
        "[x IN l | x] ,'é' ");
    ASSERT_TRUE(st) << error_text(st.error());
    const auto& items = std::get<ReturnClause>(st->parts[0].clauses[1].node).proj.items;
    std::vector<std::pair<std::string, bool>> names;
    for (const auto& item : items) names.emplace_back(item.name, item.aliased);
    // Names are the written text with the surrounding whitespace trimmed. Inner spacing, comments
    // and non-ASCII characters are kept. An alias supplies the name without its backquotes and
    // sets `aliased`.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"n.name", false},       {"count( * )", false},  {"1+1", false},
        {"a /* note */ + b", false}, {"my col", true}, {"[x IN l | x]", false},
        {"'é'", false},
    };
    EXPECT_EQ(names, expected);
}

TEST(LangParser, RejectsMalformedStatementsWithPosition) {
    // Empty input reports column 1, and end of input reports the column just past the last
    // character. "RETURN 42 — 41" reaches the parser, which names the dash at column 11.
    const std::vector<Case> cases = {
        {"", "parse: unexpected end of input at line 1, column 1 (expected a clause)"},
        {"MATCH (n) RETURN n FOO",
         "parse: unexpected 'FOO' at line 1, column 20 (expected the end of the query after "
         "RETURN)"},
        {"MATCH (n)\nRETURN n,\n  FOO BAR",
         "parse: unexpected 'BAR' at line 3, column 7 (expected the end of the query after "
         "RETURN)"},
        {"MATCH (n RETURN n", "parse: unexpected 'RETURN' at line 1, column 10 (expected ')')"},
        {"RETURN [1, 2",
         "parse: unexpected end of input at line 1, column 13 (expected ',' or ']')"},
        {"RETURN [, ]", "parse: unexpected ',' at line 1, column 9 (expected an expression)"},
        {"RETURN {a 1}", "parse: unexpected '1' at line 1, column 11 (expected ':')"},
        {"RETURN 42 — 41",
         "parse: unexpected '—' at line 1, column 11 (expected the end of the query after "
         "RETURN)"},
        {"MATCH (n)-[:T*1.5]->() RETURN n",
         "parse: unexpected '1.5' at line 1, column 15 (expected ']')"},
        {"MATCH (n) WHERE (n)-[:T*x]->() RETURN n",
         "parse: unexpected 'x' at line 1, column 25 (expected ']')"},
        {"MATCH (n)", "parse: a query cannot end with MATCH (RETURN or an update must follow) "
                      "at line 1, column 10"},
        {"MATCH (n) WITH n", "parse: a query cannot end with WITH (RETURN or an update must "
                             "follow) at line 1, column 17"},
        {"WHERE true RETURN 1",
         "parse: WHERE must follow MATCH, OPTIONAL MATCH or WITH at line 1, column 1"},
        {"UNWIND [1] AS x WHERE x RETURN x",
         "parse: WHERE must follow MATCH, OPTIONAL MATCH or WITH at line 1, column 17"},
        {"RETURN 1 AS a UNION RETURN 2 AS a UNION ALL RETURN 3 AS a",
         "parse: UNION and UNION ALL cannot be mixed at line 1, column 35"},
        {"FOREACH (x IN [1] | MATCH (n) CREATE ())",
         "parse: MATCH cannot be used inside FOREACH at line 1, column 21"},
        {"MATCH (n) SET n.x RETURN n",
         "parse: unexpected 'RETURN' at line 1, column 19 (expected '=', '+=' or a label)"},
        {"MATCH (n) SET count(n) = 1",
         "parse: SET needs a property or a variable before '=' at line 1, column 15"},
        {"MATCH (n) REMOVE n", "parse: REMOVE needs a property (n.key) or labels (n:Label) at "
                               "line 1, column 18"},
        {"RETURN CASE WHEN a THEN 1", "parse: unexpected end of input at line 1, column 26 "
                                       "(expected END)"},
        {"RETURN CASE x END", "parse: unexpected 'END' at line 1, column 15 (expected WHEN)"},
        // One statement per call: `;` separates statements in scripts and is not part of one.
        {"RETURN 1;", "parse: unexpected ';' at line 1, column 9"},
        {"RETURN 'x", "lex: unterminated string at line 1, column 8"},
    };
    // The final case shows that lexer errors pass through `parse_statement` unchanged, keeping
    // their "lex:" prefix.
    for (const auto& [input, expected] : cases) EXPECT_EQ(parsed(input), expected) << input;
}

TEST(LangParser, NamesLeftOutConstructs) {
    // A construct that is left out gets a fixed message with no line or column. This holds for
    // clause-level words such as CALL, USE and EXPLAIN, and for forms inside expressions such as
    // COUNT { } and shortestPath outside MATCH.
    const std::vector<Case> cases = {
        {"CALL db.labels()", "parse: CALL is not supported"},
        {"MATCH (n) CALL { RETURN 1 } RETURN n", "parse: CALL is not supported"},
        {"LOAD CSV FROM 'f' AS l RETURN l", "parse: LOAD CSV is not supported"},
        {"USE g MATCH (n) RETURN n", "parse: USE is not supported"},
        {"CREATE INDEX ON :A(x)", "parse: CREATE INDEX is not supported"},
        {"create constraint on (a:A) assert a.x is unique",
         "parse: CREATE CONSTRAINT is not supported"},
        {"DROP INDEX ON :A(x)", "parse: DROP is not supported"},
        {"EXPLAIN MATCH (n) RETURN n", "parse: EXPLAIN is not supported"},
        {"MATCH (n) USING INDEX n:A(x) RETURN n", "parse: USING is not supported"},
        {"MATCH (a), (b) RETURN shortestPath((a)-[*]-(b))",
         "parse: shortestPath(...) outside MATCH is not supported"},
        {"MATCH (n) RETURN COUNT { (n)-->() }", "parse: COUNT { } subquery is not supported"},
        {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WITH m RETURN m } RETURN n",
         "parse: EXISTS { } with clauses other than one MATCH and RETURN is not supported"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(parsed(input), expected) << input;
    // A path variable named like a schema word is still a pattern.
    EXPECT_EQ(parsed("CREATE index = (a)-[:T]->(b)"), "CREATE index=(a)-[:T]->(b)");
}

// ---- Limits and robustness ----------------------------------------------------------------

std::string repeat(std::string_view s, int n) {
    // Returns `s` repeated `n` times, and an empty string for `n` at or below zero.
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(LangParser, CapsNestingAndOperatorChains) {
    // Returns "" when the query was refused for nesting. Otherwise it returns the first 200
    // characters of whatever `parsed` produced, so a failure does not print a 100000-level
    // rendering.
    const auto too_deep = [](const std::string& q) {
        const std::string e = parsed(q);
        return e.starts_with("parse: expression nesting too deep") ? "" : e.substr(0, 200);
    };
    // This depth is far above the nesting cap, so each case below must be refused rather than
    // recursing that deep.
    const int deep = 100000;
    EXPECT_EQ(too_deep("RETURN " + repeat("(", deep) + "1" + repeat(")", deep)), "");
    EXPECT_EQ(too_deep("RETURN " + repeat("[", deep) + repeat("]", deep)), "");
    EXPECT_EQ(too_deep("RETURN " + repeat("{a: ", deep) + "1" + repeat("}", deep)), "");
    EXPECT_EQ(too_deep("RETURN " + repeat("f(", deep) + repeat(")", deep)), "");
    EXPECT_EQ(too_deep("RETURN " + repeat("NOT ", deep) + "true"), "");
    EXPECT_EQ(too_deep("RETURN " + repeat("- ", deep) + "1"), "");
    // A flat chain of 100000 additions is expected to be refused with the same nesting message.
    EXPECT_EQ(too_deep("RETURN 1" + repeat(" + 1", deep)), "");
    EXPECT_EQ(too_deep("RETURN x" + repeat(".a", deep)), "");
    // The CASE never closes. The depth cap must refuse it before the parser reaches the end of
    // input.
    EXPECT_EQ(too_deep("RETURN " + repeat("CASE WHEN ", deep)), "");
    EXPECT_EQ(too_deep("MATCH " + repeat("(", deep) + "(a)-->(b)" + repeat(")", deep)), "");
    // Nested FOREACH bodies count toward the same limit as nested expressions.
    EXPECT_EQ(too_deep(repeat("FOREACH (x IN [] | ", deep) + "CREATE ()" + repeat(")", deep)),
              "");
    // Each level here alternates between a parenthesised expression and a map inside a WHERE,
    // where patterns could also start.
    EXPECT_EQ(too_deep("MATCH (n) WHERE " + repeat("({a: ", deep) + "1" + repeat("})", deep) +
                       " RETURN n"),
              "");
    // Within the caps nothing is refused.
    EXPECT_TRUE(parse_statement("RETURN " + repeat("(", kMaxParseNesting - 1) + "1" +
                                repeat(")", kMaxParseNesting - 1)));
    // One operator below the operator cap, a chain of plain additions is accepted.
    EXPECT_TRUE(parse_statement("RETURN 1" + repeat(" + 1", kMaxOperators - 1)));
}

TEST(LangParser, AlternativeReadingsStayCheap) {
    // Each level could be a pattern or an expression; both readings are tried once per level.
    std::string level = "1";
    // Each level wraps the previous one inside node properties of a pattern comprehension inside a
    // map in parentheses. At 60 levels, re-reading the inner text for each alternative at every
    // level would double the work per level, about 2^60 times.
    for (int i = 0; i < 60; ++i) level = "({k: [(a)-->(b {k: " + level + "}) | 1]}) - -1";
    const std::string q = "MATCH (n) WHERE " + level + " RETURN n";
    // On failure the message is truncated to 200 characters, because a full rendering would be
    // very long.
    EXPECT_TRUE(parse_statement(q)) << parsed(q).substr(0, 200);
    // A chained comparison copies its middle operand; copies of copies are refused.
    std::string chain = "x";
    // Each level makes "a < (inner) < b", and its expansion holds the inner chain twice. After 60
    // levels the tree would have about 2^60 copies, so the parser must refuse it with a size
    // error.
    for (int i = 0; i < 60; ++i) chain = "a < (" + chain + ") < b";
    // Only the first 32 characters are compared, so the check does not depend on the reported line
    // or column.
    EXPECT_EQ(parsed("RETURN " + chain).substr(0, 32), "parse: expression too large at l");
}

TEST(LangParser, NeverCrashesOnTokenSoup) {
    // The pieces include unterminated quotes and comment openers, the out-of-range integer and
    // "0x". These make lexer errors as likely as parser errors.
    const std::vector<std::string> pieces = {
        "MATCH", "RETURN", "WITH", "WHERE", "(", ")", "[", "]", "{", "}", "-", "->", "<-", "--",
        ":", "::", ",", ".", "..", "*", "|", "=", "<", ">", "+=", "n", "x", "IN", "AS", "NOT",
        "AND", "CASE", "WHEN", "THEN", "END", "1", "1.5", "'s'", "$p", "count", "exists",
        "all", "reduce", "UNION", "ALL", "SET", "REMOVE", "DELETE", "FOREACH", "CREATE",
        "MERGE", "ON", "OPTIONAL", "UNWIND", "ORDER", "BY", "SKIP", "LIMIT", "IS", "NULL",
        "DISTINCT", "`q`", ";", "/*", "\"", "9223372036854775808", "0x", "\\",
    };
    // A fixed seed makes the 20000 generated queries the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string q;
        // `rng() % 24` is 0 to 23, so each query has between 1 and 24 pieces, each followed by a
        // space.
        const int len = 1 + static_cast<int>(rng() % 24);
        for (int i = 0; i < len; ++i) q += pieces[rng() % pieces.size()] + " ";
        auto st = parse_statement(q);
        // Any outcome is allowed except an error that is not a lexer or parser error. Error kinds
        // that `error_text` does not recognise start with "not a query error" and fail here.
        if (!st) {
            const std::string& e = error_text(st.error());
            ASSERT_TRUE(e.starts_with("lex: ") || e.starts_with("parse: ")) << q << " -> " << e;
        }
    }
}

}  // namespace
}  // namespace tervane::lang
