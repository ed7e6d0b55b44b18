/*
 * Keeps a hierarchical navigable small-world graph over unit vectors and finds near neighbours by
 * cosine distance, 1 minus the dot product. Slots are dense. Each slot's record points into flat
 * arrays: its vector padded with zeros, that vector's int8 sketch at the same offset, and a
 * layer-0 row holding a count, a capacity, then links with cached distances. Upper-layer links
 * live in per-slot lists, and slot_of_ maps ids to slots. insert draws a level from the id, walks
 * down from the entry point and links the new slot both ways on each of its layers, pruning lists
 * to a cap; remove unlinks the id, moves the last slot into its place and compacts once more than
 * half of an array is dead. search walks down the upper layers to a layer-0 beam, while
 * search_seeded starts its beam from routes ranked by sketch.
 */
#include "core-rules/hnsw.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>

#include "core-rules/vector_math.h"
#include "core-rules/vector_sketch.h"

namespace tervane {
namespace {

// A copy of `v` divided by `norm`; callers pass its Euclidean norm, so the copy has unit length
// and its dot product with another unit vector is their cosine.
std::vector<double> normalised(std::span<const double> v, double norm) {
    std::vector<double> out(v.begin(), v.end());
    for (double& x : out) x /= norm;
    return out;
}

std::size_t neighbor_cap(std::uint64_t layer) {
    return layer == 0 ? kHnswNeighborsLayer0 : kHnswNeighborsUpper;
}

// What one search has visited: a slot is visited when its stamp equals the search's epoch,
// so a search clears nothing. Held by value so that the loops keep it in registers.
class Visits {
public:
    Visits(std::uint32_t* stamps, std::uint32_t epoch) : stamps_(stamps), epoch_(epoch) {}
    // True when `slot` was not visited yet in this search; marks it.
    bool visit(std::uint32_t slot) {
        if (stamps_[slot] == epoch_) return false;
        stamps_[slot] = epoch_;
        return true;
    }

private:
    std::uint32_t* stamps_;
    std::uint32_t epoch_;
};

// Per-thread stamps, because const searches may run concurrently.
Visits start_visits(std::size_t slots) {
    // Stamps only grow, to the most slots this thread has searched. New stamps are 0, and no epoch
    // in use is 0.
    thread_local std::vector<std::uint32_t> stamps;
    thread_local std::uint32_t epoch = 0;
    if (stamps.size() < slots) stamps.resize(slots, 0);
    // When the counter wraps to 0, old stamps could match new epochs, so every stamp is zeroed and
    // counting restarts at 1.
    if (++epoch == 0) {
        std::fill(stamps.begin(), stamps.end(), 0);
        epoch = 1;
    }
    return Visits(stamps.data(), epoch);
}

// Turns a dot product of unit vectors into a distance in [0, 2]: a dot of 0.8 gives 0.2, and a
// rounded dot of 1.0000001 is clamped to 1 and gives 0, not a small negative.
double finish_distance(double dot) {
    dot = std::clamp(dot, -1.0, 1.0);
    return std::max(1.0 - dot, 0.0);
}

}  // namespace

// Only the first min(|a|, |b|) elements count. The sum runs left to right, the order distances_to
// keeps.
double hnsw_distance(std::span<const double> a, std::span<const double> b) {
    const std::size_t n = std::min(a.size(), b.size());
    double dot = 0.0;
    for (std::size_t idx = 0; idx < n; ++idx) dot += a[idx] * b[idx];
    return finish_distance(dot);
}

void HnswIndex::distances_to(std::span<const double> query, std::span<const std::uint32_t> slots,
                             std::span<double> out) const {
    // Four sums run side by side, each still adding left to right, so every distance equals
    // hnsw_distance bit for bit; they only share the pipeline.
    std::size_t at = 0;
    // A group of four is scored together only when all four meet the query over the same length n.
    // Otherwise the loop stops, and that group and the rest are scored one at a time. `out` must
    // hold one value per slot.
    for (; at + 4 <= slots.size(); at += 4) {
        const std::span<const double> v0 = vector_of(slots[at]);
        const std::span<const double> v1 = vector_of(slots[at + 1]);
        const std::span<const double> v2 = vector_of(slots[at + 2]);
        const std::span<const double> v3 = vector_of(slots[at + 3]);
        const std::size_t n = std::min(query.size(), v0.size());
        if (n != std::min(query.size(), v1.size()) || n != std::min(query.size(), v2.size()) ||
            n != std::min(query.size(), v3.size())) {
            break;
        }
        double d0 = 0.0;
        double d1 = 0.0;
        double d2 = 0.0;
        double d3 = 0.0;
        for (std::size_t idx = 0; idx < n; ++idx) {
            const double q = query[idx];
            d0 += q * v0[idx];
            d1 += q * v1[idx];
            d2 += q * v2[idx];
            d3 += q * v3[idx];
        }
        out[at] = finish_distance(d0);
        out[at + 1] = finish_distance(d1);
        out[at + 2] = finish_distance(d2);
        out[at + 3] = finish_distance(d3);
    }
    for (; at < slots.size(); ++at) out[at] = distance_to(query, slots[at]);
}

// Appends slot meta_.size() for `id`. The vector is padded with zeros to a multiple of
// kVectorAlign (at an alignment of 4, 5 elements take 8), and codes_ grows in step so the sketch
// shares the vector's offset. The layer-0 row has kRowHead + row_capacity words: the count starts
// at 0 and the second word holds the capacity. No link is made here, so the slot has no incoming
// link and refresh_route files it as a route.
std::uint32_t HnswIndex::add_slot(std::uint32_t id, std::uint64_t level,
                                  std::span<const double> vector, std::size_t row_capacity) {
    const auto slot = static_cast<std::uint32_t>(meta_.size());
    SlotMeta meta;
    meta.level = level;
    meta.id = id;
    meta.dims = static_cast<std::uint32_t>(vector.size());
    meta.vector_at = vectors_.size();
    const std::size_t padded = (vector.size() + kVectorAlign - 1) / kVectorAlign * kVectorAlign;
    vectors_.insert(vectors_.end(), vector.begin(), vector.end());
    vectors_.resize(meta.vector_at + padded, 0.0);
    codes_.resize(vectors_.size(), 0);
    meta.sketch_scale =
        make_sketch(vector, 1.0, std::span(codes_.data() + meta.vector_at, vector.size())).scale;
    meta.row_at = rows_.size();
    rows_.resize(meta.row_at + kRowHead + row_capacity, 0);
    rows_[meta.row_at + 1] = static_cast<std::uint32_t>(row_capacity);
    row_distances_.resize(rows_.size(), kUnknownDistance);
    meta_.push_back(meta);
    upper_links_.emplace_back();
    linked_in_.push_back(0);
    route_at_.push_back(kNoRoute);
    slot_of_.emplace(id, slot);
    refresh_route(slot);
    return slot;
}

// A slot is a route, a start for search_seeded, when it reaches an upper layer or no layer-0 link
// points to it, so no layer-0 beam from elsewhere can reach it. Any other slot leaves routes_.
void HnswIndex::refresh_route(std::uint32_t slot) {
    const bool wanted = meta_[slot].level >= 1 || linked_in_[slot] == 0;
    if (wanted && route_at_[slot] == kNoRoute) {
        route_at_[slot] = static_cast<std::uint32_t>(routes_.size());
        routes_.push_back(slot);
    } else if (!wanted) {
        drop_route(slot);
    }
}

// Swap-removal: the last route moves into the freed position and its route_at_ follows. The last
// line runs after that update, so when `slot` is itself the last route it still ends at kNoRoute.
void HnswIndex::drop_route(std::uint32_t slot) {
    const std::uint32_t at = route_at_[slot];
    if (at == kNoRoute) return;
    const std::uint32_t moved = routes_.back();
    routes_[at] = moved;
    route_at_[moved] = at;
    routes_.pop_back();
    route_at_[slot] = kNoRoute;
}

// Rebuilds the four flat arrays from only the ranges that slots still point to, in slot order, and
// rewrites each slot's offsets. A row is copied at its full capacity, not its count, so later
// pushes still fit.
void HnswIndex::compact() {
    std::vector<double, CacheLineAllocator<double>> vectors;
    vectors.reserve(vectors_.size() - dead_vectors_);
    std::vector<std::int8_t> codes;
    codes.reserve(vectors.capacity());
    std::vector<std::uint32_t> rows;
    rows.reserve(rows_.size() - dead_rows_);
    std::vector<double> row_distances;
    row_distances.reserve(rows.capacity());
    for (SlotMeta& meta : meta_) {
        const std::size_t padded = (meta.dims + kVectorAlign - 1) / kVectorAlign * kVectorAlign;
        const std::size_t vector_at = vectors.size();
        vectors.insert(vectors.end(), vectors_.begin() + static_cast<std::ptrdiff_t>(meta.vector_at),
                       vectors_.begin() + static_cast<std::ptrdiff_t>(meta.vector_at + padded));
        codes.insert(codes.end(), codes_.begin() + static_cast<std::ptrdiff_t>(meta.vector_at),
                     codes_.begin() + static_cast<std::ptrdiff_t>(meta.vector_at + padded));
        meta.vector_at = vector_at;
        const std::size_t width = kRowHead + rows_[meta.row_at + 1];
        const auto from = static_cast<std::ptrdiff_t>(meta.row_at);
        const std::size_t row_at = rows.size();
        rows.insert(rows.end(), rows_.begin() + from,
                    rows_.begin() + from + static_cast<std::ptrdiff_t>(width));
        row_distances.insert(row_distances.end(), row_distances_.begin() + from,
                             row_distances_.begin() + from + static_cast<std::ptrdiff_t>(width));
        meta.row_at = row_at;
    }
    vectors_ = std::move(vectors);
    codes_ = std::move(codes);
    rows_ = std::move(rows);
    row_distances_ = std::move(row_distances);
    dead_vectors_ = 0;
    dead_rows_ = 0;
}

// Appends a link from `slot` to `linked` on `layer`, first raising the slot's layer count when the
// layer is new; upper_links_[slot][k] holds layer k + 1. Returns a writable view of the whole list
// after the push. For layer 0 the view points into rows_, so any later growth of rows_ can leave
// it dangling.
HnswIndex::ListView HnswIndex::push_link(std::uint32_t slot, std::uint64_t layer,
                                         std::uint32_t linked, double distance) {
    SlotMeta& meta = meta_[slot];
    if (meta.layers <= layer) {
        meta.layers = static_cast<std::uint32_t>(layer + 1);
        if (layer >= 1) upper_links_[slot].resize(layer);
    }
    if (layer >= 1) {
        LinkList& list = upper_links_[slot][layer - 1];
        list.slots.push_back(linked);
        list.distances.push_back(distance);
        return {list.slots.data(), list.distances.data(), list.slots.size()};
    }
    const std::size_t count = rows_[meta.row_at];
    const std::size_t capacity = rows_[meta.row_at + 1];
    if (count == capacity) {
        // Only a restored list longer than the cap can fill its row: move it to a wider one.
        const std::size_t wider = capacity * 2 + 1;
        // The old row becomes dead space. The copy keeps the head, so the count carries over, and
        // then the capacity is doubled plus one: a full row of 33 moves to one of 67.
        const std::size_t row_at = rows_.size();
        rows_.resize(row_at + kRowHead + wider, 0);
        row_distances_.resize(rows_.size(), kUnknownDistance);
        std::copy_n(rows_.begin() + static_cast<std::ptrdiff_t>(meta.row_at), kRowHead + count,
                    rows_.begin() + static_cast<std::ptrdiff_t>(row_at));
        std::copy_n(row_distances_.begin() + static_cast<std::ptrdiff_t>(meta.row_at),
                    kRowHead + count, row_distances_.begin() + static_cast<std::ptrdiff_t>(row_at));
        dead_rows_ += kRowHead + capacity;
        meta.row_at = row_at;
        rows_[row_at + 1] = static_cast<std::uint32_t>(wider);
    }
    const std::size_t at = meta.row_at + kRowHead;
    rows_[at + count] = linked;
    row_distances_[at + count] = distance;
    rows_[meta.row_at] = static_cast<std::uint32_t>(count + 1);
    return {rows_.data() + at, row_distances_.data() + at, count + 1};
}

// At layer 0 only the count drops; the capacity and the stale tail stay in the row.
void HnswIndex::truncate_list(std::uint32_t slot, std::uint64_t layer, std::size_t size) {
    if (layer == 0) {
        rows_[meta_[slot].row_at] = static_cast<std::uint32_t>(size);
        return;
    }
    LinkList& list = upper_links_[slot][layer - 1];
    list.slots.resize(size);
    list.distances.resize(size);
}

// Rebuilds from stored nodes in two passes: first every slot, so that any neighbour id can be
// turned into a slot, then the links. Rows get room for the cap or the longest stored layer-0
// list, whichever is larger, plus one. Neighbour ids with no node are dropped, and stored links
// carry kUnknownDistance until link_back needs them. The entry point and top level are taken as
// given.
HnswIndex HnswIndex::from_parts(std::uint64_t base_seed, const NodeMap& nodes,
                                std::optional<std::uint32_t> entry_point,
                                std::uint64_t max_level) {
    HnswIndex index(base_seed);
    index.meta_.reserve(nodes.size());
    index.slot_of_.reserve(nodes.size());
    for (const auto& [id, node] : nodes) {
        const std::size_t longest = node.neighbors.empty() ? 0 : node.neighbors[0].size();
        index.add_slot(id, node.level, node.vector,
                       std::max(kHnswNeighborsLayer0, longest) + 1);
    }
    for (const auto& [id, node] : nodes) {
        const std::uint32_t slot = index.slot_of_.at(id);
        index.meta_[slot].layers = static_cast<std::uint32_t>(node.neighbors.size());
        if (node.neighbors.size() > 1) index.upper_links_[slot].resize(node.neighbors.size() - 1);
        for (std::size_t layer = 0; layer < node.neighbors.size(); ++layer) {
            for (std::uint32_t neighbor : node.neighbors[layer]) {
                auto it = index.slot_of_.find(neighbor);
                if (it == index.slot_of_.end()) continue;
                index.push_link(slot, layer, it->second, kUnknownDistance);
                if (layer == 0) index.count_link_in(it->second);
            }
        }
    }
    index.entry_point_ = entry_point;
    index.max_level_ = max_level;
    return index;
}

// Maps each link back to an id through meta_, so the node does not depend on slot numbers.
HnswNode HnswIndex::to_node(std::uint32_t slot) const {
    HnswNode node;
    node.level = meta_[slot].level;
    const std::span<const double> vector = vector_of(slot);
    node.vector.assign(vector.begin(), vector.end());
    node.neighbors.resize(meta_[slot].layers);
    for (std::size_t layer = 0; layer < node.neighbors.size(); ++layer) {
        const std::span<const std::uint32_t> links = links_of(slot, layer);
        node.neighbors[layer].reserve(links.size());
        for (const std::uint32_t linked : links) node.neighbors[layer].push_back(meta_[linked].id);
    }
    return node;
}

HnswIndex::NodeMap HnswIndex::nodes() const {
    NodeMap out;
    out.reserve(meta_.size());
    for (std::uint32_t slot = 0; slot < meta_.size(); ++slot) {
        out.emplace(meta_[slot].id, to_node(slot));
    }
    return out;
}

// nodes() is keyed by id, so indexes that differ only in slot order, padding or dead space still
// compare equal.
bool HnswIndex::operator==(const HnswIndex& other) const {
    return base_seed_ == other.base_seed_ && entry_point_ == other.entry_point_ &&
           max_level_ == other.max_level_ && nodes() == other.nodes();
}

// The same id and seed always draw the same level: the id is mixed with base_seed_ by multiply and
// xor-shift steps. The top 53 bits, with the lowest forced to 1, give u in (0, 1). So -log(u) is
// finite and not negative, smaller u draws higher levels, and the result is capped at
// kHnswLevelCap.
std::uint64_t HnswIndex::draw_level(std::uint32_t id) const {
    constexpr std::uint64_t kGolden = 11400714819323198485ull;
    std::uint64_t x = static_cast<std::uint64_t>(id) * kGolden;
    x ^= base_seed_;
    x += kGolden;
    x ^= x >> 30;
    x *= 13787848793156543929ull;
    x ^= x >> 27;
    x *= 10723151780598845931ull;
    x ^= x >> 31;
    const double u = static_cast<double>((x >> 11) | 1) / 9007199254740992.0;  // 2^53
    const double level = std::floor(-std::log(u) * kHnswLevelFactor);
    return std::min(static_cast<std::uint64_t>(level), kHnswLevelCap);
}

double HnswIndex::distance_to(std::span<const double> query, std::uint32_t slot) const {
    return hnsw_distance(query, vector_of(slot));
}

// Hill-climbs on `layer`, moving to the closest linked slot while it is strictly closer than the
// current one. Among equally close links the first listed wins. A tie with the current slot, or a
// NaN distance, ends the climb.
std::uint32_t HnswIndex::greedy_slot(std::span<const double> query, std::uint32_t start,
                                     std::uint64_t layer) const {
    std::uint32_t current = start;
    double current_dist = distance_to(query, current);
    while (true) {
        bool found = false;
        std::uint32_t best = 0;
        double best_dist = 0.0;
        for (const std::uint32_t linked : links_of(current, layer)) {
            const double dist = distance_to(query, linked);
            if (!found || dist < best_dist) {
                found = true;
                best = linked;
                best_dist = dist;
            }
        }
        if (!found || !(best_dist < current_dist)) return current;
        current = best;
        current_dist = best_dist;
    }
}

std::uint32_t HnswIndex::greedy_step(std::span<const double> query, std::uint32_t start,
                                     std::uint64_t layer) const {
    return meta_[greedy_slot(query, slot_of_.at(start), layer)].id;
}

// `candidates` holds slots still to expand, closest first, and `results` the best `width` so far,
// farthest on top. The search stops once the closest unexpanded candidate is farther than the
// worst kept result. A link is scored only on its first visit in this search, and it enters both
// heaps only while results has room or it beats the worst. The output is sorted by distance, then
// id.
std::vector<HnswIndex::Candidate> HnswIndex::beam_slots(std::span<const double> query,
                                                        std::span<const std::uint32_t> entries,
                                                        std::uint64_t layer,
                                                        std::size_t width) const {
    // Lexicographic (distance, id), exactly as a std::pair of the two compares: the candidate
    // heap pops the closest (smaller id on ties), the result heap exposes the farthest
    // (larger id on ties).
    const auto less = [](const Candidate& a, const Candidate& b) {
        return a.distance < b.distance || (!(b.distance < a.distance) && a.id < b.id);
    };
    const auto greater = [&less](const Candidate& a, const Candidate& b) { return less(b, a); };
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(greater)> candidates(
        greater);
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(less)> results(less);
    Visits visited = start_visits(meta_.size());

    for (const std::uint32_t entry : entries) {
        const Candidate first{distance_to(query, entry), meta_[entry].id, entry};
        visited.visit(entry);
        candidates.push(first);
        results.push(first);
        if (results.size() > width) results.pop();
    }
    std::vector<std::uint32_t> fresh;
    std::vector<double> fresh_distances;
    while (!candidates.empty()) {
        const Candidate current = candidates.top();
        candidates.pop();
        if (!results.empty() && results.top().distance < current.distance) break;
        // The next candidate's row is likely read next: start loading it now.
        if (!candidates.empty()) __builtin_prefetch(rows_.data() + meta_[candidates.top().slot].row_at);
        fresh.clear();
        const std::span<const std::uint32_t> links = links_of(current.slot, layer);
        // Each link costs two dependent loads, its record then its vector: ask for all the
        // records first so that their misses overlap.
        for (const std::uint32_t linked : links) __builtin_prefetch(&meta_[linked]);
        for (const std::uint32_t linked : links) {
            if (!visited.visit(linked)) continue;
            fresh.push_back(linked);
            // The vectors are scattered: ask for the start of each before the sums wait on it.
            const double* vector = vectors_.data() + meta_[linked].vector_at;
            __builtin_prefetch(vector);
            __builtin_prefetch(vector + kVectorAlign);
        }
        fresh_distances.resize(fresh.size());
        distances_to(query, fresh, fresh_distances);
        for (std::size_t idx = 0; idx < fresh.size(); ++idx) {
            const double dist = fresh_distances[idx];
            if (results.size() >= width && !(dist < results.top().distance)) continue;
            const Candidate next{dist, meta_[fresh[idx]].id, fresh[idx]};
            candidates.push(next);
            results.push(next);
            if (results.size() > width) results.pop();
        }
    }
    std::vector<Candidate> out;
    out.reserve(results.size());
    while (!results.empty()) {
        out.push_back(results.top());
        results.pop();
    }
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.id < b.id;
    });
    return out;
}

// `entry` is an id and must be in the index; hits come back as (id, distance).
std::vector<HnswHit> HnswIndex::beam_search(std::span<const double> query, std::uint32_t entry,
                                            std::uint64_t layer, std::size_t width) const {
    const std::uint32_t start = slot_of_.at(entry);
    const std::vector<Candidate> found =
        beam_slots(query, std::span<const std::uint32_t>(&start, 1), layer, width);
    std::vector<HnswHit> out;
    out.reserve(found.size());
    for (const Candidate& hit : found) out.emplace_back(hit.id, hit.distance);
    return out;
}

// Adds the reverse link from `neighbor` to `slot`. When the list then holds cap + 1 links, it
// keeps only the cap closest: distances left unknown by from_parts are computed, the list is
// sorted by distance with ties in list order, and the farthest is cut. A cut layer-0 link is
// uncounted. If the cut link is `slot` itself, its incoming count is raised and then lowered
// again.
void HnswIndex::link_back(std::uint32_t neighbor, std::uint32_t slot, double distance,
                          std::uint64_t layer) {
    const ListView list = push_link(neighbor, layer, slot, distance);
    if (layer == 0) count_link_in(slot);
    const std::size_t cap = neighbor_cap(layer);
    if (list.size <= cap) return;
    const std::span<const double> own = vector_of(neighbor);
    bool ordered = true;
    for (std::size_t idx = 0; idx < list.size; ++idx) {
        double& known = list.distances[idx];
        if (known == kUnknownDistance) known = hnsw_distance(own, vector_of(list.slots[idx]));
        ordered = ordered && !std::isnan(known);
    }
    if (ordered) {
        // A stable sort's result is unique under a strict weak order, and a list pruned
        // before is already sorted but for its new tail: insertion sort is linear here.
        for (std::size_t idx = 1; idx < list.size; ++idx) {
            const std::uint32_t moving_slot = list.slots[idx];
            const double moving = list.distances[idx];
            std::size_t at = idx;
            for (; at > 0 && moving < list.distances[at - 1]; --at) {
                list.slots[at] = list.slots[at - 1];
                list.distances[at] = list.distances[at - 1];
            }
            list.slots[at] = moving_slot;
            list.distances[at] = moving;
        }
    } else {
        // With some distance NaN, the pairs are copied out and stable-sorted by distance instead.
        std::vector<std::pair<std::uint32_t, double>> ranked;
        ranked.reserve(list.size);
        for (std::size_t idx = 0; idx < list.size; ++idx) {
            ranked.emplace_back(list.slots[idx], list.distances[idx]);
        }
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        for (std::size_t idx = 0; idx < ranked.size(); ++idx) {
            list.slots[idx] = ranked[idx].first;
            list.distances[idx] = ranked[idx].second;
        }
    }
    if (layer == 0) {
        for (std::size_t idx = cap; idx < list.size; ++idx) uncount_link_in(list.slots[idx]);
    }
    truncate_list(neighbor, layer, cap);
}

// Adds or replaces `id`. A zero vector returns before anything changes, so an id already present
// keeps its old vector. Otherwise any old entry is removed, and the vector is stored normalised at
// a drawn level, with a layer-0 row one wider than the cap to hold link_back's extra push. The
// first vector becomes the entry point and has no links.
void HnswIndex::insert(std::uint32_t id, std::span<const double> vector) {
    const double norm = euclidean_norm(vector);
    if (norm == 0.0) return;
    if (slot_of_.contains(id)) remove(id);
    const std::uint64_t level = draw_level(id);
    const std::uint32_t slot =
        add_slot(id, level, normalised(vector, norm), kHnswNeighborsLayer0 + 1);
    meta_[slot].layers = static_cast<std::uint32_t>(level + 1);
    upper_links_[slot].resize(level);
    if (!entry_point_) {
        entry_point_ = id;
        max_level_ = level;
        return;
    }
    // Not reachable from the graph until linked back below, so searches never meet it.
    // Linking moves rows, never vectors, so the view stays valid.
    const std::span<const double> query = vector_of(slot);
    std::uint32_t ep = slot_of_.at(*entry_point_);
    const std::uint64_t top = max_level_;
    // Above the new slot's level only a greedy walk runs, carrying the entry down a layer at a
    // time.
    for (std::uint64_t layer = top; layer > level; --layer) ep = greedy_slot(query, ep, layer);
    // `layer-- > 0` runs the body from min(level, top) down to 0. On each layer: beam at
    // construction width, link to the closest up to the cap, start the next layer from the closest
    // found, then add the reverse links.
    for (std::uint64_t layer = std::min(level, top) + 1; layer-- > 0;) {
        const std::vector<Candidate> found = beam_slots(
            query, std::span<const std::uint32_t>(&ep, 1), layer, kHnswConstructionWidth);
        const std::size_t keep = std::min(found.size(), neighbor_cap(layer));
        for (std::size_t idx = 0; idx < keep; ++idx) {
            push_link(slot, layer, found[idx].slot, found[idx].distance);
            if (layer == 0) count_link_in(found[idx].slot);
        }
        if (!found.empty()) ep = found.front().slot;
        // The distance is symmetric bit for bit: the products commute and sum in one order.
        for (std::size_t idx = 0; idx < keep; ++idx) {
            link_back(found[idx].slot, slot, found[idx].distance, layer);
        }
    }
    // A slot drawn above the old top becomes the entry point; its layers above that top have no
    // links.
    if (level > top) {
        entry_point_ = id;
        max_level_ = level;
    }
}

// The last slot moves into the removed one, so every list is rewritten in place: links to the
// removed slot are dropped, and links to the last slot are renamed to the freed number. This scans
// every list in the graph. Absent ids are ignored.
void HnswIndex::remove(std::uint32_t id) {
    auto it = slot_of_.find(id);
    if (it == slot_of_.end()) return;
    const std::uint32_t gone = it->second;
    slot_of_.erase(it);
    // The last slot moves into the freed one; links follow it.
    const auto last = static_cast<std::uint32_t>(meta_.size() - 1);
    for (const std::uint32_t linked : links_of(gone, 0)) uncount_link_in(linked);
    const auto drop_gone = [&](std::uint32_t* slots, double* distances, std::size_t size) {
        std::size_t kept = 0;
        for (std::size_t idx = 0; idx < size; ++idx) {
            if (slots[idx] == gone) continue;
            slots[kept] = slots[idx] == last ? gone : slots[idx];
            distances[kept] = distances[idx];
            ++kept;
        }
        return kept;
    };
    for (std::uint32_t slot = 0; slot < meta_.size(); ++slot) {
        const SlotMeta& meta = meta_[slot];
        if (meta.layers >= 1) {
            const std::size_t at = meta.row_at + kRowHead;
            rows_[meta.row_at] = static_cast<std::uint32_t>(
                drop_gone(rows_.data() + at, row_distances_.data() + at, rows_[meta.row_at]));
        }
        for (LinkList& list : upper_links_[slot]) {
            const std::size_t kept =
                drop_gone(list.slots.data(), list.distances.data(), list.slots.size());
            list.slots.resize(kept);
            list.distances.resize(kept);
        }
    }
    dead_vectors_ += (meta_[gone].dims + kVectorAlign - 1) / kVectorAlign * kVectorAlign;
    dead_rows_ += kRowHead + rows_[meta_[gone].row_at + 1];
    // Out of the routes first, so that the last slot's route can follow it.
    drop_route(gone);
    // The moved slot keeps its record, lists, count and route; only its number changes, in routes_
    // and slot_of_.
    if (gone != last) {
        meta_[gone] = meta_[last];
        upper_links_[gone] = std::move(upper_links_[last]);
        linked_in_[gone] = linked_in_[last];
        route_at_[gone] = route_at_[last];
        if (route_at_[gone] != kNoRoute) routes_[route_at_[gone]] = gone;
        slot_of_[meta_[gone].id] = gone;
    }
    meta_.pop_back();
    upper_links_.pop_back();
    linked_in_.pop_back();
    route_at_.pop_back();
    // Compacting after the pops leaves the removed slot's ranges out of the copy.
    if (dead_vectors_ > vectors_.size() / 2 || dead_rows_ > rows_.size() / 2) compact();
    // A new entry point is picked only when the old one was removed. It is the slot with the
    // highest level, larger id on ties, so the choice does not depend on slot order.
    if (entry_point_ != id) return;
    entry_point_.reset();
    max_level_ = 0;
    for (const SlotMeta& node : meta_) {
        if (!entry_point_ || node.level > max_level_ ||
            (node.level == max_level_ && node.id > *entry_point_)) {
            entry_point_ = node.id;
            max_level_ = node.level;
        }
    }
}

// Top-k by cosine similarity. Empty for an empty query, a k of 0, an empty index or a zero query.
// The normalised query walks down layers max_level_ to 1, then a layer-0 beam at least
// kHnswQueryWidth wide runs from there. Distances become similarities, 1 - d clamped to [-1, 1],
// so d = 0.25 gives 0.75. These are sorted highest first, keeping the beam's id order on ties,
// then cut to k.
std::vector<HnswHit> HnswIndex::search(std::span<const double> query, std::size_t k) const {
    if (query.empty() || k == 0 || !entry_point_) return {};
    const double norm = euclidean_norm(query);
    if (norm == 0.0) return {};
    auto entry = slot_of_.find(*entry_point_);
    if (entry == slot_of_.end()) return {};
    const std::vector<double> q = normalised(query, norm);
    std::uint32_t ep = entry->second;
    for (std::uint64_t layer = max_level_; layer >= 1; --layer) ep = greedy_slot(q, ep, layer);
    const std::vector<Candidate> beam = beam_slots(q, std::span<const std::uint32_t>(&ep, 1), 0,
                                                   std::max(k, kHnswQueryWidth));
    std::vector<HnswHit> found;
    found.reserve(beam.size());
    for (const Candidate& hit : beam) {
        found.emplace_back(hit.id, std::clamp(1.0 - hit.distance, -1.0, 1.0));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const HnswHit& a, const HnswHit& b) { return a.second > b.second; });
    if (found.size() > k) found.resize(k);
    return found;
}

// A layer-0 beam from several starts, skipping the upper layers. Empty when `width` is 0, the
// index is empty, or the query is empty, zero or of non-finite norm. With no routes or a `seeds`
// of 0 the beam starts at the entry point; otherwise it starts from the `seeds` best routes.
// Unlike search, hits carry distances, ascending, at most `width` of them.
std::vector<HnswHit> HnswIndex::search_seeded(std::span<const double> query, std::size_t width,
                                              std::size_t seeds) const {
    if (query.empty() || width == 0 || !entry_point_) return {};
    const double norm = euclidean_norm(query);
    if (norm == 0.0 || !std::isfinite(norm)) return {};
    const std::vector<double> q = normalised(query, norm);
    std::vector<std::uint32_t> starts;
    if (routes_.empty() || seeds == 0) {
        starts.push_back(slot_of_.at(*entry_point_));
    } else {
        // Ranked by sketches, a byte an element: the scan reads an eighth of what the
        // vectors take, and the beam scores its starts exactly. A vector too long to
        // sketch is ranked exactly instead.
        const std::optional<std::vector<float>> probe = probe_direction(q, 1.0);
        struct Route {
            double score;
            std::uint32_t id;
            std::uint32_t slot;
        };
        // A heap of the best `keep` so far, the worst on top.
        const auto better = [](const Route& a, const Route& b) {
            // Higher score first, smaller id on ties. As the heap order this keeps the worst route
            // at front(), and sort_heap then puts the best first.
            return a.score != b.score ? a.score > b.score : a.id < b.id;
        };
        const std::size_t keep = std::min(seeds, routes_.size());
        std::vector<Route> ranked;
        ranked.reserve(keep + 1);
        constexpr std::size_t kAhead = 8;
        // Two stages: a record is prefetched 16 routes ahead, so its sketch codes can be
        // prefetched 8 routes ahead.
        for (std::size_t at = 0; at < routes_.size(); ++at) {
            if (at + kAhead < routes_.size()) {
                const SlotMeta& ahead = meta_[routes_[at + kAhead]];
                __builtin_prefetch(codes_.data() + ahead.vector_at);
                if (at + 2 * kAhead < routes_.size()) {
                    __builtin_prefetch(&meta_[routes_[at + 2 * kAhead]]);
                }
            }
            const std::uint32_t slot = routes_[at];
            const SlotMeta& meta = meta_[slot];
            const std::size_t n = std::min<std::size_t>(meta.dims, q.size());
            // Both scores rise as a route nears the query: the sketch cosine over the shared
            // length, or, without a probe, the exact distance negated.
            const double score =
                probe ? sketch_cosine(std::span(probe->data(), n), codes_.data() + meta.vector_at,
                                      meta.sketch_scale)
                      : -distance_to(q, slot);
            const Route route{score, meta.id, slot};
            if (ranked.size() == keep) {
                if (!better(route, ranked.front())) continue;
                std::pop_heap(ranked.begin(), ranked.end(), better);
                ranked.back() = route;
            } else {
                ranked.push_back(route);
            }
            std::push_heap(ranked.begin(), ranked.end(), better);
        }
        std::sort_heap(ranked.begin(), ranked.end(), better);
        for (std::size_t idx = 0; idx < keep; ++idx) starts.push_back(ranked[idx].slot);
    }
    const std::vector<Candidate> beam = beam_slots(q, starts, 0, width);
    std::vector<HnswHit> out;
    out.reserve(beam.size());
    for (const Candidate& hit : beam) out.emplace_back(hit.id, hit.distance);
    return out;
}

}  // namespace tervane
