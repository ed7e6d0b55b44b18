// ViewDef: one materialized view as the log and snapshots store it. The view keeps one
// computed property (`view_prop`) on every node of `label`: the node's degree over one edge
// type, or an aggregate of one property of its neighbours over that type. The field order,
// the ViewSource variant order and the AggFn order are those of the binary form
// (view_codec.h), so none of them may change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core-storage/direction.h"

namespace tervane {

// The values are the binary form's u32 tags.
enum class AggFn : std::uint8_t { Sum = 0, Avg = 1, Min = 2, Max = 3, Count = 4 };
inline constexpr std::uint32_t kAggFnCount = 5;

namespace view_source {

// The number of the node's neighbours over `edge_type` in `direction`.
struct Degree {
    std::string edge_type;
    Direction direction = Direction::Out;
    bool operator==(const Degree&) const = default;
};

// `agg` over the `prop` values of those neighbours.
struct NeighborAgg {
    std::string edge_type;
    Direction direction = Direction::Out;
    AggFn agg = AggFn::Sum;
    std::string prop;
    bool operator==(const NeighborAgg&) const = default;
};

}  // namespace view_source

// The variant index is the binary form's source tag.
using ViewSource = std::variant<view_source::Degree, view_source::NeighborAgg>;
inline constexpr std::uint32_t kViewSourceCount = std::variant_size_v<ViewSource>;

struct ViewDef {
    std::string name;
    std::string label;
    std::string view_prop;
    ViewSource source;

    // Empty when the definition is usable, else the first problem found.
    [[nodiscard]] std::optional<std::string> validate() const;

    // Every source walks one edge type in one direction.
    [[nodiscard]] const std::string& edge_type() const;
    [[nodiscard]] Direction direction() const;

    bool operator==(const ViewDef&) const = default;
};

}  // namespace tervane
