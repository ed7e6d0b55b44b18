// Cosine tiles: the cosines of a block of probe vectors against a block of stored vectors,
// read from float copies of their directions, each within a proven slack of the score
// cosine_score_early_exit gives the pair. An exact scan computes them a tile at a time to
// find the few pairs whose exact score can matter, and scores only those exactly.
//
// A vector enters as its direction v / norm rounded to floats, and only when its norm lies
// in [2^-400, 2^400], where no product of two norms or of two elements under- or overflows
// a double. For two such vectors of length n, the tile's value c~ and the exact score
// s = min(dot / (norm_a * norm_b), 1.0) (double sums in element order, stored norms) obey
// |min(c~, 1) - s| <= cosine_tile_slack(n), whatever order the float sums run in and
// whether or not they fuse multiply and add:
//   - each float element is u_i (1 + t) for the direction u = v / norm, |t| <= 2^-24 + 2 eps
//     (eps the double unit roundoff), off by at most 2^-149 more where it underflows; the
//     copies' exact dot product is within 2^-23 (1 + 2^-22) of <u_a, u_b>;
//   - a float sum of n products is within n 2^-24 / (1 - n 2^-24) times the sum of their
//     magnitudes, at most |copy_a| |copy_b|, of its exact value;
//   - the double score is within (2n + 8) eps of <a, b> / (norm_a norm_b), the stored norms
//     being within (n / 2 + 1) eps of the true ones;
//   - min(., 1) moves two values no further apart.
// The slack is that sum with a 5% margin, and +infinity for lengths where the float bound
// is not small (n >= 2^17).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tervane {

// The bound above for vectors of length n.
[[nodiscard]] double cosine_tile_slack(std::size_t n);

// Whether a vector with this norm can enter a tile (a norm in [2^-400, 2^400]).
[[nodiscard]] bool tile_norm_in_range(double norm);

// Float directions of up to capacity() vectors of one length, laid out for tile_cosines:
// panels of `lanes` vectors, element by element (element i of the panel's vectors side by
// side), unused lanes zero.
class DirectionPanels {
public:
    // lanes is kTileSourceLanes for the probe side and kTileStoredLanes for the stored side.
    DirectionPanels(std::size_t length, std::size_t lanes, std::size_t capacity);

    [[nodiscard]] std::size_t length() const { return length_; }
    [[nodiscard]] std::size_t lanes() const { return lanes_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] bool full() const { return size_ == capacity_; }
    [[nodiscard]] const float* panel(std::size_t p) const {
        return data_.data() + p * length_ * lanes_;
    }
    [[nodiscard]] std::size_t panel_count() const { return (size_ + lanes_ - 1) / lanes_; }

    // Appends v's direction.
    // REQUIRES: !full(), v.size() == length(), tile_norm_in_range(norm), norm is v's norm.
    void push(std::span<const double> v, double norm);
    // Empties the panels (zeroing the lanes used).
    void clear();

private:
    std::size_t length_;
    std::size_t lanes_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    std::vector<float> data_;
};

inline constexpr std::size_t kTileSourceLanes = 4;
inline constexpr std::size_t kTileStoredLanes = 8;

// out[s * stride + d] = the float cosine of probe s and stored vector d, for s < the
// probes' panel_count() * kTileSourceLanes and d < the stored panel_count() *
// kTileStoredLanes (lanes past size() read as 0).
// REQUIRES: probes and stored have the same length and their lane counts above; stride is a
// multiple of kTileStoredLanes, at least the stored panel_count() * kTileStoredLanes; `out`
// holds that many rows.
void tile_cosines(const DirectionPanels& probes, const DirectionPanels& stored,
                  std::span<float> out, std::size_t stride);

}  // namespace tervane
