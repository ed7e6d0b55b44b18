// Random vectors and brute-force recall for the HNSW tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core-index/hnsw.h"

namespace tervane::testing {

inline std::vector<std::vector<double>> random_vectors(std::size_t count, std::size_t dims,
                                                       std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::vector<double>> out(count, std::vector<double>(dims));
    for (auto& v : out) {
        for (double& x : v) x = normal(rng);
    }
    return out;
}

// `count` vectors around `clusters` random centres, each a centre plus noise of deviation
// `spread`: the shape on which a graph of closest-only links falls apart into islands.
inline std::vector<std::vector<double>> clustered_vectors(std::size_t count, std::size_t dims,
                                                          std::size_t clusters, double spread,
                                                          std::uint64_t seed) {
    const std::vector<std::vector<double>> centres = random_vectors(clusters, dims, seed);
    std::mt19937_64 rng(seed + 1);
    std::normal_distribution<double> normal(0.0, spread);
    std::vector<std::vector<double>> out(count);
    for (auto& v : out) {
        v = centres[rng() % clusters];
        for (double& x : v) x += normal(rng);
    }
    return out;
}

// Mean share of the true k nearest (by cosine) that the index returns.
inline double recall_at_k(const HnswIndex& index, const std::vector<std::vector<double>>& data,
                          const std::vector<std::vector<double>>& queries, std::size_t k) {
    std::vector<std::vector<double>> unit = data;
    for (auto& v : unit) {
        double norm = 0;
        for (double x : v) norm += x * x;
        norm = std::sqrt(norm);
        for (double& x : v) x /= norm;
    }
    double found_total = 0;
    for (const auto& query : queries) {
        std::vector<double> q = query;
        double norm = 0;
        for (double x : q) norm += x * x;
        norm = std::sqrt(norm);
        for (double& x : q) x /= norm;
        std::vector<std::pair<double, std::uint32_t>> exact;
        for (std::uint32_t id = 0; id < unit.size(); ++id) {
            exact.emplace_back(hnsw_distance(q, unit[id]), id);
        }
        std::partial_sort(exact.begin(), exact.begin() + k, exact.end());
        const std::vector<HnswHit> hits = index.search(query, k);
        std::size_t found = 0;
        for (std::size_t idx = 0; idx < k; ++idx) {
            for (const HnswHit& hit : hits) found += hit.first == exact[idx].second ? 1 : 0;
        }
        found_total += static_cast<double>(found) / static_cast<double>(k);
    }
    return found_total / static_cast<double>(queries.size());
}

}  // namespace tervane::testing
