// PagedLists: the adjacency lists of one edge type and direction, indexed by node id and
// allocated in pages of kPageSize lists when a list of the page is first written. An
// array grows to the highest id it has been asked to hold (`size()`); a read at an id
// below that whose page was never written sees an empty list, as a read at an emptied
// list does. An edge type that only a few nodes have thus costs a page per region of ids
// those nodes fall in, not a list per node of the graph.
//
// Lists never move once their page exists, so a pointer to one stays valid until the
// array is destroyed (a list's own contents change with writes, as AdjList says).
// Not synchronized; the owner serializes access.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core-storage/adj_list.h"

namespace tervane {

class PagedLists {
public:
    static constexpr std::size_t kPageSize = 256;

    PagedLists() = default;
    // A copy holds its own pages.
    PagedLists(const PagedLists& other);
    PagedLists& operator=(const PagedLists& other);
    PagedLists(PagedLists&&) noexcept = default;
    PagedLists& operator=(PagedLists&&) noexcept = default;
    ~PagedLists() = default;

    // One past the highest id held.
    [[nodiscard]] std::size_t size() const { return size_; }
    // The list at `node`; an empty one when its page was never written.
    // REQUIRES: node < size().
    [[nodiscard]] const AdjList& operator[](std::uint32_t node) const;
    // The list at `node`, or null when `node` is not below size().
    [[nodiscard]] const AdjList* find(std::uint32_t node) const {
        return node < size_ ? &(*this)[node] : nullptr;
    }
    // The list at `node`, allocating its page and growing size() to reach it.
    AdjList& at(std::uint32_t node);
    // The list at `node` when its page exists, else null; never allocates.
    [[nodiscard]] AdjList* find_mut(std::uint32_t node);

    // Calls visit(node, list) for every non-empty list, by ascending node id.
    template <typename Visit>
    void for_each_nonempty(Visit visit) const {
        for (std::size_t page = 0; page < pages_.size(); ++page) {
            if (!pages_[page]) continue;
            const std::size_t first = page * kPageSize;
            for (std::size_t at = 0; at < kPageSize && first + at < size_; ++at) {
                const AdjList& list = (*pages_[page])[at];
                if (!list.empty()) visit(static_cast<std::uint32_t>(first + at), list);
            }
        }
    }

private:
    using Page = std::array<AdjList, kPageSize>;

    std::vector<std::unique_ptr<Page>> pages_;
    std::size_t size_ = 0;
};

}  // namespace tervane
