// k-means over unit vectors for the IVF cells of a side index, with a deterministic seeding
// and re-seeding so that the same vectors and seed always give the same centroids. Also the
// FNV-1a hash that turns a rule name into the seed of its k-means and HNSW level draws.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tervane {

using Centroids = std::vector<std::vector<double>>;

inline constexpr int kKmeansIterations = 12;

// FNV-1a, 64-bit, over the bytes of `text`.
std::uint64_t fnv1a64(std::string_view text);

// Squared Euclidean distance; a vector of another length is as far as a double goes.
double squared_distance(std::span<const double> a, std::span<const double> b);

// The index of the nearest centroid (ties to the lowest index). REQUIRES: centroids non-empty.
std::size_t nearest_centroid(std::span<const double> v, const Centroids& centroids);

// The number of IVF cells for m stored vectors: floor(sqrt(m)) clamped to [4, 1024].
std::size_t ivf_cell_count(std::size_t m);

// Up to min(k, len vectors) centroids. Vectors whose length differs from the first one's
// take no part in the means.
Centroids kmeans_fit(std::span<const std::vector<double>> vectors, std::size_t k,
                     std::uint64_t seed);

}  // namespace tervane
