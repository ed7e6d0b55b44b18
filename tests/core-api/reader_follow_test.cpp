// A read-only handle following a writer of the same directory: commits reach it by
// catch-up, replaced files by a reopen, and at every step it holds what the writer holds
// (the whole observable state, views and full text included).
#include <gtest/gtest.h>

#include <memory>

#include "core-api/graph_db.h"
#include "core-storage/mem_fs.h"
#include "core-api/db_test_support.h"
#include "core-api/snapshot_test_support.h"

namespace tervane::testing {
namespace {

// Pair keeps one in-memory file system shared by a writer handle and a reader handle, both
// reaching it through BorrowedFs wrappers; mem is declared first, so it is destroyed after both
// handles.
struct Pair {
    MemFs mem;
    std::unique_ptr<GraphDb> writer;
    std::unique_ptr<GraphDb> reader;

    void open_writer() {
        auto opened = GraphDb::open_fs(std::make_unique<BorrowedFs>(mem), true);
        ASSERT_TRUE(opened) << opened.error().to_string();
        writer = std::move(*opened);
    }
    void open_reader() {
        auto opened = GraphDb::open_reader(std::make_shared<BorrowedFs>(mem));
        ASSERT_TRUE(opened) << opened.error().to_string();
        reader = std::move(*opened);
    }
    // What a call of the Python binding does first: catch up, or build the handle again.
    void follow() {
        // A true value means the reader applied whatever the log gained and is current; false
        // means it cannot follow in place.
        auto current = reader->catch_up();
        ASSERT_TRUE(current) << current.error().to_string();
        if (*current) return;
        // reopened() builds a fresh handle over the same files, and assigning it destroys the old
        // reader, so raw pointers to the old handle become dangling.
        auto fresh = reader->reopened();
        ASSERT_TRUE(fresh) << fresh.error().to_string();
        reader = std::move(*fresh);
    }
};

TEST(ReaderFollowTest, CommitsAreAppliedInPlaceAndReplacedFilesReopened) {
    Pair p;
    p.open_writer();
    p.open_reader();
    // Before the writer commits anything, the reader has no news.
    EXPECT_EQ(p.reader->log_news(), LogNews::None);
    TV_ASSERT_OK(p.writer->insert_node("Person", "p0", {}));
    EXPECT_EQ(p.reader->log_news(), LogNews::Replaced) << "the log was created";
    p.follow();
    build_fixture(*p.writer);
    ASSERT_EQ(p.reader->log_news(), LogNews::Grown);
    // The old address is kept only to compare handles; after a reopen it is never dereferenced.
    const GraphDb* before = p.reader.get();
    p.follow();
    EXPECT_EQ(p.reader.get(), before) << "appended commits are applied in place";
    EXPECT_EQ(dump(*p.reader), dump(*p.writer));
    EXPECT_EQ(p.reader->log_news(), LogNews::None);

    // A snapshot replaces files rather than appending to the log, so the next follow must reopen,
    // which the pointer comparison below shows.
    TV_ASSERT_OK(p.writer->snapshot());
    EXPECT_EQ(p.reader->log_news(), LogNews::Replaced);
    p.follow();
    EXPECT_NE(p.reader.get(), before);
    EXPECT_EQ(dump(*p.reader), dump(*p.writer));

    // No log_news check is made here; follow handles either kind of news.
    TV_ASSERT_OK(p.writer->set_prop("p2", "city", Value::Str("paris")));
    TV_ASSERT_OK(p.writer->rename_node("p3", "p33"));
    p.follow();
    EXPECT_EQ(dump(*p.reader), dump(*p.writer));
}

TEST(ReaderFollowTest, AnIncompleteFrameStaysInvisibleUntilTheNextWriterRepairsTheLog) {
    Pair p;
    p.open_writer();
    build_fixture(*p.writer);
    p.open_reader();
    const std::string committed = dump(*p.writer);
    p.writer.reset();  // the writer dies with a commit half written
    // Raw bytes that form an incomplete frame, appended straight through mem with no writer alive,
    // as a commit cut off mid-write would leave them.
    const Bytes torn = {std::byte{0x40}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1},
                       std::byte{2}, std::byte{3}};
    TV_ASSERT_OK(p.mem.append(FileKind::Wal, torn));
    ASSERT_EQ(p.reader->log_news(), LogNews::Grown);
    p.follow();
    EXPECT_EQ(dump(*p.reader), committed);
    // The tail is still in the log, but the reader remembers having read it and does not report it
    // again.
    EXPECT_EQ(p.reader->log_news(), LogNews::None) << "the same torn tail is read once";

    p.open_writer();  // cuts the tail off with a new log file
    TV_ASSERT_OK(p.writer->insert_node("Person", "p4", {}));
    EXPECT_EQ(p.reader->log_news(), LogNews::Replaced);
    p.follow();
    EXPECT_EQ(dump(*p.reader), dump(*p.writer));
}

TEST(ReaderFollowTest, AFrameSeenBeforeItsFailedFsyncIsDroppedWithTheCutBack) {
    Pair p;
    p.open_writer();
    build_fixture(*p.writer);
    p.open_reader();
    p.follow();
    const std::string committed = dump(*p.writer);

    // The reader looks in between the commit's append and its fsync, which fails.
    p.mem.inject(MemFsFault{.op = MemFsOp::Fsync, .file = "wal.bin", .os_error = EIO});
    // The hook below acts only while the fsync count is unchanged, that is, between the commit's
    // append and its failing fsync.
    const std::size_t fsync_before = p.mem.count(MemFsOp::Fsync);
    bool looked = false;
    // The hook runs at each file-system step; looked makes the reader's look happen once, on the
    // first step where it sees the log grown.
    p.mem.set_step_hook([&](std::size_t) {
        if (looked || p.mem.count(MemFsOp::Fsync) != fsync_before) return;
        if (p.reader->log_news() != LogNews::Grown) return;
        looked = true;
        const auto current = p.reader->catch_up();
        ASSERT_TRUE(current && *current);
        EXPECT_TRUE(p.reader->node_info("p9").has_value());
    });
    // The insert fails because the injected EIO hits the fsync of wal.bin.
    EXPECT_FALSE(p.writer->insert_node("Person", "p9", {}));
    // Clearing the hook keeps later steps from calling into the reader.
    p.mem.set_step_hook({});
    ASSERT_TRUE(looked);
    // The writer's cut-back shows up as a replaced log, so the reader must reopen and lose the
    // frame it had applied.
    EXPECT_EQ(p.reader->log_news(), LogNews::Replaced);
    p.follow();
    EXPECT_FALSE(p.reader->node_info("p9").has_value());
    EXPECT_EQ(dump(*p.reader), committed);
}

TEST(ReaderFollowTest, AReaderNeverWritesAndAWriterlessHandleHasNothingToFollow) {
    Pair p;
    p.open_writer();
    build_fixture(*p.writer);
    p.open_reader();
    // Write, rename, remove and truncate together count every mutating call on mem.
    const std::size_t writes = p.mem.count(MemFsOp::Write) + p.mem.count(MemFsOp::Rename) +
                               p.mem.count(MemFsOp::Remove) + p.mem.count(MemFsOp::Truncate);
    TV_ASSERT_OK(p.writer->snapshot());
    const std::size_t after_snapshot = p.mem.count(MemFsOp::Write) +
                                       p.mem.count(MemFsOp::Rename) +
                                       p.mem.count(MemFsOp::Remove) +
                                       p.mem.count(MemFsOp::Truncate);
    p.follow();
    // The snapshot must raise the count, which shows the count sees the writer's changes; the
    // follow must then leave it unchanged.
    EXPECT_GT(after_snapshot, writes);
    EXPECT_EQ(p.mem.count(MemFsOp::Write) + p.mem.count(MemFsOp::Rename) +
                  p.mem.count(MemFsOp::Remove) + p.mem.count(MemFsOp::Truncate),
              after_snapshot);
    // Asked of the writer itself, log_news reports nothing and catch_up reports it current.
    EXPECT_EQ(p.writer->log_news(), LogNews::None);
    const auto current = p.writer->catch_up();
    EXPECT_TRUE(current && *current);
}

}  // namespace
}  // namespace tervane::testing
