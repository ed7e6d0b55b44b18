// Opening a directory whose snapshot is in an older format (versions 5, 6, 7): the state it
// restores, the migration to the current format that keeps a ".bak" copy and the log, the
// removal of that copy at the next open, and the versions that are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core-api/graph_db_test_seam.h"
#include "core-api/snapshot_test_support.h"
#include "core-rules/rule_codec.h"
#include "core-rules/views/view_codec.h"
#include "core-storage/streamed_snapshot/snapshot_decode.h"
#include "core-storage/streamed_snapshot_writer.h"

namespace tervane {
namespace {

namespace tw = streamed_snapshot::test_writer;
using testing::build_fixture;
using testing::corrupt_detail;
using testing::MemDb;
using testing::observe;
using testing::open_mem;
using testing::reopen;

// The state of a database without a base (its overlays hold everything) as an older
// snapshot would have carried it. The full-text registry is not part of a snapshot.
streamed_snapshot::LegacySnapshotState state_of(const GraphDb& db) {
    // Requires a database without a base, so everything is read from its overlays.
    EXPECT_FALSE(GraphDbTestSeam::has_base(db));
    streamed_snapshot::LegacySnapshotState s;
    s.ids = internals(db).idmap();
    s.syms = internals(db).interner();
    s.topo = GraphDbTestSeam::overlay_topology(db);
    s.props = GraphDbTestSeam::overlay_columns(db);
    s.labels.assign(internals(db).labels().begin(), internals(db).labels().end());
    s.edge_props = GraphDbTestSeam::overlay_edge_props(db);
    const PersistedRuleState rules = internals(db).rules().to_persist();
    // Rule definitions are stored encoded, the form older snapshots carried.
    for (const RuleDef& rule : rules.rules) s.rule_defs.push_back(encode_rule_def(rule));
    s.provenance = rules.provenance;
    s.rule_tripped = rules.trips;
    s.rule_fires = rules.fires;
    for (const auto& [name, view] : internals(db).views().defs()) s.view_defs.push_back(encode_view_def(view));
    return s;
}

// Because full-text settings are absent from older snapshots, the log put beside one restores them
// from these EnableFulltext records, one per enabled label and field.
Bytes fulltext_log(const GraphDb& db) {
    Bytes log;
    for (const auto& [label, field] : internals(db).fulltext().enabled()) {
        append_record_frame(log, WalRecord{wal::EnableFulltext{label, field}});
    }
    return log;
}

std::optional<std::uint16_t> version_of(const Bytes& file) {
    // A failed peek and a file with no version both come out as nullopt.
    auto version = streamed_snapshot::peek_version(file);
    return version ? *version : std::nullopt;
}

Bytes write_version(std::uint16_t version, const streamed_snapshot::LegacySnapshotState& s) {
    switch (version) {
        case 5: return tw::write_v5(s);
        case 6: return tw::write_v6(s);
        // Any version other than 5 and 6 is written as version 7.
        default: return tw::write_v7(s);
    }
}

// Both files are stored as already durable, like a directory left by an older binary.
std::unique_ptr<MemFs> legacy_dir(const Bytes& snapshot, const Bytes& log) {
    auto fs = std::make_unique<MemFs>();
    fs->put_durable("snapshot.bin", snapshot);
    fs->put_durable("wal.bin", log);
    return fs;
}

TEST(SnapshotMigrateTest, OlderVersionsOpenMigrateAndDropTheCopy) {
    MemDb source = open_mem();
    build_fixture(*source);
    streamed_snapshot::LegacySnapshotState state = state_of(*source);
    // A latched rule stays latched through every format.
    state.rule_tripped["lives"] = true;
    std::string want = observe(*source);
    const auto at = want.find("tripped=false");
    ASSERT_NE(at, std::string::npos);
    want.replace(at, 13, "tripped=true");
    const Bytes log = fulltext_log(*source);

    for (const std::uint16_t version : {5, 6, 7}) {
        SCOPED_TRACE(version);
        const Bytes old_file = write_version(version, state);
        ASSERT_EQ(version_of(old_file), version);
        MemDb mem = open_mem(legacy_dir(old_file, log));
        ASSERT_TRUE(mem.db);
        EXPECT_EQ(observe(*mem), want);
        EXPECT_TRUE(internals(*mem).fulltext() == internals(*source).fulltext());
        // Migration keeps the old bytes as snapshot.bin.bak, rewrites snapshot.bin as version 8,
        // and leaves the log byte for byte.
        EXPECT_EQ(mem.fs->contents("snapshot.bin.bak"), old_file);
        EXPECT_EQ(version_of(mem.fs->contents("snapshot.bin").value_or(Bytes{})), 8);
        EXPECT_EQ(mem.fs->contents("wal.bin"), log);

        // The next open removes the .bak copy and must restore the same state from the migrated
        // file.
        mem = reopen(std::move(mem));
        ASSERT_TRUE(mem.db);
        EXPECT_FALSE(mem.fs->contents("snapshot.bin.bak").has_value());
        EXPECT_EQ(observe(*mem), want);
        EXPECT_TRUE(internals(*mem).fulltext() == internals(*source).fulltext());
    }
}

// View values stored in an older file are not trusted: the migrated file and every later
// open carry the values rebuilt from the restored nodes and edges.
TEST(SnapshotMigrateTest, MigrationRebuildsStaleViewValues) {
    MemDb source = open_mem();
    SNAP_ASSERT_OK(source->insert_node("P", "alice", {}));
    SNAP_ASSERT_OK(source->insert_node("P", "bob", {}));
    SNAP_ASSERT_OK(source->insert_edge("KNOWS", "alice", "bob"));
    SNAP_ASSERT_OK(
        source->create_view(testing::degree_view("kdeg", "P", "kd", "KNOWS", Direction::Out)));
    ASSERT_EQ(source->get_prop("alice", "kd"), Value::Int(1));
    streamed_snapshot::LegacySnapshotState state = state_of(*source);
    // The old file stores 99 for alice's degree view value; the open must show 1, recomputed from
    // the single KNOWS edge.
    state.props.set(*internals(*source).idmap().get("alice"), "kd", Value::Int(99));

    for (const std::uint16_t version : {5, 6, 7}) {
        SCOPED_TRACE(version);
        MemDb mem = open_mem(legacy_dir(write_version(version, state), {}));
        ASSERT_TRUE(mem.db);
        EXPECT_EQ(mem->get_prop("alice", "kd"), Value::Int(1));
        // bob has no outgoing KNOWS edge, so his value is 0.
        EXPECT_EQ(mem->get_prop("bob", "kd"), Value::Int(0));
        ASSERT_EQ(version_of(mem.fs->contents("snapshot.bin").value_or(Bytes{})), 8);
        mem = reopen(std::move(mem));
        ASSERT_TRUE(mem.db);
        // After the reopen there is a base, so the value now comes from the migrated file.
        EXPECT_TRUE(GraphDbTestSeam::has_base(*mem));
        EXPECT_EQ(mem->get_prop("alice", "kd"), Value::Int(1));
    }
}

TEST(SnapshotMigrateTest, OpenWithoutMigrationLeavesTheOldFile) {
    MemDb source = open_mem();
    build_fixture(*source);
    const Bytes old_file = tw::write_v6(state_of(*source));
    // With false as the second argument, the test expects the old file to be read but left
    // unchanged, with no base built.
    auto opened = GraphDb::open_fs(legacy_dir(old_file, fulltext_log(*source)), false);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    EXPECT_EQ(observe(**opened), observe(*source));
    EXPECT_EQ(internals(**opened).fs().read(FileKind::Snapshot).value_or(Bytes{}), old_file);
    EXPECT_FALSE(GraphDbTestSeam::has_base(**opened));
}

TEST(SnapshotMigrateTest, RefusedVersionsNameThemselves) {
    // An empty state with its checksum. with_prefix then labels it with each version number under
    // test.
    const Bytes body =
        tw::crc_wrap(tw::encode_snapshot_state(streamed_snapshot::LegacySnapshotState{}));
    const struct {
        std::uint16_t version;
        std::string message;
    } cases[] = {
        {3, "snapshot: unsupported version 3 \u2014 V3 snapshot is no longer supported; "
            "re-snapshot with a V8 binary"},
        {4, "snapshot: unsupported version 4 \u2014 V4 snapshot is no longer supported; "
            "re-snapshot with a V8 binary"},
        {9, "snapshot: unsupported version 9"},
    };
    for (const auto& c : cases) {
        // Every case is expected to fail with exactly its message: versions 3 and 4 name the
        // format to re-snapshot with, and 9 names only itself.
        auto opened = GraphDb::open_fs(legacy_dir(tw::with_prefix(c.version, body), {}), true);
        ASSERT_FALSE(opened.has_value()) << c.version;
        EXPECT_EQ(corrupt_detail(opened.error()), c.message);
    }
}

// The log kept by migration is replayed over the migrated snapshot at every later open.
// A key deleted and created again in that log, with edges and properties on the new node,
// must come back exactly as it was committed.
TEST(SnapshotMigrateTest, KeptLogReplaysToTheSameStateAfterMigration) {
    MemDb source = open_mem();
    build_fixture(*source);
    const streamed_snapshot::LegacySnapshotState state = state_of(*source);
    // The log's size right after the fixture marks where the later changes begin.
    const std::size_t logged = source.fs->contents("wal.bin")->size();

    SNAP_ASSERT_OK(source->delete_node("p2"));
    SNAP_ASSERT_OK(source->insert_node("Person", "p2",
                                       {{"city", Value::Str("paris")}, {"age", Value::Int(45)}}));
    SNAP_ASSERT_OK(source->insert_edge("KNOWS", "p2", "p1"));
    SNAP_ASSERT_OK(source->insert_edge("KNOWS", "p3", "p2"));
    SNAP_ASSERT_OK(source->set_prop("p2", "bio", Value::Str("blue apples")));
    const std::string want = observe(*source);

    const Bytes whole = *source.fs->contents("wal.bin");
    Bytes log = fulltext_log(*source);
    // The log beside the old file is the full-text records followed by only the changes made after
    // the fixture, which the version 7 file does not hold.
    log.insert(log.end(), whole.begin() + static_cast<std::ptrdiff_t>(logged), whole.end());

    MemDb mem = open_mem(legacy_dir(tw::write_v7(state), log));
    ASSERT_TRUE(mem.db);
    EXPECT_EQ(observe(*mem), want);
    ASSERT_EQ(version_of(mem.fs->contents("snapshot.bin").value_or(Bytes{})), 8);
    // Each reopen replays the kept log over the migrated snapshot again, so the state must hold
    // twice.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        mem = reopen(std::move(mem));
        ASSERT_TRUE(mem.db);
        EXPECT_EQ(observe(*mem), want);
    }
}

// A migrating open crashed or failed at any one of its file-system calls: the directory it
// leaves opens (migrating again where it must) with the state the old file and the log
// hold, and so does every open after it. The log renames a key and inserts it again, which
// a replay over a file already holding its effects could not repeat.
TEST(SnapshotMigrateTest, MigrationSurvivesACrashOrAnErrorAtEveryStep) {
    MemDb source = open_mem();
    build_fixture(*source);
    const streamed_snapshot::LegacySnapshotState state = state_of(*source);
    const std::size_t logged = source.fs->contents("wal.bin")->size();
    SNAP_ASSERT_OK(source->rename_node("p2", "p9"));
    SNAP_ASSERT_OK(source->insert_node("Person", "p2", {{"city", Value::Str("rome")}}));
    SNAP_ASSERT_OK(source->insert_edge("KNOWS", "p2", "p9"));
    const std::string want = observe(*source);
    const Bytes whole = *source.fs->contents("wal.bin");
    Bytes log = fulltext_log(*source);
    log.insert(log.end(), whole.begin() + static_cast<std::ptrdiff_t>(logged), whole.end());

    for (const std::uint16_t version : {5, 6, 7}) {
        SCOPED_TRACE(version);
        const Bytes old_file = write_version(version, state);
        // steps counts the file-system calls of a clean migrating open; each of them is then
        // crashed at or failed in turn.
        std::size_t steps = 0;
        {
            MemDb clean = open_mem(legacy_dir(old_file, log));
            ASSERT_TRUE(clean.db);
            steps = clean.fs->steps();
        }
        // Opens the directory twice, each time from the durable copy the previous open left, and
        // checks the state each time.
        const auto opens_to_want = [&](std::unique_ptr<MemFs> dir, std::size_t step) {
            for (int round = 0; round < 2; ++round) {
                auto opened = testing::try_open_mem(std::move(dir));
                ASSERT_TRUE(opened.has_value())
                    << "step " << step << ": " << opened.error().to_string();
                EXPECT_EQ(observe(*opened->db), want) << "step " << step;
                dir = testing::durable_copy(*opened->fs);
            }
        };
        for (std::size_t step = 0; step < steps; ++step) {
            auto crashing = legacy_dir(old_file, log);
            MemFs* fs = crashing.get();
            std::unique_ptr<MemFs> image;
            // The image is the durable state at the chosen step, taken once, as a crash there
            // would leave it.
            fs->set_step_hook([&](std::size_t at) {
                if (at == step && !image) image = testing::durable_copy(*fs);
            });
            (void)testing::try_open_mem(std::move(crashing));
            ASSERT_TRUE(image) << step;
            opens_to_want(std::move(image), step);

            const auto failing = legacy_dir(old_file, log);
            // fail_step makes that one call fail. The open may still succeed, and if it does it
            // must show the expected state.
            failing->fail_step(step);
            {
                // BorrowedFs leaves failing owned here, so its contents can still be copied after
                // the handle goes out of scope.
                auto opened =
                    GraphDb::open_fs(std::make_unique<testing::BorrowedFs>(*failing), true);
                if (opened) EXPECT_EQ(observe(**opened), want) << "step " << step;
            }
            // What the open left on disk, failed or not, opens as well.
            opens_to_want(testing::durable_copy(*failing), step);
            // An ASSERT inside the lambda only leaves the lambda, so a fatal failure is checked
            // here to stop the loop.
            if (HasFatalFailure()) return;
        }
    }
}

TEST(SnapshotMigrateTest, RealDirectoryKeepsAndThenDropsTheCopy) {
    // The process id keeps concurrent test processes apart; remove_all clears anything an earlier
    // run left.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tervane_migrate_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    MemDb source = open_mem();
    build_fixture(*source);
    const Bytes old_file = tw::write_v7(state_of(*source));
    const Bytes log = fulltext_log(*source);
    const auto put = [&](const char* name, const Bytes& bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    put("snapshot.bin", old_file);
    put("wal.bin", log);
    const auto read = [&](const char* name) {
        std::ifstream in(dir / name, std::ios::binary);
        // Reads the whole file through stream iterators and copies it into bytes for comparison.
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        Bytes bytes(text.size());
        std::memcpy(bytes.data(), text.data(), text.size());
        return bytes;
    };

    {
        // The first open migrates. The scope closes the handle before the second open.
        auto db = GraphDb::open(dir);
        ASSERT_TRUE(db.has_value()) << db.error().to_string();
        EXPECT_EQ(observe(**db), observe(*source));
        EXPECT_EQ(read("snapshot.bin.bak"), old_file);
        EXPECT_EQ(version_of(read("snapshot.bin")), 8);
    }
    {
        auto db = GraphDb::open(dir);
        ASSERT_TRUE(db.has_value()) << db.error().to_string();
        // The second open reads the migrated file as its base and has removed the copy.
        EXPECT_TRUE(GraphDbTestSeam::has_base(**db));
        EXPECT_FALSE(std::filesystem::exists(dir / "snapshot.bin.bak"));
        EXPECT_EQ(observe(**db), observe(*source));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tervane
