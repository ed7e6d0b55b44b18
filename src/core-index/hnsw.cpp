/*
 * Keeps a layered proximity graph over unit-normalised vectors in dense slots. Each slot's vector
 * sits at one offset in three parallel arenas (doubles, floats and one-byte sketch codes). Its
 * layer-0 links sit in a row of rows_ headed by count and capacity, and its upper-layer links in
 * per-slot lists. insert descends the upper layers with float beams, links the new slot to a
 * diverse set of neighbours on each layer, links back and prunes lists over the cap. search ranks
 * by float distance and rescores the front exactly; search_seeded starts an exact beam from routes
 * picked by a sketch scan.
 */
#include "core-index/hnsw.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>


#include "core-index/vector_math.h"
#include "core-index/vector_sketch.h"

namespace tervane {
namespace {

// Divides rather than multiplying by 1 / norm, so each element is one correctly rounded quotient.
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
    thread_local std::vector<std::uint32_t> stamps;
    thread_local std::uint32_t epoch = 0;
    // New slots start at stamp 0, which no live epoch equals, since the epoch skips 0 below.
    if (stamps.size() < slots) stamps.resize(slots, 0);
    // When the epoch wraps to 0, every stamp is reset; otherwise stamps left from 2^32 searches
    // earlier would read as visited.
    if (++epoch == 0) {
        std::fill(stamps.begin(), stamps.end(), 0);
        epoch = 1;
    }
    return Visits(stamps.data(), epoch);
}

// Two doubles or four floats as one value, in the compiler's portable vector form: SSE2
// registers on x86-64, NEON on arm64, plain pairs elsewhere, with the same lane arithmetic.
using Doubles2 = double __attribute__((vector_size(16)));
using Floats4 = float __attribute__((vector_size(16)));

template <typename V, typename T>
V load_lanes(const T* at) {
    V out;
    std::memcpy(&out, at, sizeof(V));
    return out;
}

// The dot product over n elements in eight running sums, element i going to sum i % 8,
// folded in a fixed order. The sums are independent chains that two-lane registers run two
// at a time, so a 64-element product costs a quarter of one chain's latency; on x86-64 every
// step is one IEEE double operation (no fused multiply-add at the baseline), so the value is
// the same on every build and symmetric in a and b bit for bit: the products commute.
double lane_dot(const double* a, const double* b, std::size_t n) {
    // For n = 10, elements 0 to 7 go one into each of the eight sums, and elements 8 and 9 go into
    // tail, added last.
    Doubles2 s01 = {0.0, 0.0};
    Doubles2 s23 = s01;
    Doubles2 s45 = s01;
    Doubles2 s67 = s01;
    std::size_t idx = 0;
    for (; idx + 8 <= n; idx += 8) {
        s01 += load_lanes<Doubles2>(a + idx) * load_lanes<Doubles2>(b + idx);
        s23 += load_lanes<Doubles2>(a + idx + 2) * load_lanes<Doubles2>(b + idx + 2);
        s45 += load_lanes<Doubles2>(a + idx + 4) * load_lanes<Doubles2>(b + idx + 4);
        s67 += load_lanes<Doubles2>(a + idx + 6) * load_lanes<Doubles2>(b + idx + 6);
    }
    const Doubles2 folded = (s01 + s23) + (s45 + s67);
    double tail = 0.0;
    for (; idx < n; ++idx) tail += a[idx] * b[idx];
    return (folded[0] + folded[1]) + tail;
}

// lane_dot over floats, the products summed in floats: sixteen running sums (element i into
// sum i % 16) while sixteen elements remain, then four, then one, folded in a fixed order.
float lane_dot_fast(const float* a, const float* b, std::size_t n) {
    // For n = 22, elements 0 to 15 go through the sixteen sums, 16 to 19 into s0, and 20 and 21
    // into tail.
    Floats4 s0 = {0.0F, 0.0F, 0.0F, 0.0F};
    Floats4 s1 = s0;
    Floats4 s2 = s0;
    Floats4 s3 = s0;
    std::size_t idx = 0;
    for (; idx + 16 <= n; idx += 16) {
        s0 += load_lanes<Floats4>(a + idx) * load_lanes<Floats4>(b + idx);
        s1 += load_lanes<Floats4>(a + idx + 4) * load_lanes<Floats4>(b + idx + 4);
        s2 += load_lanes<Floats4>(a + idx + 8) * load_lanes<Floats4>(b + idx + 8);
        s3 += load_lanes<Floats4>(a + idx + 12) * load_lanes<Floats4>(b + idx + 12);
    }
    for (; idx + 4 <= n; idx += 4) {
        s0 += load_lanes<Floats4>(a + idx) * load_lanes<Floats4>(b + idx);
    }
    const Floats4 folded = (s0 + s1) + (s2 + s3);
    float tail = 0.0F;
    for (; idx < n; ++idx) tail += a[idx] * b[idx];
    return ((folded[0] + folded[1]) + (folded[2] + folded[3])) + tail;
}

double finish_distance(double dot) {
    // Rounding can carry the dot of two unit vectors just past ±1; clamping keeps the distance in
    // [0, 2]. A NaN dot passes through both steps as NaN, which ranks_before puts last.
    dot = std::clamp(dot, -1.0, 1.0);
    return std::max(1.0 - dot, 0.0);
}

}  // namespace

double hnsw_distance(std::span<const double> a, std::span<const double> b) {
    // Only the first min(a.size(), b.size()) elements are compared.
    return finish_distance(lane_dot(a.data(), b.data(), std::min(a.size(), b.size())));
}

template <HnswIndex::Metric kMetric>
double HnswIndex::distance(const Query& query, std::uint32_t slot) const {
    // Both metrics read the slot's vector at vector_at, the same offset in vectors_ and
    // fast_vectors_, truncated to the shorter of query and vector.
    const SlotMeta& meta = meta_[slot];
    if constexpr (kMetric == Metric::Exact) {
        return finish_distance(lane_dot(query.exact.data(), vectors_.data() + meta.vector_at,
                                        std::min<std::size_t>(query.exact.size(), meta.dims)));
    } else {
        return finish_distance(lane_dot_fast(query.fast.data(), fast_vectors_.data() + meta.vector_at,
                                             std::min<std::size_t>(query.fast.size(), meta.dims)));
    }
}

// Float distance between two stored slots, the one pruning uses to compare neighbours.
double HnswIndex::fast_between(std::uint32_t a, std::uint32_t b) const {
    return finish_distance(lane_dot_fast(fast_vectors_.data() + meta_[a].vector_at,
                                         fast_vectors_.data() + meta_[b].vector_at,
                                         std::min(meta_[a].dims, meta_[b].dims)));
}

HnswIndex::Query HnswIndex::query_of(std::uint32_t slot) const {
    const SlotMeta& meta = meta_[slot];
    // Both views point into the arenas, so they stay valid only while vectors_ and fast_vectors_
    // are not reallocated.
    return {vector_of(slot), {fast_vectors_.data() + meta.vector_at, meta.dims}};
}

std::uint32_t HnswIndex::add_slot(std::uint32_t id, std::uint64_t level,
                                  std::span<const double> vector, std::size_t row_capacity) {
    const auto slot = static_cast<std::uint32_t>(meta_.size());
    SlotMeta meta;
    meta.level = level;
    meta.id = id;
    meta.dims = static_cast<std::uint32_t>(vector.size());
    meta.vector_at = vectors_.size();
    // The vector is zero-padded to a multiple of kVectorAlign, and codes_ and fast_vectors_ grow
    // to the same length, so vector_at indexes all three arenas.
    const std::size_t padded = (vector.size() + kVectorAlign - 1) / kVectorAlign * kVectorAlign;
    vectors_.insert(vectors_.end(), vector.begin(), vector.end());
    vectors_.resize(meta.vector_at + padded, 0.0);
    codes_.resize(vectors_.size(), 0);
    fast_vectors_.insert(fast_vectors_.end(), vector.begin(), vector.end());
    fast_vectors_.resize(vectors_.size(), 0.0f);
    // make_sketch writes the slot's one-byte codes into codes_ and returns the scale that
    // sketch_cosine later reads them with.
    meta.sketch_scale =
        make_sketch(vector, 1.0, std::span(codes_.data() + meta.vector_at, vector.size())).scale;
    meta.row_at = rows_.size();
    // A row is its head (count at row_at, capacity at row_at + 1) followed by capacity link
    // entries. The count starts at 0, and row_distances_ marks every entry unknown.
    rows_.resize(meta.row_at + kRowHead + row_capacity, 0);
    rows_[meta.row_at + 1] = static_cast<std::uint32_t>(row_capacity);
    row_distances_.resize(rows_.size(), kUnknownDistance);
    meta_.push_back(meta);
    upper_links_.emplace_back();
    linked_in_.push_back(0);
    route_at_.push_back(kNoRoute);
    slot_of_.emplace(id, slot);
    // A new slot has no incoming link yet, so it always joins the routes.
    refresh_route(slot);
    return slot;
}

void HnswIndex::refresh_route(std::uint32_t slot) {
    // Routes are the slots with an upper layer or with no layer-0 in-link; search_seeded scans
    // them for its starts.
    const bool wanted = meta_[slot].level >= 1 || linked_in_[slot] == 0;
    if (wanted && route_at_[slot] == kNoRoute) {
        route_at_[slot] = static_cast<std::uint32_t>(routes_.size());
        routes_.push_back(slot);
    } else if (!wanted) {
        drop_route(slot);
    }
}

void HnswIndex::drop_route(std::uint32_t slot) {
    const std::uint32_t at = route_at_[slot];
    if (at == kNoRoute) return;
    // Swap-remove: the last route takes the freed position and its route_at_ entry follows, which
    // keeps routes_ dense at constant cost per drop.
    const std::uint32_t moved = routes_.back();
    routes_[at] = moved;
    route_at_[moved] = at;
    routes_.pop_back();
    route_at_[slot] = kNoRoute;
}

void HnswIndex::compact() {
    // Copies every live slot's padded vector, codes and row, in slot order, into new arenas and
    // rebases vector_at and row_at. This drops the space left by removed slots and abandoned rows.
    // Pointers and views into the old arenas are invalid afterwards.
    std::vector<double, CacheLineAllocator<double>> vectors;
    vectors.reserve(vectors_.size() - dead_vectors_);
    std::vector<std::int8_t> codes;
    codes.reserve(vectors.capacity());
    std::vector<float, CacheLineAllocator<float>> fast_vectors;
    fast_vectors.reserve(vectors.capacity());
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
        fast_vectors.insert(
            fast_vectors.end(), fast_vectors_.begin() + static_cast<std::ptrdiff_t>(meta.vector_at),
            fast_vectors_.begin() + static_cast<std::ptrdiff_t>(meta.vector_at + padded));
        meta.vector_at = vector_at;
        // The width uses the row's capacity, not its count, so spare room for later links is kept.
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
    fast_vectors_ = std::move(fast_vectors);
    rows_ = std::move(rows);
    row_distances_ = std::move(row_distances);
    dead_vectors_ = 0;
    dead_rows_ = 0;
}

HnswIndex::ListView HnswIndex::push_link(std::uint32_t slot, std::uint64_t layer,
                                         std::uint32_t linked, double distance) {
    SlotMeta& meta = meta_[slot];
    // A layer past the slot's count raises layers and sizes upper_links_ to hold it; upper layer L
    // lives at index L - 1.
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
    // The view points into rows_, so a later push_link that grows rows_ invalidates it.
    return {rows_.data() + at, row_distances_.data() + at, count + 1};
}

void HnswIndex::truncate_list(std::uint32_t slot, std::uint64_t layer, std::size_t size) {
    if (layer == 0) {
        // Layer 0 only lowers the count; entries past it stay in place until later pushes
        // overwrite them.
        rows_[meta_[slot].row_at] = static_cast<std::uint32_t>(size);
        return;
    }
    LinkList& list = upper_links_[slot][layer - 1];
    list.slots.resize(size);
    list.distances.resize(size);
}

void HnswParts::add_node(std::uint32_t id, std::uint64_t level, std::span<const double> vector) {
    ids.push_back(id);
    levels.push_back(level);
    values.insert(values.end(), vector.begin(), vector.end());
    vector_ends.push_back(values.size());
    // Each node starts with the running list count of the node before, so layer_ends[k] is the
    // number of lists through node k.
    layer_ends.push_back(layer_ends.empty() ? 0 : layer_ends.back());
}

void HnswParts::add_list(std::span<const std::uint32_t> neighbors) {
    links.insert(links.end(), neighbors.begin(), neighbors.end());
    list_ends.push_back(links.size());
    // Counts against the last node added, so add_list must follow the add_node it belongs to.
    ++layer_ends.back();
}

HnswIndex HnswIndex::from_parts(std::uint64_t base_seed, const NodeMap& nodes,
                                std::optional<std::uint32_t> entry_point,
                                std::uint64_t max_level) {
    HnswParts parts;
    parts.base_seed = base_seed;
    parts.entry_point = entry_point;
    parts.max_level = max_level;
    // Slots are created in the map's iteration order.
    for (const auto& [id, node] : nodes) {
        parts.add_node(id, node.level, node.vector);
        for (const std::vector<std::uint32_t>& list : node.neighbors) parts.add_list(list);
    }
    return from_parts(parts);
}

HnswIndex HnswIndex::from_parts(const HnswParts& parts) {
    HnswIndex index(parts.base_seed);
    const std::size_t count = parts.size();
    // Every arena is sized once, from the parts.
    const auto row_capacity = [&parts](std::size_t node) {
        const auto [first, lists] = parts.lists_of(node);
        const std::size_t longest = lists == 0 ? 0 : parts.list(first).size();
        return std::max(kHnswNeighborsLayer0, longest) + 1;
    };
    std::size_t vector_len = 0;
    std::size_t row_len = 0;
    for (std::size_t node = 0; node < count; ++node) {
        const std::size_t dims = parts.vector(node).size();
        vector_len += (dims + kVectorAlign - 1) / kVectorAlign * kVectorAlign;
        row_len += kRowHead + row_capacity(node);
    }
    index.meta_.reserve(count);
    index.vectors_.reserve(vector_len);
    index.codes_.reserve(vector_len);
    index.fast_vectors_.reserve(vector_len);
    index.rows_.reserve(row_len);
    index.row_distances_.reserve(row_len);
    index.upper_links_.reserve(count);
    index.linked_in_.reserve(count);
    index.route_at_.reserve(count);
    index.slot_of_.reserve(count);
    // All slots exist before any link is made, so every neighbour id resolves whatever the node
    // order.
    for (std::size_t node = 0; node < count; ++node) {
        index.add_slot(parts.ids[node], parts.levels[node], parts.vector(node),
                       row_capacity(node));
    }
    for (std::size_t node = 0; node < count; ++node) {
        const auto slot = static_cast<std::uint32_t>(node);
        const auto [first, lists] = parts.lists_of(node);
        // layers follows the number of stored lists, not the drawn level.
        index.meta_[slot].layers = static_cast<std::uint32_t>(lists);
        if (lists > 1) index.upper_links_[slot].resize(lists - 1);
        for (std::size_t layer = 0; layer < lists; ++layer) {
            for (const std::uint32_t neighbor : parts.list(first + layer)) {
                auto it = index.slot_of_.find(neighbor);
                // Links to ids the parts do not hold are dropped.
                if (it == index.slot_of_.end()) continue;
                // Distances are left unknown; link_back computes them the first time it prunes the
                // list.
                index.push_link(slot, layer, it->second, kUnknownDistance);
                if (layer == 0) index.count_link_in(it->second);
            }
        }
    }
    index.entry_point_ = parts.entry_point;
    index.max_level_ = parts.max_level;
    return index;
}

HnswNode HnswIndex::to_node(std::uint32_t slot) const {
    HnswNode node;
    node.level = meta_[slot].level;
    const std::span<const double> vector = vector_of(slot);
    node.vector.assign(vector.begin(), vector.end());
    node.neighbors.resize(meta_[slot].layers);
    for (std::size_t layer = 0; layer < node.neighbors.size(); ++layer) {
        const std::span<const std::uint32_t> links = links_of(slot, layer);
        node.neighbors[layer].reserve(links.size());
        // Links are held as slots and written out as ids, so the result does not depend on slot
        // order.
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

std::vector<std::uint32_t> HnswIndex::ids() const {
    std::vector<std::uint32_t> out;
    out.reserve(meta_.size());
    for (const SlotMeta& meta : meta_) out.push_back(meta.id);
    std::sort(out.begin(), out.end());
    return out;
}

bool HnswIndex::operator==(const HnswIndex& other) const {
    // nodes() is keyed by id, so two indexes with the same graph compare equal however their slots
    // are ordered.
    return base_seed_ == other.base_seed_ && entry_point_ == other.entry_point_ &&
           max_level_ == other.max_level_ && nodes() == other.nodes();
}

std::uint64_t HnswIndex::draw_level(std::uint32_t id) const {
    constexpr std::uint64_t kGolden = 11400714819323198485ull;
    // The id is mixed with base_seed by multiply, xor and shift steps, so under one seed the same
    // id always draws the same level.
    std::uint64_t x = static_cast<std::uint64_t>(id) * kGolden;
    x ^= base_seed_;
    x += kGolden;
    x ^= x >> 30;
    x *= 13787848793156543929ull;
    x ^= x >> 27;
    x *= 10723151780598845931ull;
    x ^= x >> 31;
    // The top 53 bits, with the lowest forced to 1, give u in (0, 1). It is never 0, so the log
    // below is finite.
    const double u = static_cast<double>((x >> 11) | 1) / 9007199254740992.0;  // 2^53
    // -log(u) is exponentially distributed; scaled by kHnswLevelFactor and floored, it gives the
    // level, capped at kHnswLevelCap.
    const double level = std::floor(-std::log(u) * kHnswLevelFactor);
    return std::min(static_cast<std::uint64_t>(level), kHnswLevelCap);
}

double HnswIndex::distance_to(std::span<const double> query, std::uint32_t slot) const {
    return distance<Metric::Exact>(Query{query, {}}, slot);
}

std::uint32_t HnswIndex::greedy_slot(std::span<const double> query, std::uint32_t start,
                                     std::uint64_t layer) const {
    std::uint32_t current = start;
    // Hill-climbs on exact distance: each step moves to the closest linked slot only if it is
    // strictly closer. Distance falls every step, so the walk ends; ties go to the first slot in
    // link order.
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
    // Takes and returns ids, mapping through slot_of_ at each end.
    return meta_[greedy_slot(query, slot_of_.at(start), layer)].id;
}

template <HnswIndex::Metric kMetric>
std::vector<HnswIndex::Candidate> HnswIndex::beam_slots(const Query& query,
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
        const Candidate first{distance<kMetric>(query, entry), meta_[entry].id, entry};
        visited.visit(entry);
        candidates.push(first);
        results.push(first);
        // Every entry is visited and queued for expansion, while the result heap keeps only the
        // closest width of them.
        if (results.size() > width) results.pop();
    }
    std::vector<std::uint32_t> fresh;
    while (!candidates.empty()) {
        const Candidate current = candidates.top();
        candidates.pop();
        // The closest unexpanded candidate is farther than the worst kept result, so no later
        // candidate can improve the results.
        if (!results.empty() && results.top().distance < current.distance) break;
        // The next candidate's row is likely read next: start loading it now.
        if (!candidates.empty()) __builtin_prefetch(rows_.data() + meta_[candidates.top().slot].row_at);
        fresh.clear();
        const std::span<const std::uint32_t> links = links_of(current.slot, layer);
        // Each link costs two dependent loads, its record then its vector: ask for all the
        // records first so that their misses overlap.
        for (const std::uint32_t linked : links) __builtin_prefetch(&meta_[linked]);
        for (const std::uint32_t linked : links) {
            // Collecting the unvisited links first lets all their vectors be prefetched before any
            // distance waits on memory.
            if (!visited.visit(linked)) continue;
            fresh.push_back(linked);
            // The vectors are scattered: ask for the start of each before the sums wait on it.
            const std::size_t at = meta_[linked].vector_at;
            if constexpr (kMetric == Metric::Exact) {
                __builtin_prefetch(vectors_.data() + at);
                __builtin_prefetch(vectors_.data() + at + kVectorAlign);
            } else {
                __builtin_prefetch(fast_vectors_.data() + at);
                // 2 * kVectorAlign floats is the same byte offset as kVectorAlign doubles.
                __builtin_prefetch(fast_vectors_.data() + at + 2 * kVectorAlign);
            }
        }
        for (std::size_t idx = 0; idx < fresh.size(); ++idx) {
            const double dist = distance<kMetric>(query, fresh[idx]);
            // A link no closer than the worst of a full result set is neither kept nor expanded.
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
    // The result heap pops the farthest first; the sort puts the closest first, with ties broken
    // by id.
    std::sort(out.begin(), out.end(), ranks_before);
    return out;
}

std::vector<HnswHit> HnswIndex::beam_search(std::span<const double> query, std::uint32_t entry,
                                            std::uint64_t layer, std::size_t width) const {
    const std::uint32_t start = slot_of_.at(entry);
    const std::vector<Candidate> found = beam_slots<Metric::Exact>(
        Query{query, {}}, std::span<const std::uint32_t>(&start, 1), layer, width);
    std::vector<HnswHit> out;
    out.reserve(found.size());
    for (const Candidate& hit : found) out.emplace_back(hit.id, hit.distance);
    return out;
}

bool HnswIndex::ranks_before(const Candidate& a, const Candidate& b) {
    // A non-finite distance (a vector that overflowed when normalised) ranks last.
    const double da = std::isnan(a.distance) ? kInfinity : a.distance;
    const double db = std::isnan(b.distance) ? kInfinity : b.distance;
    return da < db || (!(db < da) && a.id < b.id);
}

std::size_t HnswIndex::keep_diverse(std::span<Candidate> ranked, std::size_t cap) const {
    // Lists within the cap are kept whole, without the diversity test.
    if (ranked.size() <= cap) return ranked.size();
    std::size_t kept = 0;
    for (std::size_t at = 0; at < ranked.size() && kept < cap; ++at) {
        const Candidate candidate = ranked[at];
        bool diverse = true;
        for (std::size_t before = 0; before < kept && diverse; ++before) {
            // A candidate is kept only if no kept one is closer to it than it is to the base. The
            // result can therefore hold fewer than cap even when more candidates exist; kept ones
            // are packed to the front of ranked.
            diverse = !(fast_between(candidate.slot, ranked[before].slot) < candidate.distance);
        }
        if (diverse) ranked[kept++] = candidate;
    }
    return kept;
}

void HnswIndex::link_back(std::uint32_t neighbor, std::uint32_t slot, double distance,
                          std::uint64_t layer) {
    const ListView list = push_link(neighbor, layer, slot, distance);
    if (layer == 0) count_link_in(slot);
    const std::size_t cap = neighbor_cap(layer);
    if (list.size <= cap) return;
    std::vector<Candidate> ranked;
    ranked.reserve(list.size);
    for (std::size_t idx = 0; idx < list.size; ++idx) {
        double& known = list.distances[idx];
        // Unknown distances, as a restored graph has, are computed once and stored back into the
        // list.
        if (known == kUnknownDistance) known = fast_between(neighbor, list.slots[idx]);
        ranked.push_back({known, meta_[list.slots[idx]].id, list.slots[idx]});
    }
    // Ranked by (distance, id) whatever order the list had, so that a graph restored from
    // its bytes prunes as the one that wrote them.
    std::sort(ranked.begin(), ranked.end(), ranks_before);
    const std::size_t kept = keep_diverse(ranked, cap);
    if (layer == 0) {
        // Dropped layer-0 links give back their in-link counts.
        for (std::size_t idx = kept; idx < ranked.size(); ++idx) uncount_link_in(ranked[idx].slot);
    }
    for (std::size_t idx = 0; idx < kept; ++idx) {
        list.slots[idx] = ranked[idx].slot;
        list.distances[idx] = ranked[idx].distance;
    }
    truncate_list(neighbor, layer, kept);
}

std::vector<std::uint32_t> HnswIndex::descend(const Query& query, std::uint32_t start,
                                              std::uint64_t from, std::uint64_t to) const {
    // Returns {start} when from <= to. Each layer from `from` down to to + 1 runs a float beam of
    // width kHnswEntryWidth, and its closest kHnswEntries start the next layer.
    std::vector<std::uint32_t> entries{start};
    for (std::uint64_t layer = from; layer > to; --layer) {
        const std::vector<Candidate> found =
            beam_slots<Metric::Fast>(query, entries, layer, kHnswEntryWidth);
        entries.clear();
        for (std::size_t idx = 0; idx < found.size() && idx < kHnswEntries; ++idx) {
            entries.push_back(found[idx].slot);
        }
    }
    return entries;
}

void HnswIndex::insert(std::uint32_t id, std::span<const double> vector) {
    const double norm = euclidean_norm(vector);
    // A zero vector has no direction and is not indexed; any existing entry for the id is left as
    // it is.
    if (norm == 0.0) return;
    // Re-inserting an id replaces it. remove runs before add_slot, so any compaction it triggers
    // happens before the new slot's vector is placed.
    if (slot_of_.contains(id)) remove(id);
    const std::uint64_t level = draw_level(id);
    const std::uint32_t slot =
        add_slot(id, level, normalised(vector, norm), kHnswNeighborsLayer0 + 1);
    // The slot gets a list for every layer up to its level; below, only layers the graph already
    // has get filled.
    meta_[slot].layers = static_cast<std::uint32_t>(level + 1);
    upper_links_[slot].resize(level);
    if (!entry_point_) {
        entry_point_ = id;
        max_level_ = level;
        return;
    }
    // Not reachable from the graph until linked back below, so searches never meet it.
    // Linking moves rows, never vectors, so the view stays valid.
    const Query query = query_of(slot);
    const std::uint64_t top = max_level_;
    // Layers above the new level are only passed through: with level 2 and top 5, layers 5, 4 and
    // 3 are descended.
    std::vector<std::uint32_t> entries =
        descend(query, slot_of_.at(*entry_point_), top, level);
    // Counts down from min(level, top) to 0 without wrapping the unsigned layer; level 2 runs
    // layers 2, 1 and 0.
    for (std::uint64_t layer = std::min(level, top) + 1; layer-- > 0;) {
        std::vector<Candidate> found =
            beam_slots<Metric::Fast>(query, entries, layer, kHnswConstructionWidth);
        // The closest few start the next layer down: every node of this one is there too.
        entries.clear();
        for (std::size_t idx = 0; idx < found.size() && idx < kHnswEntries; ++idx) {
            entries.push_back(found[idx].slot);
        }
        // keep_diverse reorders found, which is why the entries were copied out first. On every
        // layer, layer 0 included, the new slot takes at most kHnswNeighborsUpper links.
        const std::size_t keep = keep_diverse(found, kHnswNeighborsUpper);
        for (std::size_t idx = 0; idx < keep; ++idx) {
            push_link(slot, layer, found[idx].slot, found[idx].distance);
            if (layer == 0) count_link_in(found[idx].slot);
        }
        // The distance is symmetric bit for bit: the products commute and sum in one order.
        for (std::size_t idx = 0; idx < keep; ++idx) {
            link_back(found[idx].slot, slot, found[idx].distance, layer);
        }
    }
    // A level above every other makes the new node the entry point; its layers above the old top
    // hold no links.
    if (level > top) {
        entry_point_ = id;
        max_level_ = level;
    }
}

void HnswIndex::remove(std::uint32_t id) {
    auto it = slot_of_.find(id);
    if (it == slot_of_.end()) return;
    const std::uint32_t gone = it->second;
    slot_of_.erase(it);
    // The last slot moves into the freed one; links follow it.
    const auto last = static_cast<std::uint32_t>(meta_.size() - 1);
    // The links gone made give back their in-link counts before its row is discarded.
    for (const std::uint32_t linked : links_of(gone, 0)) uncount_link_in(linked);
    const auto drop_gone = [&](std::uint32_t* slots, double* distances, std::size_t size) {
        std::size_t kept = 0;
        for (std::size_t idx = 0; idx < size; ++idx) {
            if (slots[idx] == gone) continue;
            // The last slot is about to take gone's index, so links to it are renamed as the list
            // is compacted.
            slots[kept] = slots[idx] == last ? gone : slots[idx];
            distances[kept] = distances[idx];
            ++kept;
        }
        return kept;
    };
    // Every list of every slot is scanned, so a removal costs time in the total number of links.
    // Slots that lose a link to gone get no replacement.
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
    // Its padded vector and its whole row become dead space for compact.
    dead_vectors_ += (meta_[gone].dims + kVectorAlign - 1) / kVectorAlign * kVectorAlign;
    dead_rows_ += kRowHead + rows_[meta_[gone].row_at + 1];
    // Out of the routes first, so that the last slot's route can follow it.
    drop_route(gone);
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
    // Compaction runs once more than half of either arena is dead.
    if (dead_vectors_ > vectors_.size() / 2 || dead_rows_ > rows_.size() / 2) compact();
    if (entry_point_ != id) return;
    entry_point_.reset();
    max_level_ = 0;
    // The new entry point is the node of highest level, the largest id among equals; with no nodes
    // left, entry_point_ stays empty.
    for (const SlotMeta& node : meta_) {
        if (!entry_point_ || node.level > max_level_ ||
            (node.level == max_level_ && node.id > *entry_point_)) {
            entry_point_ = node.id;
            max_level_ = node.level;
        }
    }
}

std::vector<HnswHit> HnswIndex::search(std::span<const double> query, std::size_t k) const {
    if (query.empty() || k == 0 || !entry_point_) return {};
    const double norm = euclidean_norm(query);
    if (norm == 0.0) return {};
    auto entry = slot_of_.find(*entry_point_);
    if (entry == slot_of_.end()) return {};
    const std::vector<double> q = normalised(query, norm);
    const std::vector<float> fast(q.begin(), q.end());
    const Query probe{q, fast};
    // The query is normalised once and copied to floats, so the float beams and the exact
    // rescoring read the same direction.
    const std::vector<std::uint32_t> entries = descend(probe, entry->second, max_level_, 0);
    const std::vector<Candidate> beam =
        beam_slots<Metric::Fast>(probe, entries, 0, std::max(k, kHnswQueryWidth));
    // The beam ranks by float sums, each within `slack` of the exact distance (the rounding
    // of both vectors to floats and of every float product and sum, rounded up). Any of the
    // exact k closest it found lies within twice that of its k-th: those are scored
    // exactly, ranked again and answered.
    const double slack = (2.0 * static_cast<double>(q.size()) + 8.0) *
                         static_cast<double>(std::numeric_limits<float>::epsilon());
    // For a query of 128 elements the slack is 264 * 2^-23, about 3.1e-5, so hits up to about
    // 6.3e-5 past the k-th float distance are rescored.
    const double reach = beam.empty() ? 0.0 : beam[std::min(k, beam.size()) - 1].distance + 2.0 * slack;
    std::vector<HnswHit> found;
    found.reserve(std::min(beam.size(), 2 * k));
    for (const Candidate& hit : beam) {
        // The beam is sorted with NaN last, so once k hits are held, the first one beyond reach
        // ends the scan.
        if (found.size() >= k && !(hit.distance <= reach)) break;
        const double exact = distance<Metric::Exact>(probe, hit.slot);
        // Hits carry 1 - distance, the cosine, clamped to [-1, 1].
        found.emplace_back(hit.id, std::clamp(1.0 - exact, -1.0, 1.0));
    }
    std::sort(found.begin(), found.end(), [](const HnswHit& a, const HnswHit& b) {
        // Highest cosine first, smaller id on ties.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (found.size() > k) found.resize(k);
    return found;
}

std::vector<HnswHit> HnswIndex::search_seeded(std::span<const double> query, std::size_t width,
                                              std::size_t seeds) const {
    if (query.empty() || width == 0 || !entry_point_) return {};
    const double norm = euclidean_norm(query);
    // Unlike search, a non-finite norm returns nothing here.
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
            return a.score != b.score ? a.score > b.score : a.id < b.id;
        };
        const std::size_t keep = std::min(seeds, routes_.size());
        std::vector<Route> ranked;
        ranked.reserve(keep + 1);
        constexpr std::size_t kAhead = 8;
        for (std::size_t at = 0; at < routes_.size(); ++at) {
            // Prefetching runs in two stages: meta records 2 * kAhead routes ahead, then the codes
            // they point to kAhead ahead.
            if (at + kAhead < routes_.size()) {
                const SlotMeta& ahead = meta_[routes_[at + kAhead]];
                __builtin_prefetch(codes_.data() + ahead.vector_at);
                if (at + 2 * kAhead < routes_.size()) {
                    __builtin_prefetch(&meta_[routes_[at + 2 * kAhead]]);
                }
            }
            const std::uint32_t slot = routes_[at];
            const SlotMeta& meta = meta_[slot];
            // Only the first min(dims, query length) elements are scored.
            const std::size_t n = std::min<std::size_t>(meta.dims, q.size());
            const double score =
                probe ? sketch_cosine(std::span(probe->data(), n), codes_.data() + meta.vector_at,
                                      meta.sketch_scale)
                      : -distance_to(q, slot);
            const Route route{score, meta.id, slot};
            if (ranked.size() == keep) {
                // With the heap full, a route that does not beat the worst is skipped; otherwise
                // the worst is popped to the back and overwritten.
                if (!better(route, ranked.front())) continue;
                std::pop_heap(ranked.begin(), ranked.end(), better);
                ranked.back() = route;
            } else {
                ranked.push_back(route);
            }
            std::push_heap(ranked.begin(), ranked.end(), better);
        }
        // sort_heap with `better` leaves the best route first.
        std::sort_heap(ranked.begin(), ranked.end(), better);
        for (std::size_t idx = 0; idx < keep; ++idx) starts.push_back(ranked[idx].slot);
    }
    // The beam width is `width` exactly, with no floor as in search.
    const std::vector<Candidate> beam = beam_slots<Metric::Exact>(Query{q, {}}, starts, 0, width);
    std::vector<HnswHit> out;
    out.reserve(beam.size());
    // Hits carry distances, not the cosines that search returns.
    for (const Candidate& hit : beam) out.emplace_back(hit.id, hit.distance);
    return out;
}

}  // namespace tervane
