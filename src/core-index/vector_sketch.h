// Vector sketches: a stored vector's direction in one signed byte per element, with a proven
// bound on how far the cosine read from it can lie from the exact one. A scan reads the
// sketches (an eighth of the vectors' bytes) to find the few pairs whose exact score can
// matter, and scores only those exactly; a bound never excludes a pair whose exact score
// could reach the threshold, so the result is the exact scan's.
//
// The cosine bound: with u = v / |v| and the sketch s (u ~ scale * code), |u - s| <= r is
// measured when the sketch is made; the probe's direction is rounded to floats, q ~ p / |p|.
// Then |cos(p, v) - scale * <q, code>| <= r + float rounding of q and of the sum (at most
// (2n + 8) float units times |s|), plus a hair for the double arithmetic of the exact score.
// `radius` holds all of it, rounded up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tervane {

// Longest vector sketched; longer ones are always scored exactly.
inline constexpr std::size_t kMaxSketchLength = 1 << 16;

struct SketchBound {
    float scale = 0.0f;
    // +infinity when no bound holds (a zero or non-finite norm): the pair is always scored.
    float radius = 0.0f;
};

// Writes v's sketch codes into `codes` (v.size() bytes) and returns its scale and radius.
// REQUIRES: codes.size() == v.size(); `norm` is the Euclidean norm of v.
SketchBound make_sketch(std::span<const double> v, double norm, std::span<std::int8_t> codes);

// The probe side: v / norm in floats; nothing when norm is not a positive finite number or
// v is too long to sketch.
std::optional<std::vector<float>> probe_direction(std::span<const double> v, double norm);

// scale * <q, code> in floats, in any summation order (the radius covers every order).
// REQUIRES: q.size() == codes.size().
float sketch_cosine(std::span<const float> q, const std::int8_t* codes, float scale);

}  // namespace tervane
