#include "core-query/cypher/exec/column_agg.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "core-query/agg_acc.h"
#include "core-query/cypher/exec/row_ops.h"
#include "core-query/value_ops.h"
#include "core-storage/column_scan.h"

namespace tervane::query::exec {

namespace {

using cypher::CmpOp;
using Layer = ColumnScan::Layer;

constexpr std::size_t kBlock = ColumnScan::kBlock;
constexpr std::array<Layer, 2> kLayers = {Layer::Overlay, Layer::Base};
// More grouping keys than this go row by row; real queries group by one or two.
constexpr std::size_t kMaxKeys = 4;

std::size_t layer_idx(Layer layer) { return layer == Layer::Overlay ? 0 : 1; }

// Which ids of a block hold a node the scan takes, decided on the label array alone.
class LabelBlocks {
public:
    LabelBlocks(const GraphView& view, const cypher::ScanLabel& scan)
        : labels_(view.labels),
          bound_(std::min(view.labels.size(), view.id_bound())),
          symbol_count_(view.interner.size()) {
        if (!scan.label) return;
        wanted_ = view.interner.get(*scan.label);
        // A label nobody has carries no node.
        if (!wanted_) bound_ = 0;
    }

    [[nodiscard]] std::size_t bound() const { return bound_; }

    // REQUIRES: first < bound().
    [[nodiscard]] std::uint64_t mask(std::size_t first) const {
        const SymbolId* at = labels_.data() + first;
        const std::size_t n = std::min(kBlock, bound_ - first);
        if (wanted_) {
            const SymbolId wanted = *wanted_;
            return match(at, n, [wanted](SymbolId label) { return label == wanted; });
        }
        // Deleted ids carry a label outside the symbol table.
        const std::size_t symbols = symbol_count_;
        return match(at, n, [symbols](SymbolId label) { return label < symbols; });
    }

private:
    // A full block runs a loop of fixed length, which the compiler unrolls and vectorises.
    template <typename Pred>
    static std::uint64_t match(const SymbolId* at, std::size_t n, Pred pred) {
        std::uint64_t bits = 0;
        if (n == kBlock) {
            for (std::size_t i = 0; i < kBlock; ++i) {
                bits |= static_cast<std::uint64_t>(pred(at[i])) << i;
            }
            return bits;
        }
        for (std::size_t i = 0; i < n; ++i) bits |= static_cast<std::uint64_t>(pred(at[i])) << i;
        return bits;
    }

    std::span<const SymbolId> labels_;
    std::size_t bound_;
    std::size_t symbol_count_;
    std::optional<SymbolId> wanted_;
};

// One field over the current block, restricted to the rows asked for. A base string whose
// text cannot be read is dropped at load, so every present bit is a readable value.
class BlockField {
public:
    static std::optional<BlockField> open(const ColumnsView& view, std::string_view field) {
        auto scan = ColumnScan::open(view, field);
        if (!scan) return std::nullopt;
        return BlockField(std::move(*scan));
    }

    void load(std::size_t first, std::uint64_t rows) {
        scan_.block(static_cast<NodeId>(first), blocks_[0], blocks_[1]);
        blocks_[0].present &= rows;
        blocks_[1].present &= rows;
        if (scan_.kind(Layer::Base) == ScalarKind::Str) drop_unreadable_base();
    }

    [[nodiscard]] std::uint64_t present() const { return blocks_[0].present | blocks_[1].present; }
    [[nodiscard]] const LayerBlock& block(Layer layer) const { return blocks_[layer_idx(layer)]; }
    [[nodiscard]] ScalarKind kind(Layer layer) const { return *scan_.kind(layer); }
    [[nodiscard]] const ColumnScan& scan() const { return scan_; }
    // The layer row `bit` takes its value from. REQUIRES: the bit is present.
    [[nodiscard]] Layer layer_of(unsigned bit) const {
        return ((blocks_[0].present >> bit) & 1) != 0 ? Layer::Overlay : Layer::Base;
    }

    // Row `bit`'s value, or null when absent.
    [[nodiscard]] std::optional<Value> value_at(unsigned bit) const {
        if (((present() >> bit) & 1) == 0) return std::nullopt;
        const Layer layer = layer_of(bit);
        const LayerBlock& b = block(layer);
        switch (kind(layer)) {
            case ScalarKind::Int: return Value::Int(b.int_at(bit));
            case ScalarKind::Float: return Value::Float(b.float_at(bit));
            case ScalarKind::Bool: return Value::Bool(b.bool_at(bit));
            case ScalarKind::Str: return Value::Str(std::string(*scan_.text(layer, b.code_at(bit))));
        }
        std::unreachable();
    }

private:
    explicit BlockField(ColumnScan scan) : scan_(std::move(scan)) {}

    void drop_unreadable_base() {
        LayerBlock& b = blocks_[1];
        for (std::uint64_t rest = b.present; rest != 0; rest &= rest - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(rest));
            const std::uint32_t code = b.code_at(bit);
            // A code beyond the string table (a damaged base) names no text at all.
            if (code >= scan_.code_bound(Layer::Base)) {
                b.present &= ~(std::uint64_t{1} << bit);
                continue;
            }
            if (readable_.empty()) readable_.assign(scan_.code_bound(Layer::Base), kUnknown);
            std::int8_t& known = readable_[code];
            if (known == kUnknown) known = scan_.text(Layer::Base, code) ? 1 : 0;
            if (known == 0) b.present &= ~(std::uint64_t{1} << bit);
        }
    }

    static constexpr std::int8_t kUnknown = -1;

    ColumnScan scan_;
    std::array<LayerBlock, 2> blocks_{};
    // Per base string code: 1 readable, 0 not, kUnknown not yet looked at.
    std::vector<std::int8_t> readable_;
};

// `field OP literal` decided per slot exactly as eval_cmp decides it on the values.
class FieldTest {
public:
    explicit FieldTest(const PushDown& push_down)
        : op_(push_down.op), literal_(*push_down.literal) {
        lit_number_ = literal_.is_int() || literal_.is_float();
        lit_int_ = literal_.is_int();
        if (lit_int_) lit_int_value_ = literal_.as_int();
        if (lit_number_) {
            lit_double_ = lit_int_ ? static_cast<double>(lit_int_value_) : literal_.as_float();
            lit_key_ = total_order_key(lit_double_);
        }
        for (const bool b : {false, true}) bool_pass_[b ? 1 : 0] = eval_cmp(op_, Value::Bool(b), literal_);
    }

    // The loaded rows of `field` that pass.
    [[nodiscard]] std::uint64_t pass(const BlockField& field) {
        std::uint64_t out = 0;
        for (const Layer layer : kLayers) {
            const LayerBlock& b = field.block(layer);
            if (b.present == 0) continue;
            switch (field.kind(layer)) {
                case ScalarKind::Int:
                    out |= number_bits<std::int64_t>(b);
                    break;
                case ScalarKind::Float:
                    out |= number_bits<double>(b);
                    break;
                case ScalarKind::Bool:
                    for_bits(b.present, out,
                             [&](unsigned bit) { return bool_pass_[b.bool_at(bit) ? 1 : 0]; });
                    break;
                case ScalarKind::Str: {
                    auto& memo = str_pass_[layer_idx(layer)];
                    for_bits(b.present, out, [&](unsigned bit) {
                        return of_code(memo, field.scan(), layer, b.code_at(bit));
                    });
                    break;
                }
            }
        }
        return out;
    }

private:
    template <typename F>
    static void for_bits(std::uint64_t bits, std::uint64_t& out, F&& test) {
        for (; bits != 0; bits &= bits - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(bits));
            out |= static_cast<std::uint64_t>(test(bit)) << bit;
        }
    }

    // The rows of `b` where pred(bit) holds. A full block tests every slot without
    // branching (all 64 slots exist then); otherwise only the present ones are read.
    template <typename Pred>
    static std::uint64_t bits_where(const LayerBlock& b, Pred pred) {
        std::uint64_t out = 0;
        if (b.present == ~std::uint64_t{0}) {
            for (unsigned bit = 0; bit < kBlock; ++bit) {
                out |= static_cast<std::uint64_t>(pred(bit)) << bit;
            }
            return out;
        }
        for (std::uint64_t bits = b.present; bits != 0; bits &= bits - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(bits));
            out |= static_cast<std::uint64_t>(pred(bit)) << bit;
        }
        return out;
    }

    // A number column against the literal. A number and a literal that is no number are
    // unequal and unordered; equality of two Ints is exact, every other comparison is on
    // doubles, ordering by the total order of numbers.
    template <typename Num>
    std::uint64_t number_bits(const LayerBlock& b) const {
        const auto at = [&b](unsigned bit) {
            if constexpr (std::is_same_v<Num, std::int64_t>) {
                return b.int_at(bit);
            } else {
                return b.float_at(bit);
            }
        };
        if (!lit_number_) return op_ == CmpOp::Ne ? b.present : 0;
        if (op_ == CmpOp::Eq || op_ == CmpOp::Ne) {
            std::uint64_t equal = 0;
            if (std::is_same_v<Num, std::int64_t> && lit_int_) {
                const std::int64_t lit = lit_int_value_;
                equal = bits_where(b, [&](unsigned bit) { return at(bit) == lit; });
            } else {
                const double lit = lit_double_;
                equal = bits_where(
                    b, [&](unsigned bit) { return static_cast<double>(at(bit)) == lit; });
            }
            return (op_ == CmpOp::Eq ? equal : ~equal) & b.present;
        }
        const std::int64_t lit = lit_key_;
        const auto key = [&](unsigned bit) { return total_order_key(static_cast<double>(at(bit))); };
        std::uint64_t out = 0;
        switch (op_) {
            case CmpOp::Lt: out = bits_where(b, [&](unsigned bit) { return key(bit) < lit; }); break;
            case CmpOp::Le: out = bits_where(b, [&](unsigned bit) { return key(bit) <= lit; }); break;
            case CmpOp::Gt: out = bits_where(b, [&](unsigned bit) { return key(bit) > lit; }); break;
            case CmpOp::Ge: out = bits_where(b, [&](unsigned bit) { return key(bit) >= lit; }); break;
            case CmpOp::Eq:
            case CmpOp::Ne: std::unreachable();
        }
        return out & b.present;
    }
    // Each distinct string is compared once.
    bool of_code(std::vector<std::int8_t>& memo, const ColumnScan& scan, Layer layer,
                 std::uint32_t code) const {
        // Loaded codes lie below the bound (BlockField::load drops the others).
        if (memo.empty()) memo.assign(scan.code_bound(layer), -1);
        assert(code < memo.size());
        std::int8_t& known = memo[code];
        if (known < 0) {
            known = eval_cmp(op_, Value::Str(std::string(*scan.text(layer, code))), literal_) ? 1 : 0;
        }
        return known == 1;
    }

    const CmpOp op_;
    const Value& literal_;
    bool lit_number_ = false;
    bool lit_int_ = false;
    std::int64_t lit_int_value_ = 0;
    double lit_double_ = 0.0;
    std::int64_t lit_key_ = 0;
    std::array<bool, 2> bool_pass_{};
    std::array<std::vector<std::int8_t>, 2> str_pass_;
};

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

// The producer shape taken here: a label scan and the filter folded into it, if any.
struct ScanShape {
    const cypher::ScanLabel* scan = nullptr;
    std::optional<PushDown> filter;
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

// The label scan and its filter, handing on each block's passing rows.
class BlockScan {
public:
    // REQUIRES: `filter_field` is the opened field of shape.filter when there is one.
    BlockScan(const EvalEnv& env, const ScanShape& shape, std::optional<BlockField> filter_field)
        : labels_(env.view, *shape.scan), filter_field_(std::move(filter_field)) {
        if (shape.filter) test_.emplace(*shape.filter);
    }
    BlockScan(const BlockScan&) = delete;
    BlockScan& operator=(const BlockScan&) = delete;

    // Calls on_block(first, rows) for every block with passing rows, ascending; stops when
    // it returns false.
    template <typename F>
    void run(F&& on_block) {
        for (std::size_t first = 0; first < labels_.bound(); first += kBlock) {
            std::uint64_t rows = labels_.mask(first);
            if (rows == 0) continue;
            if (test_) {
                filter_field_->load(first, rows);
                rows = test_->pass(*filter_field_);
                if (rows == 0) continue;
            }
            if (!on_block(first, rows)) return;
        }
    }

private:
    LabelBlocks labels_;
    std::optional<BlockField> filter_field_;
    std::optional<FieldTest> test_;
};

// The filter's field; empty when it cannot be read block by block. No filter: an empty
// field inside.
std::optional<std::optional<BlockField>> filter_field(const EvalEnv& env, const ScanShape& shape) {
    if (!shape.filter) return std::optional<BlockField>();
    auto field = BlockField::open(env.view.columns, shape.filter->field);
    if (!field) return std::nullopt;
    return std::optional<BlockField>(std::move(field));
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

}  // namespace

std::optional<Result<ResultSet>> column_aggregate(const EvalEnv& env,
                                                  std::span<const cypher::PlanOp> producer,
                                                  const cypher::Aggregate& agg) {
    const auto shape = scan_shape(producer);
    if (!shape) return std::nullopt;
    auto spec = count_spec(env, *shape->scan, agg.func, agg.arg);
    if (!spec) return std::nullopt;
    auto filter = filter_field(env, *shape);
    if (!filter) return std::nullopt;
    BlockScan scan(env, *shape, std::move(*filter));
    std::uint64_t count = 0;
    scan.run([&](std::size_t first, std::uint64_t rows) {
        if (spec->field) {
            spec->field->load(first, rows);
            rows = spec->field->present();
        }
        count += static_cast<std::uint64_t>(std::popcount(rows));
        return true;
    });
    ResultSet result{{agg.column}, {}};
    result.push_row({counted(count).finish()});
    return Result<ResultSet>(std::move(result));
}

std::optional<Status> column_group(const EvalEnv& env, std::span<const cypher::PlanOp> producer,
                                   GroupTable& table) {
    const cypher::GroupAggregate& op = table.op();
    const auto shape = scan_shape(producer);
    if (!shape || op.keys.size() > kMaxKeys) return std::nullopt;
    std::vector<BlockField> keys;
    for (const auto& [column, item] : op.keys) {
        const auto* prop = std::get_if<cypher::Prop>(&item.value);
        if (prop == nullptr || prop->var != shape->scan->var) return std::nullopt;
        auto field = BlockField::open(env.view.columns, prop->field);
        if (!field) return std::nullopt;
        keys.push_back(std::move(*field));
    }
    std::vector<CountSpec> counts;
    for (const auto& agg : op.aggs) {
        auto spec = count_spec(env, *shape->scan, agg.func, agg.arg);
        if (!spec) return std::nullopt;
        counts.push_back(std::move(*spec));
    }
    auto filter = filter_field(env, *shape);
    if (!filter) return std::nullopt;
    BlockScan scan(env, *shape, std::move(*filter));

    std::vector<KeyClasses> classes(keys.size());
    GroupIndex index(keys.size());
    std::vector<ResultRow> key_values;
    // Rows per group, which is what every count without a field gives.
    std::vector<std::uint64_t> group_rows;
    // The counts that read a field, group-major: group g's are at g * field_counts.size().
    std::vector<std::size_t> field_counts;
    for (std::size_t agg_idx = 0; agg_idx < counts.size(); ++agg_idx) {
        if (counts[agg_idx].field) field_counts.push_back(agg_idx);
    }
    std::vector<std::uint64_t> tallies;
    bool capped = false;
    std::vector<KeyClasses::BlockClasses> block_classes(keys.size());
    scan.run([&](std::size_t first, std::uint64_t rows) {
        for (std::size_t key_idx = 0; key_idx < keys.size(); ++key_idx) {
            keys[key_idx].load(first, rows);
            classes[key_idx].fill(keys[key_idx], block_classes[key_idx]);
        }
        if (!keys.empty()) index.fit(classes[0].bound());
        for (const std::size_t agg_idx : field_counts) counts[agg_idx].field->load(first, rows);
        for (; rows != 0; rows &= rows - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(rows));
            GroupIndex::Classes tuple{};
            for (std::size_t key_idx = 0; key_idx < keys.size(); ++key_idx) {
                tuple[key_idx] = block_classes[key_idx][bit];
            }
            std::uint32_t& group = index.slot(tuple);
            if (group == GroupIndex::kAbsent) {
                if (key_values.size() == kRowCap) {
                    capped = true;
                    return false;
                }
                group = static_cast<std::uint32_t>(key_values.size());
                ResultRow values;
                values.reserve(keys.size());
                for (const BlockField& key : keys) values.push_back(key.value_at(bit));
                key_values.push_back(std::move(values));
                group_rows.push_back(0);
                tallies.resize(tallies.size() + field_counts.size(), 0);
            }
            ++group_rows[group];
            if (field_counts.empty()) continue;
            std::uint64_t* tally = tallies.data() + std::size_t{group} * field_counts.size();
            for (std::size_t idx = 0; idx < field_counts.size(); ++idx) {
                tally[idx] += (counts[field_counts[idx]].field->present() >> bit) & 1;
            }
        }
        return true;
    });
    if (capped) return Status(std::unexpected(group_cap_error()));
    for (std::size_t group = 0; group < key_values.size(); ++group) {
        std::vector<AggAcc> accs;
        accs.reserve(counts.size());
        std::size_t field_idx = 0;
        for (const CountSpec& spec : counts) {
            accs.push_back(counted(spec.field ? tallies[group * field_counts.size() + field_idx++]
                                              : group_rows[group]));
        }
        table.append_group(std::move(key_values[group]), std::move(accs));
    }
    return Status{};
}

}  // namespace tervane::query::exec
