/*
 * Resolves a SKIP or LIMIT count, either a literal from the plan or a named parameter that must
 * hold a non-negative Int.
 */
#include "core-query/cypher/exec/limit_skip.h"

#include <string>

namespace tervane::query::exec {

Result<std::uint64_t> limit_skip_count(const cypher::LimitSkip& ls, const Params& params) {
    if (const auto* exact = std::get_if<cypher::Exact>(&ls)) return exact->count;
    const std::string& name = std::get<cypher::Param>(ls).name;
    const auto it = params.find(name);
    if (it == params.end()) {
        return std::unexpected(
            exec_error("missing parameter " + backquoted(name) + " (used in LIMIT/SKIP)"));
    }
    const std::string prefix = "LIMIT/SKIP parameter " + backquoted(name);
    // Only an Int is accepted; any other value, e.g. Float(1.5), fails with the type message.
    if (const auto* n = it->second.if_int()) {
        if (*n < 0) {
            return std::unexpected(exec_error(prefix + " must be a non-negative integer, got " +
                                              std::to_string(*n)));
        }
        // The sign check comes first, so this cast never wraps.
        return static_cast<std::uint64_t>(*n);
    }
    return std::unexpected(
        exec_error(prefix + " must be an integer, got " + debug_string(it->second)));
}

}  // namespace tervane::query::exec
