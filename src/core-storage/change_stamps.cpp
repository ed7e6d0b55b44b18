/*
 * Maps node ids to the commit that last changed them, layering sparse writable pages over a
 * read-only base section borrowed from encoded bytes. A section is a u64 count followed by 12-byte
 * entries of u32 node and u64 commit, strictly ascending by node so that base_get can
 * binary-search it; over_section borrows an ascending section and copies an unsorted one into
 * pages. Lookups read the pages first, where zero means unset, then fall back to the base. A
 * summarized base can carry a deferred check that check_base runs, remembering a failure.
 */
#include "core-storage/change_stamps.h"

#include <algorithm>
#include <cstring>

namespace tervane {
namespace {

template <typename T>
T load_le(const std::byte* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

struct Scan {
    std::uint64_t count = 0;
    std::uint64_t max = 0;
    bool ascending = true;
};

constexpr std::size_t kEntryBytes = 12;

// The entry count of a section (0 when it does not decode), its largest commit and whether
// its nodes are strictly ascending.
Scan scan_section(ByteSpan bytes) {
    Scan scan;
    if (bytes.size() < 8) return scan;
    const auto count = load_le<std::uint64_t>(bytes.data());
    // Bounds the count by what the bytes can hold without multiplying it: 8 + 24 bytes allow at
    // most 2 entries.
    if (count > (bytes.size() - 8) / kEntryBytes) return scan;  // does not decode
    scan.count = count;
    // Starting at -1 in a signed 64-bit value lets node 0 pass as ascending, since -1 lies below
    // every u32 node.
    std::int64_t previous = -1;
    for (const std::byte* entry = bytes.data() + 8; entry != bytes.data() + 8 + count * kEntryBytes;
         entry += kEntryBytes) {
        const auto node = static_cast<std::int64_t>(load_le<std::uint32_t>(entry));
        scan.ascending &= node > previous;
        previous = node;
        scan.max = std::max(scan.max, load_le<std::uint64_t>(entry + 4));
    }
    return scan;
}

}  // namespace

ChangeStamps::ChangeStamps(const ChangeStamps& other)
    : base_entries_(other.base_entries_),
      base_count_(other.base_count_),
      base_max_(other.base_max_),
      base_owner_(other.base_owner_),
      base_check_(other.base_check_),
      base_check_failed_(other.base_check_failed_),
      pages_max_(other.pages_max_) {
    pages_.reserve(other.pages_.size());
    for (const auto& page : other.pages_) {
        // Pages are copied deeply, while the base entries stay shared with the other object, kept
        // alive by the shared owner.
        pages_.push_back(page ? std::make_unique<Page>(*page) : nullptr);
    }
}

ChangeStamps& ChangeStamps::operator=(const ChangeStamps& other) {
    // Builds a copy and then move-assigns it, and assigning an object to itself does nothing.
    if (this != &other) *this = ChangeStamps(other);
    return *this;
}

ChangeStamps ChangeStamps::over_section(ByteSpan bytes, std::shared_ptr<const void> owner) {
    static_assert(kEntrySize == kEntryBytes);
    const Scan scan = scan_section(bytes);
    ChangeStamps stamps;
    // An empty or undecodable section gives empty stamps and lets go of the owner.
    if (scan.count == 0) return stamps;
    stamps.base_entries_ = bytes.data() + 8;
    stamps.base_count_ = static_cast<std::size_t>(scan.count);
    stamps.base_max_ = scan.max;
    if (scan.ascending) {
        // The owner keeps the bytes behind base_entries_ alive for as long as these stamps borrow
        // them.
        stamps.base_owner_ = std::move(owner);
        return stamps;
    }
    ChangeStamps copied;
    // An unsorted base would break the binary search, so its entries are copied into pages and the
    // result has no base and no owner.
    for (std::size_t idx = 0; idx < stamps.base_count_; ++idx) {
        copied.set(stamps.base_node(idx), stamps.base_commit(idx));
    }
    return copied;
}

std::optional<ChangeStamps::Summary> ChangeStamps::summarize(ByteSpan bytes) {
    const Scan scan = scan_section(bytes);
    // A section that does not decode scans as ascending with count 0, so it is summarized as {0,
    // 0} rather than refused.
    if (!scan.ascending) return std::nullopt;
    return Summary{scan.count, scan.max};
}

std::optional<ChangeStamps> ChangeStamps::over_summarized(ByteSpan bytes,
                                                          std::shared_ptr<const void> owner,
                                                          Summary summary,
                                                          std::function<Status()> check) {
    ChangeStamps stamps;
    stamps.base_check_ = std::move(check);
    if (summary.count == 0) return stamps;
    // The summary's order and maximum are taken as given; only the count is checked against the
    // bytes.
    if (bytes.size() < 8 || summary.count > (bytes.size() - 8) / kEntrySize) return std::nullopt;
    stamps.base_entries_ = bytes.data() + 8;
    stamps.base_count_ = static_cast<std::size_t>(summary.count);
    stamps.base_max_ = summary.max;
    stamps.base_owner_ = std::move(owner);
    return stamps;
}

Status ChangeStamps::check_base() {
    // A failure sticks: once the check has failed, its error is returned each time without running
    // it again.
    if (base_check_failed_) return std::unexpected(*base_check_failed_);
    if (!base_check_) return {};
    if (auto st = base_check_(); !st) {
        base_check_failed_ = st.error();
        return st;
    }
    // Clearing the check after it succeeds means it runs successfully at most once.
    base_check_ = nullptr;
    return {};
}

ChangeStamps::Node ChangeStamps::base_node(std::size_t idx) const {
    return load_le<std::uint32_t>(base_entries_ + idx * kEntrySize);
}

std::uint64_t ChangeStamps::base_commit(std::size_t idx) const {
    return load_le<std::uint64_t>(base_entries_ + idx * kEntrySize + 4);
}

std::optional<std::uint64_t> ChangeStamps::base_get(Node node) const {
    std::size_t lo = 0;
    std::size_t hi = base_count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (base_node(mid) < node) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < base_count_ && base_node(lo) == node) return base_commit(lo);
    return std::nullopt;
}

std::optional<std::uint64_t> ChangeStamps::get(Node node) const {
    const std::size_t page = node / kPageSize;
    if (page < pages_.size() && pages_[page]) {
        // A page slot of zero means unset, so a stored commit of 0 falls through to the base.
        if (const std::uint64_t commit = (*pages_[page])[node % kPageSize]; commit != 0) {
            return commit;
        }
    }
    return base_get(node);
}

void ChangeStamps::set(Node node, std::uint64_t commit) {
    const std::size_t page = node / kPageSize;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<Page>();  // zeroed
    (*pages_[page])[node % kPageSize] = commit;
    // pages_max_ only grows: overwriting a node with a smaller commit leaves it unchanged.
    pages_max_ = std::max(pages_max_, commit);
}

std::uint64_t ChangeStamps::max() const { return std::max(base_max_, pages_max_); }

Bytes ChangeStamps::encode() const {
    Bytes out;
    out.reserve(8 + kEntrySize * base_count_);
    ByteWriter w(out);
    // The count is known only after for_each, since pages can override base entries, so a
    // placeholder goes first and is patched in at the end.
    w.u64(0);  // the count, filled in below
    std::uint64_t count = 0;
    for_each([&](Node node, std::uint64_t commit) {
        w.u32(node);
        w.u64(commit);
        ++count;
    });
    std::memcpy(out.data(), &count, sizeof count);
    return out;
}

}  // namespace tervane
