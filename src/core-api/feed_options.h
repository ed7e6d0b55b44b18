// What a handle is told about its change feed when it opens (FeedOptions), and which changes
// a read of the feed returns (ChangeFilter). The feed itself is change_feed.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core-storage/change_record.h"

namespace tervane {

struct FeedOptions {
    // Capture changes at all.
    bool capture = true;
    // The archive keeps at most this many bytes of changes; older logs' changes are dropped
    // whole, oldest first, when a snapshot adds a log's.
    std::uint64_t retention_bytes = std::uint64_t{64} << 20;
};

// Which changes a read returns; a filter left empty lets every change through.
struct ChangeFilter {
    // Only these kinds.
    std::vector<ChangeKind> kinds{};
    // With either set, only the changes that concern these labels (node and property
    // changes) or these edge types (user and derived edges); rule, view and full-text changes
    // are then left out.
    std::vector<std::string> labels{};
    std::vector<std::string> edge_types{};
    // Whole commits are returned until this many changes are reached or passed: a commit is
    // never split, so that a reader can go on from the last position it saw.
    std::optional<std::size_t> limit{};

    [[nodiscard]] bool keeps(const Change& change) const;
};

}  // namespace tervane
