// The snapshot and the files beside it are read in place through Fs::map, so the fault
// injection of MemFs reaches them: a snapshot whose new file cannot be mapped back reports
// that and loses nothing, an open that cannot map "snapshot.keys" builds the key index the
// file would have saved, and one that cannot map the change archive fails as its read did.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core-api/db_test_support.h"
#include "core-storage/mem_fs.h"

namespace tervane::testing {
namespace {

void build(GraphDb& db, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        ASSERT_TRUE(db.insert_node("Person", fmt::format("p{}", i), {{"age", Value::Int(i)}}));
        if (i > 0) {
            ASSERT_TRUE(db.insert_edge("KNOWS", fmt::format("p{}", i - 1), fmt::format("p{}", i)));
        }
    }
}

TEST(SnapshotMapFaultTest, AFailedMapOfTheWrittenSnapshotIsReportedAndLosesNothing) {
    MemDb mem = open_mem();
    struct Case {
        std::string_view prefix;  // the first snapshot has no base to replace yet
        int os_error;
    };
    const Case cases[] = {{"v8 snapshot: remap new base (legacy path): ", EIO},
                          {"v8 snapshot: remap new base: ", ENOMEM}};
    int first = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        build(*mem, first, 20);
        first += 20;
        const std::string before = dump(*mem);
        mem.fs->inject({.op = MemFsOp::Read, .file = "snapshot.bin", .os_error = c.os_error});
        const Status st = mem->snapshot();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().kind(), GraphErrorKind::Corrupt);
        EXPECT_TRUE(detail(st.error()).starts_with(c.prefix)) << st.error().to_string();
        EXPECT_EQ(mem.fs->armed_faults(), 0u);

        EXPECT_EQ(dump(*mem), before);
        MemDb reopened = reopen_crashed(mem);
        ASSERT_TRUE(reopened.db);
        EXPECT_EQ(dump(*reopened), before);
        // The failure was the map's alone: the next snapshot maps its file.
        TV_ASSERT_OK(mem->snapshot());
        EXPECT_EQ(dump(*mem), before);
    }
}

TEST(SnapshotMapFaultTest, AnOpenThatCannotMapTheKeyIndexBuildsTheIndexItself) {
    MemDb mem = open_mem();
    build(*mem, 0, 30);
    TV_ASSERT_OK(mem->snapshot());
    const std::string expected = dump(*mem);
    for (const MemFsOp op : {MemFsOp::Open, MemFsOp::Read}) {
        SCOPED_TRACE(static_cast<int>(op));
        auto fs = durable_copy(*mem.fs);
        ASSERT_TRUE(fs->contents("snapshot.keys").has_value());
        fs->inject({.op = op, .file = "snapshot.keys", .os_error = EIO});
        MemDb reopened = open_mem(std::move(fs));
        ASSERT_TRUE(reopened.db);
        EXPECT_EQ(reopened.fs->armed_faults(), 0u);
        EXPECT_FALSE(internals(*reopened).idmap().base_index()->from_file());
        EXPECT_EQ(dump(*reopened), expected);
    }
}

TEST(SnapshotMapFaultTest, TheChangeArchiveIsMappedAtOpenWithTheFaultsOfARead) {
    MemDb mem = open_mem();
    build(*mem, 0, 20);
    TV_ASSERT_OK(mem->snapshot());
    build(*mem, 20, 5);
    const std::string expected = dump(*mem);
    const std::uint64_t position = mem->position().value();
    const std::size_t changes = mem->changes(0, {}).value().size();
    for (const MemFsOp op : {MemFsOp::Open, MemFsOp::Read}) {
        SCOPED_TRACE(static_cast<int>(op));
        auto fs = durable_copy(*mem.fs);
        ASSERT_TRUE(fs->contents("changes.bin").has_value());
        fs->inject({.op = op, .file = "changes.bin", .os_error = EIO});
        const auto failed = try_open_mem(std::move(fs));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), GraphErrorKind::Io);
    }

    MemDb reopened = reopen_crashed(mem);
    ASSERT_TRUE(reopened.db);
    EXPECT_EQ(dump(*reopened), expected);
    EXPECT_EQ(reopened->position().value(), position);
    EXPECT_EQ(reopened->changes(0, {}).value().size(), changes);

    // Without its archive the directory still opens: the history before its log is gone.
    auto bare = std::make_unique<MemFs>();
    for (const std::string& name : mem.fs->file_names()) {
        if (name == "changes.bin") continue;
        if (auto bytes = mem.fs->durable_contents(name)) bare->put_durable(name, *bytes);
    }
    MemDb without = open_mem(std::move(bare));
    ASSERT_TRUE(without.db);
    EXPECT_EQ(dump(*without), expected);
}

}  // namespace
}  // namespace tervane::testing
