// ChangeStamps: for each node, the number of the last commit that changed it. Commit numbers
// start at 1; a node without a stamp reads as empty.
//
// Stamps restored from a snapshot stay in its `last_change` section (u64 count, then per
// entry u32 node and u64 commit, little-endian) and are read there by binary search when the
// section lists its nodes in strictly ascending order, as this system writes it; a section in
// any other order is read once into memory, a later entry for a node winning, and a section
// that does not decode gives no stamps. Stamps set since live in pages of 4096 ids, allocated
// on first use, and shadow the restored ones. Not synchronized.
//
// A section whose entry count and largest commit are known beforehand (`over_summarized`,
// from the summary its snapshot's writer left beside it) is not read at all when restored:
// its CRC is checked by check_base(), which every reader of the restored entries (get,
// for_each, encode) must have passed first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "core-storage/graph_error.h"

namespace tervane {

class ChangeStamps {
public:
    using Node = std::uint32_t;

    ChangeStamps() = default;
    ChangeStamps(ChangeStamps&&) noexcept = default;
    ChangeStamps& operator=(ChangeStamps&&) noexcept = default;
    ChangeStamps(const ChangeStamps& other);
    ChangeStamps& operator=(const ChangeStamps& other);

    // What a section holds, for a restore that reads none of it: its entry count and largest
    // commit (0 for both when it does not decode).
    struct Summary {
        std::uint64_t count = 0;
        std::uint64_t max = 0;
        bool operator==(const Summary&) const = default;
    };

    // Stamps over a `last_change` section; `owner` keeps its bytes alive.
    [[nodiscard]] static ChangeStamps over_section(ByteSpan bytes,
                                                   std::shared_ptr<const void> owner);
    // The summary of a section whose entries are strictly ascending by node (as this system
    // writes them), or empty when they are not (over_section then reads them into memory).
    [[nodiscard]] static std::optional<Summary> summarize(ByteSpan bytes);
    // Stamps over a section that `summary` describes, its entries read in place as they are
    // first needed; `check` (the section's CRC check) runs at the first check_base(). Empty
    // when the section is too short for the summary's count.
    [[nodiscard]] static std::optional<ChangeStamps> over_summarized(
        ByteSpan bytes, std::shared_ptr<const void> owner, Summary summary,
        std::function<Status()> check);

    // Runs the pending check of the restored entries, once; a failure is returned again by
    // every later call. Succeeds at once when nothing is pending.
    [[nodiscard]] Status check_base();

    [[nodiscard]] std::optional<std::uint64_t> get(Node node) const;
    // REQUIRES: commit >= 1.
    void set(Node node, std::uint64_t commit);
    // The largest stamp; 0 when there is none.
    [[nodiscard]] std::uint64_t max() const;

    // Calls fn(node, commit) for every stamped node, in ascending node order.
    template <typename Fn>
    void for_each(Fn&& fn) const {
        std::size_t next_base = 0;
        // Restored stamps below `limit` that no later stamp shadows.
        auto restored_below = [&](std::uint64_t limit) {
            for (; next_base < base_count_ && base_node(next_base) < limit; ++next_base) {
                fn(base_node(next_base), base_commit(next_base));
            }
        };
        for (std::size_t page = 0; page < pages_.size(); ++page) {
            if (!pages_[page]) continue;
            for (std::size_t slot = 0; slot < kPageSize; ++slot) {
                const std::uint64_t commit = (*pages_[page])[slot];
                if (commit == 0) continue;
                const auto node = static_cast<Node>(page * kPageSize + slot);
                restored_below(node);
                if (next_base < base_count_ && base_node(next_base) == node) ++next_base;
                fn(node, commit);
            }
        }
        restored_below(std::uint64_t{1} << 32);
    }

    // The section bytes for these stamps, ascending by node.
    [[nodiscard]] Bytes encode() const;

private:
    static constexpr std::size_t kPageSize = 4096;
    static constexpr std::size_t kEntrySize = 12;
    using Page = std::array<std::uint64_t, kPageSize>;

    Node base_node(std::size_t idx) const;
    std::uint64_t base_commit(std::size_t idx) const;
    std::optional<std::uint64_t> base_get(Node node) const;

    // Restored entries, in place: base_count_ entries of kEntrySize bytes from base_entries_.
    const std::byte* base_entries_ = nullptr;
    std::size_t base_count_ = 0;
    std::uint64_t base_max_ = 0;
    std::shared_ptr<const void> base_owner_;
    // The check the restored entries still wait for (empty once passed), and its failure.
    std::function<Status()> base_check_;
    std::optional<GraphError> base_check_failed_;
    // Later stamps: page i holds nodes [i * kPageSize, (i + 1) * kPageSize); 0 is no stamp.
    std::vector<std::unique_ptr<Page>> pages_;
    std::uint64_t pages_max_ = 0;
};

}  // namespace tervane
