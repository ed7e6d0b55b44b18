// GraphDb::apply per record kind (what changes, what is a no-op, every failure message), the
// dense rewrite of key-form records (symbol announcements, predicted ids, failures and the
// interner rollback), what the single mutations write to the log, and the commit numbers
// each record kind stamps on its nodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core-api/db_test_support.h"
#include "core-api/graph_db_test_seam.h"
#include "core-rules/rule_codec.h"
#include "core-rules/rule_test_support.h"
#include "core-rules/views/view_codec.h"

namespace tervane {
namespace {

using testing::detail;
using testing::dump;
using testing::expect_error;
using testing::MemDb;
using testing::open_mem;
using testing::wal_bytes;
using testing::wal_records;

// Wraps any single record alternative into a WalRecord by moving it in, so the record lists below
// can be written inline.
WalRecord rec(auto r) { return WalRecord{std::move(r)}; }

// The rule named "home" from Person to City with LIVES_IN edges. Its name is reused on purpose:
// creating it a second time is how the tests reach the taken-name paths, both through the handle
// and through apply.
RuleDef key_match_rule() {
    RuleDef rule;
    rule.name = "home";
    rule.src_label = "Person";
    rule.dst_label = "City";
    rule.predicate = testing::key_match("city");
    rule.edge_type = "LIVES_IN";
    return rule;
}

// Each test gets a fresh in-memory handle. `apply` feeds one WalRecord through the test seam
// instead of a public mutation, so a test can hand it records the public calls would never write,
// such as wrong intern ids, unknown keys or dead node ids.
class ApplyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mem_ = open_mem();
        // An assert in SetUp ends the test before its body runs, so every body may assume the
        // handle exists.
        ASSERT_TRUE(mem_.db);
    }
    GraphDb& db() { return *mem_.db; }
    Status apply(const WalRecord& record) { return GraphDbTestSeam::apply(db(), record); }
    // Asserts success, so later lines can rely on the key being live with that label.
    void node(std::string_view label, std::string_view key, NamedProps props = {}) {
        TV_ASSERT_OK(db().insert_node(label, key, std::move(props)));
    }
    // Both dereference the lookup unchecked; the tests call them only for symbols and keys the
    // handle already holds.
    SymbolId sym(std::string_view text) { return *internals(db()).interner().get(text); }
    NodeId id(std::string_view key) { return *internals(db()).idmap().get(key); }

    // Holds both the handle and its file system; the file system is read directly to inspect the
    // log bytes and records.
    MemDb mem_;
};

// ---- Intern -------------------------------------------------------------------------

TEST_F(ApplyTest, InternAcceptsItsOwnIdAndRefusesEitherMismatch) {
    node("Person", "a");  // interns "Person" as 0
    // Taken after the insert, so `size` is the id the next new symbol will get.
    const std::size_t size = internals(db()).interner().size();

    // Announcing a known symbol again with its own id is accepted and adds nothing to the
    // interner.
    TV_EXPECT_OK(apply(rec(wal::Intern{0, "Person"})));
    EXPECT_EQ(internals(db()).interner().size(), size);

    // A known text with another id is one mismatch. A new text whose freshly assigned id differs
    // from the record's is the other, and the message reports the assigned id.
    expect_error(apply(rec(wal::Intern{5, "Person"})), GraphErrorKind::Corrupt,
                 "wal intern mismatch for \"Person\": have 0, record 5");
    expect_error(apply(rec(wal::Intern{9, "fresh"})), GraphErrorKind::Corrupt,
                 fmt::format("wal intern assigned {} for \"fresh\", record wanted 9", size));

    // The failed record above still interned "fresh" at id `size`, so the next free id is `size +
    // 1`. Example: if size is 1, "fresh" took 1 and the record wanted 9, so "next" must come as 2
    // to be accepted.
    TV_EXPECT_OK(apply(rec(wal::Intern{static_cast<SymbolId>(size + 1), "next"})));
    EXPECT_EQ(internals(db()).interner().get("next"), size + 1);
}

// ---- key-form records on missing keys ------------------------------------------------

TEST_F(ApplyTest, MissingKeysFailSetAndEdgeInsertButAreNoOpsForRemovals) {
    node("Person", "a", {{"x", Value::Int(1)}});
    node("Person", "b");
    TV_ASSERT_OK(db().insert_edge("T", "a", "b"));
    // Every no-op below is compared against this dump.
    const std::string before = dump(db());

    expect_error(apply(rec(wal::SetProp{"ghost", "x", Value::Int(1)})),
                 GraphErrorKind::Corrupt, "wal replay references unknown key ghost");
    // With both endpoints unknown, only the source key is named, so the source is checked first.
    expect_error(apply(rec(wal::InsertEdge{"T", "ghost", "nobody"})),
                 GraphErrorKind::Corrupt, "wal replay references unknown key ghost");
    expect_error(apply(rec(wal::InsertEdge{"T", "a", "nobody"})), GraphErrorKind::Corrupt,
                 "wal replay references unknown key nobody");

    // Removals and lookups on things that do not exist all succeed and change nothing. This covers
    // an edge type that was never interned, derived-edge records for an unknown rule, and a rename
    // from a missing key.
    const std::vector<WalRecord> no_ops = {
        rec(wal::RemoveProp{"ghost", "x"}),
        rec(wal::DeleteEdge{"T", "ghost", "b"}),
        rec(wal::DeleteEdge{"NEVER_INTERNED", "a", "b"}),
        rec(wal::DeleteNode{"ghost"}),
        rec(wal::RenameNode{"ghost", "spirit"}),
        rec(wal::DeleteRule{"no-rule"}),
        rec(wal::RebuildRule{"no-rule"}),
        rec(wal::DeleteView{"no-view"}),
        rec(wal::DisableFulltext{"Person", "x"}),
        rec(wal::DerivedEdgeAdded{"r", "T", "a", "b"}),
        rec(wal::DerivedEdgeRetracted{"r", "T", "a", "b"}),
    };
    for (const WalRecord& r : no_ops) {
        SCOPED_TRACE(wal_record_kind_name(r.kind()));
        TV_EXPECT_OK(apply(r));
        EXPECT_EQ(dump(db()), before);
    }
    // The rename from a missing key must not create its target key either.
    EXPECT_FALSE(internals(db()).idmap().get("spirit"));
}

// ---- dense records --------------------------------------------------------------------

TEST_F(ApplyTest, DenseRecordsRefuseUnknownSymbolsAndSkipDeadNodes) {
    node("Person", "a");
    node("Person", "b");
    const NodeId a = id("a");
    const SymbolId person = sym("Person");

    // The label is stored before its id is checked; a missing field id stops after the
    // properties before it.
    expect_error(apply(rec(wal::InsertNodeId{99, "c", {}})), GraphErrorKind::Corrupt,
                 "wal InsertNodeId unknown label intern 99");
    // Interns "f" at exactly the next free id, so the first field of the next record is known
    // while the second (98) is not.
    TV_ASSERT_OK(apply(rec(wal::Intern{static_cast<SymbolId>(internals(db()).interner().size()), "f"})));
    const SymbolId f = sym("f");
    expect_error(
        apply(rec(wal::InsertNodeId{person, "d", {{f, Value::Int(1)}, {98, Value::Int(2)}}})),
        GraphErrorKind::Corrupt, "wal InsertNodeId unknown field intern 98");
    // The property stored before the unknown field stays, which shows an InsertNodeId failure does
    // not roll back.
    EXPECT_EQ(db().get_prop("d", "f"), Value::Int(1));

    expect_error(apply(rec(wal::SetPropId{a, 97, Value::Int(1)})), GraphErrorKind::Corrupt,
                 "wal SetPropId unknown field intern 97");

    // The half-applied node c (its label id is unknown) is removed before the dump below.
    TV_ASSERT_OK(apply(rec(wal::DeleteNode{"c"})));
    // Captured before the delete so the tombstoned id can be named in dense records below.
    const NodeId dead = id("b");
    TV_ASSERT_OK(db().delete_node("b"));
    ASSERT_TRUE(internals(db()).idmap().is_tombstoned(dead));
    const std::string before = dump(db());
    // The overlay edge count is checked alongside the dump for the edge inserts below.
    const std::uint64_t edges = GraphDbTestSeam::overlay_topology(db()).edge_count();
    // Dense records that name a tombstoned id, or one never allocated such as 4242, succeed as
    // no-ops. This holds for both property sets and edge inserts, whichever endpoint is dead.
    TV_EXPECT_OK(apply(rec(wal::SetPropId{dead, f, Value::Int(1)})));
    TV_EXPECT_OK(apply(rec(wal::SetPropId{4242, f, Value::Int(1)})));
    TV_EXPECT_OK(apply(rec(wal::InsertEdgeId{person, a, dead})));
    TV_EXPECT_OK(apply(rec(wal::InsertEdgeId{person, 4242, a})));
    EXPECT_EQ(dump(db()), before);
    EXPECT_EQ(GraphDbTestSeam::overlay_topology(db()).edge_count(), edges);
}

// InsertNode on a live key keeps the node's id and replaces its label. Named props are merged: age
// is overwritten with 3, and name, which the record omits, is kept.
TEST_F(ApplyTest, InsertNodeOnLiveKeyKeepsIdReplacesLabelAndKeepsOtherProps) {
    node("Person", "a", {{"name", Value::Str("Ann")}, {"age", Value::Int(40)}});
    const NodeId before = id("a");
    TV_ASSERT_OK(apply(rec(wal::InsertNode{"Robot", "a", {{"age", Value::Int(3)}}})));
    EXPECT_EQ(id("a"), before);
    EXPECT_EQ(db().node_info("a")->label, "Robot");
    EXPECT_EQ(db().get_prop("a", "age"), Value::Int(3));
    EXPECT_EQ(db().get_prop("a", "name"), Value::Str("Ann"));
}

// Members apply in order and the batch stops at the first failure. Earlier members stay applied
// (a.x = 1), and later ones never run (b is absent).
TEST_F(ApplyTest, BatchStopsAtFailingMemberLeavingEarlierMembersApplied) {
    const WalRecord batch = rec(wal::Batch{{
        rec(wal::InsertNode{"Person", "a", {}}),
        rec(wal::SetProp{"a", "x", Value::Int(1)}),
        rec(wal::SetProp{"ghost", "x", Value::Int(2)}),
        rec(wal::InsertNode{"Person", "b", {}}),
    }});
    expect_error(apply(batch), GraphErrorKind::Corrupt,
                 "wal replay references unknown key ghost");
    EXPECT_EQ(db().get_prop("a", "x"), Value::Int(1));
    EXPECT_FALSE(internals(db()).idmap().get("b"));
}

TEST_F(ApplyTest, DefinitionRecordsRefuseUndecodableBytesAndIgnoreTakenNames) {
    // Bytes that must fail decoding. Only the message prefix is checked, since the decoder's own
    // text follows it.
    const Bytes junk = {std::byte{0xff}, std::byte{0x01}};
    auto bad_rule = apply(rec(wal::CreateRule{junk}));
    ASSERT_FALSE(bad_rule);
    EXPECT_EQ(bad_rule.error().kind(), GraphErrorKind::Corrupt);
    EXPECT_TRUE(detail(bad_rule.error()).starts_with("CreateRule def_bytes deserialize failed: "))
        << detail(bad_rule.error());
    auto bad_view = apply(rec(wal::CreateView{junk}));
    ASSERT_FALSE(bad_view);
    EXPECT_TRUE(detail(bad_view.error()).starts_with("CreateView def_bytes deserialize failed: "))
        << detail(bad_view.error());

    // A second CreateRule of a taken name changes nothing, even with another definition.
    TV_ASSERT_OK(db().create_rule(key_match_rule()));
    RuleDef other = key_match_rule();
    other.edge_type = "ELSEWHERE";
    // Applying a CreateRule under a taken name returns OK and keeps the first definition. The
    // handle's create_rule instead refuses the same name with an error.
    TV_EXPECT_OK(apply(rec(wal::CreateRule{encode_rule_def(other)})));
    EXPECT_EQ(internals(db()).rules().rules().at("home").edge_type, "LIVES_IN");

    // Fields are name, label, view property and source; only the view property differs in the copy
    // below.
    const ViewDef deg{"deg", "Person", "deg", view_source::Degree{"T", Direction::Out}};
    TV_ASSERT_OK(db().create_view(deg));
    ViewDef renamed_prop = deg;
    renamed_prop.view_prop = "other";
    TV_EXPECT_OK(apply(rec(wal::CreateView{encode_view_def(renamed_prop)})));
    EXPECT_EQ(internals(db()).views().defs().at("deg").view_prop, "deg");
}

TEST_F(ApplyTest, RenameOntoLiveKeyFailsWithBothKeysAndChangesNothing) {
    node("Person", "a");
    node("Person", "b");
    auto st = apply(rec(wal::RenameNode{"a", "b"}));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), GraphErrorKind::Corrupt);
    // The message joins the two keys with a right arrow (U+2192), and "a" is still live
    // afterwards.
    EXPECT_EQ(detail(st.error()), "wal replay RenameNode a\u2192b: duplicate node key: b");
    EXPECT_TRUE(internals(db()).idmap().get("a"));
}

TEST_F(ApplyTest, EnableFulltextIndexesExistingNodesOnceAndDisableKeepsSharedField) {
    node("Doc", "d1", {{"body", Value::Str("quick brown fox")}});
    node("Note", "n1", {{"body", Value::Str("slow fox")}});
    // d2 has the label but not the field, so it contributes no postings.
    node("Doc", "d2", {{"title", Value::Str("no body")}});

    ASSERT_EQ(db().enable_fulltext("Doc", "body"), true);
    // Held by reference, so the later checks see the index as it changes.
    const auto& postings = internals(db()).fulltext().postings();
    ASSERT_TRUE(postings.contains("body"));
    EXPECT_TRUE(postings.at("body").contains("quick"));
    EXPECT_FALSE(postings.at("body").contains("slow"));  // Note is not enabled

    // A second identical record changes nothing, whether through the handle or applied.
    const FulltextIndex once = internals(db()).fulltext();
    const Bytes log = wal_bytes(*mem_.fs);
    // A repeat enable returns false and appends nothing to the log.
    EXPECT_EQ(db().enable_fulltext("Doc", "body"), false);
    EXPECT_EQ(wal_bytes(*mem_.fs), log);
    TV_EXPECT_OK(apply(rec(wal::EnableFulltext{"Doc", "body"})));
    EXPECT_TRUE(internals(db()).fulltext() == once);

    ASSERT_EQ(db().enable_fulltext("Note", "body"), true);
    // Disabling Doc.body leaves the "body" field indexed while Note.body is still enabled. Doc's
    // tokens ("quick") are dropped and Note's ("slow") stay.
    ASSERT_EQ(db().disable_fulltext("Doc", "body"), true);
    EXPECT_TRUE(internals(db()).fulltext().field_indexed("body"));
    EXPECT_TRUE(postings.at("body").contains("slow"));
    EXPECT_FALSE(postings.at("body").contains("quick"));
}

// ---- replay over existing state --------------------------------------------------------

TEST_F(ApplyTest, ReplayingTheLogOverItsOwnStateChangesNothing) {
    // The setup mixes node props, a plain edge, a rule, an overwrite and a fulltext enable, so
    // replay covers many record kinds.
    node("Person", "p", {{"city", Value::Str("paris")}, {"name", Value::Str("Ann")}});
    node("City", "paris");
    node("City", "rome");
    TV_ASSERT_OK(db().insert_edge("VISITED", "p", "rome"));
    TV_ASSERT_OK(db().create_rule(key_match_rule()));
    TV_ASSERT_OK(db().set_prop("p", "name", Value::Str("Bo")));
    TV_ASSERT_OK(db().enable_fulltext("Person", "name"));
    const std::string before = dump(db());
    // Replay over its own state must not allocate new id slots, in addition to leaving the dump
    // unchanged.
    const std::size_t slots = internals(db()).idmap().slot_count();

    for (const WalRecord& r : wal_records(*mem_.fs)) {
        SCOPED_TRACE(wal_record_kind_name(r.kind()));
        TV_ASSERT_OK(apply(r));
    }
    EXPECT_EQ(dump(db()), before);
    EXPECT_EQ(internals(db()).idmap().slot_count(), slots);
}

// ---- dense rewrite ---------------------------------------------------------------------

TEST_F(ApplyTest, DenseRewriteAnnouncesEachSymbolOnceAndPredictsNewIds) {
    node("Person", "old", {{"name", Value::Str("x")}});
    const SymbolId person = sym("Person");
    const SymbolId name = sym("name");
    // The first new node takes the next slot. Example: with only "old" holding slot 0, slot_count
    // is 1, so a is predicted as 1 and b as 2.
    const NodeId next = static_cast<NodeId>(internals(db()).idmap().slot_count());

    std::vector<WalRecord> in;
    in.push_back(rec(wal::InsertNode{"Person", "a", {{"name", Value::Str("A")}}}));
    in.push_back(rec(wal::InsertNode{"Person", "b", {{"age", Value::Int(1)}}}));
    in.push_back(rec(wal::InsertEdge{"T", "a", "b"}));
    in.push_back(rec(wal::RenameNode{"b", "c"}));
    in.push_back(rec(wal::SetProp{"c", "name", Value::Str("C")}));
    in.push_back(rec(wal::InsertEdge{"T", "old", "c"}));
    in.push_back(rec(wal::DeleteNode{"old"}));
    // The rewrite resolves keys to ids without applying anything, but it does intern new symbols
    // ("age", "T"). That is why their ids are read only after it.
    auto dense = GraphDbTestSeam::rewrite_dense(db(), std::move(in));
    ASSERT_TRUE(dense) << dense.error().to_string();
    const SymbolId age = sym("age");
    const SymbolId t = sym("T");

    // Every announcement comes first, in the order of first use.
    const std::vector<WalRecord> want = {
        rec(wal::Intern{person, "Person"}),
        rec(wal::Intern{name, "name"}),
        rec(wal::Intern{age, "age"}),
        rec(wal::Intern{t, "T"}),
        rec(wal::InsertNodeId{person, "a", {{name, Value::Str("A")}}}),
        rec(wal::InsertNodeId{person, "b", {{age, Value::Int(1)}}}),
        rec(wal::InsertEdgeId{t, next, next + 1}),
        rec(wal::RenameNode{"b", "c"}),
        rec(wal::SetPropId{next + 1, name, Value::Str("C")}),
        rec(wal::InsertEdgeId{t, id("old"), next + 1}),
        rec(wal::DeleteNode{"old"}),
    };
    EXPECT_EQ(*dense, want);

    // The predicted ids are the ones the apply gives.
    TV_ASSERT_OK(GraphDbTestSeam::commit(db(), rec(wal::Batch{std::move(*dense)})));
    EXPECT_EQ(internals(db()).idmap().get("a"), next);
    EXPECT_EQ(internals(db()).idmap().get("c"), next + 1);
    EXPECT_EQ(db().get_prop("c", "name"), Value::Str("C"));
    EXPECT_EQ(db().neighbors("c", "T", Direction::In).value(), std::vector<std::string>{"a"});
}

// A failing rewrite must drop the symbols it interned for earlier records in the same input, so
// the interner's name list matches its state before the call.
TEST_F(ApplyTest, DenseRewriteFailuresForgetTheSymbolsTheyInterned) {
    node("Person", "a");
    struct Case {
        WalRecord failing;
        std::string message;
    };
    const std::vector<Case> cases = {
        {rec(wal::InsertEdge{"E1", "ghost", "a"}), "dense WAL rewrite missing src ghost"},
        {rec(wal::InsertEdge{"E2", "a", "ghost"}), "dense WAL rewrite missing dst ghost"},
        {rec(wal::SetProp{"ghost", "f", Value::Int(1)}), "dense WAL rewrite missing key ghost"},
        {rec(wal::RenameNode{"ghost", "g2"}),
         "dense WAL rewrite: RenameNode old key ghost not found"},
    };
    const std::vector<std::string> names = internals(db()).interner().names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // New symbols are interned by the records before the failing one.
        std::vector<WalRecord> in;
        // Introduces a label and a field that are both new, so the rollback has symbols to undo.
        in.push_back(rec(wal::InsertNode{"NewLabel", "n", {{"new_field", Value::Int(1)}}}));
        in.push_back(c.failing);
        expect_error(GraphDbTestSeam::rewrite_dense(db(), std::move(in)), GraphErrorKind::Corrupt, c.message);
        EXPECT_EQ(internals(db()).interner().names(), names);
    }
    // The rewrite applies nothing, so "n" never becomes a key.
    EXPECT_FALSE(internals(db()).idmap().get("n"));
}

// ---- what single mutations log ---------------------------------------------------------

TEST_F(ApplyTest, SingleMutationsLogDenseFormAndNoOpsLogNothing) {
    node("Person", "a", {{"x", Value::Int(1)}});
    node("Person", "b");
    TV_ASSERT_OK(db().insert_edge("T", "a", "b"));
    const SymbolId x = sym("x");
    const SymbolId t = sym("T");
    // Counts the frames so the next mutation's frame can be found as the last one.
    const std::size_t frames = wal_records(*mem_.fs).size();

    TV_ASSERT_OK(db().set_prop("a", "x", Value::Int(2)));
    auto records = wal_records(*mem_.fs);
    ASSERT_EQ(records.size(), frames + 1);
    // Logged in dense form as one Batch that announces x again, even though x was interned by the
    // insert above.
    EXPECT_EQ(records.back(), rec(wal::Batch{{rec(wal::Intern{x, "x"}),
                                               rec(wal::SetPropId{id("a"), x, Value::Int(2)})}}));

    // The edge insert before was one Batch of Intern + InsertEdgeId.
    EXPECT_EQ(records[frames - 1], rec(wal::Batch{{rec(wal::Intern{t, "T"}),
                                                   rec(wal::InsertEdgeId{t, id("a"), id("b")})}}));

    const Bytes log = wal_bytes(*mem_.fs);
    // Already-present, reversed-direction and absent-property calls all return false and leave the
    // log bytes unchanged.
    EXPECT_EQ(db().insert_edge("T", "a", "b"), false);
    EXPECT_EQ(db().delete_edge("T", "b", "a"), false);
    EXPECT_EQ(db().remove_prop("b", "x"), false);
    EXPECT_EQ(wal_bytes(*mem_.fs), log);

    // Deletions, property removals and renames are logged in key form rather than dense form.
    EXPECT_EQ(db().delete_edge("T", "a", "b"), true);
    EXPECT_EQ(wal_records(*mem_.fs).back(), rec(wal::DeleteEdge{"T", "a", "b"}));
    EXPECT_EQ(db().remove_prop("a", "x"), true);
    EXPECT_EQ(wal_records(*mem_.fs).back(), rec(wal::RemoveProp{"a", "x"}));
    TV_ASSERT_OK(db().rename_node("a", "a2"));
    EXPECT_EQ(wal_records(*mem_.fs).back(), rec(wal::RenameNode{"a", "a2"}));
}

TEST_F(ApplyTest, RefusedSingleMutationsWriteNothing) {
    node("Person", "a");
    TV_ASSERT_OK(db().create_view({"deg", "Person", "deg", view_source::Degree{"T", Direction::Out}}));
    const Bytes log = wal_bytes(*mem_.fs);
    const std::uint64_t seq = internals(db()).commit_seq();

    expect_error(db().insert_node("Person", "a", {}), GraphErrorKind::DuplicateKey, "a");
    expect_error(db().set_prop("ghost", "x", Value::Int(1)), GraphErrorKind::KeyNotFound, "ghost");
    // A property owned by a view is read-only to set_prop.
    expect_error(db().set_prop("a", "deg", Value::Int(1)), GraphErrorKind::ViewPropReadOnly, "deg");
    expect_error(db().insert_edge("T", "a", "ghost"), GraphErrorKind::KeyNotFound, "ghost");
    expect_error(db().rename_node("ghost", "b"), GraphErrorKind::KeyNotFound, "ghost");
    expect_error(db().rename_node("a", "a"), GraphErrorKind::DuplicateKey, "a");
    expect_error(db().delete_node("ghost"), GraphErrorKind::KeyNotFound, "ghost");
    TV_ASSERT_OK(db().create_rule(key_match_rule()));
    const Bytes with_rule = wal_bytes(*mem_.fs);
    expect_error(db().create_rule(key_match_rule()), GraphErrorKind::RuleInvalid,
                 "rule \"home\" already exists");
    expect_error(db().delete_rule("nope"), GraphErrorKind::RuleNotFound, "nope");
    // The refused create_rule and delete_rule append nothing.
    EXPECT_EQ(wal_bytes(*mem_.fs), with_rule);
    // The one successful create_rule at 748 is the only commit, hence seq + 1; refused calls take
    // no commit number.
    EXPECT_EQ(internals(db()).commit_seq(), seq + 1);
    EXPECT_NE(log, with_rule);
}

// ---- commit numbers --------------------------------------------------------------------

absl::flat_hash_map<NodeId, std::uint64_t> stamps_of(const GraphDb& db) {
    absl::flat_hash_map<NodeId, std::uint64_t> out;
    GraphDbTestSeam::last_change(db).for_each([&](NodeId node, std::uint64_t commit) { out[node] = commit; });
    return out;
}

// Each step must advance commit_seq by exactly one. It stamps only the listed keys, and earlier
// stamps stay. Fulltext and rule steps stamp no node, and deleting "a" leaves a's earlier stamp in
// the map.
TEST_F(ApplyTest, EachRecordKindStampsItsNodes) {
    // Each step runs one commit; the map lists the nodes whose stamp it sets.
    struct Step {
        std::string what;
        std::function<void(GraphDb&)> run;
        std::vector<std::string> stamped;
    };
    const std::vector<Step> steps = {
        {"insert a", [](GraphDb& d) { TV_ASSERT_OK(d.insert_node("P", "a", {})); }, {"a"}},
        {"insert b", [](GraphDb& d) { TV_ASSERT_OK(d.insert_node("P", "b", {})); }, {"b"}},
        {"insert c", [](GraphDb& d) { TV_ASSERT_OK(d.insert_node("P", "c", {})); }, {"c"}},
        {"edge", [](GraphDb& d) { TV_ASSERT_OK(d.insert_edge("T", "a", "b")); }, {"a", "b"}},
        {"set", [](GraphDb& d) { TV_ASSERT_OK(d.set_prop("c", "x", Value::Int(1))); }, {"c"}},
        {"remove", [](GraphDb& d) { TV_ASSERT_OK(d.remove_prop("c", "x")); }, {"c"}},
        {"delete edge", [](GraphDb& d) { TV_ASSERT_OK(d.delete_edge("T", "a", "b")); }, {"a", "b"}},
        {"rename", [](GraphDb& d) { TV_ASSERT_OK(d.rename_node("c", "c2")); }, {"c2"}},
        {"fulltext", [](GraphDb& d) { TV_ASSERT_OK(d.enable_fulltext("P", "x")); }, {}},
        {"rule", [](GraphDb& d) { TV_ASSERT_OK(d.create_rule(key_match_rule())); }, {}},
        {"delete node", [](GraphDb& d) { TV_ASSERT_OK(d.delete_node("a")); }, {}},
    };
    absl::flat_hash_map<NodeId, std::uint64_t> expected;
    std::uint64_t seq = internals(db()).commit_seq();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run(db());
        ++seq;
        ASSERT_EQ(internals(db()).commit_seq(), seq);
        // Keys are looked up after the step, so the rename stamps the id now reached through "c2",
        // the same id "c" had.
        for (const std::string& key : step.stamped) expected[id(key)] = seq;
        EXPECT_EQ(stamps_of(db()), expected);
    }

    // A batch stamps every member with the one number it takes.
    BatchBuilder batch;
    // One committed batch takes one commit number, and b, c2 and d all get that same stamp.
    batch.insert_node("P", "d", {}).insert_edge("T", "b", "d").set_prop("c2", "y", Value::Int(2));
    TV_ASSERT_OK(db().commit_logged_batch(batch.ops()));
    ++seq;
    EXPECT_EQ(internals(db()).commit_seq(), seq);
    for (const char* key : {"b", "c2", "d"}) expected[id(key)] = seq;
    EXPECT_EQ(stamps_of(db()), expected);
}

}  // namespace
}  // namespace tervane
