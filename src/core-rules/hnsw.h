// HnswIndex: a hierarchical navigable small-world graph over node vectors under cosine
// distance, used by approximate rules to find destination candidates. Deterministic for a
// given base seed: a node's level depends only on its id and the seed, and every search and
// pruning step breaks ties by node id, so the same inserts in the same order build the same
// graph. Removal only unlinks a node (no repair); the engine rebuilds a drifted graph.
//
// Vectors are stored divided by their Euclidean norm. distance(a, b) = max(1 - dot, 0) with
// dot over the first min(len a, len b) elements, clamped into [-1, 1].
// Single writer; const methods may run concurrently with each other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace tervane {

inline constexpr double kHnswLevelFactor = 0.28853900817779266;  // 1 / ln 32
inline constexpr std::uint64_t kHnswLevelCap = 16;
inline constexpr std::size_t kHnswNeighborsUpper = 32;
inline constexpr std::size_t kHnswNeighborsLayer0 = 64;
inline constexpr std::size_t kHnswConstructionWidth = 400;
inline constexpr std::size_t kHnswQueryWidth = 400;

struct HnswNode {
    std::uint64_t level = 0;
    std::vector<double> vector;  // normalised
    // Per layer 0 ... level, the neighbour ids.
    std::vector<std::vector<std::uint32_t>> neighbors;

    bool operator==(const HnswNode&) const = default;
};

// (node id, distance) from beam_search; (node id, similarity) from search.
using HnswHit = std::pair<std::uint32_t, double>;

class HnswIndex {
public:
    using NodeMap = absl::flat_hash_map<std::uint32_t, HnswNode>;

    explicit HnswIndex(std::uint64_t base_seed = 0) : base_seed_(base_seed) {}
    // A copy points its vector views at its own vectors.
    HnswIndex(const HnswIndex& other);
    HnswIndex& operator=(const HnswIndex& other);
    HnswIndex(HnswIndex&&) noexcept = default;
    HnswIndex& operator=(HnswIndex&&) noexcept = default;
    // REQUIRES: the parts form a graph (entry point present exactly when nodes exist, and
    // in nodes; every neighbour id in nodes). decode_hnsw checks this. Should a link name a
    // missing node anyway, it is dropped rather than followed.
    static HnswIndex from_parts(std::uint64_t base_seed, const NodeMap& nodes,
                                std::optional<std::uint32_t> entry_point,
                                std::uint64_t max_level);

    // Adds or replaces `id`. A zero vector is ignored and leaves an existing entry alone.
    void insert(std::uint32_t id, std::span<const double> vector);
    // Unknown ids are ignored.
    void remove(std::uint32_t id);
    // At most k (id, similarity) pairs, highest similarity first (ties: smaller id).
    std::vector<HnswHit> search(std::span<const double> query, std::size_t k) const;
    // A search for callers that want the true nearest nodes rather than a rule's candidates,
    // over the same graph. On clustered data layer 0 falls apart into islands that a beam
    // from one entry cannot leave: a node inserted while its cluster was out of reach links
    // only into other clusters and is named by no layer-0 list. So the layer-0 beam of width
    // `width` starts from the `seeds` closest of the nodes no walk is sure to reach, those
    // of level >= 1 and those no layer-0 list names (a scan of a few percent of the nodes).
    // At most `width` (id, distance) pairs, by (distance, id) ascending; nothing for an
    // empty or zero query.
    std::vector<HnswHit> search_seeded(std::span<const double> query, std::size_t width,
                                       std::size_t seeds) const;

    // Walks to ever closer neighbours on `layer` and returns where it stops.
    // REQUIRES: `start` is in the graph; `query` is normalised.
    std::uint32_t greedy_step(std::span<const double> query, std::uint32_t start,
                              std::uint64_t layer) const;
    // Best-first search of width `width` on `layer`; results sorted by (distance, id).
    // REQUIRES: `entry` is in the graph; `query` is normalised.
    std::vector<HnswHit> beam_search(std::span<const double> query, std::uint32_t entry,
                                     std::uint64_t layer, std::size_t width) const;

    std::uint64_t draw_level(std::uint32_t id) const;

    std::uint64_t base_seed() const { return base_seed_; }
    // A copy keyed by id; the graph itself is stored densely for its searches.
    NodeMap nodes() const;
    std::optional<std::uint32_t> entry_point() const { return entry_point_; }
    std::uint64_t max_level() const { return max_level_; }
    std::size_t size() const { return slots_.size(); }
    bool contains(std::uint32_t id) const { return slot_of_.contains(id); }

    bool operator==(const HnswIndex& other) const;

private:
    // The links of one layer: the linked slots and, in step, each one's distance to the
    // owner once it is known (kUnknownDistance before); the pruning of a full list ranks by
    // it. Apart so that walks read only the slots.
    static constexpr double kUnknownDistance = -1.0;
    struct LinkList {
        std::vector<std::uint32_t> slots;
        std::vector<double> distances;

        void push(std::uint32_t slot, double distance) {
            slots.push_back(slot);
            distances.push_back(distance);
        }
    };
    struct Slot {
        std::uint32_t id = 0;
        std::uint64_t level = 0;
        std::vector<double> vector;
        std::vector<LinkList> links;
    };
    // What walks read per slot, dense and small: the slot's vector (owned by its Slot, whose
    // buffer never moves while the slot lives) and its id.
    struct SlotView {
        const double* data = nullptr;
        std::uint32_t size = 0;
        std::uint32_t id = 0;
    };
    // A beam entry; ordered by (distance, id) as the graph's determinism requires.
    struct Candidate {
        double distance = 0.0;
        std::uint32_t id = 0;
        std::uint32_t slot = 0;
    };

    HnswNode to_node(const Slot& slot) const;
    void view_slots();
    std::span<const double> vector_of(std::uint32_t slot) const {
        return {views_[slot].data, views_[slot].size};
    }
    double distance_to(std::span<const double> query, std::uint32_t slot) const;
    // out[i] = distance_to(query, slots[i]).
    void distances_to(std::span<const double> query, std::span<const std::uint32_t> slots,
                      std::span<double> out) const;
    std::uint32_t greedy_slot(std::span<const double> query, std::uint32_t start,
                              std::uint64_t layer) const;
    // Starts with every slot of `entries` visited and in the beam. REQUIRES: distinct slots.
    std::vector<Candidate> beam_slots(std::span<const double> query,
                                      std::span<const std::uint32_t> entries,
                                      std::uint64_t layer, std::size_t width) const;
    void link_back(std::uint32_t neighbor, std::uint32_t slot, double distance,
                   std::uint64_t layer);

    std::uint64_t base_seed_ = 0;
    // Every link names a slot; slots are dense so searches index arrays instead of hashing.
    std::vector<Slot> slots_;
    std::vector<SlotView> views_;  // in step with slots_
    absl::flat_hash_map<std::uint32_t, std::uint32_t> slot_of_;
    // The slots of level >= 1, in no particular order: where search_seeded may start.
    std::vector<std::uint32_t> upper_;
    // In step with slots_: how many layer-0 lists name each slot.
    std::vector<std::uint32_t> linked_in_;
    std::optional<std::uint32_t> entry_point_;
    std::uint64_t max_level_ = 0;
};

// The cosine distance of two normalised vectors.
double hnsw_distance(std::span<const double> a, std::span<const double> b);

}  // namespace tervane
