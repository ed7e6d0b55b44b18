// Reading a RuleDef from the JSON object that rule creation accepts: the eleven field
// names as keys (others ignored, none twice), predicates externally tagged
// ({"Overlap": {"field": "tags", "min": 0.5}}, {"All": [...]}), null meaning absent for
// the optional fields, approximate defaulting to false, and a missing max_edges key
// meaning the predicate's default budget (an explicit null means no budget).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core-rules/rule_def.h"

namespace tervane {

// On failure, the reader's description of the problem, such as "missing field `name`";
// the caller puts its own context in front.
[[nodiscard]] std::expected<RuleDef, std::string> parse_rule_def_json(std::string_view text);

// The JSON object the reader accepts for this rule: all eleven fields, absent optional ones
// as null, predicates externally tagged. parse_rule_def_json of it gives the rule back.
[[nodiscard]] std::string rule_def_to_json(const RuleDef& rule);

}  // namespace tervane
