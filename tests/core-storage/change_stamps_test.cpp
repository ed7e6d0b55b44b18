/*
 * Checks ChangeStamps, a map from node id to commit number that starts from a restored section and
 * takes later set() calls, which shadow restored entries. for_each and encode() yield entries in
 * node order, and encode() writes the same layout the section helper builds. Damaged or unordered
 * sections are read leniently, and decode_last_change_entries must read encode()'s output back.
 */
#include "core-storage/change_stamps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "core-storage/mapped_snapshot/compact_sections.h"

namespace tervane {
namespace {

using Entries = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// The layout is a u64 entry count, then a u32 node and a u64 commit per entry.
Bytes section(const Entries& entries) {
    Bytes out;
    ByteWriter w(out);
    w.u64(entries.size());
    for (const auto& [node, commit] : entries) {
        w.u32(node);
        w.u64(commit);
    }
    return out;
}

Entries all(const ChangeStamps& stamps) {
    Entries out;
    stamps.for_each([&](std::uint32_t node, std::uint64_t commit) { out.emplace_back(node, commit); });
    return out;
}

// Restored 1→5, 4096→7, 9000→2. After the sets, node 1 reads 10 and 9000 keeps its restored 2.
// max() follows the largest stamp: 7, then 11.
TEST(ChangeStampsTest, LaterStampsShadowRestoredOnesInNodeOrder) {
    auto bytes = std::make_shared<const Bytes>(section({{1, 5}, {4096, 7}, {9000, 2}}));
    ChangeStamps stamps = ChangeStamps::over_section(*bytes, bytes);
    EXPECT_EQ(stamps.get(4096), 7u);
    EXPECT_FALSE(stamps.get(2));
    EXPECT_EQ(stamps.max(), 7u);

    // Across a page boundary, on a restored node, and far beyond the restored ones.
    stamps.set(4095, 8);
    stamps.set(4096, 9);
    stamps.set(1, 10);
    stamps.set(4'000'000'000u, 11);
    EXPECT_EQ(stamps.get(4096), 9u);
    EXPECT_EQ(stamps.get(9000), 2u);
    EXPECT_EQ(stamps.max(), 11u);
    const Entries want = {{1, 10}, {4095, 8}, {4096, 9}, {9000, 2}, {4'000'000'000u, 11}};
    EXPECT_EQ(all(stamps), want);
    EXPECT_EQ(stamps.encode(), section(want));

    // A copy keeps its own pages.
    ChangeStamps copy = stamps;
    copy.set(9000, 12);
    EXPECT_EQ(stamps.get(9000), 2u);
    EXPECT_EQ(copy.get(9000), 12u);
}

TEST(ChangeStampsTest, SectionsOutOfOrderOrUndecodable) {
    const struct {
        const char* name;
        Bytes bytes;
        Entries want;
    } cases[] = {
        // Written by something else than this system: a later entry for a node wins.
        {"out of order", section({{9, 1}, {3, 2}, {9, 4}}), {{3, 2}, {9, 4}}},
        {"empty", Bytes{}, {}},
        {"count beyond the bytes", [] {
             // Dropping one byte leaves the count promising an entry the bytes cannot hold, and
             // the whole section reads as empty.
             Bytes b = section({{1, 2}});
             b.resize(b.size() - 1);
             return b;
         }(), {}},
        {"trailing bytes ignored", [] {
             Bytes b = section({{1, 2}});
             b.push_back(std::byte{0});
             return b;
         }(), {{1, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChangeStamps stamps = ChangeStamps::over_section(c.bytes, nullptr);
        EXPECT_EQ(all(stamps), c.want);
        // Re-encoding the section in node order must decode to the same entries.
        EXPECT_EQ(mapped_snapshot::decode_last_change_entries(stamps.encode()), c.want);
    }
}

}  // namespace
}  // namespace tervane
