/*
 * Renders tokens for parser messages: kind names come from a table indexed by each kind's numeric
 * enum value, and debug_string appends a payload in parentheses for the kinds that carry one.
 */
#include "core-query/cypher/token.h"

#include <array>

#include "common/ascii.h"
#include "common/text_format.h"

namespace tervane::cypher {
namespace {

// Entry i names TokKind value i, so this order must follow the enum's numbering exactly; the 45
// entries cover values 0 through 44.
constexpr std::array<std::string_view, 45> kKindNames = {
    "Match",  "Where",    "Return",   "Order",    "By",     "Skip",   "Limit",  "As",
    "And",    "Or",       "Not",      "Asc",      "Desc",   "With",   "Unwind", "Optional",
    "Create", "Set",      "Delete",   "Detach",   "Merge",  "Ident",  "Str",    "Int",
    "Float",  "Param",    "LParen",   "RParen",   "LBracket", "RBracket", "LBrace", "RBrace",
    "Colon",  "Comma",    "Dot",      "Eq",       "Ne",     "Lt",     "Le",     "Gt",
    "Ge",     "Dash",     "Star",     "Plus",     "Slash",
};

}  // namespace

// The cast indexes the table with no bounds check, so kind must be one of the 45 declared values.
std::string_view tok_kind_name(TokKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// Only Ident tokens can match, so a token already lexed as a keyword kind, such as Match, returns
// false even when its spelling equals word.
bool Tok::is_word(std::string_view word) const {
    if (kind != TokKind::Ident) return false;
    return ascii_iequals(text(), word);
}

std::string debug_string(const Tok& tok) {
    std::string out(tok_kind_name(tok.kind));
    switch (tok.kind) {
        case TokKind::Ident:
        case TokKind::Str:
        case TokKind::Param:
            out += '(';
            append_quoted(out, tok.text());
            out += ')';
            break;
        case TokKind::Int:
            out += '(';
            out += std::to_string(tok.int_value());
            out += ')';
            break;
        case TokKind::Float:
            out += '(';
            out += float_debug(tok.float_value());
            out += ')';
            break;
        // Kinds without a payload render as the bare name, e.g. RParen.
        default:
            break;
    }
    return out;
}

}  // namespace tervane::cypher
