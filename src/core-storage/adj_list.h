// AdjList: a set of node ids kept as a strictly ascending `sorted` array plus a short
// `pending` tail in insertion order. Writes append to the tail; once the tail holds more
// than kMaxPending ids it is merged into `sorted`, so most reads of settled nodes see the
// sorted array alone. The two parts never hold the same id twice.
//
// NeighborList: an ascending, duplicate-free list of node ids that either borrows an
// AdjList's sorted array (nothing pending: no copy, no allocation) or owns a merged copy.
// A borrowed list is valid until its AdjList is next changed or destroyed.
//
// Not synchronized; the owner serializes access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace tervane {

// The strictly ascending union of `sorted` (REQUIRES: strictly ascending) and `extra` (any
// order, duplicates allowed).
[[nodiscard]] std::vector<std::uint32_t> merge_sorted_unique(std::span<const std::uint32_t> sorted,
                                                             std::span<const std::uint32_t> extra);

class NeighborList {
public:
    NeighborList() = default;
    static NeighborList borrowed(std::span<const std::uint32_t> ids) { return NeighborList(ids); }
    static NeighborList owned(std::vector<std::uint32_t> ids) {
        return NeighborList(std::move(ids));
    }

    [[nodiscard]] std::span<const std::uint32_t> ids() const {
        if (const auto* own = std::get_if<std::vector<std::uint32_t>>(&ids_)) return *own;
        return std::get<std::span<const std::uint32_t>>(ids_);
    }
    [[nodiscard]] bool is_borrowed() const { return ids_.index() == 0; }
    [[nodiscard]] std::size_t size() const { return ids().size(); }
    [[nodiscard]] bool empty() const { return ids().empty(); }
    std::uint32_t operator[](std::size_t idx) const { return ids()[idx]; }
    auto begin() const { return ids().begin(); }
    auto end() const { return ids().end(); }

    [[nodiscard]] std::vector<std::uint32_t> to_vector() const {
        const auto view = ids();
        return {view.begin(), view.end()};
    }

private:
    explicit NeighborList(std::span<const std::uint32_t> ids) : ids_(ids) {}
    explicit NeighborList(std::vector<std::uint32_t> ids) : ids_(std::move(ids)) {}

    std::variant<std::span<const std::uint32_t>, std::vector<std::uint32_t>> ids_;
};

class AdjList {
public:
    static constexpr std::size_t kMaxPending = 32;

    AdjList() = default;
    // Adopts an already settled list, as stored in a snapshot. Not checked here: the ids
    // may come from a file, and Topology::is_consistent reports a list that is not strictly
    // ascending. REQUIRES (before any other call): `sorted` is strictly ascending.
    static AdjList from_sorted(std::vector<std::uint32_t> sorted);

    // REQUIRES: !contains(id). Merges the tail when it grows past kMaxPending.
    void push(std::uint32_t id);
    [[nodiscard]] bool contains(std::uint32_t id) const;
    // Removes `id` from whichever part holds it: `sorted` keeps its order, `pending` moves
    // its last entry into the hole. Returns whether `id` was present.
    bool remove(std::uint32_t id);

    // All ids, ascending: borrows `sorted` when nothing is pending.
    [[nodiscard]] NeighborList ids() const;

    [[nodiscard]] std::span<const std::uint32_t> sorted() const { return sorted_; }
    [[nodiscard]] std::span<const std::uint32_t> pending() const { return pending_; }
    [[nodiscard]] std::size_t size() const { return sorted_.size() + pending_.size(); }
    [[nodiscard]] bool empty() const { return sorted_.empty() && pending_.empty(); }

private:
    void merge_pending();

    std::vector<std::uint32_t> sorted_;
    std::vector<std::uint32_t> pending_;
};

}  // namespace tervane
