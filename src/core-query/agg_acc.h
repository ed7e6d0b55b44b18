// AggAcc: the running state of one aggregate (COUNT, SUM, AVG, MIN, MAX) for one group.
// SUM/AVG/MIN/MAX read Int and Float values only, from a property or from a variable holding
// a plain value; graph elements and other kinds are ignored. MIN/MAX keep the first of equal
// values in its own kind.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core-query/cell.h"
#include "core-query/cypher/ast.h"
#include "core-query/eval_env.h"

namespace tervane::query {

namespace acc {
struct Count {
    std::uint64_t count = 0;
};
struct Sum {
    bool seen = false;
    double total = 0.0;
};
struct Avg {
    double total = 0.0;
    std::uint64_t count = 0;
};
struct Min {
    std::optional<Value> best;
};
struct Max {
    std::optional<Value> best;
};
}  // namespace acc

struct AggAcc {
    std::variant<acc::Count, acc::Sum, acc::Avg, acc::Min, acc::Max> state;

    [[nodiscard]] static AggAcc fresh(cypher::AggFunc func);
    // Count: Int (saturating); Sum and Avg: Float, or null without numbers; Min/Max: the
    // kept value or null.
    [[nodiscard]] std::optional<Value> finish() const;
};

// Feeds one row. Fails only when resolving a property fails.
[[nodiscard]] Status update_acc(AggAcc& acc, const cypher::AggArg& arg, const EvalEnv& env,
                                const Row& row);

}  // namespace tervane::query
