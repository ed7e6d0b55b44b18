/*
 * Copies PagedLists page by page and resolves a node id to slot node % kPageSize of page node /
 * kPageSize; only at() allocates pages or grows size().
 */
#include "core-storage/paged_lists.h"

namespace tervane {

PagedLists::PagedLists(const PagedLists& other) : size_(other.size_) {
    pages_.reserve(other.pages_.size());
    for (const std::unique_ptr<Page>& page : other.pages_) {
        pages_.push_back(page ? std::make_unique<Page>(*page) : nullptr);
    }
}

PagedLists& PagedLists::operator=(const PagedLists& other) {
    if (this != &other) *this = PagedLists(other);
    return *this;
}

const AdjList& PagedLists::operator[](std::uint32_t node) const {
    // One shared empty list answers every read whose page was never written.
    static const AdjList kEmpty;
    const std::unique_ptr<Page>& page = pages_[node / kPageSize];
    return page ? (*page)[node % kPageSize] : kEmpty;
}

AdjList& PagedLists::at(std::uint32_t node) {
    const std::size_t page = node / kPageSize;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<Page>();
    if (node >= size_) size_ = std::size_t{node} + 1;
    return (*pages_[page])[node % kPageSize];
}

AdjList* PagedLists::find_mut(std::uint32_t node) {
    // Checking size_ first keeps the page index in range, because at() grows pages_ to cover every
    // id below size_.
    if (node >= size_) return nullptr;
    const std::unique_ptr<Page>& page = pages_[node / kPageSize];
    return page ? &(*page)[node % kPageSize] : nullptr;
}

}  // namespace tervane
