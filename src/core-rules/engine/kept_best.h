// KeptBest: under a budgeted exact rule, each source's best k pairs as last applied, with
// their scores, and beside them, densely by source id, the score a newcomer must beat to
// enter them. A destination change asks every source that desires the destination whether
// it enters; the dense floors answer most of them without a lookup.
//
// A source is known once set (keeping nothing counts) and until erased. Only a known
// source's pairs say what it owns: one restored from a snapshot starts unknown, shuts
// nothing out and is scored in full the first time a change reaches it. Single writer.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core-rules/engine/desired_map.h"

namespace tervane {

// One source's kept pairs: (destination, score), ascending by destination.
using KeptPairs = std::vector<std::pair<std::uint32_t, double>>;

class KeptBest {
public:
    explicit KeptBest(std::uint64_t k) : k_(k) {}

    // Replaces what `source` keeps with `best`, its best k; the source is known after.
    void set(NodeId source, const DesiredMap& best);
    // Forgets `source`: it is unknown after.
    void erase(NodeId source);
    [[nodiscard]] bool knows(NodeId source) const {
        return source < known_.size() && known_[source];
    }
    // Empty for a source that keeps nothing or is unknown.
    [[nodiscard]] const KeptPairs& of(NodeId source) const;

    // True when a pair of `source` with `score` cannot enter its best k whatever the keys:
    // it keeps k pairs and every one scores above `score` (a total order over doubles).
    [[nodiscard]] bool shuts_out(NodeId source, double score) const {
        return source < floors_.size() && std::strong_order(floors_[source], score) > 0;
    }

    // The score `shuts_out` compares with: -infinity for a source keeping fewer than k.
    [[nodiscard]] double floor_of(NodeId source) const {
        return source < floors_.size() ? floors_[source] : kOpen;
    }

    bool operator==(const KeptBest&) const = default;

private:
    static constexpr double kOpen = -std::numeric_limits<double>::infinity();

    std::uint64_t k_;
    absl::flat_hash_map<NodeId, KeptPairs> pairs_;
    // Indexed by source: the lowest kept score once the source keeps k pairs, else kOpen,
    // which shuts nothing out.
    std::vector<double> floors_;
    // Indexed by source: whether it is known.
    std::vector<bool> known_;
};

}  // namespace tervane
