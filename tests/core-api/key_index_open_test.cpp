// "snapshot.keys" through the database handle: written by snapshots, trusted by the opens
// that find it beside its own snapshot, ignored (and written again by a writer) when it is
// missing, stale or damaged, never written by a read-only handle. The facts it holds spare an
// open the read of the change stamps, whose section is then checked when first read.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core-api/db_test_support.h"
#include "core-api/graph_db_test_seam.h"
#include "core-storage/key_index.h"
#include "core-storage/mapped_snapshot/header.h"
#include "core-storage/mem_fs.h"
#include "core-storage/read_only_fs.h"

namespace tervane::testing {
namespace {

constexpr std::string_view kIndexFile = "snapshot.keys";

// Forty nodes in a chain, two deleted and one renamed before any snapshot.
void build(GraphDb& db) {
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(db.insert_node("Person", fmt::format("p{}", i), {{"age", Value::Int(i)}}));
        if (i > 0) {
            ASSERT_TRUE(db.insert_edge("KNOWS", fmt::format("p{}", i - 1), fmt::format("p{}", i)));
        }
    }
    TV_ASSERT_OK(db.delete_node("p7"));
    TV_ASSERT_OK(db.delete_node("p8"));
    TV_ASSERT_OK(db.rename_node("p9", "renamed-before-with-a-long-key"));
}

// Changes after a snapshot that meet its keys: a base key deleted, renamed away, renamed to
// a deleted base key, and inserted again under a key that was renamed away.
void change(GraphDb& db) {
    TV_ASSERT_OK(db.delete_node("p1"));
    TV_ASSERT_OK(db.rename_node("p2", "q2"));
    TV_ASSERT_OK(db.rename_node("p3", "p1"));
    TV_ASSERT_OK(db.insert_node("Person", "p2", {{"age", Value::Int(99)}}));
    TV_ASSERT_OK(db.insert_node("Person", "new", {}));
    ASSERT_TRUE(db.insert_edge("KNOWS", "new", "p1"));
}

// dump() looks up every live key; these are the keys that must not be found, before and
// after change().
void expect_dead_keys_absent(const GraphDb& db, bool changed = true) {
    for (const std::string_view key : {"p7", "p8", "p9", "missing"}) {
        EXPECT_FALSE(internals(db).idmap().get(key)) << key;
    }
    EXPECT_EQ(internals(db).idmap().get("p3").has_value(), !changed);
}

std::unique_ptr<MemFs> copy_without(const MemFs& fs, std::string_view dropped) {
    auto copy = std::make_unique<MemFs>();
    for (const std::string& name : fs.file_names()) {
        if (name == dropped) continue;
        if (auto bytes = fs.durable_contents(name)) copy->put_durable(name, *bytes);
    }
    return copy;
}

bool index_from_file(const GraphDb& db) {
    const auto& index = internals(db).idmap().base_index();
    return index && index->from_file() && index->intact();
}

TEST(KeyIndexOpenTest, AnOpenTrustsTheIndexOfItsSnapshotAndLaterChangesLayerOverIt) {
    MemDb reference = open_mem();
    build(*reference);
    MemDb mem = open_mem();
    build(*mem);
    TV_ASSERT_OK(mem->snapshot());
    const auto written = mem.fs->contents(kIndexFile);
    ASSERT_TRUE(written);

    MemDb reopened = reopen_crashed(mem);
    ASSERT_TRUE(reopened.db);
    EXPECT_TRUE(index_from_file(*reopened));
    EXPECT_EQ(reopened.fs->contents(kIndexFile), written);  // not written again
    EXPECT_EQ(dump(*reopened), dump(*reference));

    change(*reference);
    change(*reopened);
    EXPECT_EQ(dump(*reopened), dump(*reference));
    expect_dead_keys_absent(*reopened);
    EXPECT_EQ(internals(*reopened).idmap().get("p1"), internals(*reference).idmap().get("p1"));

    // The changes replayed from the log over the index, then snapshotted into a new one.
    MemDb replayed = reopen_crashed(reopened);
    ASSERT_TRUE(replayed.db);
    EXPECT_TRUE(index_from_file(*replayed));
    EXPECT_EQ(dump(*replayed), dump(*reference));
    TV_ASSERT_OK(replayed->snapshot());
    MemDb again = reopen_crashed(replayed);
    ASSERT_TRUE(again.db);
    EXPECT_TRUE(index_from_file(*again));
    EXPECT_EQ(dump(*again), dump(*reference));
    expect_dead_keys_absent(*again);
}

// Each bad index opens the same database; a writer's open leaves a good index behind, except
// for a damaged table block, which only the probes that read it find (and then answer from
// an index built over the keys).
TEST(KeyIndexOpenTest, AMissingStaleOrDamagedIndexIsIgnoredAndRebuilt) {
    MemDb mem = open_mem();
    build(*mem);
    TV_ASSERT_OK(mem->snapshot());
    const Bytes first_index = *mem.fs->contents(kIndexFile);
    change(*mem);
    TV_ASSERT_OK(mem->snapshot());
    const Bytes good = *mem.fs->contents(kIndexFile);
    const std::string state = dump(*mem);

    const auto flipped = [&](std::size_t at) {
        Bytes bytes = good;
        bytes[at] ^= std::byte{0x01};
        return bytes;
    };
    const struct {
        const char* name;
        std::optional<Bytes> file;  // none: no index file
        bool rewritten;             // whether a writer's open replaces it
    } cases[] = {
        {"missing", std::nullopt, true},
        {"stale: the previous snapshot's", first_index, true},
        {"damaged header", flipped(30), true},
        {"damaged table", flipped(good.size() - 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = copy_without(*mem.fs, kIndexFile);
        if (c.file) dir->put_durable(kIndexFile, *c.file);
        MemDb opened = open_mem(std::move(dir));
        ASSERT_TRUE(opened.db);
        EXPECT_EQ(dump(*opened), state);
        expect_dead_keys_absent(*opened);
        if (c.rewritten) {
            EXPECT_EQ(opened.fs->contents(kIndexFile), good);
            MemDb next = reopen_crashed(opened);
            EXPECT_TRUE(index_from_file(*next));
            EXPECT_EQ(dump(*next), state);
        } else {
            EXPECT_FALSE(internals(*opened).idmap().base_index()->intact());
        }
    }
}

// The snapshot is in place and its index never lands: the next open finds the previous
// snapshot's index (or none), and must not believe it.
TEST(KeyIndexOpenTest, ACrashBetweenTheSnapshotAndItsIndexLeavesAStaleIndexThatIsIgnored) {
    MemDb mem = open_mem();
    build(*mem);
    TV_ASSERT_OK(mem->snapshot());
    const Bytes first_index = *mem.fs->contents(kIndexFile);
    change(*mem);
    mem.fs->inject(MemFsFault{.op = MemFsOp::Open, .file = "snapshot.keys.tmp"});
    TV_ASSERT_OK(mem->snapshot());
    EXPECT_EQ(mem.fs->armed_faults(), 0u);
    EXPECT_EQ(mem.fs->durable_contents(kIndexFile), first_index);

    MemDb recovered = reopen_crashed(mem);
    ASSERT_TRUE(recovered.db);
    EXPECT_EQ(dump(*recovered), dump(*mem));
    expect_dead_keys_absent(*recovered);
    EXPECT_NE(recovered.fs->contents(kIndexFile), first_index);
    MemDb next = reopen_crashed(recovered);
    EXPECT_TRUE(index_from_file(*next));
    EXPECT_EQ(dump(*next), dump(*mem));
}

TEST(KeyIndexOpenTest, AReadOnlyOpenWritesNoIndexAndUsesAGoodOne) {
    MemDb mem = open_mem();
    build(*mem);
    TV_ASSERT_OK(mem->snapshot());
    const std::string state = dump(*mem);

    for (const bool with_index : {false, true}) {
        SCOPED_TRACE(with_index ? "with an index" : "without an index");
        std::shared_ptr<MemFs> dir = copy_without(*mem.fs, with_index ? "" : kIndexFile);
        const std::vector<std::string> names = dir->file_names();
        auto opened = GraphDb::open_fs(std::make_unique<ReadOnlyFs>(dir), true);
        ASSERT_TRUE(opened) << opened.error().to_string();
        GraphDb& db = **opened;
        EXPECT_EQ(dump(db), state);
        expect_dead_keys_absent(db, false);
        EXPECT_EQ(index_from_file(db), with_index);
        EXPECT_EQ(dir->file_names(), names);
        EXPECT_EQ(dir->count(MemFsOp::Write) + dir->count(MemFsOp::Rename), 0u);
    }
}

std::map<NodeId, std::uint64_t> stamps_of(const GraphDb& db) {
    std::map<NodeId, std::uint64_t> stamps;
    GraphDbTestSeam::last_change(db).for_each(
        [&](NodeId node, std::uint64_t commit) { stamps[node] = commit; });
    return stamps;
}

mapped_snapshot::CrcStatus stamps_crc(const GraphDb& db) {
    return GraphDbTestSeam::mapped_base(db)->crc_status(mapped_snapshot::SectionId::LastChange);
}

TEST(KeyIndexOpenTest, TheIndexFactsSpareAnOpenTheReadOfTheStamps) {
    MemDb mem = open_mem();
    build(*mem);
    TV_ASSERT_OK(mem->snapshot());
    const auto stamps = stamps_of(*mem);
    const std::uint64_t max = GraphDbTestSeam::last_change(*mem).max();

    MemDb reopened = reopen_crashed(mem);
    ASSERT_TRUE(reopened.db);
    const auto& index = internals(*reopened).idmap().base_index();
    ASSERT_TRUE(index && index->facts());
    EXPECT_EQ(index->facts(), (SnapshotFacts{.stamps = ChangeStamps::Summary{stamps.size(), max},
                                             .labels_checked = true}));
    EXPECT_EQ(stamps_crc(*reopened), mapped_snapshot::CrcStatus::Unverified);
    EXPECT_EQ(dump(*reopened), dump(*mem));
    EXPECT_EQ(GraphDbTestSeam::last_change(*reopened).max(), max);

    // Commits go on numbering from the largest stamp; the snapshot reads the stamps in place
    // after checking their section, and keeps them.
    change(*mem);
    change(*reopened);
    EXPECT_EQ(stamps_of(*reopened), stamps_of(*mem));
    TV_ASSERT_OK(reopened->snapshot());
    MemDb again = reopen_crashed(reopened);
    ASSERT_TRUE(again.db);
    EXPECT_EQ(stamps_of(*again), stamps_of(*mem));
    EXPECT_EQ(dump(*again), dump(*mem));
}

// A flipped byte in the change stamps of the snapshot. An open that has no facts about them
// (no index, or one written before the facts were kept) reads the section and reports it; an
// open with the facts leaves it unread, and the snapshot that first reads it reports it in the
// same words, every time, writing nothing.
TEST(KeyIndexOpenTest, ADamagedStampsSectionIsReportedWhenFirstReadInTheSameWords) {
    MemDb mem = open_mem();
    build(*mem);
    TV_ASSERT_OK(mem->snapshot());
    const std::string state = dump(*mem);
    Bytes snapshot = *mem.fs->durable_contents("snapshot.bin");
    const Bytes with_facts = *mem.fs->durable_contents(kIndexFile);
    const auto& index = *internals(*mem).idmap().base_index();
    const Bytes without_facts =
        KeyIndex::encode(index.table(), index.live_count(), index.id_slots(), snapshot);

    auto directory = mapped_snapshot::parse_header(snapshot);
    ASSERT_TRUE(directory);
    const mapped_snapshot::DirEntry* entry = mapped_snapshot::find_entry(
        *directory, mapped_snapshot::section_index(mapped_snapshot::SectionId::LastChange));
    ASSERT_TRUE(entry != nullptr && entry->length >= 8 + 12);
    snapshot[entry->offset + 8 + 4] ^= std::byte{0x04};  // the first entry's commit

    const auto dir_with = [&](const std::optional<Bytes>& index_file) {
        auto dir = copy_without(*mem.fs, kIndexFile);
        dir->put_durable("snapshot.bin", snapshot);
        if (index_file) dir->put_durable(kIndexFile, *index_file);
        return dir;
    };
    const auto unindexed = try_open_mem(dir_with(std::nullopt));
    ASSERT_FALSE(unindexed);
    const std::string message = detail(unindexed.error());
    EXPECT_TRUE(message.starts_with("v8: last_change section: ")) << message;
    EXPECT_NE(message.find("section 11 CRC mismatch (expected "), std::string::npos) << message;
    const auto older = try_open_mem(dir_with(without_facts));
    ASSERT_FALSE(older);
    EXPECT_EQ(detail(older.error()), message);

    auto opened = try_open_mem(dir_with(with_facts));
    ASSERT_TRUE(opened) << opened.error().to_string();
    GraphDb& db = *opened->db;
    EXPECT_EQ(dump(db), state);
    std::map<std::string, std::optional<Bytes>> files;
    for (const std::string& name : opened->fs->file_names()) files[name] = opened->fs->contents(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Status st = db.snapshot();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().kind(), GraphErrorKind::Corrupt);
        EXPECT_EQ(detail(st.error()), message);
    }
    for (const auto& [name, bytes] : files) EXPECT_EQ(opened->fs->contents(name), bytes) << name;
    EXPECT_EQ(opened->fs->file_names().size(), files.size());
    EXPECT_EQ(dump(db), state);
}

}  // namespace
}  // namespace tervane::testing
