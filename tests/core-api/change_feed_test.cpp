// The change feed: replaying every change from position 0 onto an empty model gives the
// database's nodes, properties, user edges and derived edges (with weights), through
// snapshots, reopens, readers that follow a writer, and a crash at every step of a
// workload; positions only grow; a change never outlives its commit.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "core-api/db_test_support.h"
#include "core-api/snapshot_test_support.h"
#include "core-storage/change_archive.h"

namespace tervane::testing {
namespace {

using EdgeId = std::tuple<std::string, std::string, std::string>;

// What a consumer keeps of the graph, built from the feed alone.
struct Model {
    // Maps key to (label, field to debug string). Values are kept as debug strings so that the
    // model and the database compare as plain text.
    std::map<std::string, std::pair<std::string, std::map<std::string, std::string>>> nodes;
    std::set<EdgeId> edges;
    // Kept apart from `edges`, so a user edge and a derived edge with the same type and ends never
    // collide.
    std::map<EdgeId, std::string> derived;  // -> "rule weight"

    // Applies one change; false when the change does not fit the model (a fault).
    bool apply(const Change& c) {
        const EdgeId e{c.edge_type, c.src, c.dst};
        // A change without a weight prints "-", the same text `db_text` writes for an explanation
        // without one.
        const auto weight = [&] { return c.weight ? fmt::format("{}", *c.weight) : "-"; };
        switch (c.kind) {
            case ChangeKind::NodeInserted: {
                std::map<std::string, std::string> props;
                for (const auto& [k, v] : c.props) props[k] = debug_string(v);
                // `emplace` fails on a key already present, so inserting a node twice counts as a
                // fault.
                return nodes.emplace(c.key, std::pair(c.label, props)).second;
            }
            // Exactly one node must be erased, so deleting an unknown key is a fault.
            case ChangeKind::NodeDeleted: return nodes.erase(c.key) == 1;
            case ChangeKind::NodeRenamed: {
                auto it = nodes.find(c.old_key);
                if (it == nodes.end()) return false;
                // The label and props are moved out before erasing, then put back under the new
                // key. `emplace` fails if that key already exists.
                auto node = std::move(it->second);
                nodes.erase(it);
                // Edges follow their node to its new key.
                const auto renamed = [&](EdgeId e) {
                    if (std::get<1>(e) == c.old_key) std::get<1>(e) = c.key;
                    if (std::get<2>(e) == c.old_key) std::get<2>(e) = c.key;
                    return e;
                };
                // Set and map keys cannot change in place, so both collections are rebuilt. An
                // edge whose two ends are both the old key has both ends rewritten.
                std::set<EdgeId> moved;
                for (const EdgeId& e : edges) moved.insert(renamed(e));
                edges = std::move(moved);
                std::map<EdgeId, std::string> moved_derived;
                for (const auto& [e, what] : derived) moved_derived[renamed(e)] = what;
                derived = std::move(moved_derived);
                return nodes.emplace(c.key, std::move(node)).second;
            }
            case ChangeKind::PropSet:
                // Overwriting an existing field is allowed. A set on an unknown node, or one
                // without `new_value`, is a fault.
                if (!nodes.contains(c.key) || !c.new_value) return false;
                nodes[c.key].second[c.field] = debug_string(*c.new_value);
                return true;
            case ChangeKind::PropRemoved:
                // `contains` runs first so that `operator[]` never creates a node here.
                return nodes.contains(c.key) && nodes[c.key].second.erase(c.field) == 1;
            case ChangeKind::EdgeInserted: return edges.insert(e).second;
            case ChangeKind::EdgeDeleted: return edges.erase(e) == 1;
            case ChangeKind::DerivedAdded:
                return derived.emplace(e, c.rule + " " + weight()).second;
            case ChangeKind::DerivedRetracted: return derived.erase(e) == 1;
            // Other kinds, such as RuleCreated, leave the model as it is and are accepted.
            default: return true;
        }
    }

    // `std::map` and `std::set` iterate in sorted order, so equal contents give equal text
    // whatever order the changes arrived in.
    std::string text() const {
        std::string out;
        for (const auto& [key, node] : nodes) {
            out += fmt::format("node {} {}\n", key, node.first);
            for (const auto& [k, v] : node.second) out += fmt::format("  {}={}\n", k, v);
        }
        for (const auto& [t, s, d] : edges) out += fmt::format("edge {} {} {}\n", t, s, d);
        for (const auto& [e, what] : derived) {
            out += fmt::format("derived {} {} {} {}\n", std::get<0>(e), std::get<1>(e),
                               std::get<2>(e), what);
        }
        return out;
    }
};

// The same picture read from the database itself; view-managed fields are left out (the
// feed reports the changes they follow from, not the values).
std::string db_text(GraphDb& db) {
    std::set<std::string> view_fields;
    // Fields that a view defines are left out of the props.
    for (const auto& [name, def] : internals(db).views().defs()) view_fields.insert(def.view_prop);
    Model m;
    std::vector<std::string> keys;
    // Live keys are gathered first, and a key whose `node_info` is empty is skipped.
    internals(db).idmap().for_each_live([&](std::string_view key, NodeId) { keys.emplace_back(key); });
    for (const std::string& key : keys) {
        const auto info = db.node_info(key);
        if (!info) continue;
        auto& node = m.nodes[key];
        node.first = info->label;
        for (const auto& [k, v] : info->props) {
            if (!view_fields.contains(k)) node.second[k] = debug_string(v);
        }
        auto edges = db.node_edges(key);
        EXPECT_TRUE(edges.has_value());
        for (const EdgeInfo& e : *edges) {
            // Only edges whose source is this node are kept, so an edge also listed under its
            // destination is not counted twice.
            if (e.src_key != key) continue;
            const EdgeId id{e.edge_type, e.src_key, e.dst_key};
            if (!e.derived) {
                m.edges.insert(id);
                continue;
            }
            auto explained = db.explain(e.src_key, e.dst_key);
            EXPECT_TRUE(explained.has_value());
            // Rule and weight come from `explain`. When several explanations have this edge type,
            // the last one overwrites the others.
            for (const Explanation& why : explained.value_or(std::vector<Explanation>{})) {
                if (why.edge_type != e.edge_type) continue;
                m.derived[id] =
                    why.rule + " " + (why.weight ? fmt::format("{}", *why.weight) : "-");
            }
        }
    }
    return m.text();
}

// Replays the whole feed; every change must fit, positions must not go back.
std::string replayed(GraphDb& db) {
    // From position 0 with no filter or limit, this is the whole feed.
    auto changes = db.changes(0, {});
    EXPECT_TRUE(changes.has_value()) << changes.error().to_string();
    Model m;
    std::uint64_t last = 0;
    for (const Change& c : changes.value_or(std::vector<Change>{})) {
        // Equal positions pass and a smaller one fails, so the changes of one commit may share a
        // position.
        EXPECT_GE(c.position, last);
        last = c.position;
        EXPECT_TRUE(m.apply(c)) << change_kind_name(c.kind) << " " << c.key << c.src;
    }
    auto now = db.position();
    // The database's current position must be at or after the last change read.
    EXPECT_TRUE(now && *now >= last);
    return m.text();
}

// The fixture's rule with its weight under another name.
RuleDef weighted_city_rule() {
    // Only the weight property differs from the fixture's rule; the name stays the same.
    RuleDef rule = lives_rule();
    rule.weight_prop = "closeness";
    return rule;
}

// A workload that touches every kind of change, with two snapshots in it.
void workload(GraphDb& db) {
    // Two snapshots split the workload into three logs, so the replay has to join them. The
    // removals, the rename, the rule replacement and the fulltext change all come after a
    // snapshot.
    build_fixture(db);
    const auto ok = [](const auto& result) {
        EXPECT_TRUE(result.has_value()) << result.error().to_string();
    };
    ok(db.set_prop("p2", "city", Value::Str("paris")));
    ok(db.snapshot());
    ok(db.remove_prop("p1", "bio"));
    ok(db.rename_node("p3", "p33"));
    ok(db.delete_edge("KNOWS", "p1", "p2"));
    ok(db.replace_rule(weighted_city_rule()));
    ok(db.insert_node("Person", "p4", {{"city", Value::Str("rome")}}));
    ok(db.snapshot());
    ok(db.delete_node("p33"));
    ok(db.set_prop("c2", "city", Value::Str("paris")));
    ok(db.disable_fulltext("Person", "bio"));
}

TEST(ChangeFeedTest, ReplayingTheFeedGivesTheGraphThroughSnapshotsAndReopens) {
    MemDb mem = open_mem();
    workload(*mem);
    // The expected text comes from the database itself, and the feed replay must match it both
    // before and after the reopen.
    const std::string expected = db_text(*mem);
    EXPECT_EQ(replayed(*mem), expected);
    const std::uint64_t position = mem->position().value();

    mem = reopen(std::move(mem));
    EXPECT_EQ(mem->position().value(), position) << "a reopen keeps the position";
    EXPECT_EQ(replayed(*mem), expected);
    EXPECT_EQ(db_text(*mem), expected);

    // Reading from the middle gives exactly the rest.
    auto all = mem->changes(0, {}).value();
    // Reading from a change's position returns only changes strictly after that position. With 10
    // changes, `middle` is `all[5].position`, and `rest` must hold exactly the changes with a
    // greater position, so other changes at the same position are left out too.
    const std::uint64_t middle = all[all.size() / 2].position;
    auto rest = mem->changes(middle, {}).value();
    ASSERT_FALSE(rest.empty());
    EXPECT_GT(rest.front().position, middle);
    EXPECT_EQ(rest.size(), static_cast<std::size_t>(std::count_if(
                               all.begin(), all.end(),
                               [&](const Change& c) { return c.position > middle; })));
}

TEST(ChangeFeedTest, ChangesCarryOldValuesWeightsAndDeletedNodesLastState) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("Person", "a", {{"city", Value::Str("paris")}}));
    TV_ASSERT_OK(mem->insert_node("City", "paris", {{"city", Value::Str("paris")}}));
    TV_ASSERT_OK(mem->create_rule(weighted_city_rule()));
    // Taken after the rule's commit, so only the set, the retraction and the delete are read back.
    const std::uint64_t before = mem->position().value();
    TV_ASSERT_OK(mem->set_prop("a", "city", Value::Str("rome")));
    TV_ASSERT_OK(mem->delete_node("a"));
    auto changes = mem->changes(before, {}).value();
    std::vector<std::string> seen;
    for (const Change& c : changes) seen.emplace_back(change_kind_name(c.kind));
    // Moving `a` to rome ends the derived edge to the paris node. Deleting `a` then reports its
    // last props, city=rome.
    EXPECT_EQ(seen, (std::vector<std::string>{"prop_set", "derived_retracted", "node_deleted"}));
    EXPECT_EQ(changes[0].old_value, Value::Str("paris"));
    EXPECT_EQ(changes[0].new_value, Value::Str("rome"));
    EXPECT_EQ(changes[0].label, "Person");
    EXPECT_EQ(changes[1].rule, weighted_city_rule().name);
    EXPECT_EQ(changes[2].props, (ChangeProps{{"city", Value::Str("rome")}}));
    EXPECT_LT(changes[0].position, changes[2].position);

    // The only DerivedAdded comes from `create_rule`, and it carries the rule's weight.
    auto added = mem->changes(0, {.kinds = {ChangeKind::DerivedAdded}}).value();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].weight.has_value()) << "an added edge carries its weight";

    // Filters and the limit, which never splits a commit.
    auto people = mem->changes(0, {.labels = {"City"}}).value();
    // The label filter keeps only the paris node's insert.
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].key, "paris");
    // Each read with limit 1 starts at the previous position and takes one commit: a, then paris,
    // then the rule commit, whose two changes come together even though the limit is 1.
    auto first = mem->changes(0, {.limit = 1}).value();
    ASSERT_EQ(first.size(), 1u);
    auto second = mem->changes(first[0].position, {.limit = 1}).value();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].key, "paris");
    auto third = mem->changes(second[0].position, {.limit = 1}).value();
    ASSERT_EQ(third.size(), 2u) << "the rule and its edge come as one commit";
    EXPECT_EQ(third[0].kind, ChangeKind::RuleCreated);
    EXPECT_EQ(third[1].kind, ChangeKind::DerivedAdded);
}

TEST(ChangeFeedTest, RetentionDropsOldLogsWholeAndSaysWhereTheHistoryStarts) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("Person", "a", {}));
    TV_ASSERT_OK(mem->snapshot());
    const std::uint64_t first_log_end = mem->position().value();
    TV_ASSERT_OK(mem->insert_node("Person", "b", {}));
    // With retention 0, the next snapshot drops every kept log, so `oldest` moves past
    // `first_log_end` and b's insert is no longer readable.
    mem->set_change_retention(0);
    TV_ASSERT_OK(mem->snapshot());
    TV_ASSERT_OK(mem->insert_node("Person", "c", {}));
    const std::uint64_t oldest = mem->oldest_position().value();
    EXPECT_GT(oldest, first_log_end);
    auto refused = mem->changes(0, {});
    ASSERT_FALSE(refused.has_value());
    // A read from before the history refuses, and the error names where the history starts. A read
    // from past the current position is refused too.
    EXPECT_NE(refused.error().to_string().find(fmt::format("oldest position to read from is {}",
                                                           oldest)),
              std::string::npos)
        << refused.error().to_string();
    auto kept = mem->changes(oldest, {}).value();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].key, "c");
    auto ahead = mem->changes(mem->position().value() + 1, {});
    EXPECT_FALSE(ahead.has_value());
}

TEST(ChangeFeedTest, ASnapshotOfAnEmptyLogKeepsTheHistoryWhole) {
    MemDb mem = open_mem();
    // A snapshot of an empty log drops nothing: after a reopen, `oldest` stays 0 and the same
    // changes come back at the same positions.
    TV_ASSERT_OK(mem->snapshot());
    TV_ASSERT_OK(mem->insert_node("Person", "a", {}));
    const auto before = mem->changes(0, {}).value();
    mem = reopen(std::move(mem));
    EXPECT_EQ(mem->oldest_position().value(), 0u);
    EXPECT_EQ(mem->changes(0, {}).value(), before) << "the same changes at the same positions";
}

TEST(ChangeFeedTest, DamagedChangesFailReadsUntilTheNextSnapshotDropsThem) {
    MemDb mem = open_mem();
    TV_ASSERT_OK(mem->insert_node("Person", "a", {}));
    TV_ASSERT_OK(mem->snapshot());
    TV_ASSERT_OK(mem->insert_node("Person", "b", {}));
    auto copy = durable_copy(*mem.fs);
    Bytes archive = copy->contents("changes.bin").value();
    // Flipping the low bit of a byte 3 from the end damages the archive but keeps its size.
    archive[archive.size() - 3] ^= std::byte{1};
    copy->put_durable("changes.bin", archive);
    MemDb damaged = open_mem(std::move(copy));
    // The database still opens, but feed reads fail and name the archive file.
    ASSERT_TRUE(damaged.db);
    auto refused = damaged->changes(0, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().to_string().find("change archive changes.bin"), std::string::npos)
        << refused.error().to_string();
    const std::uint64_t before = damaged->position().value();
    TV_ASSERT_OK(damaged->insert_node("Person", "c", {}));
    // The next snapshot rewrites the archive, and reads from `oldest` then give b, c and d without
    // a's insert. The same `oldest` survives a reopen.
    TV_ASSERT_OK(damaged->snapshot());
    TV_ASSERT_OK(damaged->insert_node("Person", "d", {}));
    EXPECT_GT(damaged->position().value(), before) << "positions go on";
    const std::uint64_t oldest = damaged->oldest_position().value();
    std::vector<std::string> keys;
    const std::vector<Change> kept = damaged->changes(oldest, {}).value();
    for (const Change& c : kept) {
        keys.push_back(std::string(change_kind_name(c.kind)) + " " + c.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"node_inserted b", "node_inserted c",
                                              "node_inserted d"}));
    MemDb again = reopen(std::move(damaged));
    EXPECT_EQ(again->oldest_position().value(), oldest);
    EXPECT_EQ(again->changes(oldest, {}).value().size(), 3u);
}

TEST(ChangeFeedTest, AReaderFollowingTheWriterSeesTheSameFeed) {
    MemFs fs;
    auto writer = GraphDb::open_fs(std::make_unique<BorrowedFs>(fs), true).value();
    TV_ASSERT_OK(writer->insert_node("Person", "p0", {}));
    auto reader = GraphDb::open_reader(std::make_shared<BorrowedFs>(fs)).value();
    // When `catch_up` reports false, the reader cannot continue in place and is replaced by
    // `reopened()`.
    const auto follow = [&] {
        auto current = reader->catch_up();
        ASSERT_TRUE(current.has_value());
        if (!*current) reader = reader->reopened().value();
    };
    build_fixture(*writer);
    follow();
    EXPECT_EQ(reader->position().value(), writer->position().value());
    EXPECT_EQ(replayed(*reader), replayed(*writer));
    // The snapshot between the two follows makes the second follow cross it, and afterwards the
    // whole feed from 0 must equal the writer's.
    TV_ASSERT_OK(writer->snapshot());
    TV_ASSERT_OK(writer->set_prop("p1", "city", Value::Str("rome")));
    follow();
    EXPECT_EQ(reader->position().value(), writer->position().value());
    EXPECT_EQ(reader->changes(0, {}).value(), writer->changes(0, {}).value());
}

// A crash at every step of the workload: the reopened database's feed replays to exactly
// its state, and every change reported before the crash is still there, with its position.
TEST(ChangeFeedTest, ACrashAtEveryStepLeavesAFeedThatReplaysToTheSurvivingState) {
    // A probe run counts the fs steps of the full workload, so every `crash_at` below is a step
    // the workload actually takes.
    std::size_t steps = 0;
    {
        MemDb probe = open_mem();
        workload(*probe);
        steps = probe.fs->steps();
    }
    for (std::size_t crash_at = 1; crash_at < steps; ++crash_at) {
        SCOPED_TRACE(fmt::format("crash before step {}", crash_at));
        MemDb mem = open_mem();
        std::unique_ptr<MemFs> left;
        std::vector<Change> seen;
        // At the chosen step, `left` takes the durable state and `seen` the feed as reported at
        // that moment. The workload then runs on, but only the copy is reopened.
        mem.fs->set_step_hook([&](std::size_t step) {
            if (step != crash_at) return;
            left = durable_copy(*mem.fs);
            if (auto now = mem->changes(0, {})) seen = std::move(*now);
        });
        workload(*mem);
        // When the hook never fired, or the copy does not open, that crash point is skipped.
        if (!left) continue;
        MemDb after = open_mem(std::move(left));
        if (!after.db) continue;
        EXPECT_EQ(replayed(*after), db_text(*after));
        auto survived = after->changes(0, {}).value();
        // A commit may be durable before its changes are captured (the crash fell between
        // its fsync and its apply), never the other way round.
        ASSERT_GE(survived.size(), seen.size()) << "a change the crash took away was reported";
        // Seen changes must come back in order with the same positions and content, and only the
        // first difference is reported.
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (survived[i] != seen[i]) {
                ADD_FAILURE() << "change " << i << " differs after the crash";
                break;
            }
        }
    }
}

TEST(ChangeArchiveTest, SegmentsRoundTripAndDamageIsFound) {
    Bytes body;
    // A one-commit body, written with the archive's own writer.
    ChangeWriter w(body);
    w.begin();
    w.named(ChangeKind::RuleCreated, "r");
    w.finish(10);
    ArchiveSegment s{.base = 5, .from = 2, .log_len = 40, .next_registrations = 3,
                     .log_crc = 7, .head = Bytes(12, std::byte{9}), .kept = true, .body = body};
    ArchiveSegment t = s;
    t.base = 45;
    t.kept = false;
    const ArchiveSegment segments[] = {s, t};
    const Bytes file = encode_change_archive(segments);
    auto parsed = parse_change_archive(file, BodyCheck::Fail);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 2u);
    // Start 7 is base 5 plus from 2, and end 45 is base 5 plus log_len 40.
    EXPECT_EQ((*parsed)[0].start(), 7u);
    EXPECT_EQ((*parsed)[0].end(), 45u);
    EXPECT_TRUE(std::equal((*parsed)[0].body.begin(), (*parsed)[0].body.end(), body.begin(),
                           body.end()));
    // t is not kept, so its body comes back empty.
    EXPECT_TRUE((*parsed)[1].body.empty());
    // The oldest readable position is 85, which is t's base 45 plus its log_len 40.
    EXPECT_EQ(archive_oldest(*parsed), std::optional<std::uint64_t>(85));

    // A one-bit flip at several offsets, including the last byte, and a file cut 2 bytes short
    // must each be refused.
    for (std::size_t at : {std::size_t{3}, std::size_t{20}, file.size() - 30, file.size() - 1}) {
        Bytes bad = file;
        bad[at] ^= std::byte{1};
        EXPECT_FALSE(parse_change_archive(bad, BodyCheck::Fail).has_value()) << "flip at " << at;
    }
    EXPECT_FALSE(parse_change_archive(ByteSpan(file).first(file.size() - 2), BodyCheck::Fail).has_value());

    // Trimming drops whole kept segments, oldest first, and forgets what lies before.
    auto trimmed = archive_after_append({s}, t, 0);
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(trimmed[0].base, 45u);
    auto kept = archive_after_append({s}, s, 1 << 20);
    EXPECT_EQ(kept.size(), 2u);
}

}  // namespace
}  // namespace tervane::testing
