/*
 * Checks a ViewDef and reads the fields that both source kinds share. validate tests the view's
 * own strings first, then those of the chosen source, and returns at the first empty one, so one
 * problem is reported at a time. edge_type and direction visit the variant without caring which
 * alternative it holds.
 */
#include "core-rules/views/view_def.h"

#include "common/overloaded.h"

namespace tervane {

std::optional<std::string> ViewDef::validate() const {
    if (name.empty()) return "view name must not be empty";
    if (label.empty()) return "view label must not be empty";
    if (view_prop.empty()) return "view_prop must not be empty";
    return std::visit(Overloaded{
                          [](const view_source::Degree& src) -> std::optional<std::string> {
                              if (src.edge_type.empty())
                                  return "Degree edge_type must not be empty";
                              return std::nullopt;
                          },
                          [](const view_source::NeighborAgg& src) -> std::optional<std::string> {
                              if (src.edge_type.empty())
                                  return "NeighborAgg edge_type must not be empty";
                              if (src.prop.empty()) return "NeighborAgg prop must not be empty";
                              return std::nullopt;
                          },
                      },
                      source);
}

const std::string& ViewDef::edge_type() const {
    // The reference points into `source`; it stays valid while this ViewDef lives and `source`
    // keeps the same alternative.
    return std::visit([](const auto& src) -> const std::string& { return src.edge_type; }, source);
}

Direction ViewDef::direction() const {
    return std::visit([](const auto& src) { return src.direction; }, source);
}

}  // namespace tervane
