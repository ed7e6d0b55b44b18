// Pattern rules: pattern parts (with path variable and shortestPath), node and relationship
// patterns, hop ranges, and the remembered attempts at reading a relationship pattern where
// an expression could also stand.
#include <limits>

#include "core-query/lang/parser_impl.h"

namespace tervane::lang::detail {

// Reads comma-separated pattern parts. The do/while needs at least one part, so an empty list
// fails with pattern_part's error.
Result<std::vector<PatternPart>> StatementParser::pattern_list() {
    std::vector<PatternPart> out;
    do {
        LANG_TRY(PatternPart part, pattern_part());
        out.push_back(std::move(part));
    } while (eat(TokKind::Comma));
    return out;
}

Result<PatternPart> StatementParser::pattern_part() {
    std::optional<std::string> path_var;
    // `p = ...` is taken only when a non-reserved variable is directly followed by `=`. Both
    // tokens are skipped together, so the path variable is never read as a node.
    if (at_variable() && peek(1).kind == TokKind::Eq) {
        path_var = toks_[pos_].text;
        pos_ += 2;
    }
    PathKind kind = PathKind::Plain;
    // The words count as path kinds only when `(` follows them, and are matched ignoring ASCII
    // case. Otherwise the part is read as a plain element.
    if (peek(1).kind == TokKind::LParen) {
        if (at_word("shortestpath")) kind = PathKind::Shortest;
        if (at_word("allshortestpaths")) kind = PathKind::AllShortest;
    }
    PatternPart out;
    if (kind == PathKind::Plain) {
        LANG_TRY(out, pattern_element());
    } else {
        // Skips the word and its `(`, reads the inner element, then requires the `)` that closes
        // the call.
        pos_ += 2;
        LANG_TRY(out, pattern_element());
        LANG_CHECK(expect(TokKind::RParen, "')'"));
    }
    out.path_var = std::move(path_var);
    out.kind = kind;
    return out;
}

Result<PatternPart> StatementParser::pattern_element() {
    // Nested counts this level toward kMaxParseNesting. check runs before the recursive call, so a
    // long run of `((((` fails before the stack grows. The inner part is returned as is, and
    // pattern_part then sets its path variable and kind.
    if (at(TokKind::LParen) && peek(1).kind == TokKind::LParen) {
        // `((a)-->(b))`: a parenthesised pattern.
        Nested nested(*this);
        LANG_CHECK(nested.check());
        ++pos_;
        LANG_TRY(PatternPart inner, pattern_element());
        LANG_CHECK(expect(TokKind::RParen, "')'"));
        return inner;
    }
    PatternPart out;
    // An element is one node followed by zero or more hops. The loop stops at the first token that
    // does not begin `-` or `<-`.
    LANG_TRY(out.start, node_pattern());
    while (at_rel_start()) LANG_CHECK(pattern_hop(out));
    return out;
}

// Apart from pattern_element so that its temporaries stay off the stack of nested patterns.
[[gnu::noinline]] Status StatementParser::pattern_hop(PatternPart& part) {
    PatternHop hop;
    LANG_TRY(hop.rel, rel_pattern());
    LANG_TRY(hop.node, node_pattern());
    part.hops.push_back(std::move(hop));
    return {};
}

Result<NodePattern> StatementParser::node_pattern() {
    LANG_CHECK(expect(TokKind::LParen, "'('"));
    NodePattern out;
    // The variable is optional and each label needs its own colon: `(a:A:B)` gives labels A and B.
    // Keywords are allowed as labels through schema_name.
    if (at_variable()) out.var = toks_[pos_++].text;
    while (eat(TokKind::Colon)) {
        LANG_TRY(std::string label, schema_name("a label"));
        out.labels.push_back(std::move(label));
    }
    LANG_TRY(out.props, pattern_properties());
    LANG_CHECK(expect(TokKind::RParen, "')'"));
    return out;
}

bool StatementParser::at_rel_start() const {
    // A lone `<` is a comparison, so it counts as a relationship start only when `-` follows.
    return at(TokKind::Minus) || (at(TokKind::Lt) && peek(1).kind == TokKind::Minus);
}

Result<RelPattern> StatementParser::rel_pattern() {
    const bool left = eat(TokKind::Lt);
    LANG_CHECK(expect(TokKind::Minus, "'-'"));
    RelPattern out;
    if (eat(TokKind::LBracket)) {
        if (at_variable()) out.var = toks_[pos_++].text;
        if (eat(TokKind::Colon)) {
            do {
                // After the first type, the colon before each later type is optional: `:A|B` and
                // `:A|:B` both give types A and B.
                if (!out.types.empty()) eat(TokKind::Colon);  // `:A|:B`, an older spelling
                LANG_TRY(std::string type, schema_name("a relationship type"));
                out.types.push_back(std::move(type));
            } while (eat(TokKind::Pipe));
        }
        if (eat(TokKind::Star)) {
            out.var_length = true;
            // Rejects an integer whose unsigned value exceeds the largest int64 before casting, so
            // a huge literal cannot turn negative. The token is consumed only on success.
            const auto bound = [&]() -> Result<std::int64_t> {
                const Token& t = toks_[pos_];
                if (t.int_value > static_cast<std::uint64_t>(
                                      std::numeric_limits<std::int64_t>::max())) {
                    return std::unexpected(error_here("hop count out of range"));
                }
                ++pos_;
                return static_cast<std::int64_t>(t.int_value);
            };
            // `*2` gives min 2 and max 2. `*2..` sets only the min, `*2..5` sets both, and `*..5`
            // sets only the max. A bare `*` sets neither and only marks the relationship
            // var_length.
            if (at(TokKind::Integer)) {
                LANG_TRY(out.min_hops, bound());
                if (eat(TokKind::DotDot)) {
                    if (at(TokKind::Integer)) {
                        LANG_TRY(out.max_hops, bound());
                    }
                } else {
                    out.max_hops = out.min_hops;
                }
            } else if (eat(TokKind::DotDot)) {
                if (at(TokKind::Integer)) {
                    LANG_TRY(out.max_hops, bound());
                }
            }
        }
        LANG_TRY(out.props, pattern_properties());
        LANG_CHECK(expect(TokKind::RBracket, "']'"));
    }
    LANG_CHECK(expect(TokKind::Minus, "'-'"));
    const bool right = eat(TokKind::Gt);
    // `<-->` has both arrows and `--` has neither, so both become Both. `<--` is Left and `-->` is
    // Right.
    out.dir = left == right ? Direction::Both : (left ? Direction::Left : Direction::Right);
    return out;
}

Result<std::optional<Expr>> StatementParser::pattern_properties() {
    if (at(TokKind::LBrace)) {
        LANG_TRY(MapLit map, map_literal());
        return Expr{std::move(map)};
    }
    // A `$param` becomes a ParamRef holding the token text. Any other token gives an empty
    // optional rather than an error.
    if (at(TokKind::Param)) return Expr{ParamRef{toks_[pos_++].text}};
    return std::optional<Expr>{};
}

std::optional<PatternPart> StatementParser::try_relationship_pattern(bool path_var) {
    const std::size_t start = pos_;
    // Packs the start token and the flag into one key. For example, start 7 gives 15 with `p =`
    // allowed and 14 without, so both readings at one position are cached apart.
    const std::size_t key = start * 2 + (path_var ? 1 : 0);
    auto found = attempts_.find(key);
    if (found == attempts_.end()) {
        PatternAttempt attempt;
        auto part = path_var ? pattern_part() : pattern_element();
        // error_pos_ was set by the error_at call that built the failure. A success with no hops,
        // such as a lone `(a)`, stores neither a part nor a failure, so it counts as no pattern
        // and reports no error.
        if (!part) {
            attempt.failure = Failure{std::move(part.error()), error_pos_};
        } else if (!part->hops.empty()) {
            attempt.part = std::move(*part);
            attempt.end = pos_;
        }
        found = attempts_.emplace(key, std::move(attempt)).first;
    }
    const PatternAttempt& attempt = found->second;
    // On a fresh success or a cache hit, the cursor jumps to the recorded end. The cached part is
    // copied out, so later calls at this position get it again.
    if (attempt.part) {
        pos_ = attempt.end;
        return attempt.part;
    }
    // A failed reading may have moved the cursor, so the cursor is restored. Only the failure that
    // reached the furthest token is kept, for final_error.
    pos_ = start;
    if (attempt.failure && (!furthest_failed_attempt_ ||
                            attempt.failure->at > furthest_failed_attempt_->at)) {
        furthest_failed_attempt_ = attempt.failure;
    }
    return std::nullopt;
}

}  // namespace tervane::lang::detail
