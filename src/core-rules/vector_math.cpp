/*
 * Numeric helpers for vector predicates: turning values into finite doubles and lists, cosine and
 * norms, and a cosine threshold test that uses suffix norms at eighths of the vectors to reject a
 * pair before the whole dot product is summed.
 */
#include "core-rules/vector_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tervane {

// Integers become doubles, losing precision above 2^53; floats count only when finite, and any
// other value gives nothing.
std::optional<double> as_finite_number(const Value& value) {
    if (const std::int64_t* i = value.if_int()) return static_cast<double>(*i);
    if (const double* f = value.if_float(); f != nullptr && std::isfinite(*f)) return *f;
    return std::nullopt;
}

// A non-list, an empty list or any element that is not a finite number rejects the whole list, so
// no partial vector is ever returned.
std::optional<std::vector<double>> as_numeric_list(const Value& value) {
    const ValueList* list = value.if_list();
    if (list == nullptr || list->empty()) return std::nullopt;
    std::vector<double> out;
    out.reserve(list->size());
    for (const Value& element : *list) {
        const std::optional<double> number = as_finite_number(element);
        if (!number) return std::nullopt;
        out.push_back(*number);
    }
    return out;
}

std::optional<double> cosine(std::span<const double> a, std::span<const double> b) {
    // Only the shared prefix is compared; a zero norm on either side or a non-finite result gives
    // nothing.
    const std::size_t n = std::min(a.size(), b.size());
    double dot = 0.0;
    double na = 0.0;
    double nb = 0.0;
    for (std::size_t idx = 0; idx < n; ++idx) {
        dot += a[idx] * b[idx];
        na += a[idx] * a[idx];
        nb += b[idx] * b[idx];
    }
    if (!(na > 0.0 && nb > 0.0)) return std::nullopt;
    const double cos = dot / (std::sqrt(na) * std::sqrt(nb));
    if (!std::isfinite(cos)) return std::nullopt;
    return cos;
}

double euclidean_norm(std::span<const double> v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return std::sqrt(sum);
}

// record[k] is the norm of the elements from k * n / 8 to the end, so record[0] is the full norm;
// with n = 16, record[7] covers v[14..15]. Walking back to front sums each element once.
CheckpointRecord checkpoint_record(std::span<const double> v) {
    const std::size_t n = v.size();
    CheckpointRecord record{};
    double suffix = 0.0;
    std::size_t next = n;  // elements from `next` on are already summed
    for (int ckpt = 7; ckpt >= 0; --ckpt) {
        const std::size_t start = static_cast<std::size_t>(ckpt) * n / 8;
        while (next > start) {
            --next;
            suffix += v[next] * v[next];
        }
        record[static_cast<std::size_t>(ckpt)] = std::sqrt(suffix);
    }
    return record;
}

namespace {

struct EarlyExit {
    bool accepted = false;
    int stop = 8;
    double score = 0.0;
};

// At checkpoint k, after the first k * n / 8 products, Cauchy-Schwarz bounds the rest of the dot
// product by ckpts_a[k] * ckpts_b[k], so `bound` is the highest cosine still reachable; a bound
// below the threshold rejects the pair at stop k. Empty or unequal lengths, or a zero or
// non-finite denominator, give the default: not accepted, stop 8, score 0.
EarlyExit run_early_exit(std::span<const double> a, std::span<const double> b, double norm_a,
                         double norm_b, double min, const CheckpointRecord& ckpts_a,
                         const CheckpointRecord& ckpts_b) {
    const std::size_t n = a.size();
    if (n == 0 || n != b.size()) return {};
    const double denom = norm_a * norm_b;
    if (!(denom > 0.0) || !std::isfinite(denom)) return {};
    // Rounding slack of 4n epsilon, so rounding in the partial sums cannot reject a pair that sits
    // right at min; for n = 100 this is about 8.9e-14.
    const double slack =
        min - 4.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon();
    double dot = 0.0;
    std::size_t idx = 0;
    for (std::size_t ckpt = 1; ckpt <= 7; ++ckpt) {
        const std::size_t end = ckpt * n / 8;
        for (; idx < end; ++idx) dot += a[idx] * b[idx];
        const double bound = (dot + ckpts_a[ckpt] * ckpts_b[ckpt]) / denom;
        if (std::isfinite(bound) && bound < slack) return {false, static_cast<int>(ckpt)};
    }
    for (; idx < n; ++idx) dot += a[idx] * b[idx];
    // Rounding can push the cosine of nearly equal vectors just above 1, so it is capped there.
    const double cos = std::min(dot / denom, 1.0);
    return {cos >= min && std::isfinite(cos), 8, cos};
}

}  // namespace

int cosine_early_exit_stop(std::span<const double> a, std::span<const double> b, double norm_a,
                           double norm_b, double min, const CheckpointRecord& ckpts_a,
                           const CheckpointRecord& ckpts_b) {
    // The checkpoint where the pair was rejected, or 8 when the whole product was summed or the
    // input was refused.
    return run_early_exit(a, b, norm_a, norm_b, min, ckpts_a, ckpts_b).stop;
}

std::optional<double> cosine_score_early_exit(std::span<const double> a,
                                              std::span<const double> b, double norm_a,
                                              double norm_b, double min,
                                              const CheckpointRecord& ckpts_a,
                                              const CheckpointRecord& ckpts_b) {
    const EarlyExit result = run_early_exit(a, b, norm_a, norm_b, min, ckpts_a, ckpts_b);
    if (!result.accepted) return std::nullopt;
    return result.score;
}

bool cosine_early_exit(std::span<const double> a, std::span<const double> b, double norm_a,
                       double norm_b, double min, const CheckpointRecord& ckpts_a,
                       const CheckpointRecord& ckpts_b) {
    return run_early_exit(a, b, norm_a, norm_b, min, ckpts_a, ckpts_b).accepted;
}

}  // namespace tervane
