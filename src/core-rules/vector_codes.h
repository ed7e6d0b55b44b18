// Vector codes: one signed byte per element of a unit vector, for ranking many vectors
// against a query at a fraction of the memory traffic of their doubles. A code ranks only
// roughly (each element is off by up to half a step of 1/127); callers rescore what they
// keep with the exact vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tervane {

inline constexpr double kCodeScale = 127.0;
inline constexpr double kQueryCodeScale = 32767.0;

// out[i] = round(unit[i] * 127), clamped to [-127, 127]. REQUIRES: out.size() == unit.size().
void encode_unit_vector(std::span<const double> unit, std::span<std::int8_t> out);
// The same at the finer query scale (round(unit[i] * 32767)).
void encode_unit_query(std::span<const double> unit, std::span<std::int16_t> out);

// The integer dot product of the first n elements; about the cosine times 127 * 32767.
// REQUIRES: both hold at least n elements.
std::int64_t code_dot(const std::int8_t* codes, const std::int16_t* query, std::size_t n);

}  // namespace tervane
