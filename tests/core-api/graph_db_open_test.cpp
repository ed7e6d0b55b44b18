// Opening a database directory and the durability of commits: a new directory, close and
// reopen with derived edges, views and full-text postings, a torn log tail cut off, crashes
// after any commit (in memory, with the durable files only), failed appends and fsyncs,
// replay errors, commit numbers after replay, the roles file, and automatic rule rebuilds
// that fail after a durable commit. Real directories as well as the in-memory one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core-api/graph_db_test_seam.h"
#include "core-api/db_test_support.h"
#include "core-rules/rule_test_support.h"
#include "core-storage/read_only_fs.h"
#include "core-storage/wal.h"

namespace tervane {
namespace {

namespace fs = std::filesystem;
using testing::dump;
using testing::durable_copy;
using testing::expect_error;
using testing::MemDb;
using testing::open_mem;
using testing::reopen;
using testing::reopen_crashed;
using testing::try_open_mem;
using testing::wal_bytes;
using testing::wal_records;

// Person.city names the key of a City node; the rule derives LIVES_IN edges from that match.
RuleDef home_rule() {
    RuleDef def;
    def.name = "home";
    def.src_label = "Person";
    def.dst_label = "City";
    def.predicate = testing::key_match("city");
    def.edge_type = "LIVES_IN";
    return def;
}

// One commit (or one refused call) of the scenario below.
using Step = std::function<void(GraphDb&)>;

// A history touching every kind of state: nodes, edges, properties, a rule with its derived
// edges, a view over them, full-text postings, renames and deletes, a batch.
std::vector<Step> history() {
    // Each step is its own commit except the batch step, so the crash test below checks recovery
    // after every kind of write.
    return {
        [](GraphDb& d) { TV_ASSERT_OK(d.insert_node("City", "paris", {})); },
        [](GraphDb& d) { TV_ASSERT_OK(d.insert_node("City", "rome", {})); },
        [](GraphDb& d) {
            TV_ASSERT_OK(d.insert_node("Person", "ann",
                                       {{"city", Value::Str("paris")},
                                        {"bio", Value::Str("Runners were running")}}));
        },
        [](GraphDb& d) { TV_ASSERT_OK(d.create_rule(home_rule())); },
        [](GraphDb& d) {
            TV_ASSERT_OK(d.create_view({"residents", "City", "residents",
                                        view_source::Degree{"LIVES_IN", Direction::In}}));
        },
        [](GraphDb& d) { TV_ASSERT_OK(d.enable_fulltext("Person", "bio")); },
        [](GraphDb& d) {
            BatchBuilder batch;
            batch.insert_node("Person", "bob", {{"city", Value::Str("rome")}})
                .insert_edge("KNOWS", "ann", "bob")
                .set_prop("bob", "bio", Value::Str("quick brown fox"));
            TV_ASSERT_OK(d.commit_logged_batch(batch.ops()));
        },
        [](GraphDb& d) { TV_ASSERT_OK(d.set_prop("ann", "city", Value::Str("rome"))); },
        [](GraphDb& d) { TV_ASSERT_OK(d.rename_node("bob", "robert")); },
        [](GraphDb& d) { TV_ASSERT_OK(d.remove_prop("ann", "bio")); },
        [](GraphDb& d) { TV_ASSERT_OK(d.delete_node("paris")); },
        [](GraphDb& d) { TV_ASSERT_OK(d.delete_edge("KNOWS", "ann", "robert")); },
    };
}

TEST(GraphDbOpenTest, ReopenGivesIdenticalStateIncludingDerivedViewsAndPostings) {
    MemDb mem = open_mem();
    for (const Step& step : history()) step(*mem.db);
    // ann moved to rome and bob lives there, so rome has two residents; paris has been deleted.
    ASSERT_EQ(mem->get_prop("rome", "residents"), Value::Int(2));
    const std::string before = dump(*mem.db);
    // A copy of the postings is taken and later compared with == against the index rebuilt by
    // replay.
    const FulltextIndex postings = internals(*mem).fulltext();
    // The frame count is taken before the reopen, to compare with the commit number that replay
    // reaches.
    const std::size_t frames = wal_records(*mem.fs).size();

    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    EXPECT_EQ(dump(*mem.db), before);
    EXPECT_TRUE(internals(*mem).fulltext() == postings);
    // Replay numbers every frame, the informational derived-edge frames included.
    EXPECT_EQ(internals(*mem).commit_seq(), frames);
}

// Crash recovery is checked after every step: any commit that returned without being fsynced would
// make the dumps differ.
TEST(GraphDbOpenTest, CrashAfterAnyCommitKeepsEveryFsyncedCommit) {
    MemDb mem = open_mem();
    for (const Step& step : history()) {
        step(*mem.db);
        // reopen_crashed takes the handle by const reference, so the loop keeps committing on mem.
        const MemDb recovered = reopen_crashed(mem);
        ASSERT_TRUE(recovered.db);
        ASSERT_EQ(dump(*recovered.db), dump(*mem.db));
    }
}

TEST(GraphDbOpenTest, CommitWhoseAppendOrFsyncFailsChangesNothingAndIsLostByACrash) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("P", "a", {}));
    const std::string state = dump(*mem.db);
    const Bytes log = wal_bytes(*mem.fs);
    const std::uint64_t seq = internals(*mem).commit_seq();

    // Injects an EIO write failure on wal.bin; the set_prop must fail with an Io error.
    mem.fs->inject({MemFsOp::Write, "wal.bin", EIO, 3});
    expect_error(mem->set_prop("a", "x", Value::Int(1)), GraphErrorKind::Io, "");
    EXPECT_EQ(wal_bytes(*mem.fs), log);  // the short write was cut back off

    // Now the append itself goes through but the fsync fails; the commit must still count as
    // failed.
    mem.fs->inject({MemFsOp::Fsync, "wal.bin", EIO, 0});
    expect_error(mem->set_prop("a", "x", Value::Int(2)), GraphErrorKind::Io, "");
    EXPECT_EQ(dump(*mem.db), state);
    EXPECT_EQ(internals(*mem).commit_seq(), seq);
    // Neither failed commit left the property behind in memory.
    EXPECT_FALSE(mem->get_prop("a", "x"));

    // The crashed reopen keeps only durable bytes, and none of the failed commits made any.
    const MemDb recovered = reopen_crashed(mem);
    ASSERT_TRUE(recovered.db);
    EXPECT_EQ(dump(*recovered.db), state);
}

TEST(GraphDbOpenTest, TornTailIsCutOffAndTheCompleteFramesReplayed) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("P", "a", {{"x", Value::Int(1)}}));
    TV_ASSERT_OK(mem->insert_node("P", "b", {}));
    const Bytes intact = wal_bytes(*mem.fs);
    const std::string state = dump(*mem.db);

    Bytes torn = intact;
    const Bytes next = encode_record(WalRecord{wal::InsertNode{"P", "c", {}}});
    // All but the last two bytes of a complete frame are appended, which leaves a torn frame at
    // the end.
    torn.insert(torn.end(), next.begin(), next.end() - 2);
    auto dir = std::make_unique<MemFs>();
    dir->put_durable("wal.bin", torn);
    MemDb reopened = open_mem(std::move(dir));
    ASSERT_TRUE(reopened.db);
    EXPECT_EQ(dump(*reopened.db), state);
    // The open trims wal.bin back to the last complete frame.
    EXPECT_EQ(wal_bytes(*reopened.fs), intact);

    // A later commit lands right behind the last complete frame and survives a reopen.
    TV_ASSERT_OK(reopened->insert_node("P", "c", {}));
    // The new commit was appended after the trimmed tail; a crashed reopen replays it, so it
    // landed on a frame boundary.
    const MemDb again = reopen_crashed(reopened);
    ASSERT_TRUE(again.db);
    EXPECT_TRUE(internals(*again).idmap().get("c"));
}

// A read-only handle replays what is complete, repairs and tidies nothing, and refuses every
// commit before a store changes.
TEST(GraphDbOpenTest, ReadOnlyOpenLeavesTheDirectoryAsItIs) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("P", "a", {{"x", Value::Int(1)}}));
    TV_ASSERT_OK(mem->insert_edge("E", "a", "a"));
    const std::string state = dump(*mem.db);
    Bytes torn = wal_bytes(*mem.fs);
    // One extra byte forms a torn tail, which a writable open would cut off.
    torn.push_back(std::byte{0x10});
    auto dir = std::make_unique<MemFs>();
    dir->put_durable("wal.bin", torn);
    // Archive and floor files are placed so the test can check that a read-only open leaves them
    // in place.
    dir->put_durable("wal.3.archive", Bytes{std::byte{1}});
    dir->put_durable("wal.floor", encode_horizon_floor(5));
    // The reference stays valid after dir is moved, because moving the unique_ptr does not move
    // the MemFs it owns.
    const MemFs& files = *dir;

    auto opened = GraphDb::open_fs(std::make_unique<ReadOnlyFs>(std::move(dir)), true);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    GraphDb& db = **opened;
    EXPECT_TRUE(db.read_only());
    EXPECT_EQ(dump(db), state);
    expect_error(db.insert_node("P", "b", {}), GraphErrorKind::Io, "database is open read-only");
    expect_error(db.snapshot(), GraphErrorKind::Io, "database is open read-only");
    EXPECT_EQ(dump(db), state);
    // All three files remain, and wal.bin still ends with the torn byte.
    EXPECT_EQ(files.file_names(),
              (std::vector<std::string>{"wal.3.archive", "wal.bin", "wal.floor"}));
    EXPECT_EQ(files.contents("wal.bin"), torn);
}

TEST(GraphDbOpenTest, FirstRecordThatCannotApplyFailsTheOpen) {
    Bytes log = encode_record(WalRecord{wal::InsertNode{"P", "a", {}}});
    // SetProp on a key that no earlier record inserted, which replay cannot apply.
    const Bytes bad = encode_record(WalRecord{wal::SetProp{"ghost", "x", Value::Int(1)}});
    log.insert(log.end(), bad.begin(), bad.end());
    auto dir = std::make_unique<MemFs>();
    dir->put_durable("wal.bin", log);
    expect_error(try_open_mem(std::move(dir)), GraphErrorKind::Corrupt,
                 "wal replay references unknown key ghost");
}

// Key-form records intern only their label (nodes) or edge type (edges); their field names
// stay out of the symbol table, so dense records after them keep the ids their writer chose.
TEST(GraphDbOpenTest, KeyFormRecordsLeaveFieldNamesUninternedForLaterDenseRecords) {
    // Intern{1, "y"} and Intern{3, "v"} fix explicit ids; the interner checked below shows P at 0
    // and E at 2, because x, z and w are never interned.
    const std::vector<WalRecord> records = {
        WalRecord{wal::InsertNode{"P", "a", {{"x", Value::Int(1)}}}},
        WalRecord{wal::Intern{1, "y"}},
        WalRecord{wal::InsertNode{"P", "b", {{"z", Value::Int(2)}}}},
        WalRecord{wal::SetProp{"b", "w", Value::Int(3)}},
        WalRecord{wal::InsertEdge{"E", "a", "b"}},
        WalRecord{wal::Intern{3, "v"}},
        WalRecord{wal::SetPropId{0, 3, Value::Int(4)}},
        WalRecord{wal::InsertEdgeId{2, 1, 0}},
    };
    Bytes log;
    for (const WalRecord& record : records) {
        const Bytes frame = encode_record(record);
        log.insert(log.end(), frame.begin(), frame.end());
    }
    auto dir = std::make_unique<MemFs>();
    dir->put_durable("wal.bin", log);
    MemDb mem = open_mem(std::move(dir));
    ASSERT_TRUE(mem.db);
    // Only the label, the edge type and the explicitly interned names are present, in id order.
    EXPECT_EQ(internals(*mem).interner().names(), (std::vector<std::string>{"P", "y", "E", "v"}));
    EXPECT_EQ(mem->get_prop("a", "x"), Value::Int(1));
    // SetPropId{0, 3} reached node a with field v, so a holds id 0 and id 3 still means v.
    EXPECT_EQ(mem->get_prop("a", "v"), Value::Int(4));
    EXPECT_EQ(mem->get_prop("b", "z"), Value::Int(2));
    EXPECT_EQ(mem->get_prop("b", "w"), Value::Int(3));
    EXPECT_EQ(mem->neighbors("a", "E", Direction::Out).value(), (std::vector<std::string>{"b"}));
    // InsertEdgeId{2, 1, 0} gave the E edge b→a, so E kept id 2 and b holds id 1.
    EXPECT_EQ(mem->neighbors("b", "E", Direction::Out).value(), (std::vector<std::string>{"a"}));
}

TEST(GraphDbOpenTest, RolesFileIsReadLeniently) {
    struct Case {
        const char* content;  // nullptr: no roles.json
        bool has_list;
    };
    // A missing file gives an empty list; an unsupported version or bad JSON gives no list and
    // does not fail the open; version 1 gives a list.
    const std::vector<Case> cases = {
        {nullptr, true},
        {R"({"version": 2, "roles": []})", false},
        {"{not json", false},
        {R"({"version": 1, "roles": [{"name": "r", "keys": ["k"], "labels": []}]})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        auto dir = std::make_unique<MemFs>();
        if (c.content) dir->put_durable("roles.json", as_bytes(std::string_view(c.content)));
        const MemDb mem = open_mem(std::move(dir));
        ASSERT_TRUE(mem.db);
        EXPECT_EQ(internals(*mem).roles().has_value(), c.has_list);
        if (!c.content) {
            EXPECT_TRUE(internals(*mem).roles()->empty());
        }
    }
}

// ---- automatic rule rebuilds ----------------------------------------------------------

// A MemFs whose appends of RebuildRule frames fail while `refuse_rebuilds` is set.
class RefusingFs final : public Fs {
  public:
    // While this is set, append refuses any span holding a RebuildRule record, before anything
    // reaches mem.
    bool refuse_rebuilds = false;
    // Public so the test can read the log records straight from the wrapped MemFs.
    MemFs mem;

    Result<Bytes> read(FileKind k) override { return mem.read(k); }
    Result<Bytes> read_prefix(FileKind k, std::size_t n) override { return mem.read_prefix(k, n); }
    // Decodes the whole span, so a frame that mixes a RebuildRule with other records is refused as
    // a whole.
    Status append(FileKind k, ByteSpan bytes) override {
        if (refuse_rebuilds) {
            for (const WalRecord& r : decode_all(bytes).records) {
                if (r.kind() == WalRecordKind::RebuildRule) {
                    return std::unexpected(GraphError::io_message("refused"));
                }
            }
        }
        return mem.append(k, bytes);
    }
    Status sync(FileKind k) override { return mem.sync(k); }
    Status write_atomic(FileKind k, ByteSpan bytes) override { return mem.write_atomic(k, bytes); }
    Status remove(FileKind k) override { return mem.remove(k); }
    Result<std::unique_ptr<FileWatch>> watch(FileKind k) override { return mem.watch(k); }
    Result<MappedFile> map(FileKind k) override { return mem.map(k); }
    std::optional<std::string> snapshot_path() const override { return mem.snapshot_path(); }
    Status archive_wal(std::uint64_t n) override { return mem.archive_wal(n); }
    Result<std::vector<std::uint64_t>> list_archives() override { return mem.list_archives(); }
    Result<Bytes> read_archive(std::uint64_t n) override { return mem.read_archive(n); }
    Status delete_archive(std::uint64_t n) override { return mem.delete_archive(n); }
    bool has_genesis_marker() override { return mem.has_genesis_marker(); }
    Status write_genesis_marker() override { return mem.write_genesis_marker(); }
    Status delete_genesis_marker() override { return mem.delete_genesis_marker(); }
    Result<std::uint64_t> read_horizon_floor() override { return mem.read_horizon_floor(); }
    Status write_horizon_floor(std::uint64_t v) override { return mem.write_horizon_floor(v); }
};

TEST(GraphDbOpenTest, FailedAutoRebuildIsReportedOncePerFollowingCommitUntilItSucceeds) {
    auto owned = std::make_unique<RefusingFs>();
    // The reference is taken before the move, so the test can still toggle refuse_rebuilds through
    // it later.
    RefusingFs& dir = *owned;
    auto opened = GraphDb::open_fs(std::move(owned), true);
    ASSERT_TRUE(opened) << opened.error().to_string();
    GraphDb& db = **opened;
    TV_ASSERT_OK(db.create_rule(home_rule()));

    // The exact stderr line expected each time the queued rebuild fails after a user commit.
    const std::string line =
        "auto-rebuild of rule \"home\" failed after durable user commit: " +
        GraphError::io_message("refused").to_string() + "\n";
    int n = 0;
    // Runs one user commit and returns what it wrote to standard error.
    const auto commit = [&]() {
        ::testing::internal::CaptureStderr();
        // Each call inserts a fresh key (n0, n1, ...), so every commit is a real change and never
        // a duplicate.
        const std::string key = "n" + std::to_string(n++);
        const Status st = db.insert_node("Person", key, {});
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(st.has_value()) << "the user commit succeeds regardless";
        EXPECT_TRUE(internals(db).idmap().get(key));
        return err;
    };

    // Queues a rebuild through the test seam; it runs after the next user commit.
    GraphDbTestSeam::queue_rebuild(db, "home");
    dir.refuse_rebuilds = true;
    EXPECT_EQ(commit(), line);
    // The rebuild stays queued after a failure, so the next commit retries it and reports again.
    EXPECT_EQ(commit(), line);
    dir.refuse_rebuilds = false;
    const std::uint64_t seq = internals(db).commit_seq();
    // The retry succeeds silently and takes a commit number of its own after the user commit.
    EXPECT_EQ(commit(), "");
    EXPECT_EQ(internals(db).commit_seq(), seq + 2);  // the user commit, then the rebuild
    EXPECT_EQ(wal_records(dir.mem).back(), WalRecord{wal::RebuildRule{"home"}});
    // With the queue empty, a commit takes only one number.
    EXPECT_EQ(commit(), "");
    EXPECT_EQ(internals(db).commit_seq(), seq + 3);

    // A queued rebuild of a rule deleted meanwhile is dropped without a report.
    GraphDbTestSeam::queue_rebuild(db, "home");
    dir.refuse_rebuilds = true;
    EXPECT_EQ(commit(), line);
    ::testing::internal::CaptureStderr();
    // Deleting the rule prints nothing, even while its rebuild is still queued.
    TV_ASSERT_OK(db.delete_rule("home"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Appends are still refused here, yet no report follows: the rebuild of the deleted rule was
    // dropped.
    EXPECT_EQ(commit(), "");
}

// ---- real directories -------------------------------------------------------------------

class RealDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, through data(), and creates a unique directory.
        std::string tmpl = (fs::temp_directory_path() / "graphdb-open-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }

    std::unique_ptr<GraphDb> open(const fs::path& path) {
        auto opened = GraphDb::open(path);
        EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
        // On failure the error has already been recorded, and a null pointer is returned for the
        // caller's ASSERT.
        return opened ? std::move(*opened) : nullptr;
    }

    fs::path root_;
};

TEST_F(RealDirTest, MissingPathIsCreatedAndOpensEmpty) {
    // Neither nested nor db exists yet; the open must create the whole path.
    const fs::path path = root_ / "nested" / "db";
    auto db = open(path);
    ASSERT_TRUE(db);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(internals(*db).idmap().live_count(), 0u);
    EXPECT_EQ(internals(*db).commit_seq(), 0u);
    ASSERT_TRUE(internals(*db).roles().has_value());
    EXPECT_TRUE(internals(*db).roles()->empty());
}

TEST_F(RealDirTest, ReopenReplaysAndATornTailIsCutOff) {
    const fs::path path = root_ / "db";
    std::string state;
    {
        auto db = open(path);
        ASSERT_TRUE(db);
        for (const Step& step : history()) step(*db);
        state = dump(*db);
    }
    const fs::path wal = path / "wal.bin";
    // Size of the complete log, to compare after the torn tail is cut off.
    const auto intact = fs::file_size(wal);
    {
        auto db = open(path);
        ASSERT_TRUE(db);
        EXPECT_EQ(dump(*db), state);
    }
    {
        // Half of a valid frame is appended straight to the file, which leaves a torn tail.
        const Bytes frame = encode_record(WalRecord{wal::InsertNode{"P", "late", {}}});
        std::ofstream out(wal, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(frame.data()),
                  static_cast<std::streamsize>(frame.size() / 2));
    }
    ASSERT_GT(fs::file_size(wal), intact);
    auto db = open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(dump(*db), state);
    EXPECT_FALSE(internals(*db).idmap().get("late"));
    // The open truncated wal.bin back to its size before the partial frame.
    EXPECT_EQ(fs::file_size(wal), intact);
}

}  // namespace
}  // namespace tervane
