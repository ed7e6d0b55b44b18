// Full-text queries: parsing a query string into alternatives of conjunctive atoms, and
// deciding a query against one text without any index. Pure functions, safe on any thread.
//
// Query syntax: items separated by white space. `"a b"` is a phrase (words stemmed like the
// text); `OR` (any case) starts a new alternative, `AND` is ignored; `-term` negates;
// `term*` is an unstemmed prefix. Quotes count only at the start of an item.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core-storage/value.h"

namespace tervane::fulltext {

struct Term {
    std::string text;
    bool prefix = false;
    bool negated = false;
    bool operator==(const Term&) const = default;
};

// Stemmed terms that must occur at consecutive positions.
struct Phrase {
    std::vector<std::string> terms;
    bool operator==(const Phrase&) const = default;
};

using QueryAtom = std::variant<Term, Phrase>;
// All atoms of a group must hold.
using QueryGroup = std::vector<QueryAtom>;

// Groups are alternatives; empty groups are removed.
[[nodiscard]] std::vector<QueryGroup> parse_query_v2(std::string_view query);

// False for a query without groups.
[[nodiscard]] bool eval_query_str(std::string_view text, std::string_view query);

// Evaluates the query on the Str elements joined by single spaces, so a phrase may span two
// adjacent elements; other elements are skipped.
[[nodiscard]] bool eval_query_str_list(const ValueList& values, std::string_view query);

}  // namespace tervane::fulltext
