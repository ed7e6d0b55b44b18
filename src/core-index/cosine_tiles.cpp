/*
 * Turns vectors into float unit directions packed in lane-interleaved panels, then multiplies a
 * block of probes by a block of stored vectors in 4 x 8 register tiles, with the error bound those
 * tiles carry. DirectionPanels::push fills one lane at a time. tile_cosines walks every pair of
 * panels and hands each pair to panel_pair, which writes one 4 x 8 block of the output.
 */
#include "core-index/cosine_tiles.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace tervane {

double cosine_tile_slack(std::size_t n) {
    // From n = 2^17 on, n * 2^-24 is at least 2^-7, so the float-sum term no longer bounds
    // anything useful; the slack is infinite and no pair can be judged by its tile value alone.
    if (n >= (std::size_t{1} << 17)) return std::numeric_limits<double>::infinity();
    const double len = static_cast<double>(n);
    const double f = std::ldexp(1.0, -24);   // float unit roundoff
    const double d = std::ldexp(1.0, -53);   // double unit roundoff
    const double float_sum = len * f / (1.0 - len * f) * (1.0 + 4.0 * f);
    const double copies = 2.0 * f * (1.0 + 4.0 * f);
    const double double_score = (2.0 * len + 8.0) * d;
    const double underflow = len * std::ldexp(1.0, -140);
    // For n = 1024: n * 2^-24 = 2^-14, so float_sum is about 6.104e-5, copies adds about 1.19e-7,
    // and the double and underflow terms are below 1e-12; with the 5% margin the slack is about
    // 6.42e-5.
    return 1.05 * (float_sum + copies + double_score + underflow);
}

bool tile_norm_in_range(double norm) {
    return norm >= std::ldexp(1.0, -400) && norm <= std::ldexp(1.0, 400);
}

DirectionPanels::DirectionPanels(std::size_t length, std::size_t lanes, std::size_t capacity)
    : length_(length), lanes_(lanes), capacity_(capacity),
      data_(((capacity + lanes - 1) / lanes) * lanes * length, 0.0f) {}

void DirectionPanels::push(std::span<const double> v, double norm) {
    assert(!full() && v.size() == length_ && tile_norm_in_range(norm));
    const double scale = 1.0 / norm;
    // Vector number size_ goes to panel size_ / lanes_, lane size_ % lanes_. For size_ = 5 and 4
    // lanes that is panel 1 (starting length * 4 floats in), lane 1, and element i lands i *
    // lanes_ floats further on.
    float* out = data_.data() + (size_ / lanes_) * length_ * lanes_ + size_ % lanes_;
    for (std::size_t i = 0; i < length_; ++i) {
        out[i * lanes_] = static_cast<float>(v[i] * scale);
    }
    ++size_;
}

void DirectionPanels::clear() {
    std::fill(data_.begin(), data_.begin() + panel_count() * length_ * lanes_, 0.0f);
    size_ = 0;
}

namespace {

static_assert(kTileStoredLanes == 8 && kTileSourceLanes == 4,
              "the kernel below holds four probes by eight stored vectors");

using Lanes8 = float __attribute__((vector_size(32)));

// Where the compiler can build a wider variant and the loader can pick one at run time,
// the kernel comes in two: AVX2 with fused multiply-add, and the baseline.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define TERVANE_TILE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TERVANE_TILE_CLONES
#endif

// The 4 x 8 cosines of one probe panel and one stored panel, rows `stride` apart.
TERVANE_TILE_CLONES
void panel_pair(const float* probes, const float* stored, std::size_t length, float* out,
                std::size_t stride) {
    Lanes8 acc0{};
    Lanes8 acc1{};
    Lanes8 acc2{};
    Lanes8 acc3{};
    for (std::size_t i = 0; i < length; ++i) {
        Lanes8 b;
        std::memcpy(&b, stored + i * 8, sizeof b);
        const float* a = probes + i * 4;
        acc0 += a[0] * b;
        acc1 += a[1] * b;
        acc2 += a[2] * b;
        acc3 += a[3] * b;
    }
    std::memcpy(out, &acc0, sizeof acc0);
    std::memcpy(out + stride, &acc1, sizeof acc1);
    std::memcpy(out + 2 * stride, &acc2, sizeof acc2);
    std::memcpy(out + 3 * stride, &acc3, sizeof acc3);
}

}  // namespace

void tile_cosines(const DirectionPanels& probes, const DirectionPanels& stored,
                  std::span<float> out, std::size_t stride) {
    assert(probes.length() == stored.length());
    assert(probes.lanes() == kTileSourceLanes && stored.lanes() == kTileStoredLanes);
    assert(stride % kTileStoredLanes == 0 &&
           stride >= stored.panel_count() * kTileStoredLanes);
    assert(out.size() >= probes.panel_count() * kTileSourceLanes * stride);
    const std::size_t length = probes.length();
    // Each stored panel stays in the nearest cache while every probe panel passes over it.
    for (std::size_t dp = 0; dp < stored.panel_count(); ++dp) {
        const float* b = stored.panel(dp);
        for (std::size_t sp = 0; sp < probes.panel_count(); ++sp) {
            // Probe panel sp and stored panel dp fill rows sp*4 to sp*4+3 and columns dp*8 to
            // dp*8+7; sp = 2, dp = 3 writes rows 8 to 11, columns 24 to 31.
            panel_pair(probes.panel(sp), b, length,
                       out.data() + sp * kTileSourceLanes * stride + dp * kTileStoredLanes,
                       stride);
        }
    }
}

}  // namespace tervane
