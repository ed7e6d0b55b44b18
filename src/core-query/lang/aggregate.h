// Aggregator: the running state of one aggregate call over one group. `add` takes the
// call's evaluated arguments for one row (empty for count(*)); `finish` gives the result.
// Nulls are skipped (count(*) counts rows). DISTINCT keeps the first of each equivalent
// argument. Results: count -> Integer; sum -> Integer over integers, Float once a float is
// seen, 0 over no rows; avg -> Float or null; min/max -> by the ORDER BY order among
// values, null over none; collect -> List; stDev/stDevP -> Float (0.0 over fewer than 2
// / no values); percentileCont -> Float, percentileDisc -> the value, the percentile
// (second argument, 0.0..1.0, else an error) taken from the first row.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "core-query/lang/val.h"
#include "core-storage/graph_error.h"

namespace tervane::lang {

class Aggregator {
public:
    virtual ~Aggregator() = default;
    [[nodiscard]] virtual Status add(std::span<const Val> args) = 0;
    [[nodiscard]] virtual Result<Val> finish() = 0;
};

// REQUIRES: is_aggregate_name(name). `star` for count(*).
[[nodiscard]] Result<std::unique_ptr<Aggregator>> make_aggregator(std::string_view name,
                                                                  bool distinct, bool star);

}  // namespace tervane::lang
