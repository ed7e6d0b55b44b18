// GraphDb batches and the checks of their preview: all-or-nothing commits, no-op operations
// that log nothing, the rule-owned refusals, keys deleted, re-created and renamed inside a
// batch, upserts; and the derived state that follows live commits (key-match edges after a
// rename, views over derived edges, node deletion with its edges), checked again after a
// reopen.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core-api/graph_db_test_seam.h"
#include "core-api/db_test_support.h"
#include "core-rules/rule_test_support.h"

namespace tervane {
namespace {

using testing::dump;
using testing::expect_error;
using testing::MemDb;
using testing::open_mem;
using testing::reopen;
using testing::wal_bytes;
using testing::wal_records;

// Moves each argument into the matching RuleDef field, so the tests below can build rules in one
// expression.
RuleDef rule(std::string name, std::string src_label, std::string dst_label, Predicate predicate,
             std::string edge_type) {
    RuleDef def;
    def.name = std::move(name);
    def.src_label = std::move(src_label);
    def.dst_label = std::move(dst_label);
    def.predicate = std::move(predicate);
    def.edge_type = std::move(edge_type);
    return def;
}

// Person p.city names the key of a City node.
RuleDef home_rule() { return rule("home", "Person", "City", testing::key_match("city"), "LIVES_IN"); }

// Each test gets a fresh in-memory database from SetUp, so no state carries over from one test to
// the next.
class BatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mem_ = open_mem();
        // ASSERT inside SetUp ends the test at once if the open failed, so no helper dereferences
        // a null db.
        ASSERT_TRUE(mem_.db);
    }
    GraphDb& db() { return *mem_.db; }
    void node(std::string_view label, std::string_view key, NamedProps props = {}) {
        TV_ASSERT_OK(db().insert_node(label, key, std::move(props)));
    }
    // A failed neighbors call records a test failure but returns an empty list, so later
    // comparisons still run and report too.
    std::vector<std::string> out(std::string_view key, std::string_view type) {
        auto n = db().neighbors(key, type, Direction::Out);
        EXPECT_TRUE(n.has_value());
        return n.value_or(std::vector<std::string>{});
    }
    // Sends the builder's operations through commit_logged_batch, the same path the history steps
    // in the open tests use.
    Result<BatchCounts> commit(const BatchBuilder& batch) {
        return db().commit_logged_batch(batch.ops());
    }
    // Expects `batch` to fail with `kind` and `message` and to leave log and store as they were.
    void expect_refused(const BatchBuilder& batch, GraphErrorKind kind, std::string_view message) {
        // Captures the log bytes, the dumped state and the commit number first: a refusal must
        // write no frame, change no store and take no commit number.
        const Bytes log = wal_bytes(*mem_.fs);
        const std::string state = dump(db());
        const std::uint64_t seq = internals(db()).commit_seq();
        expect_error(commit(batch), kind, message);
        EXPECT_EQ(wal_bytes(*mem_.fs), log);
        EXPECT_EQ(dump(db()), state);
        EXPECT_EQ(internals(db()).commit_seq(), seq);
    }
    // Reopens the directory and expects the same observable state.
    void expect_survives_reopen() {
        const std::string before = dump(db());
        // reopen consumes the old handle and opens a new one over the same files; the dump taken
        // before must match the replayed state.
        mem_ = reopen(std::move(mem_));
        ASSERT_TRUE(mem_.db);
        EXPECT_EQ(dump(db()), before);
    }

    MemDb mem_;
};

// Five operations go in, but BatchCounts{2, 1} counts two inserted nodes and one edge: the
// repeated edge is counted once and set_prop is not counted.
TEST_F(BatchTest, NodesAndEdgesBetweenThemCommitAsOneFrame) {
    const std::size_t frames = wal_records(*mem_.fs).size();
    BatchBuilder batch;
    batch.insert_node("P", "a", {{"x", Value::Int(1)}})
        .insert_node("P", "b", {})
        .insert_edge("T", "a", "b")
        .insert_edge("T", "a", "b")  // counted once
        .set_prop("b", "y", Value::Str("z"));
    EXPECT_EQ(commit(batch), (BatchCounts{2, 1}));
    // The whole batch is logged as exactly one new WAL record.
    EXPECT_EQ(wal_records(*mem_.fs).size(), frames + 1);
    EXPECT_EQ(out("a", "T"), std::vector<std::string>{"b"});
    EXPECT_EQ(db().get_prop("b", "y"), Value::Str("z"));

    // Only edges that already exist, a removal of an unset property, a delete of a missing
    // edge: nothing to log at all.
    const Bytes log = wal_bytes(*mem_.fs);
    BatchBuilder no_ops;
    no_ops.insert_edge("T", "a", "b").delete_edge("T", "b", "a");
    no_ops.push(batch::RemoveProp{"a", "never"});
    // None of the three operations changes anything, so the counts are zero and the log bytes stay
    // identical.
    EXPECT_EQ(commit(no_ops), (BatchCounts{0, 0}));
    EXPECT_EQ(wal_bytes(*mem_.fs), log);
    expect_survives_reopen();
}

// Each batch below holds valid operations before the refused one; expect_refused checks that none
// of them took effect.
TEST_F(BatchTest, AnyRefusedOperationRefusesTheWholeBatch) {
    node("P", "a");
    // The degree view makes "deg" a view-owned property on P nodes, which the view_prop case then
    // tries to write.
    TV_ASSERT_OK(db().create_view({"deg", "P", "deg", view_source::Degree{"T", Direction::Out}}));

    BatchBuilder missing_endpoint;
    missing_endpoint.insert_node("P", "b", {}).insert_node("P", "c", {}).insert_edge("T", "c",
                                                                                        "ghost");
    expect_refused(missing_endpoint, GraphErrorKind::KeyNotFound, "ghost");
    // b was inserted earlier in the refused batch, yet it has no id afterwards.
    EXPECT_FALSE(internals(db()).idmap().get("b"));

    BatchBuilder duplicate;
    // The second insert of b is a duplicate of a key created only inside the same batch.
    duplicate.insert_node("P", "b", {}).insert_node("P", "b", {});
    expect_refused(duplicate, GraphErrorKind::DuplicateKey, "b");

    BatchBuilder view_prop;
    view_prop.insert_node("P", "b", {}).set_prop("a", "deg", Value::Int(3));
    expect_refused(view_prop, GraphErrorKind::ViewPropReadOnly, "deg");

    BatchBuilder rules;
    // The same rule twice: the second CreateRule sees the first one from the batch preview.
    rules.push(batch::CreateRule{home_rule()}).push(batch::CreateRule{home_rule()});
    expect_refused(rules, GraphErrorKind::RuleInvalid, "rule \"home\" already exists");

    BatchBuilder unknown_rule;
    unknown_rule.insert_node("P", "b", {}).push(batch::DeleteRule{"nope"});
    expect_refused(unknown_rule, GraphErrorKind::RuleNotFound, "nope");

    BatchBuilder deleted_then_used;
    // Once DeleteNode runs, later operations in the batch see a as missing.
    deleted_then_used.push(batch::DeleteNode{"a"}).set_prop("a", "x", Value::Int(1));
    expect_refused(deleted_then_used, GraphErrorKind::KeyNotFound, "a");
}

TEST_F(BatchTest, RuleOwnedEdgesRefuseUserChangesWithTheirMessages) {
    node("Person", "p", {{"city", Value::Str("paris")}});
    node("City", "paris");
    TV_ASSERT_OK(db().create_rule(home_rule()));
    ASSERT_EQ(out("p", "LIVES_IN"), std::vector<std::string>{"paris"});

    // The delete message adds advice on how to remove the edge; the insert message stops at "is
    // rule-owned".
    expect_error(db().delete_edge("LIVES_IN", "p", "paris"), GraphErrorKind::RuleOwned,
                 "edge LIVES_IN p\u2192paris is rule-owned; delete or change the owning rule");
    expect_error(db().insert_edge("LIVES_IN", "p", "paris"), GraphErrorKind::RuleOwned,
                 "edge LIVES_IN p\u2192paris is rule-owned");
    BatchBuilder batch;
    batch.insert_node("Person", "q", {}).delete_edge("LIVES_IN", "p", "paris");
    expect_refused(batch, GraphErrorKind::RuleOwned,
                   "edge LIVES_IN p\u2192paris is rule-owned; delete or change the owning rule");

    // Once the rule is deleted earlier in the same batch, its edge is no longer owned.
    BatchBuilder after_rule;
    // Order matters: DeleteRule comes first, so by the time delete_edge runs the edge has no
    // owning rule.
    after_rule.push(batch::DeleteRule{"home"}).delete_edge("LIVES_IN", "p", "paris");
    TV_EXPECT_OK(commit(after_rule));
    EXPECT_TRUE(out("p", "LIVES_IN").empty());
}

TEST_F(BatchTest, UserEdgeALiveRuleWouldDeriveCannotBeDeletedButSelfLoopsCan) {
    // Same city, both Person: the rule derives MATE between distinct people.
    node("Person", "p", {{"city", Value::Str("rome")}});
    node("Person", "q", {{"city", Value::Str("rome")}});
    node("Person", "r", {{"city", Value::Str("oslo")}});
    // Both user edges exist before the rule is created: the self-loop p→p and r→q, where r does
    // not yet share q's city.
    TV_ASSERT_OK(db().insert_edge("MATE", "p", "p"));
    TV_ASSERT_OK(db().insert_edge("MATE", "r", "q"));
    TV_ASSERT_OK(db().create_rule(
        rule("mates", "Person", "Person", testing::field_equal("city"), "MATE")));

    // The user edge r→q is not derived, but it would be once r lives in rome.
    BatchBuilder move_then_delete;
    // The preview applies set_prop first, so by delete_edge r lives in rome and the rule would
    // derive r→q.
    move_then_delete.set_prop("r", "city", Value::Str("rome")).delete_edge("MATE", "r", "q");
    expect_refused(move_then_delete, GraphErrorKind::RuleOwned,
                   "edge MATE r\u2192q is rule-owned; delete or change the owning rule, or a "
                   "live rule would re-derive it");
    // Outside that batch r is still in oslo, so the same delete succeeds and returns true.
    EXPECT_EQ(db().delete_edge("MATE", "r", "q"), true);

    // The rule's predicate holds for p with itself, yet a self-loop is never refused for it.
    EXPECT_EQ(db().delete_edge("MATE", "p", "p"), true);
    // Only q remains, because the rule derives p→q from their shared city rome.
    EXPECT_EQ(out("p", "MATE"), std::vector<std::string>{"q"});
}

TEST_F(BatchTest, DeletedAndRecreatedKeyGetsANewIdWithoutOldPropsOrEdges) {
    node("P", "a", {{"x", Value::Int(1)}});
    node("P", "b");
    TV_ASSERT_OK(db().insert_edge("T", "a", "b"));
    // The id is kept to show that the re-created key does not reuse it.
    const NodeId old_id = *internals(db()).idmap().get("a");

    BatchBuilder batch;
    batch.push(batch::DeleteNode{"a"});
    batch.insert_node("Q", "a", {{"y", Value::Int(2)}});
    // The old edge went with the old node, so this edge is new.
    batch.insert_edge("T", "a", "b");
    batch.set_prop("a", "z", Value::Int(3));
    // DeleteNode is not counted, so one re-created node and one new edge give BatchCounts{1, 1}.
    EXPECT_EQ(commit(batch), (BatchCounts{1, 1}));
    EXPECT_EQ(db().get_prop("a", "z"), Value::Int(3));

    EXPECT_NE(internals(db()).idmap().get("a"), old_id);
    EXPECT_EQ(db().node_info("a")->label, "Q");
    EXPECT_FALSE(db().get_prop("a", "x"));
    EXPECT_EQ(out("a", "T"), std::vector<std::string>{"b"});
    // One edge overall: the old a→b left with the old node, and only the re-inserted one exists.
    EXPECT_EQ(db().stats().edges, 1u);
    expect_survives_reopen();
}

TEST_F(BatchTest, UpsertCreatesMissingEndpointsWithThePlaceholderLabel) {
    BatchBuilder both_missing;
    both_missing.insert_edge_upsert("T", "s", "d", "Stub");
    // Both endpoints are missing, so two Stub nodes are created plus the edge: {2, 1}.
    EXPECT_EQ(commit(both_missing), (BatchCounts{2, 1}));
    for (const char* key : {"s", "d"}) {
        const auto info = db().node_info(key);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->label, "Stub");
        EXPECT_TRUE(info->props.empty());
    }
    // Source before destination: the source gets the lower id.
    EXPECT_LT(*internals(db()).idmap().get("s"), *internals(db()).idmap().get("d"));

    node("P", "x");
    BatchBuilder one_missing;
    one_missing.insert_edge_upsert("T", "x", "s", "Stub").insert_edge_upsert("T", "s", "d", "Stub");
    // x, s and d all exist; x→s is new and s→d already exists, so the result is {0, 1}.
    EXPECT_EQ(commit(one_missing), (BatchCounts{0, 1}));
    BatchBuilder fresh_dst;
    fresh_dst.insert_edge_upsert("U", "x", "new", "Stub").insert_edge_upsert("U", "new", "x", "Stub");
    // "new" is created by the first upsert and reused by the second, giving one node and two
    // edges.
    EXPECT_EQ(commit(fresh_dst), (BatchCounts{1, 2}));
    // An upsert never relabels an existing endpoint: x keeps its own label.
    EXPECT_EQ(db().node_info("x")->label, "P");
    BatchBuilder self_loop;
    self_loop.insert_edge_upsert("T", "loop", "loop", "Stub");
    // A self-loop on a missing key creates that key only once.
    EXPECT_EQ(commit(self_loop), (BatchCounts{1, 1}));
    EXPECT_EQ(out("loop", "T"), std::vector<std::string>{"loop"});
    expect_survives_reopen();
}

TEST_F(BatchTest, RenameInsideABatchCarriesPendingAndStoredProps) {
    node("P", "a", {{"x", Value::Int(1)}});
    node("P", "c");
    BatchBuilder batch;
    // y is pending on a when the rename runs and must follow it to b.
    batch.set_prop("a", "y", Value::Int(2));
    batch.push(batch::RenameNode{"a", "b"});
    batch.insert_edge("T", "b", "c");
    // After the rename the old key is free, so inserting a again is not a duplicate.
    batch.insert_node("P", "a", {});  // the old key is free again
    batch.insert_edge("T", "a", "c");
    batch.insert_node("P", "n", {});
    // n is created and renamed within the batch, so n never becomes visible.
    batch.push(batch::RenameNode{"n", "m"});
    batch.insert_edge("T", "m", "b");
    // x was stored under a before the batch; RemoveProp by the new key still reaches it.
    batch.push(batch::RemoveProp{"b", "x"});  // stored under the old key, still set
    // New nodes a and n (now m) plus the edges b→c, a→c and m→b give {2, 3}.
    EXPECT_EQ(commit(batch), (BatchCounts{2, 3}));

    EXPECT_EQ(db().get_prop("b", "y"), Value::Int(2));
    EXPECT_FALSE(db().get_prop("b", "x"));
    // The new a starts empty: y went with the renamed node.
    EXPECT_FALSE(db().get_prop("a", "y"));
    EXPECT_FALSE(internals(db()).idmap().get("n"));
    EXPECT_EQ(out("b", "T"), std::vector<std::string>{"c"});
    EXPECT_EQ(out("m", "T"), std::vector<std::string>{"b"});
    EXPECT_EQ(out("a", "T"), std::vector<std::string>{"c"});

    BatchBuilder onto_live;
    // Renaming onto a key held by a live node is refused like a duplicate insert.
    onto_live.push(batch::RenameNode{"b", "c"});
    expect_refused(onto_live, GraphErrorKind::DuplicateKey, "c");
    expect_survives_reopen();
}

TEST_F(BatchTest, RenameRederivesKeyMatchEdgesLiveAndOnReplay) {
    node("Person", "p", {{"city", Value::Str("paris")}});
    node("Person", "q", {{"city", Value::Str("lyon")}});
    node("City", "paris");
    TV_ASSERT_OK(db().create_rule(home_rule()));
    ASSERT_EQ(out("p", "LIVES_IN"), std::vector<std::string>{"paris"});

    // The rename to lyon breaks p's match (city paris) and creates q's (city lyon).
    TV_ASSERT_OK(db().rename_node("paris", "lyon"));
    EXPECT_TRUE(out("p", "LIVES_IN").empty());
    EXPECT_EQ(out("q", "LIVES_IN"), std::vector<std::string>{"lyon"});
    // A renamed source keeps its edges: they depend on its field, not its key.
    TV_ASSERT_OK(db().rename_node("q", "q2"));
    EXPECT_EQ(out("q2", "LIVES_IN"), std::vector<std::string>{"lyon"});
    // After the reopen the derived edge must still point at lyon, so replay re-derives it from the
    // renamed key.
    expect_survives_reopen();
    EXPECT_EQ(out("q2", "LIVES_IN"), std::vector<std::string>{"lyon"});
}

TEST_F(BatchTest, DeletingANodeRemovesEachOfItsEdgesOnce) {
    for (const char* key : {"a", "b", "c"}) node("P", key);
    TV_ASSERT_OK(db().create_view({"deg", "P", "deg", view_source::Degree{"T", Direction::Out}}));
    BatchBuilder edges;
    // Four of the five edges touch a: the self-loop a→a, a→b, c→a and U b→a; only b→c does not.
    edges.insert_edge("T", "a", "a")
        .insert_edge("T", "a", "b")
        .insert_edge("T", "c", "a")
        .insert_edge("U", "b", "a")
        .insert_edge("T", "b", "c");
    EXPECT_EQ(commit(edges), (BatchCounts{0, 5}));
    // c's out-degree on T is 1, from c→a.
    EXPECT_EQ(db().get_prop("c", "deg"), Value::Int(1));

    // Removing a takes its four edges, with the self-loop counted once, so one of five edges
    // remains.
    TV_ASSERT_OK(db().delete_node("a"));
    EXPECT_EQ(db().stats().edges, 1u);
    // The overlay topology has to agree with the stats count; a double-counted self-loop would
    // leave them apart.
    EXPECT_EQ(GraphDbTestSeam::overlay_topology(db()).edge_count(), 1u);
    EXPECT_EQ(out("b", "T"), std::vector<std::string>{"c"});
    EXPECT_TRUE(out("b", "U").empty());
    EXPECT_TRUE(out("c", "T").empty());
    // The view drops to 0 once c→a is gone with a.
    EXPECT_EQ(db().get_prop("c", "deg"), Value::Int(0));
    expect_survives_reopen();
}

TEST_F(BatchTest, ViewsFollowDerivedEdgesInLiveCommits) {
    node("City", "paris");
    node("Person", "p");
    TV_ASSERT_OK(db().create_rule(home_rule()));
    TV_ASSERT_OK(db().create_view(
        {"residents", "City", "residents", view_source::Degree{"LIVES_IN", Direction::In}}));
    // p has no city yet, so no edge exists and the count is 0.
    EXPECT_EQ(db().get_prop("paris", "residents"), Value::Int(0));

    TV_ASSERT_OK(db().set_prop("p", "city", Value::Str("paris")));
    EXPECT_EQ(db().get_prop("paris", "residents"), Value::Int(1));
    node("Person", "q", {{"city", Value::Str("paris")}});
    EXPECT_EQ(db().get_prop("paris", "residents"), Value::Int(2));
    // Removing the field deletes p's derived edge, and the view drops from 2 to 1 within the same
    // commit.
    EXPECT_EQ(db().remove_prop("p", "city"), true);
    EXPECT_EQ(db().get_prop("paris", "residents"), Value::Int(1));
    expect_survives_reopen();
    EXPECT_EQ(db().get_prop("paris", "residents"), Value::Int(1));
}

}  // namespace
}  // namespace tervane
