// ColumnScan: one node property read 64 node ids at a time through the layers of a
// ColumnsView, for scans that test, count or group many nodes without building a Value per
// node. A block is the ids [first, first + 64) for a `first` that is a multiple of 64; each
// layer hands out a presence word and a pointer to its slots for the block, so a consumer
// works on plain integers, doubles, bytes and string codes.
//
// The layering is ColumnsView's: a node present in the overlay takes the overlay value and a
// base value is used only where the overlay has none and no property tombstone hides it.
// A base slot that cannot be read counts as absent: for Int, Float and Bool that is settled
// by the block itself; a base Str slot whose code has no readable text (text() is empty)
// must be read as absent by the caller.
//
// Str slots are string codes: overlay codes index the store's StrIntern, base codes the base
// column's string table. A code names the same text for the life of the scan, so a consumer
// may decide once per code (a comparison, a group) instead of once per node; the two layers'
// codes are unrelated.
//
// Borrows the view's overlay store and base section: valid while the ColumnsView's owner
// keeps them unchanged. Not synchronized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core-storage/column_store.h"
#include "core-storage/columns_view.h"
#include "core-storage/idmap.h"
#include "core-storage/mapped_snapshot/columns_data.h"

namespace tervane {

enum class ScalarKind : std::uint8_t { Int, Float, Bool, Str };

// One layer's share of a block.
struct LayerBlock {
    // Bit i: node first + i takes its value from this layer.
    std::uint64_t present = 0;
    // Slot i at slots + i * slot width (8 for Int and Float, 1 for Bool, 4 for Str), not
    // necessarily aligned. Null when nothing is present.
    const std::byte* slots = nullptr;

    // REQUIRES: bit i present and the layer's kind is the one read.
    [[nodiscard]] std::int64_t int_at(unsigned i) const { return load<std::int64_t>(i); }
    [[nodiscard]] double float_at(unsigned i) const { return load<double>(i); }
    [[nodiscard]] bool bool_at(unsigned i) const { return load<std::uint8_t>(i) != 0; }
    [[nodiscard]] std::uint32_t code_at(unsigned i) const { return load<std::uint32_t>(i); }

private:
    template <typename T>
    T load(unsigned i) const {
        T v;
        std::memcpy(&v, slots + std::size_t{i} * sizeof(T), sizeof(T));
        return v;
    }
};

class ColumnScan {
public:
    enum class Layer : std::uint8_t { Overlay, Base };
    static constexpr std::size_t kBlock = 64;

    // Empty when a layer holds the field in a column that is not scalar (Mixed, Vector, or a
    // base column that cannot be read): such a field is read value by value instead.
    [[nodiscard]] static std::optional<ColumnScan> open(const ColumnsView& view,
                                                        std::string_view field);

    // The kind of the layer's column; empty when the layer holds no column for the field.
    [[nodiscard]] std::optional<ScalarKind> kind(Layer layer) const {
        return layer == Layer::Overlay ? overlay_kind_ : base_kind_;
    }

    // Both layers' shares of the block starting at `first`; their present bits are disjoint.
    // REQUIRES: first % kBlock == 0.
    void block(NodeId first, LayerBlock& overlay, LayerBlock& base) const;

    // The text of a Str code of the layer; empty for a base code whose text cannot be read.
    [[nodiscard]] std::optional<std::string_view> text(Layer layer, std::uint32_t code) const;
    // One past the highest code the layer can hold.
    [[nodiscard]] std::size_t code_bound(Layer layer) const;

private:
    ColumnScan() = default;

    void overlay_block(NodeId first, LayerBlock& out) const;

    const Column* overlay_ = nullptr;
    const StrIntern* strings_ = nullptr;
    std::optional<ScalarKind> overlay_kind_;
    std::optional<mapped_snapshot::ArchivedColumn> base_column_;
    mapped_snapshot::ScalarSlots base_;
    std::optional<ScalarKind> base_kind_;
    // Nodes whose base value a property tombstone hides, ascending.
    std::vector<NodeId> hidden_;
};

}  // namespace tervane
