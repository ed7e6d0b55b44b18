#include "core-rules/hnsw.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>

#include "absl/container/flat_hash_set.h"
#include "core-rules/vector_math.h"

namespace tervane {
namespace {

std::vector<double> normalised(std::span<const double> v, double norm) {
    std::vector<double> out(v.begin(), v.end());
    for (double& x : out) x /= norm;
    return out;
}

std::size_t neighbor_cap(std::uint64_t layer) {
    return layer == 0 ? kHnswNeighborsLayer0 : kHnswNeighborsUpper;
}

// Orders (distance, id) so that the smaller distance, then the smaller id, comes first.
bool closer(const HnswHit& a, const HnswHit& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
}

}  // namespace

double hnsw_distance(std::span<const double> a, std::span<const double> b) {
    const std::size_t n = std::min(a.size(), b.size());
    double dot = 0.0;
    for (std::size_t idx = 0; idx < n; ++idx) dot += a[idx] * b[idx];
    dot = std::clamp(dot, -1.0, 1.0);
    return std::max(1.0 - dot, 0.0);
}

HnswIndex HnswIndex::from_parts(std::uint64_t base_seed, NodeMap nodes,
                                std::optional<std::uint32_t> entry_point,
                                std::uint64_t max_level) {
    HnswIndex index(base_seed);
    index.nodes_ = std::move(nodes);
    index.entry_point_ = entry_point;
    index.max_level_ = max_level;
    return index;
}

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

const HnswNode& HnswIndex::node_at(std::uint32_t id) const {
    auto it = nodes_.find(id);
    assert(it != nodes_.end());
    return it->second;
}

HnswNode& HnswIndex::node_at(std::uint32_t id) {
    auto it = nodes_.find(id);
    assert(it != nodes_.end());
    return it->second;
}

double HnswIndex::distance_to(std::span<const double> query, std::uint32_t id) const {
    return hnsw_distance(query, node_at(id).vector);
}

std::uint32_t HnswIndex::greedy_step(std::span<const double> query, std::uint32_t start,
                                     std::uint64_t layer) const {
    std::uint32_t current = start;
    double current_dist = distance_to(query, current);
    while (true) {
        const HnswNode& node = node_at(current);
        if (layer >= node.neighbors.size()) return current;
        std::optional<HnswHit> best;
        for (std::uint32_t neighbor : node.neighbors[layer]) {
            const double dist = distance_to(query, neighbor);
            if (!best || dist < best->second) best = HnswHit{neighbor, dist};
        }
        if (!best || !(best->second < current_dist)) return current;
        current = best->first;
        current_dist = best->second;
    }
}

std::vector<HnswHit> HnswIndex::beam_search(std::span<const double> query, std::uint32_t entry,
                                            std::uint64_t layer, std::size_t width) const {
    // (distance, id) pairs: the candidate heap pops the closest (smaller id on ties), the
    // result heap exposes the farthest (larger id on ties).
    using Entry = std::pair<double, std::uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> candidates;
    std::priority_queue<Entry> results;
    absl::flat_hash_set<std::uint32_t> visited;
    visited.reserve(width * 4);

    const double entry_dist = distance_to(query, entry);
    visited.insert(entry);
    candidates.emplace(entry_dist, entry);
    results.emplace(entry_dist, entry);
    while (!candidates.empty()) {
        const auto [dist, id] = candidates.top();
        candidates.pop();
        if (!results.empty() && results.top().first < dist) break;
        const HnswNode& node = node_at(id);
        if (layer >= node.neighbors.size()) continue;
        for (std::uint32_t neighbor : node.neighbors[layer]) {
            if (!visited.insert(neighbor).second) continue;
            const double neighbor_dist = distance_to(query, neighbor);
            if (results.size() >= width && !(neighbor_dist < results.top().first)) continue;
            candidates.emplace(neighbor_dist, neighbor);
            results.emplace(neighbor_dist, neighbor);
            if (results.size() > width) results.pop();
        }
    }
    std::vector<HnswHit> out;
    out.reserve(results.size());
    while (!results.empty()) {
        out.emplace_back(results.top().second, results.top().first);
        results.pop();
    }
    std::sort(out.begin(), out.end(), closer);
    return out;
}

void HnswIndex::link_back(std::uint32_t neighbor, std::uint32_t id,
                          std::span<const double> vector, std::uint64_t layer) {
    HnswNode& node = node_at(neighbor);
    if (node.neighbors.size() <= layer) node.neighbors.resize(layer + 1);
    std::vector<std::uint32_t>& list = node.neighbors[layer];
    list.push_back(id);
    const std::size_t cap = neighbor_cap(layer);
    if (list.size() <= cap) return;
    std::vector<HnswHit> ranked;
    ranked.reserve(list.size());
    for (std::uint32_t listed : list) {
        // The node being inserted is not stored yet; its vector is passed in.
        const double dist = listed == id ? hnsw_distance(node.vector, vector)
                                         : hnsw_distance(node.vector, node_at(listed).vector);
        ranked.emplace_back(listed, dist);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const HnswHit& a, const HnswHit& b) { return a.second < b.second; });
    list.clear();
    for (std::size_t idx = 0; idx < cap; ++idx) list.push_back(ranked[idx].first);
}

void HnswIndex::insert(std::uint32_t id, std::span<const double> vector) {
    const double norm = euclidean_norm(vector);
    if (norm == 0.0) return;
    if (nodes_.contains(id)) remove(id);
    HnswNode node;
    node.vector = normalised(vector, norm);
    node.level = draw_level(id);
    node.neighbors.resize(node.level + 1);
    if (!entry_point_) {
        entry_point_ = id;
        max_level_ = node.level;
        nodes_.emplace(id, std::move(node));
        return;
    }
    std::uint32_t ep = *entry_point_;
    const std::uint64_t top = max_level_;
    for (std::uint64_t layer = top; layer > node.level; --layer) {
        ep = greedy_step(node.vector, ep, layer);
    }
    for (std::uint64_t layer = std::min(node.level, top) + 1; layer-- > 0;) {
        const std::vector<HnswHit> found =
            beam_search(node.vector, ep, layer, kHnswConstructionWidth);
        const std::size_t keep = std::min(found.size(), neighbor_cap(layer));
        std::vector<std::uint32_t>& list = node.neighbors[layer];
        for (std::size_t idx = 0; idx < keep; ++idx) list.push_back(found[idx].first);
        if (!found.empty()) ep = found.front().first;
        for (std::uint32_t neighbor : list) link_back(neighbor, id, node.vector, layer);
    }
    const std::uint64_t level = node.level;
    nodes_.emplace(id, std::move(node));
    if (level > top) {
        entry_point_ = id;
        max_level_ = level;
    }
}

void HnswIndex::remove(std::uint32_t id) {
    if (nodes_.erase(id) == 0) return;
    for (auto& [other_id, node] : nodes_) {
        for (std::vector<std::uint32_t>& list : node.neighbors) {
            list.erase(std::remove(list.begin(), list.end(), id), list.end());
        }
    }
    if (entry_point_ != id) return;
    entry_point_.reset();
    max_level_ = 0;
    for (const auto& [other_id, node] : nodes_) {
        if (!entry_point_ || node.level > max_level_ ||
            (node.level == max_level_ && other_id > *entry_point_)) {
            entry_point_ = other_id;
            max_level_ = node.level;
        }
    }
}

std::vector<HnswHit> HnswIndex::search(std::span<const double> query, std::size_t k) const {
    if (query.empty() || k == 0 || !entry_point_) return {};
    const double norm = euclidean_norm(query);
    if (norm == 0.0) return {};
    const std::vector<double> q = normalised(query, norm);
    std::uint32_t ep = *entry_point_;
    for (std::uint64_t layer = max_level_; layer >= 1; --layer) ep = greedy_step(q, ep, layer);
    std::vector<HnswHit> found = beam_search(q, ep, 0, std::max(k, kHnswQueryWidth));
    for (HnswHit& hit : found) hit.second = std::clamp(1.0 - hit.second, -1.0, 1.0);
    std::stable_sort(found.begin(), found.end(),
                     [](const HnswHit& a, const HnswHit& b) { return a.second > b.second; });
    if (found.size() > k) found.resize(k);
    return found;
}

}  // namespace tervane
