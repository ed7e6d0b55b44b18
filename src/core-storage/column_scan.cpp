/*
 * Reads one field's values a 64-node block at a time from the overlay ColumnStore and the base
 * snapshot column, giving each layer a presence word and a raw slot pointer. open() settles both
 * layers' scalar kinds once and gathers the sorted tombstoned nodes. block() then fills the
 * overlay share first, because the base share is masked by it, and drops base bits that lie past
 * the section's count or are hidden by a tombstone. text() and code_bound() resolve Str codes
 * against the layer that produced them.
 */
#include "core-storage/column_scan.h"

#include <algorithm>
#include <bit>
#include <type_traits>

namespace tervane {

namespace {

namespace L = mapped_snapshot::layout;

// Mixed and Vector base columns have no fixed-width slots, so open() gives up on a field stored
// that way.
std::optional<ScalarKind> kind_of_tag(L::ColumnTag tag) {
    switch (tag) {
        case L::ColumnTag::Int: return ScalarKind::Int;
        case L::ColumnTag::Float: return ScalarKind::Float;
        case L::ColumnTag::Bool: return ScalarKind::Bool;
        case L::ColumnTag::Str: return ScalarKind::Str;
        case L::ColumnTag::Mixed:
        case L::ColumnTag::Vector: return std::nullopt;
    }
    std::unreachable();
}

// Bytes per slot, used by block() to find a base block's first slot: for Int, first 128 starts
// 1024 bytes into the values.
std::size_t slot_width(ScalarKind kind) {
    switch (kind) {
        case ScalarKind::Int:
        case ScalarKind::Float: return 8;
        case ScalarKind::Bool: return 1;
        case ScalarKind::Str: return 4;
    }
    std::unreachable();
}

template <typename Typed>
void page_block(const Typed& column, NodeId first, LayerBlock& out) {
    const auto* page = column.page_at(first);
    if (page == nullptr) return;
    // first is a multiple of 64, so at is one too, and present[at / 64] is exactly this block's
    // word; the mask relies on kPageSlots being a power of two.
    const std::size_t at = first & (Typed::kPageSlots - 1);
    out.present = page->present[at / 64];
    // slots stays null for an empty word, as LayerBlock promises.
    if (out.present != 0) out.slots = reinterpret_cast<const std::byte*>(&page->slots[at]);
}

}  // namespace

std::optional<ColumnScan> ColumnScan::open(const ColumnsView& view, std::string_view field) {
    ColumnScan scan;
    const ColumnStore& store = view.overlay();
    scan.strings_ = &store.strings();
    if (const Column* column = store.column(field)) {
        switch (column->kind()) {
            case ColumnKind::Int: scan.overlay_kind_ = ScalarKind::Int; break;
            case ColumnKind::Float: scan.overlay_kind_ = ScalarKind::Float; break;
            case ColumnKind::Bool: scan.overlay_kind_ = ScalarKind::Bool; break;
            case ColumnKind::Str: scan.overlay_kind_ = ScalarKind::Str; break;
            case ColumnKind::Mixed: return std::nullopt;
        }
        scan.overlay_ = column;
    }
    if (auto base = view.base_column(field)) {
        if (!base->tag()) return std::nullopt;
        auto slots = base->scalar_slots();
        if (!slots) return std::nullopt;
        scan.base_kind_ = kind_of_tag(slots->tag);
        if (!scan.base_kind_) return std::nullopt;
        scan.base_ = *slots;
        scan.base_column_ = std::move(base);
        // Gathered only when a base column exists, since tombstones hide base values only; sorted
        // so that block() can binary search it.
        for (const auto& [node, fields] : store.prop_tombstones()) {
            if (store.has_prop_tombstone(node, field)) scan.hidden_.push_back(node);
        }
        std::ranges::sort(scan.hidden_);
    }
    return scan;
}

void ColumnScan::overlay_block(NodeId first, LayerBlock& out) const {
    std::visit(
        [&](const auto& typed) {
            // open() already refused a Mixed overlay; the branch only keeps the generic lambda
            // compiling for that alternative.
            if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(typed)>, col::Mixed>) {
                page_block(typed, first, out);
            }
        },
        overlay_->storage());
}

void ColumnScan::block(NodeId first, LayerBlock& overlay, LayerBlock& base) const {
    overlay = LayerBlock{};
    base = LayerBlock{};
    if (overlay_ != nullptr) overlay_block(first, overlay);
    if (!base_kind_ || first >= base_.count) return;
    const std::size_t word = first / kBlock;
    if (word >= base_.bitmap.size()) return;
    // Overlay presence is removed first, which keeps the two layers' bits disjoint and lets the
    // overlay win.
    std::uint64_t bits = base_.bitmap[word] & ~overlay.present;
    // Clips the last, partial block: count 100 and first 64 give left 36, which keeps bits 0 to 35
    // (nodes 64 to 99).
    if (const std::uint64_t left = base_.count - first; left < kBlock) {
        bits &= (std::uint64_t{1} << left) - 1;
    }
    if (!hidden_.empty()) {
        // Visits only the set bits, clearing the lowest each turn, so the cost follows the number
        // of base values present, not 64.
        for (std::uint64_t rest = bits; rest != 0; rest &= rest - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(rest));
            if (std::ranges::binary_search(hidden_, first + bit)) {
                bits &= ~(std::uint64_t{1} << bit);
            }
        }
    }
    if (bits == 0) return;
    base.present = bits;
    base.slots = base_.values + std::size_t{first} * slot_width(*base_kind_);
}

std::optional<std::string_view> ColumnScan::text(Layer layer, std::uint32_t code) const {
    if (layer == Layer::Overlay) return strings_->at(code).as_str();
    // base_column_ is set together with base_kind_, so a Base code is only meaningful when the
    // base layer has a column.
    return base_column_->str_at(code);
}

std::size_t ColumnScan::code_bound(Layer layer) const {
    if (layer == Layer::Overlay) return strings_->size();
    return base_column_ ? base_column_->str_count() : 0;
}

}  // namespace tervane
