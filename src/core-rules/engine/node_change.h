// NodeChange: what changed about a node, as told to RuleEngine::on_node_changed — either
// the whole node (it was just inserted) or one property, with its value before the change.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core-storage/value.h"

namespace tervane {

namespace node_change {
struct WholeNode {};
struct Property {
    std::string field;
    // Absent when the property did not exist before the change.
    std::optional<Value> previous;
};
}  // namespace node_change

using NodeChange = std::variant<node_change::WholeNode, node_change::Property>;

}  // namespace tervane
