// EdgeProps: properties of edges, keyed by the edge triple (edge-type id, source id,
// destination id) and ordered by it, each edge holding a field-name-ordered map.
//
// Over a mapped snapshot base this store is the overlay: `props` holds fields written since
// the snapshot and `removed` names edges whose base properties are hidden. A triple in
// `removed` has no map here; writing a field of it takes it out of `removed` again, after
// which merged reads combine the new fields with the base ones.
//
// Not synchronized; the owner serializes access. Pointers handed out are valid until the
// next change.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/container/btree_map.h"
#include "absl/container/btree_set.h"
#include "core-storage/value.h"

namespace tervane {

struct EdgeKey {
    std::uint32_t etype = 0;
    std::uint32_t src = 0;
    std::uint32_t dst = 0;

    auto operator<=>(const EdgeKey&) const = default;
    bool operator==(const EdgeKey&) const = default;
};

class EdgeProps {
public:
    using PropMap = absl::btree_map<EdgeKey, ValueMap>;
    using RemovedSet = absl::btree_set<EdgeKey>;

    EdgeProps() = default;

    void set(std::uint32_t etype, std::uint32_t src, std::uint32_t dst, std::string field,
             Value value);
    // The field as written here; null when unset here (the base is not consulted).
    [[nodiscard]] const Value* get(std::uint32_t etype, std::uint32_t src, std::uint32_t dst,
                                   std::string_view field) const;
    // Drops the edge's fields here and hides its base properties, whether or not it had any.
    void remove_edge(std::uint32_t etype, std::uint32_t src, std::uint32_t dst);

    // The edge's field map here, or null.
    [[nodiscard]] const ValueMap* fields_of(const EdgeKey& edge) const;
    [[nodiscard]] bool is_removed(const EdgeKey& edge) const { return removed_.contains(edge); }

    [[nodiscard]] const PropMap& props() const { return props_; }
    [[nodiscard]] const RemovedSet& removed() const { return removed_; }
    [[nodiscard]] bool empty() const { return props_.empty() && removed_.empty(); }

private:
    PropMap props_;
    RemovedSet removed_;
};

}  // namespace tervane
