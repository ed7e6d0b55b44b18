#include "core-query/cypher/token.h"

#include <array>

#include "core-storage/text_format.h"

namespace tervane::cypher {
namespace {

constexpr std::array<std::string_view, 45> kKindNames = {
    "Match",  "Where",    "Return",   "Order",    "By",     "Skip",   "Limit",  "As",
    "And",    "Or",       "Not",      "Asc",      "Desc",   "With",   "Unwind", "Optional",
    "Create", "Set",      "Delete",   "Detach",   "Merge",  "Ident",  "Str",    "Int",
    "Float",  "Param",    "LParen",   "RParen",   "LBracket", "RBracket", "LBrace", "RBrace",
    "Colon",  "Comma",    "Dot",      "Eq",       "Ne",     "Lt",     "Le",     "Gt",
    "Ge",     "Dash",     "Star",     "Plus",     "Slash",
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view tok_kind_name(TokKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

bool Tok::is_word(std::string_view word) const {
    if (kind != TokKind::Ident) return false;
    const std::string& t = text();
    if (t.size() != word.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (ascii_lower(t[i]) != ascii_lower(word[i])) return false;
    }
    return true;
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
        default:
            break;
    }
    return out;
}

}  // namespace tervane::cypher
