// Variable lists of write statements: which names an internal read query must project so
// that the statement can read node keys and relationship types from its rows. A list keeps
// first appearances in order and never holds a name twice (exact text comparison); lists are
// short, so they are plain vectors searched linearly.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core-query/cypher/ast.h"

namespace tervane::write_exec {

using VarList = std::vector<std::string>;

// Appends `name` unless the list holds it already.
void add_var(VarList& list, std::string_view name);
[[nodiscard]] bool has_var(std::span<const std::string> list, std::string_view name);

// Each pattern's start node variable, then each hop's node variable; unnamed nodes skipped.
[[nodiscard]] VarList pattern_node_vars(std::span<const cypher::Pattern> patterns);
// Each hop's relationship variable, unless unnamed or variable-length.
[[nodiscard]] VarList pattern_rel_vars(std::span<const cypher::Pattern> patterns);
// Adds the variables an operand reads: a Prop's variable, a Var's name, the arguments of a
// function call in order, the left then the right side of arithmetic.
void operand_node_vars(const cypher::Operand& operand, VarList& out);
// The variables RETURN items read; aggregates contribute nothing.
[[nodiscard]] VarList ret_node_vars(std::span<const cypher::RetItem> items);

// The internal query's column holding the edge type name of relationship variable `rel`.
[[nodiscard]] std::string rel_type_alias(std::string_view rel);

}  // namespace tervane::write_exec
