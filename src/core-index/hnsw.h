// HnswIndex: a hierarchical navigable small-world graph over node vectors under cosine
// distance, used by approximate rules to find destination candidates. Deterministic for a
// given base seed: a node's level depends only on its id and the seed, and every search and
// pruning step breaks ties by node id, so the same inserts in the same order build the same
// graph. Removal only unlinks a node (no repair); the engine rebuilds a drifted graph.
//
// Links are chosen by the diversity rule of the HNSW paper, both for a new node's own list
// and when a full list is pruned: of the candidates, closest first, one is kept unless a
// node kept before it is closer to it than the list's owner is. A list then points into
// every direction its candidates spread in, instead of only into the densest one, so the
// clusters of clustered data stay joined on every layer.
//
// Vectors are stored divided by their Euclidean norm. distance(a, b) = max(1 - dot, 0) with
// dot over the first min(len a, len b) elements, clamped into [-1, 1], summed in eight
// running sums (element i into sum i % 8) folded in a fixed order.
// Single writer; const methods may run concurrently with each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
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
// Above layer 0 a walk keeps a beam this wide, and the closest kHnswEntries of it start the
// layer below: on clustered data one entry may sit in the wrong cluster's part of a layer.
inline constexpr std::size_t kHnswEntryWidth = 16;
inline constexpr std::size_t kHnswEntries = 4;

struct HnswNode {
    std::uint64_t level = 0;
    std::vector<double> vector;  // normalised
    // Per layer 0 ... level, the neighbour ids.
    std::vector<std::vector<std::uint32_t>> neighbors;

    bool operator==(const HnswNode&) const = default;
};

// A graph in flat arrays, the form a stored graph decodes into without a node per id: node
// `i` has id ids[i], level levels[i], the normalised vector
// values[vector_ends[i - 1] .. vector_ends[i]) and the neighbour lists
// list_ends[layer_ends[i - 1] .. layer_ends[i]), layer 0 first, list `j` being
// links[list_ends[j - 1] .. list_ends[j]) (a missing [-1] is 0).
struct HnswParts {
    std::uint64_t base_seed = 0;
    std::vector<std::uint32_t> ids;
    std::vector<std::uint64_t> levels;
    std::vector<std::size_t> vector_ends;
    std::vector<double> values;
    std::vector<std::size_t> layer_ends;
    std::vector<std::size_t> list_ends;
    std::vector<std::uint32_t> links;
    std::optional<std::uint32_t> entry_point;
    std::uint64_t max_level = 0;

    [[nodiscard]] std::size_t size() const { return ids.size(); }
    [[nodiscard]] std::span<const double> vector(std::size_t node) const {
        const std::size_t from = node == 0 ? 0 : vector_ends[node - 1];
        return {values.data() + from, vector_ends[node] - from};
    }
    // The index of node `node`'s first list in list_ends, and how many it holds.
    [[nodiscard]] std::pair<std::size_t, std::size_t> lists_of(std::size_t node) const {
        const std::size_t from = node == 0 ? 0 : layer_ends[node - 1];
        return {from, layer_ends[node] - from};
    }
    [[nodiscard]] std::span<const std::uint32_t> list(std::size_t at) const {
        const std::size_t from = at == 0 ? 0 : list_ends[at - 1];
        return {links.data() + from, list_ends[at] - from};
    }
    // Appends a node; its lists follow through add_list.
    void add_node(std::uint32_t id, std::uint64_t level, std::span<const double> vector);
    void add_list(std::span<const std::uint32_t> neighbors);
};

// (node id, distance) from beam_search; (node id, similarity) from search.
using HnswHit = std::pair<std::uint32_t, double>;

class HnswIndex {
public:
    using NodeMap = absl::flat_hash_map<std::uint32_t, HnswNode>;

    explicit HnswIndex(std::uint64_t base_seed = 0) : base_seed_(base_seed) {}
    // REQUIRES: the parts form a graph (entry point present exactly when nodes exist, and
    // in nodes; every neighbour id in nodes). decode_hnsw checks this. Should a link name a
    // missing node anyway, it is dropped rather than followed.
    static HnswIndex from_parts(std::uint64_t base_seed, const NodeMap& nodes,
                                std::optional<std::uint32_t> entry_point,
                                std::uint64_t max_level);
    // The same from flat arrays, slots in the order of `parts`. REQUIRES: distinct ids, and
    // the parts form a graph as above.
    static HnswIndex from_parts(const HnswParts& parts);

    // Adds or replaces `id`. A zero vector is ignored and leaves an existing entry alone.
    void insert(std::uint32_t id, std::span<const double> vector);
    // Unknown ids are ignored.
    void remove(std::uint32_t id);
    // At most k (id, similarity) pairs, highest similarity first (ties: smaller id). The
    // layer-0 beam (width max(k, kHnswQueryWidth)) starts from the kHnswEntries closest
    // nodes that a beam over layer 1 found.
    std::vector<HnswHit> search(std::span<const double> query, std::size_t k) const;
    // A search for callers that want the true nearest nodes rather than a rule's candidates,
    // over the same graph. On clustered data layer 0 falls apart into islands that a beam
    // from one entry cannot leave: a node inserted while its cluster was out of reach links
    // only into other clusters and is named by no layer-0 list. So the layer-0 beam of width
    // `width` starts from the `seeds` closest of the nodes no walk is sure to reach, those
    // of level >= 1 and those no layer-0 list names (kept as a list as links change). They
    // are ranked by one-byte sketches of their vectors (vector_sketch.h), so a near tie may
    // pick a slightly different start than exact distances would; the beam scores exactly.
    // At most `width` (id, distance) pairs, by (distance, id) ascending; nothing for an
    // empty, zero or non-finite query.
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
    // The ids of the graph's nodes, ascending.
    std::vector<std::uint32_t> ids() const;
    std::optional<std::uint32_t> entry_point() const { return entry_point_; }
    std::uint64_t max_level() const { return max_level_; }
    std::size_t size() const { return meta_.size(); }
    bool contains(std::uint32_t id) const { return slot_of_.contains(id); }

    bool operator==(const HnswIndex& other) const;

private:
    static constexpr double kUnknownDistance = -1.0;
    static constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Storage for the vectors: every row starts on a cache line of its own.
    template <class T>
    struct CacheLineAllocator {
        using value_type = T;
        CacheLineAllocator() = default;
        template <class U>
        explicit CacheLineAllocator(const CacheLineAllocator<U>& /*other*/) {}
        T* allocate(std::size_t n) {
            return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64}));
        }
        void deallocate(T* p, std::size_t /*n*/) noexcept {
            ::operator delete(p, std::align_val_t{64});
        }
        template <class U>
        bool operator==(const CacheLineAllocator<U>& /*other*/) const {
            return true;
        }
    };
    // The links of one upper layer: the linked slots and, in step, each one's distance to
    // the owner once it is known (kUnknownDistance before); the pruning of a full list
    // ranks by it.
    struct LinkList {
        std::vector<std::uint32_t> slots;
        std::vector<double> distances;
    };
    // One list wherever it is stored, for the pruning that both kinds share.
    struct ListView {
        std::uint32_t* slots = nullptr;
        double* distances = nullptr;
        std::size_t size = 0;
    };
    // What a walk reads per slot besides its links and vector.
    struct SlotMeta {
        std::uint64_t level = 0;
        std::size_t vector_at = 0;  // offset of the vector in vectors_
        std::size_t row_at = 0;     // offset of the layer-0 row in rows_
        std::uint32_t id = 0;
        std::uint32_t dims = 0;
        std::uint32_t layers = 0;   // lists held, layer 0 first
        float sketch_scale = 0.0f;  // of the vector's codes in codes_
    };
    // A beam entry; ordered by (distance, id) as the graph's determinism requires.
    struct Candidate {
        double distance = 0.0;
        std::uint32_t id = 0;
        std::uint32_t slot = 0;
    };

    // A layer-0 row in rows_: [count, capacity, capacity slots]; the distances in step at
    // the same offsets of row_distances_.
    static constexpr std::size_t kRowHead = 2;
    static constexpr std::size_t kVectorAlign = 8;  // doubles per cache line

    std::uint32_t add_slot(std::uint32_t id, std::uint64_t level, std::span<const double> vector,
                           std::size_t row_capacity);
    void compact();
    // Adds `slot` to or drops it from routes_ after its level or in-links changed.
    void refresh_route(std::uint32_t slot);
    void drop_route(std::uint32_t slot);
    void count_link_in(std::uint32_t slot) {
        if (++linked_in_[slot] == 1) refresh_route(slot);
    }
    void uncount_link_in(std::uint32_t slot) {
        if (--linked_in_[slot] == 0) refresh_route(slot);
    }
    HnswNode to_node(std::uint32_t slot) const;
    std::span<const double> vector_of(std::uint32_t slot) const {
        return {vectors_.data() + meta_[slot].vector_at, meta_[slot].dims};
    }
    // The slots linked from `slot` on `layer`; empty when it holds no list there.
    std::span<const std::uint32_t> links_of(std::uint32_t slot, std::uint64_t layer) const {
        const SlotMeta& meta = meta_[slot];
        if (layer >= meta.layers) return {};
        if (layer == 0) return {rows_.data() + meta.row_at + kRowHead, rows_[meta.row_at]};
        return upper_links_[slot][layer - 1].slots;
    }
    // Appends (linked, distance) to the list of `slot` on `layer`, creating missing layers.
    ListView push_link(std::uint32_t slot, std::uint64_t layer, std::uint32_t linked,
                       double distance);
    void truncate_list(std::uint32_t slot, std::uint64_t layer, std::size_t size);
    double distance_to(std::span<const double> query, std::uint32_t slot) const;
    // How a walk scores a slot: over the stored doubles, or over their float copies, which
    // cost half the memory traffic and a quarter of the arithmetic. Building the graph and
    // the rule's search walk by Fast; search_seeded, whose callers rescore by a margin far
    // below float rounding, and the answers of search walk or score by Exact.
    enum class Metric : std::uint8_t { Exact, Fast };
    // The normalised query in both forms; a walk reads only its metric's one.
    struct Query {
        std::span<const double> exact;
        std::span<const float> fast;
    };
    template <Metric kMetric>
    double distance(const Query& query, std::uint32_t slot) const;
    // The Fast distance of two stored slots.
    double fast_between(std::uint32_t a, std::uint32_t b) const;
    Query query_of(std::uint32_t slot) const;
    std::uint32_t greedy_slot(std::span<const double> query, std::uint32_t start,
                              std::uint64_t layer) const;
    // Starts with every slot of `entries` visited and in the beam. REQUIRES: distinct slots.
    template <Metric kMetric>
    std::vector<Candidate> beam_slots(const Query& query,
                                      std::span<const std::uint32_t> entries,
                                      std::uint64_t layer, std::size_t width) const;
    // By (distance, id), a NaN distance last: the order every list and beam is ranked in.
    static bool ranks_before(const Candidate& a, const Candidate& b);
    // Moves to the front of `ranked` (ranked by ranks_before, distances to one owner) the at
    // most `cap` links the diversity rule keeps, in order, and returns how many. Fewer than
    // `cap + 1` candidates are all kept.
    std::size_t keep_diverse(std::span<Candidate> ranked, std::size_t cap) const;
    // Adds `slot` to the list of `neighbor` on `layer`; a list over its cap is pruned by
    // keep_diverse.
    void link_back(std::uint32_t neighbor, std::uint32_t slot, double distance,
                   std::uint64_t layer);
    // Walks from `start` on layer `from` down to layer `to`, a beam of kHnswEntryWidth on each
    // layer above `to`; the closest kHnswEntries of the last beam (just `start` when
    // from <= to) start layer `to`.
    std::vector<std::uint32_t> descend(const Query& query, std::uint32_t start,
                                       std::uint64_t from, std::uint64_t to) const;

    std::uint64_t base_seed_ = 0;
    // Every link names a slot; slots are dense so searches index arrays instead of hashing.
    // A slot's vector and layer-0 row live in two arenas, in insertion order, so a walk
    // reads neighbours' data from few places; removal leaves holes that compact() closes.
    std::vector<SlotMeta> meta_;
    std::vector<double, CacheLineAllocator<double>> vectors_;
    // In step with vectors_, at the same offsets: each vector's sketch codes
    // (vector_sketch.h), which search_seeded ranks its starting points by.
    std::vector<std::int8_t> codes_;
    // In step with vectors_ too: each vector rounded to floats, what Metric::Fast reads.
    std::vector<float, CacheLineAllocator<float>> fast_vectors_;
    std::vector<std::uint32_t> rows_;
    std::vector<double> row_distances_;
    std::size_t dead_vectors_ = 0;  // doubles of vectors_ no slot uses
    std::size_t dead_rows_ = 0;     // entries of rows_ no slot uses
    // In step with meta_: the lists of layers 1 and up, [layer - 1].
    std::vector<std::vector<LinkList>> upper_links_;
    absl::flat_hash_map<std::uint32_t, std::uint32_t> slot_of_;
    // In step with meta_: how many layer-0 lists name each slot.
    std::vector<std::uint32_t> linked_in_;
    // Where search_seeded may start, in no particular order: the slots of level >= 1 and
    // those no layer-0 list names. route_at_ (in step with meta_) gives each one's place,
    // kNoRoute for the others.
    static constexpr std::uint32_t kNoRoute = UINT32_MAX;
    std::vector<std::uint32_t> routes_;
    std::vector<std::uint32_t> route_at_;
    std::optional<std::uint32_t> entry_point_;
    std::uint64_t max_level_ = 0;
};

// The cosine distance of two normalised vectors.
double hnsw_distance(std::span<const double> a, std::span<const double> b);

}  // namespace tervane
