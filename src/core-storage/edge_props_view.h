// EdgePropsView: edge properties read through the overlay EdgeProps and, when a snapshot base
// exists, its archived `edge_props` section. Reads combine the two field by field: an edge in
// the overlay's removed set has no properties; otherwise an overlay field wins and a field
// the overlay lacks comes from the base. A base map that does not decode counts as absent.
//
// Borrows the overlay and the base section for the duration of one read operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core-storage/edge_props.h"
#include "core-storage/mapped_snapshot/edge_props_data.h"

namespace tervane {

class EdgePropsView {
  public:
    EdgePropsView(const EdgeProps& overlay,
                  std::optional<mapped_snapshot::ArchivedEdgePropsData> base)
        : overlay_(overlay), base_(base) {}

    [[nodiscard]] std::optional<Value> get(std::uint32_t etype, std::uint32_t src,
                                           std::uint32_t dst, std::string_view field) const;
    // Every property of the edge, combined the same way as `get`.
    [[nodiscard]] ValueMap all(std::uint32_t etype, std::uint32_t src, std::uint32_t dst) const;

  private:
    const EdgeProps& overlay_;
    std::optional<mapped_snapshot::ArchivedEdgePropsData> base_;
};

}  // namespace tervane
