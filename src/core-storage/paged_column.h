// PagedColumn<Slot, Cell>: the storage of a typed column, a sparse array indexed by NodeId
// and cut into pages of kPageSlots consecutive ids. A page holds the slots, the cells and
// one presence word per 64 ids of its range; it is allocated by the first write into that
// range and freed when its last entry is erased, so memory follows the pages written, not
// the highest id. An absent page reads as "no value".
//
// The page table spans only the pages from the lowest to the highest one written, so a
// column whose ids all lie high (an overlay over a mapped base) pays nothing for the ids
// below; a write below the span shifts the table.
//
// The column also carries the dense extent that packed images store: slot_count() is one
// past the highest id ever written (or the slot count read from an image) and word_count()
// the number of 64-bit presence words likewise; neither shrinks when entries are erased.
//
// Invariants: count() equals the set presence bits of all pages; a held page has at least
// one bit set; every set bit lies below slot_count() and within word_count() words; a slot
// or cell whose bit is clear holds Slot{} / Cell{}. A cell stays at its address while its
// page lives. Not synchronized.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core-storage/idmap.h"

namespace tervane {

template <typename Slot, typename Cell>
class PagedColumn {
public:
    using SlotType = Slot;
    using CellType = Cell;

    static constexpr unsigned kPageBits = 12;
    static constexpr std::size_t kPageSlots = std::size_t{1} << kPageBits;
    static constexpr std::size_t kPageWords = kPageSlots / 64;

    struct Page {
        std::array<std::uint64_t, kPageWords> present{};
        std::size_t count = 0;
        std::array<Slot, kPageSlots> slots{};
        std::array<Cell, kPageSlots> cells{};
    };

    PagedColumn() = default;
    PagedColumn(const PagedColumn& other)
        : first_page_(other.first_page_),
          count_(other.count_),
          slot_count_(other.slot_count_),
          word_count_(other.word_count_) {
        pages_.reserve(other.pages_.size());
        for (const auto& page : other.pages_) {
            pages_.push_back(page ? std::make_unique<Page>(*page) : nullptr);
        }
    }
    PagedColumn& operator=(const PagedColumn& other) {
        if (this != &other) *this = PagedColumn(other);
        return *this;
    }
    PagedColumn(PagedColumn&&) noexcept = default;
    PagedColumn& operator=(PagedColumn&&) noexcept = default;

    // A column holding slots[n] for every n below slots.size() whose bit is set in `words`
    // (the packed form); other bits are dropped. Cells are Cell{}: the caller fills them.
    // REQUIRES: slots.size() <= 2^32.
    static PagedColumn from_dense(std::span<const Slot> slots,
                                  std::span<const std::uint64_t> words) {
        PagedColumn column;
        column.slot_count_ = slots.size();
        column.word_count_ = words.size();
        const std::size_t word_limit = std::min(words.size(), (slots.size() + 63) / 64);
        for (std::size_t word_idx = 0; word_idx < word_limit; ++word_idx) {
            std::uint64_t bits = words[word_idx];
            const std::size_t first = word_idx * 64;
            if (slots.size() - first < 64) bits &= (std::uint64_t{1} << (slots.size() - first)) - 1;
            if (bits == 0) continue;
            Page& page = column.page_for_write(static_cast<NodeId>(first));
            const std::size_t offset = first & (kPageSlots - 1);
            page.present[offset / 64] = bits;
            const auto added = static_cast<std::size_t>(std::popcount(bits));
            page.count += added;
            column.count_ += added;
            for (; bits != 0; bits &= bits - 1) {
                const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
                page.slots[offset + bit] = slots[first + bit];
            }
        }
        return column;
    }

    // The node's cell, or null when it has no value. Never allocates.
    [[nodiscard]] const Cell* find(NodeId node) const {
        // Wraps to a huge index for pages below the span.
        const std::size_t page_idx = (std::size_t{node} >> kPageBits) - first_page_;
        if (page_idx >= pages_.size()) return nullptr;
        const Page* page = pages_[page_idx].get();
        if (page == nullptr) return nullptr;
        const std::size_t at = node & (kPageSlots - 1);
        if (((page->present[at / 64] >> (at % 64)) & 1u) == 0) return nullptr;
        return &page->cells[at];
    }

    // The page holding `node`'s range, or null when none is held. Never allocates.
    [[nodiscard]] const Page* page_at(NodeId node) const {
        const std::size_t page_idx = (std::size_t{node} >> kPageBits) - first_page_;
        return page_idx < pages_.size() ? pages_[page_idx].get() : nullptr;
    }

    // Stores the node's slot and cell; true when the node had no value before.
    bool put(NodeId node, Slot slot, Cell cell) {
        Page& page = page_for_write(node);
        const std::size_t at = node & (kPageSlots - 1);
        page.slots[at] = slot;
        page.cells[at] = std::move(cell);
        slot_count_ = std::max<std::uint64_t>(slot_count_, std::uint64_t{node} + 1);
        word_count_ = std::max<std::uint64_t>(word_count_, std::uint64_t{node} / 64 + 1);
        std::uint64_t& word = page.present[at / 64];
        const std::uint64_t mask = std::uint64_t{1} << (at % 64);
        if ((word & mask) != 0) return false;
        word |= mask;
        ++page.count;
        ++count_;
        return true;
    }

    // Removes the node's entry and hands back its cell; empty, changing nothing, when the
    // node had no value. A page left without entries is freed.
    std::optional<Cell> erase(NodeId node) {
        const std::size_t page_idx = (std::size_t{node} >> kPageBits) - first_page_;
        if (page_idx >= pages_.size() || pages_[page_idx] == nullptr) return std::nullopt;
        Page& page = *pages_[page_idx];
        const std::size_t at = node & (kPageSlots - 1);
        std::uint64_t& word = page.present[at / 64];
        const std::uint64_t mask = std::uint64_t{1} << (at % 64);
        if ((word & mask) == 0) return std::nullopt;
        word &= ~mask;
        std::optional<Cell> old(std::move(page.cells[at]));
        page.slots[at] = Slot{};
        page.cells[at] = Cell{};
        --count_;
        if (--page.count == 0) {
            pages_[page_idx].reset();
            if (count_ == 0) pages_.clear();
        }
        return old;
    }

    [[nodiscard]] std::size_t count() const { return count_; }
    [[nodiscard]] std::uint64_t slot_count() const { return slot_count_; }
    [[nodiscard]] std::uint64_t word_count() const { return word_count_; }

    [[nodiscard]] std::size_t page_count() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(pages_, [](const auto& page) { return page != nullptr; }));
    }
    // Heap bytes held by the pages and the page table.
    [[nodiscard]] std::size_t heap_bytes() const {
        return page_count() * sizeof(Page) + pages_.capacity() * sizeof(pages_[0]);
    }

    // Calls f(NodeId, const Slot&, const Cell&) for every entry, ascending.
    template <typename F>
    void for_each(F&& f) const {
        walk(*this, f);
    }
    // Calls f(NodeId, Slot&, Cell&) for every entry, ascending.
    template <typename F>
    void for_each_mut(F&& f) {
        walk(*this, f);
    }
    // Calls f(first node id of the page, const Page&) for every held page, ascending.
    template <typename F>
    void for_each_page(F&& f) const {
        for (std::size_t page_idx = 0; page_idx < pages_.size(); ++page_idx) {
            if (pages_[page_idx]) f((first_page_ + page_idx) << kPageBits, *pages_[page_idx]);
        }
    }

private:
    template <typename Self, typename F>
    static void walk(Self& self, F& f) {
        for (std::size_t page_idx = 0; page_idx < self.pages_.size(); ++page_idx) {
            auto* page = self.pages_[page_idx].get();
            if (page == nullptr) continue;
            const std::size_t base = (self.first_page_ + page_idx) << kPageBits;
            for (std::size_t word_idx = 0; word_idx < kPageWords; ++word_idx) {
                for (std::uint64_t w = page->present[word_idx]; w != 0; w &= w - 1) {
                    const std::size_t at =
                        word_idx * 64 + static_cast<std::size_t>(std::countr_zero(w));
                    f(static_cast<NodeId>(base + at), page->slots[at], page->cells[at]);
                }
            }
        }
    }

    Page& page_for_write(NodeId node) {
        const std::size_t page_no = std::size_t{node} >> kPageBits;
        if (pages_.empty()) {
            first_page_ = page_no;
            pages_.resize(1);
        } else if (page_no < first_page_) {
            std::vector<std::unique_ptr<Page>> shifted(first_page_ - page_no + pages_.size());
            std::ranges::move(pages_, shifted.begin() + (first_page_ - page_no));
            pages_ = std::move(shifted);
            first_page_ = page_no;
        } else if (page_no - first_page_ >= pages_.size()) {
            pages_.resize(page_no - first_page_ + 1);
        }
        auto& page = pages_[page_no - first_page_];
        if (page == nullptr) page = std::make_unique<Page>();
        return *page;
    }

    // pages_[i] covers ids [(first_page_ + i) * kPageSlots, ... + kPageSlots).
    std::vector<std::unique_ptr<Page>> pages_;
    std::size_t first_page_ = 0;
    std::size_t count_ = 0;
    std::uint64_t slot_count_ = 0;
    std::uint64_t word_count_ = 0;
};

}  // namespace tervane
