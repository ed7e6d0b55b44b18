// BlockScan: a label scan, with the comparison folded into it if any (pipeline.h), read a
// block of 64 node ids at a time: the label array gives a mask of the ids the scan takes,
// and the filter is decided on the typed slots of both column layers (column_scan.h),
// integers, doubles, bytes and string codes, each distinct string compared once. Passing
// ids come out in ascending order, exactly the rows the row-at-a-time scan would produce.
// A filter whose field some layer holds in a column that is not scalar cannot be read so;
// filter_field() says so and the caller scans row by row.
//
// Borrows the EvalEnv's view and the plan's literal for its lifetime. Not synchronized.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core-query/cypher/exec/row_ops.h"
#include "core-query/eval_env.h"
#include "core-query/value_ops.h"
#include "core-storage/column_scan.h"

namespace tervane::query::exec::block {

using cypher::CmpOp;
using Layer = ColumnScan::Layer;

inline constexpr std::size_t kBlock = ColumnScan::kBlock;
inline constexpr std::array<Layer, 2> kLayers = {Layer::Overlay, Layer::Base};

inline std::size_t layer_idx(Layer layer) { return layer == Layer::Overlay ? 0 : 1; }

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
#if defined(__SSE2__)
            if (n == kBlock) return equal_mask(at, wanted);
#endif
            return match(at, n, [wanted](SymbolId label) { return label == wanted; });
        }
        // Deleted ids carry a label outside the symbol table.
        const std::size_t symbols = symbol_count_;
        return match(at, n, [symbols](SymbolId label) { return label < symbols; });
    }

private:
#if defined(__SSE2__)
    // Four labels per comparison; the compiler does not find this for the bit packing.
    static std::uint64_t equal_mask(const SymbolId* at, SymbolId wanted) {
        const __m128i want = _mm_set1_epi32(static_cast<int>(wanted));
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < kBlock; i += 4) {
            const __m128i labels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
            const int four = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(labels, want)));
            bits |= static_cast<std::uint64_t>(four) << i;
        }
        return bits;
    }
#endif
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
            case ScalarKind::Str:
                return Value::Str(std::string(*scan_.text(layer, b.code_at(bit))));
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
            const std::int64_t key = lit_key_;
            at_least_ = least_int([key](std::int64_t v) {
                return total_order_key(static_cast<double>(v)) >= key;
            });
            above_ = least_int([key](std::int64_t v) {
                return total_order_key(static_cast<double>(v)) > key;
            });
        }
        for (const bool b : {false, true}) {
            bool_pass_[b ? 1 : 0] = eval_cmp(op_, Value::Bool(b), literal_);
        }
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

    // The least Int for which the monotone `holds` (false, then true) holds; empty when it
    // holds for none.
    template <typename Holds>
    static std::optional<std::int64_t> least_int(Holds holds) {
        constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
        if (!holds(kMax)) return std::nullopt;
        __int128 low = std::numeric_limits<std::int64_t>::min();
        __int128 high = kMax;
        while (low < high) {
            const __int128 mid = low + (high - low) / 2;
            if (holds(static_cast<std::int64_t>(mid))) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return static_cast<std::int64_t>(low);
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
        if constexpr (std::is_same_v<Num, std::int64_t>) {
            // Ordering an Int against the literal is a threshold on the Int itself.
            const bool below = op_ == CmpOp::Lt || op_ == CmpOp::Le;
            const auto& threshold = (op_ == CmpOp::Lt || op_ == CmpOp::Ge) ? at_least_ : above_;
            if (!threshold) return below ? b.present : 0;
            const std::int64_t at_or_above = *threshold;
            const std::uint64_t high =
                bits_where(b, [&](unsigned bit) { return at(bit) >= at_or_above; });
            return (below ? ~high : high) & b.present;
        }
        const std::int64_t lit = lit_key_;
        const auto key = [&](unsigned bit) {
            return total_order_key(static_cast<double>(at(bit)));
        };
        std::uint64_t out = 0;
        switch (op_) {
            case CmpOp::Lt:
                out = bits_where(b, [&](unsigned bit) { return key(bit) < lit; });
                break;
            case CmpOp::Le:
                out = bits_where(b, [&](unsigned bit) { return key(bit) <= lit; });
                break;
            case CmpOp::Gt:
                out = bits_where(b, [&](unsigned bit) { return key(bit) > lit; });
                break;
            case CmpOp::Ge:
                out = bits_where(b, [&](unsigned bit) { return key(bit) >= lit; });
                break;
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
            const Value text = Value::Str(std::string(*scan.text(layer, code)));
            known = eval_cmp(op_, text, literal_) ? 1 : 0;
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
    // For a number literal: the least Int whose order key is at least (above) the
    // literal's, empty when no Int is. Converting an Int to a double never lowers the
    // result for a larger Int, so `v OP literal` holds on one side of these thresholds.
    std::optional<std::int64_t> at_least_;
    std::optional<std::int64_t> above_;
    std::array<bool, 2> bool_pass_{};
    std::array<std::vector<std::int8_t>, 2> str_pass_;
};

// A label scan and the filter folded into it, if any.
struct ScanShape {
    const cypher::ScanLabel* scan = nullptr;
    std::optional<PushDown> filter;
};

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

    // One past the highest id the scan can take.
    [[nodiscard]] std::size_t bound() const { return labels_.bound(); }

    // Calls on_block(first, rows) for every block with passing rows, ascending; stops when
    // it returns false.
    template <typename F>
    void run(F&& on_block) {
        run_blocks(0, labels_.bound(), std::forward<F>(on_block));
    }
    // The same over the ids [first, end) alone. REQUIRES: first % kBlock == 0.
    template <typename F>
    void run_blocks(std::size_t first_id, std::size_t end_id, F&& on_block) {
        end_id = std::min(end_id, labels_.bound());
        for (std::size_t first = first_id; first < end_id; first += kBlock) {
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
inline std::optional<std::optional<BlockField>> filter_field(const EvalEnv& env,
                                                             const ScanShape& shape) {
    if (!shape.filter) return std::optional<BlockField>();
    auto field = BlockField::open(env.view.columns, shape.filter->field);
    if (!field) return std::nullopt;
    return std::optional<BlockField>(std::move(field));
}

}  // namespace tervane::query::exec::block
