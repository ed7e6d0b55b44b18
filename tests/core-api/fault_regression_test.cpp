// Faults that the crash and I/O-error walk (fault_injection_test.cpp) found, each pinned
// down on its own with the smallest history that shows it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core-api/db_test_support.h"
#include "core-api/snapshot_test_support.h"
#include "core-api/graph_db.h"
#include "core-storage/mem_fs.h"

namespace tervane {
namespace {

using testing::MemDb;
using testing::dump;
using testing::open_mem;
using testing::reopen_crashed;

// A snapshot whose new log was renamed into place but whose directory sync failed: the
// rename could still be lost by a crash, so a later commit synced into the new log alone
// would vanish with it. The commit's sync retries the directory sync first.
TEST(FaultRegressionTest, CommitAfterAFailedDirectorySyncSurvivesACrash) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("P", "a", {{"x", Value::Int(1)}}));
    TV_ASSERT_OK(mem->snapshot());
    TV_ASSERT_OK(mem->set_prop("a", "x", Value::Int(2)));
    mem.fs->inject({MemFsOp::SyncDir, "", EIO, 0});
    EXPECT_FALSE(mem->snapshot().has_value());

    // While the directory sync keeps failing, no commit is reported durable.
    mem.fs->inject({MemFsOp::SyncDir, "", EIO, 0});
    EXPECT_FALSE(mem->set_prop("a", "x", Value::Int(3)).has_value());

    TV_ASSERT_OK(mem->set_prop("a", "x", Value::Int(4)));
    const MemDb recovered = reopen_crashed(mem);
    ASSERT_TRUE(recovered.db);
    EXPECT_EQ(recovered->get_prop("a", "x"), Value::Int(4));
    EXPECT_EQ(dump(*recovered.db), dump(*mem.db));
}

// A commit whose fsync failed is not acknowledged; its frame must not become durable with
// the next commit's fsync and come back at the next open.
TEST(FaultRegressionTest, CommitWhoseFsyncFailedStaysLostAfterALaterCommit) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("P", "a", {}));
    mem.fs->inject({MemFsOp::Fsync, "wal.bin", EIO, 0});
    EXPECT_FALSE(mem->insert_node("P", "b", {}).has_value());
    TV_ASSERT_OK(mem->insert_node("P", "c", {}));
    const MemDb recovered = reopen_crashed(mem);
    ASSERT_TRUE(recovered.db);
    EXPECT_FALSE(internals(*recovered).idmap().get("b"));
    EXPECT_EQ(dump(*recovered.db), dump(*mem.db));
}

// The log's fsync succeeded and only the close after it failed: the commit is durable and
// the next open replays it, so it must be reported and applied as committed.
TEST(FaultRegressionTest, CloseFailingAfterASuccessfulFsyncStillCommits) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("P", "a", {}));
    // The commit's steps: append (open, write, close), then sync (open, fsync, close).
    const std::size_t closes = mem.fs->count(MemFsOp::Close);
    mem.fs->fail_step(mem.fs->steps() + 5);
    TV_ASSERT_OK(mem->set_prop("a", "x", Value::Int(1)));
    EXPECT_EQ(mem.fs->count(MemFsOp::Close), closes + 2);
    const MemDb recovered = reopen_crashed(mem);
    ASSERT_TRUE(recovered.db);
    EXPECT_EQ(recovered->get_prop("a", "x"), Value::Int(1));
    EXPECT_EQ(dump(*recovered.db), dump(*mem.db));
}

// A close that fails after the log's bytes were written reports the append failed, and the
// bytes are cut back off: a later commit's fsync must not make them durable.
TEST(FaultRegressionTest, AppendWhoseCloseFailsLeavesNoFrameBehind) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("P", "a", {}));
    const Bytes log = testing::wal_bytes(*mem.fs);
    mem.fs->inject({MemFsOp::Close, "wal.bin", EIO, 0});
    EXPECT_FALSE(mem->insert_node("P", "b", {}).has_value());
    EXPECT_EQ(testing::wal_bytes(*mem.fs), log);
    TV_ASSERT_OK(mem->insert_node("P", "c", {}));
    const MemDb recovered = reopen_crashed(mem);
    ASSERT_TRUE(recovered.db);
    EXPECT_EQ(dump(*recovered.db), dump(*mem.db));
}

// Every way the log's sync can fail (its open, its fsync) leaves the unsynced frame out of
// every later sync.
TEST(FaultRegressionTest, FailedSyncStepsNeverLetTheFrameBecomeDurableLater) {
    for (const MemFsOp op : {MemFsOp::Open, MemFsOp::Fsync}) {
        MemDb mem = open_mem();
        TV_ASSERT_OK(mem->insert_node("P", "a", {}));
        // The commit's steps: append (open, write, close), then sync (open, fsync, close).
        mem.fs->fail_step(mem.fs->steps() + (op == MemFsOp::Open ? 3 : 4));
        EXPECT_FALSE(mem->insert_node("P", "b", {}).has_value());
        TV_ASSERT_OK(mem->insert_node("P", "c", {}));
        const MemDb recovered = reopen_crashed(mem);
        ASSERT_TRUE(recovered.db);
        EXPECT_FALSE(internals(*recovered).idmap().get("b"));
        EXPECT_EQ(dump(*recovered.db), dump(*mem.db));
    }
}

// A node deleted after a snapshot keeps its view values in the snapshot's columns; they
// are not a user property, so deleting the view and creating it again must succeed.
TEST(FaultRegressionTest, ViewCanBeCreatedAgainAfterANodeWithBaseValuesWasDeleted) {
    const ViewDef view = testing::degree_view("out", "P", "n_out", "E", Direction::Out);
    for (const bool insert_again : {false, true}) {
        MemDb mem = open_mem();
        TV_ASSERT_OK(mem->insert_node("P", "a", {}));
        TV_ASSERT_OK(mem->insert_node("P", "b", {}));
        TV_ASSERT_OK(mem->create_view(view));
        TV_ASSERT_OK(mem->snapshot());
        TV_ASSERT_OK(mem->delete_node("a"));
        if (insert_again) TV_ASSERT_OK(mem->insert_node("P", "a", {}));
        TV_ASSERT_OK(mem->delete_view("out"));
        TV_ASSERT_OK(mem->create_view(view));
        EXPECT_EQ(mem->get_prop("b", "n_out"), Value::Int(0));
    }
}

// An edge of a new type whose commit failed interned the type's name for its frame; the
// name must be forgotten, or the next commit using it logs no Intern record for it and
// the log no longer opens.
TEST(FaultRegressionTest, SymbolsOfAFailedCommitAreForgotten) {
    for (const bool batch : {false, true}) {
        MemDb mem = open_mem();
        TV_ASSERT_OK(mem->insert_node("P", "a", {}));
        mem.fs->inject({MemFsOp::Write, "wal.bin", EIO, 0});
        if (batch) {
            const std::vector<BatchOp> ops = {batch::InsertEdge{"E", "a", "a"}};
            EXPECT_FALSE(mem->commit_logged_batch(ops).has_value());
        } else {
            EXPECT_FALSE(mem->insert_edge("E", "a", "a").has_value());
        }
        TV_ASSERT_OK(mem->insert_node("Q", "b", {}));
        TV_ASSERT_OK(mem->insert_edge("E", "a", "b"));
        const MemDb recovered = reopen_crashed(mem);
        ASSERT_TRUE(recovered.db);
        EXPECT_EQ(dump(*recovered.db), dump(*mem.db));
    }
}

// Found by the walk, then without any injected fault: a rule created while nothing matches,
// then a batch that makes a pair match and names a new field. The batch's names are
// interned when it is rewritten, before its first derived edge interns the rule's edge
// type; the replay must see every Intern record of the batch before that edge too, or the
// new field gets another id and the directory no longer opens.
TEST(FaultRegressionTest, RuleWithoutMatchesThenABatchReopens) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("Person", "p1", {{"city", Value::Str("rome")}}));
    TV_ASSERT_OK(mem->insert_node("City", "c0", {{"city", Value::Str("paris")}}));
    TV_ASSERT_OK(mem->create_rule(testing::lives_rule()));
    const std::vector<BatchOp> ops = {
        batch::InsertEdgeUpsert{"KNOWS", "p4", "p4", "Person"},
        batch::SetProp{"p4", "city", Value::Str("paris")},
        batch::SetProp{"p4", "bio", Value::Str("red apples")},
    };
    TV_ASSERT_OK(mem->commit_logged_batch(ops));
    const MemDb recovered = reopen_crashed(mem);
    ASSERT_TRUE(recovered.db);
    EXPECT_EQ(dump(*recovered.db), dump(*mem.db));
}

// A snapshot that fails after its new file may be in place leaves the old log beside it.
// The log's records are then partly already in the new file: replaying them over it would
// insert the renamed key "a" again and fail the rename. Whichever step fails, the directory
// opens with the live state, and commits made after the failure are kept.
TEST(FaultRegressionTest, SnapshotFailingBesideTheOldLogStillOpens) {
    struct Case {
        const char* what;
        MemFsFault fault;
    };
    const Case cases[] = {
        {"new snapshot never lands", {MemFsOp::Rename, "snapshot.bin.tmp", EIO, 0}},
        {"log not replaced", {MemFsOp::Rename, "wal.bin.tmp", EIO, 0}},
        {"cover not removed", {MemFsOp::Remove, "wal.covered", EIO, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemDb mem = open_mem();
        TV_ASSERT_OK(mem->insert_node("P", "a", {{"x", Value::Int(1)}}));
        TV_ASSERT_OK(mem->rename_node("a", "b"));
        TV_ASSERT_OK(mem->insert_node("P", "a", {{"x", Value::Int(2)}}));
        mem.fs->inject(c.fault);
        EXPECT_FALSE(mem->snapshot().has_value());
        {
            const MemDb recovered = reopen_crashed(mem);
            ASSERT_TRUE(recovered.db);
            EXPECT_EQ(dump(*recovered.db), dump(*mem.db));
        }
        TV_ASSERT_OK(mem->set_prop("b", "x", Value::Int(3)));
        TV_ASSERT_OK(mem->rename_node("b", "c"));
        const MemDb recovered = reopen_crashed(mem);
        ASSERT_TRUE(recovered.db);
        EXPECT_EQ(recovered->get_prop("c", "x"), Value::Int(3));
        EXPECT_EQ(dump(*recovered.db), dump(*mem.db));
    }
}

// A cover that outlived its snapshot names a log that has since been replaced; should the
// new log grow into the same bytes, an open would skip records the snapshot never held. So
// no commit is made while it is there: the commit removes it first, or fails.
TEST(FaultRegressionTest, StaleCoverIsRemovedBeforeTheNextCommit) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("P", "a", {{"x", Value::Int(1)}}));
    mem.fs->inject({MemFsOp::Remove, "wal.covered", EIO, 0});
    EXPECT_FALSE(mem->snapshot().has_value());
    mem.fs->inject({MemFsOp::Remove, "wal.covered", EIO, 0});
    EXPECT_FALSE(mem->set_prop("a", "x", Value::Int(2)).has_value());
    EXPECT_EQ(mem->get_prop("a", "x"), Value::Int(1));
    TV_ASSERT_OK(mem->set_prop("a", "x", Value::Int(3)));
    EXPECT_FALSE(mem.fs->contents("wal.covered").has_value());
    const MemDb recovered = reopen_crashed(mem);
    ASSERT_TRUE(recovered.db);
    EXPECT_EQ(dump(*recovered.db), dump(*mem.db));
}

}  // namespace
}  // namespace tervane
