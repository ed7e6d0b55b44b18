// Snapshots of a GraphDb: what a snapshot keeps, what the log holds afterwards, replay of
// later mutations over the mapped base, deletions and views over a base, and a snapshot
// file whose labels disagree with its id table. In-memory directories, plus a real one for
// the memory-mapped path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "core-api/graph_db_test_seam.h"
#include "core-api/snapshot_test_support.h"
#include "core-storage/mapped_snapshot/columns_data.h"
#include "core-storage/mapped_snapshot/compact_sections.h"
#include "core-storage/mapped_snapshot/container.h"
#include "core-storage/mapped_snapshot/csr_data.h"
#include "core-storage/mapped_snapshot/dictionary_sections.h"
#include "core-storage/mapped_snapshot/edge_props_data.h"
#include "core-storage/mapped_snapshot/encode.h"
#include "core-storage/mapped_snapshot/rule_sections.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"
#include "core-storage/streamed_snapshot/snapshot_decode.h"

namespace tervane {
namespace {

using testing::agg_view;
using testing::build_fixture;
using testing::corrupt_detail;
using testing::durable_copy;
using testing::degree_view;
using testing::MemDb;
using testing::observe;
using testing::open_mem;
using testing::reopen;
using testing::wal_records;

// Reads the stored format version; yields nullopt when snapshot.bin is absent, when peek_version
// fails, or when it finds no version.
std::optional<std::uint16_t> snapshot_version(const MemFs& fs) {
    const auto bytes = fs.contents("snapshot.bin");
    if (!bytes) return std::nullopt;
    auto version = streamed_snapshot::peek_version(*bytes);
    return version ? *version : std::nullopt;
}

// True for an empty list as well, so a log left with no records passes; any record of another kind
// fails it.
bool only_fulltext_records(const std::vector<WalRecord>& records) {
    for (const WalRecord& r : records) {
        if (r.kind() != WalRecordKind::EnableFulltext) return false;
    }
    return true;
}

// The view value of `field` on `key`, absent when unset.
std::optional<Value> prop_of(GraphDb& db, std::string_view key, std::string_view field) {
    // A missing node and an unset field both give nullopt, so callers cannot tell the two apart
    // from this result.
    const auto info = db.node_info(key);
    if (!info) return std::nullopt;
    const auto it = info->props.find(field);
    if (it == info->props.end()) return std::nullopt;
    return it->second;
}

TEST(SnapshotTest, ReopenSeesExactlyWhatTheSnapshotSaw) {
    MemDb mem = open_mem();
    build_fixture(*mem);
    const std::string before = observe(*mem);
    const FulltextIndex fulltext_before = internals(*mem).fulltext();
    // Guards that the fixture's observation holds these strings, so the later equality checks
    // compare rule-derived state and not a near-empty dump.
    ASSERT_NE(before.find("derived"), std::string::npos);
    ASSERT_NE(before.find("explain lives"), std::string::npos);

    SNAP_ASSERT_OK(mem->snapshot());
    // After a snapshot the state lives in the base: the overlays hold no edges and no property
    // columns.
    EXPECT_TRUE(GraphDbTestSeam::has_base(*mem));
    EXPECT_EQ(GraphDbTestSeam::overlay_topology(*mem).edge_count(), 0u);
    EXPECT_TRUE(GraphDbTestSeam::overlay_columns(*mem).columns().empty());
    EXPECT_EQ(observe(*mem), before);
    // Even a first snapshot, written from overlays alone, uses format version 8.
    EXPECT_EQ(snapshot_version(*mem.fs), 8);
    const auto log = wal_records(*mem.fs);
    // The snapshot rewrites the log down to one record, a full-text registration, which the reopen
    // below replays over the mapped base.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(only_fulltext_records(log));

    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    EXPECT_TRUE(GraphDbTestSeam::has_base(*mem));
    EXPECT_EQ(observe(*mem), before);
    // The index rebuilt on reopen must equal the one captured before the snapshot, not merely be
    // non-empty.
    EXPECT_TRUE(internals(*mem).fulltext() == fulltext_before);
    // The full-text postings come from the base's values, through the replayed record.
    EXPECT_FALSE(internals(*mem).fulltext().postings().empty());
}

// The sections that differ between two snapshot files.
std::vector<std::string_view> differing_sections(const Bytes& first, const Bytes& second) {
    // Each file is parsed as a mapped base so that sections are compared one by one rather than as
    // whole byte strings.
    auto a = mapped_snapshot::MappedBase::from_bytes(first);
    auto b = mapped_snapshot::MappedBase::from_bytes(second);
    EXPECT_TRUE(a && b);
    // A parse failure is already recorded by the EXPECT above; returning a single "unreadable"
    // entry also makes the caller's comparison fail.
    if (!a || !b) return {"unreadable"};
    std::vector<std::string_view> differ;
    // Walks every section id in order; a section that either file cannot produce counts as
    // differing, just like unequal bytes.
    for (std::size_t i = 0; i < mapped_snapshot::kSectionCount; ++i) {
        const auto id = static_cast<mapped_snapshot::SectionId>(i);
        const auto x = a->section_bytes(id);
        const auto y = b->section_bytes(id);
        if (!x || !y || !std::ranges::equal(*x, *y)) {
            differ.push_back(mapped_snapshot::section_name(id));
        }
    }
    return differ;
}

TEST(SnapshotTest, TwoSnapshotsInARowWriteTheSameFile) {
    MemDb mem = open_mem();
    build_fixture(*mem);
    SNAP_ASSERT_OK(mem->snapshot());
    // value_or turns a missing file into empty bytes, so a missing file still fails the comparison
    // instead of throwing.
    const Bytes first = mem.fs->contents("snapshot.bin").value_or(Bytes{});
    const std::string seen = observe(*mem);
    SNAP_ASSERT_OK(mem->snapshot());
    const Bytes second = mem.fs->contents("snapshot.bin").value_or(Bytes{});
    // The first file was written from the overlays alone, the second merges them with the
    // base: only the order of property columns may differ, never the rule or view state.
    const auto differ = differing_sections(first, second);
    // Passes when nothing differs or only the columns section does; the message lists the
    // differing sections by name.
    EXPECT_TRUE(differ.empty() || differ == std::vector<std::string_view>{"columns"})
        << fmt::format("{}", fmt::join(differ, ", "));
    SNAP_ASSERT_OK(mem->snapshot());
    // Once a base exists, a snapshot with no writes in between must reproduce the previous file
    // byte for byte.
    EXPECT_EQ(mem.fs->contents("snapshot.bin").value_or(Bytes{}), second);
    EXPECT_EQ(observe(*mem), seen);
    // Repeated snapshots still leave only full-text registrations in the log.
    EXPECT_TRUE(only_fulltext_records(wal_records(*mem.fs)));
    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    EXPECT_EQ(observe(*mem), seen);
}

TEST(SnapshotTest, EmptyDatabaseSnapshotsAndReopensEmpty) {
    MemDb mem = open_mem();
    SNAP_ASSERT_OK(mem->snapshot());
    // An empty database still writes a version 8 snapshot file.
    EXPECT_EQ(snapshot_version(*mem.fs), 8);
    // Comparing the optional to empty bytes requires wal.bin to exist and be empty: with no
    // full-text registrations, nothing is left to log.
    EXPECT_EQ(mem.fs->contents("wal.bin"), Bytes{});
    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    EXPECT_TRUE(GraphDbTestSeam::has_base(*mem));
    // The restored id map has no slots at all, live or tombstoned.
    EXPECT_EQ(internals(*mem).idmap().slot_count(), 0u);
    EXPECT_EQ(mem->stats(), Stats{});
    EXPECT_EQ(observe(*mem), "nodes live=0 tombstoned=0 edges=0\n");
    // And it takes writes over its empty base.
    SNAP_ASSERT_OK(mem->insert_node("Person", "a", {}));
    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    EXPECT_TRUE(mem->node_info("a").has_value());
}

// Runs `ops` on two databases, one of which snapshots after `setup` (and, when `twice`,
// again after `ops`); both must read the same before and after a reopen.
void expect_same_as_without_snapshot(const std::function<void(GraphDb&)>& setup,
                                     const std::function<void(GraphDb&)>& ops, bool twice) {
    // The plain database never snapshots and serves as the reference that the snapshotted one is
    // compared with.
    MemDb plain = open_mem();
    MemDb snap = open_mem();
    setup(*plain);
    setup(*snap);
    // Only the second database snapshots between setup and ops, so its ops become log records that
    // replay over a base.
    SNAP_ASSERT_OK(snap->snapshot());
    ops(*plain);
    ops(*snap);
    const std::string want = observe(*plain);
    EXPECT_EQ(observe(*snap), want);
    // With `twice`, a second snapshot folds the ops into a new base, which must read the same as
    // the overlays it replaces.
    if (twice) {
        SNAP_ASSERT_OK(snap->snapshot());
        EXPECT_EQ(observe(*snap), want);
    }
    snap = reopen(std::move(snap));
    ASSERT_TRUE(snap.db);
    EXPECT_EQ(observe(*snap), want);
    // The reference is reopened as well, so a replay fault shared by both databases would still
    // differ from `want`.
    plain = reopen(std::move(plain));
    ASSERT_TRUE(plain.db);
    EXPECT_EQ(observe(*plain), want);
}

TEST(SnapshotTest, MutationsAfterASnapshotReplayOverTheBase) {
    // gtest evaluates the streamed message only when the expectation fails, so r.error() is read
    // only when r holds an error.
    const auto ok = [](const auto& r) { EXPECT_TRUE(r.has_value()) << r.error().to_string(); };
    const struct {
        const char* name;
        std::function<void(GraphDb&)> ops;
    } cases[] = {
        {"set props, new node, new edge",
         [&](GraphDb& db) {
             // Mix of changes to base nodes and wholly new overlay data, including an edge from a
             // new node to a base node.
             ok(db.set_prop("p2", "age", Value::Int(41)));
             ok(db.set_prop("p3", "city", Value::Str("rome")));
             ok(db.insert_node("Person", "p4", {{"city", Value::Str("rome")}}));
             ok(db.insert_edge("KNOWS", "p4", "p1"));
         }},
        {"base property removed",
         [&](GraphDb& db) {
             // Removing a property stored in the base must mask it, since the base itself is not
             // rewritten.
             ok(db.remove_prop("p1", "bio"));
             ok(db.remove_prop("p2", "city"));
         }},
        {"base edge removed and added again",
         [&](GraphDb& db) {
             // p2→p3 is deleted and inserted again, so replay must apply the deletion and then the
             // re-insertion in log order.
             ok(db.delete_edge("KNOWS", "p1", "p2"));
             ok(db.delete_edge("KNOWS", "p2", "p3"));
             ok(db.insert_edge("KNOWS", "p2", "p3"));
         }},
        {"rename and re-created key",
         [&](GraphDb& db) {
             // Deleting p3 and inserting the same key again checks that the id map gives the key
             // back without confusing it with the old node.
             ok(db.rename_node("p1", "p1b"));
             ok(db.delete_node("p3"));
             ok(db.insert_node("Person", "p3", {{"city", Value::Str("rome")}}));
             ok(db.insert_edge("KNOWS", "p3", "p2"));
         }},
        {"rule and view changes",
         [&](GraphDb& db) {
             // Rule, view and full-text registrations changed after the snapshot must override
             // those stored in the base.
             ok(db.delete_rule("lives"));
             ok(db.delete_view("known_age"));
             ok(db.disable_fulltext("Person", "bio"));
             ok(db.enable_fulltext("City", "city"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Five cases, each run with one and with two snapshots, for ten comparisons in all.
        for (const bool twice : {false, true}) {
            expect_same_as_without_snapshot(build_fixture, c.ops, twice);
        }
    }
}

TEST(SnapshotTest, RemovedBasePropertyStaysAbsent) {
    MemDb mem = open_mem();
    build_fixture(*mem);
    SNAP_ASSERT_OK(mem->snapshot());
    // remove_prop reports whether it removed something; an error maps to false here and fails the
    // assertion.
    ASSERT_TRUE(mem->remove_prop("p1", "age").value_or(false));
    EXPECT_EQ(mem->get_prop("p1", "age"), std::nullopt);
    // A second removal finds nothing and reports false; an error maps to true so that it fails
    // too.
    EXPECT_FALSE(mem->remove_prop("p1", "age").value_or(true));
    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    EXPECT_EQ(mem->get_prop("p1", "age"), std::nullopt);
    EXPECT_FALSE(prop_of(*mem, "p1", "age").has_value());
    // The query engine must also see the removal: p1 is the only Person without an age.
    auto rows = mem->query("MATCH (n:Person) WHERE n.age IS NULL RETURN n", {});
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0][0], Value::Str("p1"));
}

TEST(SnapshotTest, DeletedNodeLeavesNoBaseEdges) {
    MemDb mem = open_mem();
    build_fixture(*mem);
    SNAP_ASSERT_OK(mem->snapshot());
    // Taken after the snapshot, so the count comes from the base.
    const std::uint64_t edges_before = mem->stats().edges;
    // p2: KNOWS in from p1, KNOWS out to p3, LIVES_IN out to c2 (derived).
    SNAP_ASSERT_OK(mem->delete_node("p2"));
    const auto check = [&](GraphDb& db) {
        // The three edges listed above go with p2, base and derived alike.
        EXPECT_EQ(db.stats().edges, edges_before - 3);
        auto from_p1 = db.neighbors("p1", "KNOWS", Direction::Out);
        ASSERT_TRUE(from_p1.has_value()) << from_p1.error().to_string();
        EXPECT_EQ(*from_p1, std::vector<std::string>{"p3"});
        auto into_p3 = db.neighbors("p3", "KNOWS", Direction::In);
        ASSERT_TRUE(into_p3.has_value()) << into_p3.error().to_string();
        EXPECT_EQ(*into_p3, std::vector<std::string>{"p1"});
        // Each former neighbour of p2 must still list its edges without error, so no edge may
        // point to the removed node.
        for (const char* key : {"p1", "p3", "c2"}) {
            auto edges = db.node_edges(key);
            ASSERT_TRUE(edges.has_value()) << key << ": " << edges.error().to_string();
        }
        auto rows = db.query("MATCH (a)-[r]-(b) RETURN a, b", {});
        ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
        // No matched edge may lead to p2 from either side.
        for (const auto& row : rows->rows) EXPECT_NE(row[1], Value::Str("p2"));
        // The residents view on c2 drops to 0 once the derived LIVES_IN edge from p2 goes.
        EXPECT_EQ(prop_of(db, "c2", "residents"), Value::Int(0));
    };
    // Checked live, after replaying the deletion over the base, and after folding it into a new
    // snapshot.
    check(*mem);
    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    check(*mem);
    SNAP_ASSERT_OK(mem->snapshot());
    check(*mem);
}

TEST(SnapshotTest, RestoredProvenanceIsReadableBeforeItIsLive) {
    MemDb mem = open_mem();
    build_fixture(*mem);
    // With nothing to replay, the open leaves the rule sections in the file.
    SNAP_ASSERT_OK(mem->disable_fulltext("Person", "bio"));
    SNAP_ASSERT_OK(mem->snapshot());
    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    (void)mem->stats();  // hands the base's rule sections to the engine
    const SymbolId lives_in = *internals(*mem).interner().get("LIVES_IN");
    const NodeId p1 = *internals(*mem).idmap().get("p1");
    const NodeId c1 = *internals(*mem).idmap().get("c1");
    // The provenance of rule `lives` is readable from the restored sections, yet ownership is not
    // reported until a write.
    const auto& provenance = internals(*mem).rules().provenance();
    ASSERT_TRUE(provenance.contains("lives"));
    EXPECT_TRUE(provenance.at("lives").contains(EdgeKey{lives_in, p1, c1}));
    EXPECT_FALSE(internals(*mem).rules().is_owned(lives_in, p1, c1));

    // After this write, the same edge is reported as owned by the rule.
    SNAP_ASSERT_OK(mem->set_prop("c2", "size", Value::Int(3)));
    EXPECT_TRUE(internals(*mem).rules().is_owned(lives_in, p1, c1));
}

TEST(SnapshotTest, ShortLabelsListIsRefused) {
    IdMap ids;
    ASSERT_TRUE(ids.try_insert("a"));
    ASSERT_TRUE(ids.try_insert("b"));
    Interner syms;
    syms.intern("Person");
    // A single label entry for an id table with two slots.
    const std::vector<std::uint32_t> labels = {0};
    mapped_snapshot::EncodeInputs inputs;
    inputs.ids = &ids;
    inputs.syms = &syms;
    inputs.labels = labels;
    Bytes file;
    // The encoder accepts the mismatch; only opening the file must refuse it.
    ASSERT_TRUE(mapped_snapshot::encode_v8(inputs, file));
    auto fs = std::make_unique<MemFs>();
    fs->put_durable("snapshot.bin", file);
    auto opened = GraphDb::open_fs(std::move(fs), true);
    ASSERT_FALSE(opened.has_value());
    // The exact detail names both counts, 1 and 2.
    EXPECT_EQ(corrupt_detail(opened.error()),
              "v8: labels section has 1 entries but id table has 2 total slots");
}

// The id map is checked beside the other sections: whatever breaks, the first broken
// section in file order is the one reported, and a key that is not UTF-8 comes before two
// live slots sharing a key.
TEST(SnapshotTest, BrokenIdsSectionIsReportedFirst) {
    // Builds a container in which every section except ids and syms is empty; meta gets one label
    // per key so the label-count check passes.
    const auto file = [](mapped_snapshot::IdMapData ids, Bytes syms) {
        std::vector<Bytes> sections(mapped_snapshot::kSectionCount);
        sections[0] = *mapped_snapshot::archive_csr({});
        sections[1] = *mapped_snapshot::archive_columns({});
        sections[2] = *mapped_snapshot::archive_idmap(ids);
        sections[3] = std::move(syms);
        sections[4] =
            mapped_snapshot::encode_meta({std::vector<std::uint32_t>(ids.keys.size(), 0), false});
        sections[5] = *mapped_snapshot::archive_edge_props({});
        sections[6] = *mapped_snapshot::archive_hnsw({});
        sections[7] = *mapped_snapshot::archive_provenance({});
        sections[8] = *mapped_snapshot::archive_rules_meta({});
        sections[9] = *mapped_snapshot::archive_views({});
        Bytes out;
        EXPECT_TRUE(mapped_snapshot::write_container(sections, out));
        return out;
    };
    // A valid interner holding one symbol, used where the syms section is meant to be sound.
    const Bytes person = *mapped_snapshot::archive_interner({{"Person"}});
    const ByteSpan junk = as_bytes("not an archive");
    // Bytes that are not an archive, used as a broken syms section.
    const Bytes broken_syms(junk.begin(), junk.end());
    // The byte 0xff never appears in valid UTF-8.
    const std::string not_utf8 = "bad-\xff-key";
    // The expected duplicate-key error up to the second id; each case appends that id: 2 for
    // {"a","b","a"}, 1 for {"a","a"}.
    const std::string twice = "v8: ids section: corrupt data: v8: ids conversion: id map: live "
                              "key \"a\" is held by ids 0 and ";
    const struct {
        const char* name;
        Bytes file;
        std::string error_start;  // empty: the file opens
    } cases[] = {
        {"sound", file({{"a", "b"}, {}}, person), ""},
        {"key live twice", file({{"a", "b", "a"}, {}}, person), twice + "2"},
        {"key live twice, symbols broken too", file({{"a", "a"}, {}}, broken_syms), twice + "1"},
        {"key not UTF-8 and live twice", file({{"a", not_utf8, "a"}, {}}, person),
         "v8: ids section: corrupt data: v8: ids archive validation: string at "},
        {"symbols broken", file({{"a"}, {}}, broken_syms), "v8: syms section: "},
    };
    // Every case writes only a snapshot file into a fresh in-memory directory and opens it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fs = std::make_unique<MemFs>();
        fs->put_durable("snapshot.bin", c.file);
        auto opened = GraphDb::open_fs(std::move(fs), true);
        if (c.error_start.empty()) {
            ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
            // In the sound file, key "b" holds the second slot, id 1.
            EXPECT_EQ(internals(**opened).idmap().get("b"), 1u);
            continue;
        }
        ASSERT_FALSE(opened.has_value());
        const std::string detail = corrupt_detail(opened.error());
        EXPECT_TRUE(detail.starts_with(c.error_start)) << detail;
        // Only the first duplicate case must match the whole detail; the others are checked by
        // prefix.
        if (c.error_start == twice + "2") {
            EXPECT_EQ(detail, twice + "2");
        }
    }
}

// ---- views over a snapshot base ----

TEST(SnapshotViewTest, AverageOfNoNeighboursIsAbsentOverABase) {
    MemDb mem = open_mem();
    build_fixture(*mem);
    // Before any change p2's average over its KNOWS neighbours is 50.0.
    ASSERT_EQ(prop_of(*mem, "p2", "known_age"), Value::Float(50.0));
    SNAP_ASSERT_OK(mem->snapshot());
    // After this deletion p2 has no outgoing KNOWS edge left, so the view averages over nothing.
    ASSERT_TRUE(mem->delete_edge("KNOWS", "p2", "p3").value_or(false));
    const auto check = [](GraphDb& db) {
        // An average over no neighbours is absent in both read paths, while the count view reads
        // 0.
        EXPECT_EQ(prop_of(db, "p2", "known_age"), std::nullopt);
        EXPECT_EQ(db.get_prop("p2", "known_age"), std::nullopt);
        EXPECT_EQ(prop_of(db, "p2", "knows_n"), Value::Int(0));
        auto rows = db.query("MATCH (n:Person) WHERE n.known_age IS NULL RETURN n", {});
        ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
        ASSERT_EQ(rows->rows.size(), 2u);  // p2 and p3, who knows nobody
    };
    // Checked live, after replay, after folding into a new snapshot, and after reopening that
    // snapshot.
    check(*mem);
    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    check(*mem);
    SNAP_ASSERT_OK(mem->snapshot());
    check(*mem);
    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    check(*mem);
}

TEST(SnapshotViewTest, ViewCreatedOverABaseMatchesOneCreatedBefore) {
    // A sum of neighbours' ages over KNOWS and an incoming KNOWS degree, created at different
    // times on the two databases.
    const ViewDef sum = agg_view("known_sum", "Person", "known_sum", "KNOWS", AggFn::Sum, "age");
    const ViewDef in_deg = degree_view("known_by", "Person", "known_by", "KNOWS", Direction::In);
    MemDb early = open_mem();
    build_fixture(*early);
    // On `early`, both views exist before the snapshot and are stored in its base.
    SNAP_ASSERT_OK(early->create_view(sum));
    SNAP_ASSERT_OK(early->create_view(in_deg));
    SNAP_ASSERT_OK(early->snapshot());

    MemDb late = open_mem();
    build_fixture(*late);
    SNAP_ASSERT_OK(late->snapshot());
    late = reopen(std::move(late));
    ASSERT_TRUE(late.db);
    // On `late`, both views are computed fresh from a base that did not know them.
    SNAP_ASSERT_OK(late->create_view(sum));
    SNAP_ASSERT_OK(late->create_view(in_deg));
    // The sum of p1's KNOWS neighbours' ages is 90.0, a Float; p3 is known by two people.
    EXPECT_EQ(prop_of(*late, "p1", "known_sum"), Value::Float(90.0));
    EXPECT_EQ(prop_of(*late, "p3", "known_by"), Value::Int(2));
    EXPECT_EQ(observe(*late), observe(*early));
    late = reopen(std::move(late));
    ASSERT_TRUE(late.db);
    EXPECT_EQ(observe(*late), observe(*early));
}

TEST(SnapshotViewTest, DeletedViewLeavesNoValueOverABase) {
    MemDb mem = open_mem();
    build_fixture(*mem);
    SNAP_ASSERT_OK(mem->snapshot());
    // Deleting view knows_out removes the knows_n values it produced for every Person.
    SNAP_ASSERT_OK(mem->delete_view("knows_out"));
    const auto check = [](GraphDb& db) {
        for (const char* key : {"p1", "p2", "p3"}) {
            EXPECT_EQ(prop_of(db, key, "knows_n"), std::nullopt) << key;
            EXPECT_EQ(db.get_prop(key, "knows_n"), std::nullopt) << key;
        }
        auto rows = db.query("MATCH (n:Person) WHERE n.knows_n IS NOT NULL RETURN n", {});
        ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
        EXPECT_TRUE(rows->rows.empty());
        // The field is a plain property again.
        EXPECT_TRUE(db.set_prop("p1", "knows_n", Value::Int(7)).has_value());
        EXPECT_EQ(db.get_prop("p1", "knows_n"), Value::Int(7));
        // Removes the plain value again so that later calls of check start from the same state.
        EXPECT_TRUE(db.remove_prop("p1", "knows_n").has_value());
    };
    check(*mem);
    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    check(*mem);
}

// A view over the rule's edge type follows the derived edges that records replayed over a
// base cause, as it did while the records were committed.
TEST(SnapshotViewTest, ReplayOverABaseKeepsViewsOfDerivedEdges) {
    MemDb mem = open_mem();
    build_fixture(*mem);
    // c2 starts with one resident.
    ASSERT_EQ(prop_of(*mem, "c2", "residents"), Value::Int(1));
    SNAP_ASSERT_OK(mem->snapshot());
    SNAP_ASSERT_OK(mem->insert_node("Person", "p4", {{"city", Value::Str("rome")}}));
    SNAP_ASSERT_OK(mem->set_prop("p1", "city", Value::Str("rome")));
    // The two writes raise c2 from 1 to 3 residents, while c1 keeps 1.
    EXPECT_EQ(prop_of(*mem, "c2", "residents"), Value::Int(3));
    EXPECT_EQ(prop_of(*mem, "c1", "residents"), Value::Int(1));
    const std::string before = observe(*mem);
    // Both writes replay over the base on reopen; the view must follow the derived edges they
    // cause.
    mem = reopen(std::move(mem));
    ASSERT_TRUE(mem.db);
    EXPECT_EQ(prop_of(*mem, "c2", "residents"), Value::Int(3));
    EXPECT_EQ(prop_of(*mem, "c1", "residents"), Value::Int(1));
    EXPECT_EQ(observe(*mem), before);
}

// ---- a real directory: the mapped base and the genesis marker ----

class SnapshotDirTest : public ::testing::Test {
  protected:
    // The directory name joins the process id and test name so concurrent runs and tests don't
    // collide; remove_all clears leftovers from a crashed run.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tervane_snapshot_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Records a failure and returns nullptr when the open fails, so callers just ASSERT_TRUE the
    // handle.
    std::unique_ptr<GraphDb> open() {
        auto db = GraphDb::open(dir_);
        EXPECT_TRUE(db.has_value()) << db.error().to_string();
        return db ? std::move(*db) : nullptr;
    }

    std::filesystem::path dir_;
};

TEST_F(SnapshotDirTest, SnapshotMapsAndReopensWithTheSameState) {
    auto db = open();
    ASSERT_TRUE(db);
    build_fixture(*db);
    const std::string before = observe(*db);
    { std::ofstream(dir_ / "wal.genesis") << ""; }
    db.reset();
    db = open();
    ASSERT_TRUE(db);
    // The reopened database notices the marker file.
    EXPECT_TRUE(internals(*db).genesis_marker());
    SNAP_ASSERT_OK(db->snapshot());
    // The snapshot clears the marker both in memory and on disk.
    EXPECT_FALSE(internals(*db).genesis_marker());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "wal.genesis"));
    EXPECT_EQ(observe(*db), before);
    // Written to the log after the snapshot, then replayed over the mapped base on the reopen
    // below.
    SNAP_ASSERT_OK(db->insert_node("Person", "p4", {{"city", Value::Str("rome")}}));
    const std::string after = observe(*db);
    db.reset();
    db = open();
    ASSERT_TRUE(db);
    EXPECT_TRUE(GraphDbTestSeam::has_base(*db));
    EXPECT_EQ(observe(*db), after);
    // A second snapshot replaces the mapped file while the handle still maps the old one;
    // the keys then read the new file, and changes to them go on from there.
    SNAP_ASSERT_OK(db->snapshot());
    EXPECT_EQ(observe(*db), after);
    // Renaming, deleting and re-creating p2, and linking them, change base keys after the file was
    // replaced under the handle.
    SNAP_ASSERT_OK(db->rename_node("p1", "p1-renamed-beyond-eight-bytes"));
    SNAP_ASSERT_OK(db->delete_node("p2"));
    SNAP_ASSERT_OK(db->insert_node("Person", "p2", {{"city", Value::Str("oslo")}}));
    SNAP_ASSERT_OK(db->insert_edge("KNOWS", "p2", "p1-renamed-beyond-eight-bytes"));
    const std::string changed = observe(*db);
    EXPECT_NE(changed, after);
    db.reset();
    // The changes must survive replay over the second base and being folded into a third one.
    db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(observe(*db), changed);
    SNAP_ASSERT_OK(db->snapshot());
    db.reset();
    db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(observe(*db), changed);
}

// Every write path refuses a user change of a derived edge, whether the provenance is live,
// replayed from the log or still in the mapped snapshot. A via-hop rule's edge shows it:
// no rule would derive it again from its endpoints alone.
TEST(SnapshotTest, DerivedEdgesStayRuleOwnedAfterAReopenFromASnapshot) {
    // p1 WORKS at c1, and c1 and q1 share x=1, so via_works derives LINK p1→q1 through the hop.
    MemDb mem = open_mem();
    SNAP_ASSERT_OK(mem->insert_node("P", "p1", {}));
    SNAP_ASSERT_OK(mem->insert_node("C", "c1", {{"x", Value::Int(1)}}));
    SNAP_ASSERT_OK(mem->insert_node("Q", "q1", {{"x", Value::Int(1)}}));
    SNAP_ASSERT_OK(mem->insert_edge("WORKS", "p1", "c1"));
    RuleDef via;
    via.name = "via_works";
    via.src_label = "P";
    via.dst_label = "Q";
    via.predicate = Predicate{pred::FieldEqual{"x"}};
    via.edge_type = "LINK";
    via.via_label = "C";
    via.via_edge = "WORKS";
    SNAP_ASSERT_OK(mem->create_rule(via));

    // Gives the log that a later snapshot leaves a full-text record to replay on open.
    SNAP_ASSERT_OK(mem->enable_fulltext("Q", "name"));
    const std::string owned = "edge LINK p1\u2192q1 is rule-owned; delete or change the owning rule";
    // Tries the single delete, the single insert, a logged batch and a query DELETE; each must be
    // refused and leave state and edge unchanged.
    const auto expect_refused = [&](GraphDb& db) {
        const std::string before = observe(db);
        testing::expect_error(db.delete_edge("LINK", "p1", "q1"), GraphErrorKind::RuleOwned,
                              owned);
        testing::expect_error(db.insert_edge("LINK", "p1", "q1"), GraphErrorKind::RuleOwned,
                              "edge LINK p1\u2192q1 is rule-owned");
        BatchBuilder batch;
        batch.delete_edge("LINK", "p1", "q1");
        testing::expect_error(db.commit_logged_batch(batch.ops()), GraphErrorKind::RuleOwned,
                              owned);
        testing::expect_error(
            db.query_write("MATCH (a {id: 'p1'})-[r:LINK]->(b) DELETE r", {}),
            GraphErrorKind::QueryError,
            "cannot delete derived edge; retract via the rule or change the property");
        EXPECT_EQ(observe(db), before);
        EXPECT_EQ(db.neighbors("p1", "LINK", Direction::Out).value(),
                  std::vector<std::string>{"q1"});
    };
    {
        SCOPED_TRACE("live");
        expect_refused(*mem);
    }
    // No snapshot exists yet, so this reopen rebuilds the rule and its provenance by replaying the
    // log.
    mem = reopen(std::move(mem));
    {
        SCOPED_TRACE("replayed");
        expect_refused(*mem);
    }
    SNAP_ASSERT_OK(mem->snapshot());
    mem = reopen(std::move(mem));
    // This time the rule state comes from the mapped snapshot.
    ASSERT_TRUE(GraphDbTestSeam::has_base(*mem));
    // The log a snapshot leaves holds the full-text registration alone: replaying it leaves
    // the rule state in the file until a write needs it.
    EXPECT_FALSE(internals(*mem).rules().indexes_loaded());
    {
        SCOPED_TRACE("from a snapshot");
        expect_refused(*mem);
    }
}

}  // namespace
}  // namespace tervane
