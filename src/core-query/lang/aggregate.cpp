/*
 * Builds aggregators by name and implements every kind in one class, whose kind selects which
 * parts of the shared running state are used. make_aggregator matches the name case-insensitively
 * and rejects * on anything but count. The caller then calls add once per row and finish once.
 * count uses count_; sum uses isum_ or fsum_; avg and the standard deviations use Welford's mean_
 * and m2_; min and max keep best_; collect and the percentiles buffer items_.
 */
#include "core-query/lang/aggregate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/ascii.h"
#include "core-query/eval_env.h"
#include "core-query/lang/number_text.h"
#include "core-query/lang/val_ops.h"

namespace tervane::lang {

namespace {

using query::backquoted;

GraphError error(std::string text) { return GraphError::query(std::move(text)); }

// unordered_set needs equivalent values to hash alike, so hash_val has to agree with equivalent
// for DISTINCT to drop duplicates.
struct ValHash {
    std::size_t operator()(const Val& v) const { return hash_val(v); }
};
struct ValEquivalent {
    bool operator()(const Val& a, const Val& b) const { return equivalent(a, b); }
};

enum class Kind : std::uint8_t {
    Count,
    Sum,
    Avg,
    Min,
    Max,
    Collect,
    StDev,
    StDevP,
    PercentileCont,
    PercentileDisc,
};

struct NameKind {
    std::string_view name;
    Kind kind;
};

constexpr NameKind kKinds[] = {
    {"count", Kind::Count},
    {"sum", Kind::Sum},
    {"avg", Kind::Avg},
    {"min", Kind::Min},
    {"max", Kind::Max},
    {"collect", Kind::Collect},
    {"stdev", Kind::StDev},
    {"stdevp", Kind::StDevP},
    {"percentilecont", Kind::PercentileCont},
    {"percentiledisc", Kind::PercentileDisc},
};

// One aggregator for every kind: the state is small and the branches are cheap beside
// evaluating the arguments.
class GeneralAggregator final : public Aggregator {
public:
    GeneralAggregator(std::string name, Kind kind, bool distinct, bool star)
        : name_(std::move(name)), kind_(kind), distinct_(distinct), star_(star) {}

    Status add(std::span<const Val> args) override {
        // count(*) counts each row, whatever its arguments, nulls included.
        if (star_) {
            ++count_;
            return {};
        }
        const std::size_t want = is_percentile() ? 2 : 1;
        if (args.size() != want) {
            return std::unexpected(error(name_ + " expects " + std::to_string(want) +
                                         (want == 1 ? " argument" : " arguments") + ", got " +
                                         std::to_string(args.size())));
        }
        // The percentile is taken from the first row that reaches this point, even one whose value
        // is null. Later rows' second arguments are never checked.
        if (is_percentile() && !percentile_) {
            auto p = percentile_arg(args[1]);
            if (!p) return std::unexpected(p.error());
            percentile_ = *p;
        }
        const Val& v = args[0];
        // Nulls are skipped only after the arity and percentile checks, so a bad call fails even
        // on a null value.
        if (v.is_null()) return {};
        if (distinct_ && !seen_.insert(v).second) return {};
        switch (kind_) {
            case Kind::Count:
                ++count_;
                return {};
            case Kind::Sum:
                return add_sum(v);
            case Kind::Avg:
            case Kind::StDev:
            case Kind::StDevP: {
                if (!v.is_number()) return std::unexpected(not_number(v));
                // Welford's update keeps the variance accurate over long inputs.
                const double x = v.as_number();
                ++count_;
                const double delta = x - mean_;
                mean_ += delta / static_cast<double>(count_);
                // Trace for the inputs 2 then 4: mean goes 2 then 3, and m2 goes 0 then 2. stDev
                // is sqrt(2/1), about 1.414; stDevP is sqrt(2/2), which is 1.
                m2_ += delta * (x - mean_);
                sum_ += x;
                return {};
            }
            case Kind::Min:
                // The strict comparison keeps the first of values that order equal; max below does
                // the same.
                if (!best_ || order(v, *best_) < 0) best_ = v;
                return {};
            case Kind::Max:
                if (!best_ || order(v, *best_) > 0) best_ = v;
                return {};
            case Kind::Collect:
                items_.push_back(v);
                return {};
            case Kind::PercentileCont:
            case Kind::PercentileDisc:
                if (!v.is_number()) return std::unexpected(not_number(v));
                items_.push_back(v);
                return {};
        }
        return {};
    }

    Result<Val> finish() override {
        switch (kind_) {
            case Kind::Count:
                return Val::Int(count_);
            case Kind::Sum:
                // With no rows neither branch was changed, so the sum is Int 0.
                return sum_is_float_ ? Val::Float(fsum_) : Val::Int(isum_);
            case Kind::Avg:
                if (count_ == 0) return Val();
                // The running mean survives sums too large for a double.
                return Val::Float(std::isfinite(sum_) ? sum_ / static_cast<double>(count_)
                                                      : mean_);
            case Kind::StDev:
                // Fewer than two values give 0.0, not null.
                if (count_ < 2) return Val::Float(0.0);
                return Val::Float(std::sqrt(m2_ / static_cast<double>(count_ - 1)));
            case Kind::StDevP:
                if (count_ == 0) return Val::Float(0.0);
                return Val::Float(std::sqrt(m2_ / static_cast<double>(count_)));
            case Kind::Min:
            case Kind::Max:
                return best_ ? *best_ : Val();
            case Kind::Collect:
                // items_ is moved out, so finish gives the list only once.
                return Val::List(std::move(items_));
            case Kind::PercentileCont:
            case Kind::PercentileDisc:
                return percentile();
        }
        return Val();
    }

private:
    std::string name_;
    Kind kind_;
    bool distinct_;
    bool star_;
    std::unordered_set<Val, ValHash, ValEquivalent> seen_;

    std::int64_t count_ = 0;
    std::int64_t isum_ = 0;
    double fsum_ = 0;
    // Once set, this stays true for the rest of the group.
    bool sum_is_float_ = false;
    double sum_ = 0;
    double mean_ = 0;
    // Sum of squared deviations from the running mean.
    double m2_ = 0;
    std::optional<Val> best_;
    ValList items_;
    std::optional<double> percentile_;

    bool is_percentile() const {
        return kind_ == Kind::PercentileCont || kind_ == Kind::PercentileDisc;
    }

    GraphError not_number(const Val& v) const {
        return error(name_ + " expects numbers, got " + kind_name(v.kind()));
    }

    Result<double> percentile_arg(const Val& p) const {
        if (!p.is_number()) {
            return std::unexpected(error(name_ + " expects a numeric percentile, got " +
                                         kind_name(p.kind())));
        }
        const double value = p.as_number();
        // Written in negated form so that NaN is rejected as well.
        if (!(value >= 0.0 && value <= 1.0)) {
            return std::unexpected(
                error(name_ + " expects a percentile between 0.0 and 1.0, got " +
                      float_text(value)));
        }
        return value;
    }

    Status add_sum(const Val& v) {
        if (!v.is_number()) return std::unexpected(not_number(v));
        if (v.is_float()) {
            // On the first float the running integer sum is carried over: 3 followed by 1.5 gives
            // 4.5.
            if (!sum_is_float_) fsum_ = static_cast<double>(isum_);
            sum_is_float_ = true;
            fsum_ += v.as_float();
        } else if (sum_is_float_) {
            fsum_ += static_cast<double>(v.as_int());
        } else if (__builtin_add_overflow(isum_, v.as_int(), &isum_)) {
            return std::unexpected(error("integer overflow"));
        }
        return {};
    }

    Result<Val> percentile() {
        if (items_.empty()) return Val();
        std::stable_sort(items_.begin(), items_.end(),
                         [](const Val& a, const Val& b) { return order(a, b) < 0; });
        const double p = percentile_.value_or(0.0);
        const std::size_t n = items_.size();
        if (kind_ == Kind::PercentileDisc) {
            // Rank is ceil(p*n): with p=0.5 and n=4 the rank is 2, which selects the second
            // smallest value. A rank below 1 (p=0) selects the smallest.
            const double rank = std::ceil(p * static_cast<double>(n));
            const std::size_t idx = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
            return items_[std::min(idx, n - 1)];
        }
        // Linear interpolation: for the values 10, 20, 30, 40 and p=0.5, pos is 1.5, lower is 1
        // and upper is 2, giving 20 + 10*0.5 = 25.0.
        const double pos = p * static_cast<double>(n - 1);
        const auto lower = static_cast<std::size_t>(std::floor(pos));
        const std::size_t upper = std::min(lower + 1, n - 1);
        const double a = items_[lower].as_number();
        const double b = items_[upper].as_number();
        return Val::Float(a + (b - a) * (pos - static_cast<double>(lower)));
    }
};

}  // namespace

Result<std::unique_ptr<Aggregator>> make_aggregator(std::string_view name, bool distinct,
                                                    bool star) {
    // The name is kept as written, for error messages.
    for (const auto& [candidate, kind] : kKinds) {
        if (!ascii_iequals(name, candidate)) continue;
        if (star && kind != Kind::Count) {
            return std::unexpected(error(backquoted(name) + " does not take *"));
        }
        return std::make_unique<GeneralAggregator>(std::string(name), kind, distinct, star);
    }
    return std::unexpected(error("unknown aggregate function " + backquoted(name)));
}

}  // namespace tervane::lang
