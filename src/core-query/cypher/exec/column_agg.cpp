#include "core-query/cypher/exec/column_agg.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "core-query/agg_acc.h"
#include "core-query/cypher/exec/block_scan.h"
#include "core-query/cypher/exec/row_ops.h"
#include "core-query/cypher/exec/scan_parts.h"
#include "core-query/row_key.h"

namespace tervane::query::exec {

namespace {

using block::BlockField;
using block::LabelBlocks;
using block::Layer;
using block::BlockScan;
using block::kBlock;
using block::kLayers;
using block::layer_idx;
using block::ScanShape;

// More grouping keys than this go row by row; real queries group by one or two.
constexpr std::size_t kMaxKeys = 4;

// Dense ids for the distinct group-key parts of one key: two rows get the same id exactly
// when the row path's RowKey parts are equal (numbers by their double's bits, so 1 and 1.0
// together and 0.0 and -0.0 apart; null its own part). Strings are grouped by their code,
// and each code's text is looked up once: per row the work is an array read.
class KeyClasses {
public:
    static constexpr std::uint32_t kNull = 0;
    using BlockClasses = std::array<std::uint32_t, kBlock>;

    // The class of every loaded row of the block; kNull for the rows where the field is
    // absent (and for rows not loaded).
    void fill(const BlockField& field, BlockClasses& out) {
        out.fill(kNull);
        for (const Layer layer : kLayers) {
            const LayerBlock& b = field.block(layer);
            if (b.present == 0) continue;
            const auto each = [&b](auto&& f) {
                for (std::uint64_t bits = b.present; bits != 0; bits &= bits - 1) {
                    f(static_cast<unsigned>(std::countr_zero(bits)));
                }
            };
            switch (field.kind(layer)) {
                case ScalarKind::Int:
                    each([&](unsigned bit) { out[bit] = int_class(b.int_at(bit)); });
                    break;
                case ScalarKind::Float:
                    each([&](unsigned bit) { out[bit] = number(b.float_at(bit)); });
                    break;
                case ScalarKind::Bool:
                    each([&](unsigned bit) {
                        std::uint32_t& known = bools_[b.bool_at(bit) ? 1 : 0];
                        if (known == kUnset) known = next_++;
                        out[bit] = known;
                    });
                    break;
                case ScalarKind::Str: {
                    // Every loaded code lies below the bound: base codes beyond it have no
                    // text and were dropped at load.
                    auto& memo = codes_[layer_idx(layer)];
                    if (memo.empty()) memo.assign(field.scan().code_bound(layer), kUnset);
                    each([&](unsigned bit) {
                        const std::uint32_t code = b.code_at(bit);
                        std::uint32_t& known = memo[code];
                        if (known == kUnset) known = text(*field.scan().text(layer, code));
                        out[bit] = known;
                    });
                    break;
                }
            }
        }
    }

    // One past the highest class handed out.
    [[nodiscard]] std::uint32_t bound() const { return next_; }

private:
    static constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
    static constexpr std::int64_t kSmallInts = 1024;

    std::uint32_t int_class(std::int64_t value) {
        if (value < 0 || value >= kSmallInts) return number(static_cast<double>(value));
        std::uint32_t& known = small_ints_[static_cast<std::size_t>(value)];
        if (known == kUnset) known = number(static_cast<double>(value));
        return known;
    }
    std::uint32_t number(double value) {
        const auto [it, added] = numbers_.try_emplace(std::bit_cast<std::uint64_t>(value), next_);
        if (added) ++next_;
        return it->second;
    }
    std::uint32_t text(std::string_view value) {
        // The map's transparent lookup takes absl::string_view.
        const auto [it, added] =
            texts_.try_emplace(absl::string_view(value.data(), value.size()), next_);
        if (added) ++next_;
        return it->second;
    }

    std::uint32_t next_ = kNull + 1;
    std::vector<std::uint32_t> small_ints_ = std::vector<std::uint32_t>(kSmallInts, kUnset);
    std::array<std::uint32_t, 2> bools_ = {kUnset, kUnset};
    std::array<std::vector<std::uint32_t>, 2> codes_;
    absl::flat_hash_map<std::uint64_t, std::uint32_t> numbers_;
    absl::flat_hash_map<std::string, std::uint32_t> texts_;
};

std::optional<ScanShape> scan_shape(std::span<const cypher::PlanOp> producer) {
    if (producer.empty() || producer.size() > 2) return std::nullopt;
    const auto* scan = std::get_if<cypher::ScanLabel>(&producer[0].node);
    if (scan == nullptr) return std::nullopt;
    ScanShape shape{scan, std::nullopt};
    if (producer.size() == 2) {
        shape.filter = push_down_of(*scan, producer[1]);
        if (!shape.filter) return std::nullopt;
    }
    return shape;
}

// What a count adds per row: every row, or the rows where a field is present.
struct CountSpec {
    std::optional<BlockField> field;
};

std::optional<CountSpec> count_spec(const EvalEnv& env, const cypher::ScanLabel& scan,
                                    cypher::AggFunc func, const cypher::AggArg& arg) {
    if (func != cypher::AggFunc::Count) return std::nullopt;
    if (std::holds_alternative<cypher::Star>(arg)) return CountSpec{};
    // The scanned variable is a node in every row, so it is never null.
    if (const auto* var = std::get_if<cypher::Var>(&arg)) {
        if (var->name != scan.var) return std::nullopt;
        return CountSpec{};
    }
    const auto& prop = std::get<cypher::Prop>(arg);
    if (prop.var != scan.var) return std::nullopt;
    auto field = BlockField::open(env.view.columns, prop.field);
    if (!field) return std::nullopt;
    return CountSpec{std::move(field)};
}

AggAcc counted(std::uint64_t count) {
    AggAcc acc = AggAcc::fresh(cypher::AggFunc::Count);
    std::get<acc::Count>(acc.state).count = count;
    return acc;
}

// Group index per tuple of key classes, with a plain array for the one-key case.
class GroupIndex {
public:
    using Classes = std::array<std::uint32_t, kMaxKeys>;
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

    explicit GroupIndex(std::size_t key_count) : single_(key_count == 1) {}

    // Makes room for the classes of the first key up to `bound`.
    void fit(std::uint32_t bound) {
        if (single_ && by_class_.size() < bound) by_class_.resize(bound, kAbsent);
    }

    // The one-key table, indexed by class. REQUIRES: one key; valid until the next fit().
    std::uint32_t* single_slots() { return by_class_.data(); }

    // REQUIRES: fit() covered the first key's class.
    std::uint32_t& slot(const Classes& classes) {
        if (single_) return by_class_[classes[0]];
        return by_tuple_.try_emplace(classes, kAbsent).first->second;
    }

private:
    const bool single_;
    std::vector<std::uint32_t> by_class_;
    absl::flat_hash_map<Classes, std::uint32_t> by_tuple_;
};

// What a grouping reads per row: its key fields and its counts.
struct GroupPlan {
    std::vector<BlockField> keys;
    std::vector<CountSpec> counts;
};

// Empty when a key or an aggregate is not one taken here.
std::optional<GroupPlan> group_plan(const EvalEnv& env, const ScanShape& shape,
                                    const cypher::GroupAggregate& op) {
    GroupPlan plan;
    for (const auto& [column, item] : op.keys) {
        const auto* prop = std::get_if<cypher::Prop>(&item.value);
        if (prop == nullptr || prop->var != shape.scan->var) return std::nullopt;
        auto field = BlockField::open(env.view.columns, prop->field);
        if (!field) return std::nullopt;
        plan.keys.push_back(std::move(*field));
    }
    for (const auto& agg : op.aggs) {
        auto spec = count_spec(env, *shape.scan, agg.func, agg.arg);
        if (!spec) return std::nullopt;
        plan.counts.push_back(std::move(*spec));
    }
    return plan;
}

// The groups one part of the scan met, in order of first appearance.
struct PartGroups {
    std::vector<ResultRow> key_values;
    // Rows per group, which is what every count without a field gives.
    std::vector<std::uint64_t> rows;
    // The counts that read a field, group-major: group g's are at g * field_counts.
    std::vector<std::uint64_t> tallies;
    std::size_t field_counts = 0;
    // More groups than the cap.
    bool capped = false;
};

PartGroups group_part(const EvalEnv& env, const ScanShape& shape, GroupPlan plan,
                      const ScanPart& part) {
    std::vector<BlockField>& keys = plan.keys;
    std::vector<CountSpec>& counts = plan.counts;
    BlockScan scan(env, shape, std::move(*block::filter_field(env, shape)));

    PartGroups out;
    std::vector<KeyClasses> classes(keys.size());
    GroupIndex index(keys.size());
    std::vector<std::size_t> field_counts;
    for (std::size_t agg_idx = 0; agg_idx < counts.size(); ++agg_idx) {
        if (counts[agg_idx].field) field_counts.push_back(agg_idx);
    }
    out.field_counts = field_counts.size();
    std::vector<KeyClasses::BlockClasses> block_classes(keys.size());
    // A new group for row `bit` of the loaded block; empty (and capped) past the cap.
    const auto make_group = [&](unsigned bit) -> std::optional<std::uint32_t> {
        if (out.key_values.size() == kRowCap) {
            out.capped = true;
            return std::nullopt;
        }
        ResultRow values;
        values.reserve(keys.size());
        for (const BlockField& key : keys) values.push_back(key.value_at(bit));
        out.key_values.push_back(std::move(values));
        out.rows.push_back(0);
        out.tallies.resize(out.tallies.size() + field_counts.size(), 0);
        return static_cast<std::uint32_t>(out.key_values.size() - 1);
    };
    const bool one_key_rows_only = keys.size() == 1 && field_counts.empty();
    scan.run_blocks(part.first, part.end, [&](std::size_t first, std::uint64_t rows) {
        for (std::size_t key_idx = 0; key_idx < keys.size(); ++key_idx) {
            keys[key_idx].load(first, rows);
            classes[key_idx].fill(keys[key_idx], block_classes[key_idx]);
        }
        if (!keys.empty()) index.fit(classes[0].bound());
        for (const std::size_t agg_idx : field_counts) counts[agg_idx].field->load(first, rows);
        if (one_key_rows_only) {
            // The common shape, kept to locals: one key, counts of rows only.
            std::uint32_t* by_class = index.single_slots();
            const auto& row_classes = block_classes[0];
            std::uint64_t* row_counts = out.rows.data();
            for (; rows != 0; rows &= rows - 1) {
                const auto bit = static_cast<unsigned>(std::countr_zero(rows));
                std::uint32_t group = by_class[row_classes[bit]];
                if (group == GroupIndex::kAbsent) {
                    const auto made = make_group(bit);
                    if (!made) return false;
                    group = by_class[row_classes[bit]] = *made;
                    row_counts = out.rows.data();
                }
                ++row_counts[group];
            }
            return true;
        }
        for (; rows != 0; rows &= rows - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(rows));
            GroupIndex::Classes tuple{};
            for (std::size_t key_idx = 0; key_idx < keys.size(); ++key_idx) {
                tuple[key_idx] = block_classes[key_idx][bit];
            }
            std::uint32_t& group = index.slot(tuple);
            if (group == GroupIndex::kAbsent) {
                const auto made = make_group(bit);
                if (!made) return false;
                group = *made;
            }
            ++out.rows[group];
            if (field_counts.empty()) continue;
            std::uint64_t* tally = out.tallies.data() + std::size_t{group} * field_counts.size();
            for (std::size_t idx = 0; idx < field_counts.size(); ++idx) {
                tally[idx] += (counts[field_counts[idx]].field->present() >> bit) & 1;
            }
        }
        return true;
    });
    return out;
}

}  // namespace

std::optional<Result<ResultSet>> column_aggregate(const EvalEnv& env,
                                                  std::span<const cypher::PlanOp> producer,
                                                  const cypher::Aggregate& agg) {
    const auto shape = scan_shape(producer);
    if (!shape) return std::nullopt;
    if (!count_spec(env, *shape->scan, agg.func, agg.arg)) return std::nullopt;
    if (!block::filter_field(env, *shape)) return std::nullopt;
    const std::vector<ScanPart> parts = scan_parts(LabelBlocks(env.view, *shape->scan).bound());
    std::vector<std::uint64_t> counts(parts.size(), 0);
    run_parts(parts, [&](std::size_t part_idx, const ScanPart& part) {
        // Opened above on this thread, so they open here too.
        auto spec = count_spec(env, *shape->scan, agg.func, agg.arg);
        BlockScan scan(env, *shape, std::move(*block::filter_field(env, *shape)));
        std::uint64_t count = 0;
        scan.run_blocks(part.first, part.end, [&](std::size_t first, std::uint64_t rows) {
            if (spec->field) {
                spec->field->load(first, rows);
                rows = spec->field->present();
            }
            count += static_cast<std::uint64_t>(std::popcount(rows));
            return true;
        });
        counts[part_idx] = count;
    });
    std::uint64_t count = 0;
    for (const std::uint64_t part_count : counts) count += part_count;
    ResultSet result{{agg.column}, {}};
    result.push_row({counted(count).finish()});
    return Result<ResultSet>(std::move(result));
}

std::optional<Status> column_group(const EvalEnv& env, std::span<const cypher::PlanOp> producer,
                                   GroupTable& table) {
    const cypher::GroupAggregate& op = table.op();
    const auto shape = scan_shape(producer);
    if (!shape || op.keys.size() > kMaxKeys) return std::nullopt;
    auto plan = group_plan(env, *shape, op);
    if (!plan) return std::nullopt;
    if (!block::filter_field(env, *shape)) return std::nullopt;
    const std::vector<ScanPart> parts = scan_parts(LabelBlocks(env.view, *shape->scan).bound());
    std::vector<PartGroups> found(parts.size());
    run_parts(parts, [&](std::size_t part_idx, const ScanPart& part) {
        // Opened above on this thread, so they open here too.
        found[part_idx] = group_part(env, *shape, *group_plan(env, *shape, op), part);
    });

    // The parts' groups in part order: a group first met in a later part comes after every
    // group of the earlier ones, as it would in one scan.
    PartGroups& all = found.front();
    const std::size_t per_group = all.field_counts;
    bool capped = all.capped;
    if (found.size() > 1) {
        absl::flat_hash_map<RowKey, std::size_t> index;
        for (std::size_t g = 0; g < all.key_values.size(); ++g) {
            index.emplace(group_key_of(all.key_values[g]), g);
        }
        for (std::size_t p = 1; p < found.size() && !capped; ++p) {
            PartGroups& more = found[p];
            capped = more.capped;
            for (std::size_t g = 0; g < more.key_values.size(); ++g) {
                const auto [it, added] =
                    index.try_emplace(group_key_of(more.key_values[g]), all.key_values.size());
                if (added) {
                    if (all.key_values.size() == kRowCap) {
                        capped = true;
                        break;
                    }
                    all.key_values.push_back(std::move(more.key_values[g]));
                    all.rows.push_back(0);
                    all.tallies.resize(all.tallies.size() + per_group, 0);
                }
                all.rows[it->second] += more.rows[g];
                for (std::size_t f = 0; f < per_group; ++f) {
                    all.tallies[it->second * per_group + f] += more.tallies[g * per_group + f];
                }
            }
        }
    }
    if (capped) return Status(std::unexpected(group_cap_error()));
    for (std::size_t group = 0; group < all.key_values.size(); ++group) {
        std::vector<AggAcc> accs;
        accs.reserve(plan->counts.size());
        std::size_t field_idx = 0;
        for (const CountSpec& spec : plan->counts) {
            accs.push_back(counted(spec.field ? all.tallies[group * per_group + field_idx++]
                                              : all.rows[group]));
        }
        table.append_group(std::move(all.key_values[group]), std::move(accs));
    }
    return Status{};
}

}  // namespace tervane::query::exec
