/*
 * Deterministic k-means for IVF cells. kmeans_fit picks distinct starting vectors from a linear
 * congruential sequence driven by seed. It then runs kKmeansIterations rounds, each assigning
 * every vector of the first vector's length to its nearest_centroid and moving each centroid to
 * its members' mean. A cell left empty in a round is re-seeded from a vector picked by mixing
 * seed, round and cell, so the result depends only on the inputs.
 */
#include "core-index/kmeans.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tervane {

std::uint64_t fnv1a64(std::string_view text) {
    // These are the standard FNV-1a 64-bit offset basis and prime. Each byte is XORed in before
    // the multiply.
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

double squared_distance(std::span<const double> a, std::span<const double> b) {
    // A length mismatch yields the largest double, so such a centroid loses to any centroid with a
    // finite distance.
    if (a.size() != b.size()) return std::numeric_limits<double>::max();
    double sum = 0.0;
    for (std::size_t idx = 0; idx < a.size(); ++idx) {
        const double diff = a[idx] - b[idx];
        sum += diff * diff;
    }
    return sum;
}

std::size_t nearest_centroid(std::span<const double> v, const Centroids& centroids) {
    std::size_t best = 0;
    double best_dist = squared_distance(v, centroids[0]);
    for (std::size_t idx = 1; idx < centroids.size(); ++idx) {
        const double dist = squared_distance(v, centroids[idx]);
        // The strict < keeps the lowest index on ties.
        if (dist < best_dist) {
            best = idx;
            best_dist = dist;
        }
    }
    return best;
}

std::size_t ivf_cell_count(std::size_t m) {
    const double root = std::floor(std::sqrt(static_cast<double>(m)));
    // m = 100 gives 10. m = 9 gives 3, which is raised to 4. m = 2,000,000 gives 1414, which is
    // cut to 1024.
    return std::clamp<std::size_t>(static_cast<std::size_t>(root), 4, 1024);
}

Centroids kmeans_fit(std::span<const std::vector<double>> vectors, std::size_t k,
                     std::uint64_t seed) {
    const std::size_t n = vectors.size();
    if (k == 0 || n == 0 || vectors[0].empty()) return {};
    const std::size_t dims = vectors[0].size();
    // With fewer vectors than k, every vector becomes a centroid.
    const std::size_t wanted = std::min(k, n);

    std::vector<std::size_t> chosen;
    std::vector<bool> taken(n, false);
    std::uint64_t state = seed;
    for (std::size_t draw = 0; draw < 4 * n && chosen.size() < wanted; ++draw) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The high bits of the state pick an index. After at most 4n draws, the loop below tops up
        // with the lowest untaken indices, so chosen always ends with wanted distinct indices.
        const std::size_t idx = static_cast<std::size_t>((state >> 33) % n);
        if (taken[idx]) continue;
        taken[idx] = true;
        chosen.push_back(idx);
    }
    for (std::size_t idx = 0; idx < n && chosen.size() < wanted; ++idx) {
        if (!taken[idx]) {
            taken[idx] = true;
            chosen.push_back(idx);
        }
    }
    Centroids centroids;
    centroids.reserve(wanted);
    for (std::size_t idx : chosen) centroids.push_back(vectors[idx]);

    std::vector<std::vector<double>> sums(wanted, std::vector<double>(dims));
    std::vector<std::size_t> counts(wanted);
    for (int it = 0; it < kKmeansIterations; ++it) {
        for (auto& sum : sums) std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (const std::vector<double>& v : vectors) {
            if (v.size() != dims) continue;
            const std::size_t cell = nearest_centroid(v, centroids);
            ++counts[cell];
            for (std::size_t dim = 0; dim < dims; ++dim) sums[cell][dim] += v[dim];
        }
        // a changes each round, so a cell that stays empty is re-seeded with a different mix each
        // time.
        const std::uint64_t a = seed ^ (static_cast<std::uint64_t>(it) * 40503ull);
        for (std::size_t cell = 0; cell < wanted; ++cell) {
            if (counts[cell] > 0) {
                const double count = static_cast<double>(counts[cell]);
                // Sizes the centroid to exactly dims values before the mean is written.
                centroids[cell].assign(dims, 0.0);
                for (std::size_t dim = 0; dim < dims; ++dim) {
                    centroids[cell][dim] = sums[cell][dim] / count;
                }
                continue;
            }
            const std::uint64_t mixed =
                (a ^ (static_cast<std::uint64_t>(cell) * 305419897ull)) *
                    7520897724310334953ull +
                1876011003808476466ull;
            // The re-seeded centroid takes part in the next round's assignment. After the last
            // round, it is returned as it stands.
            centroids[cell] = vectors[static_cast<std::size_t>((mixed >> 33) % n)];
        }
    }
    return centroids;
}

}  // namespace tervane
