// Rule state through a snapshot and back: the stored form, the restored engine's waiting
// state, the lazy load and what later hooks do with the restored state.
#include "core-rules/engine/rule_engine.h"

#include <gtest/gtest.h>

#include <thread>

#include "core-index/hnsw_codec.h"
#include "core-rules/rule_codec.h"
#include "core-storage/mapped_snapshot/compact_sections.h"
#include "core-storage/mapped_snapshot/rule_sections.h"
#include "engine_test_support.h"
#include "rule_test_support.h"

namespace tervane {
namespace {

using testing::EngineHarness;

// A trip cap of 3 is what makes "near" trip in populate: ann's v of 2 lies within 100 of the v of
// each of the five cities c0 to c4, which is more than three matches.
constexpr EngineOptions kOptions{.trip_cap = 3};

// Builds a list Value of floats, the form the "e" vector fields take throughout these tests.
Value vec(std::vector<double> values) {
    ValueList list;
    for (double v : values) list.push_back(Value::Float(v));
    return Value::List(std::move(list));
}

// Starts from basic_rule, so the labels stay Person to City and only the name and edge type are
// replaced.
RuleDef rule_of(std::string name, std::string edge_type, Predicate predicate) {
    RuleDef rule = testing::basic_rule(std::move(predicate));
    rule.name = std::move(name);
    rule.edge_type = std::move(edge_type);
    return rule;
}

// One rule of each kind the persisted state distinguishes: budgeted, tripping (more than
// kOptions.trip_cap matches), approximate, via-hop.
std::vector<RuleDef> mixed_rules() {
    // A budget of one edge per source makes this the budgeted rule.
    RuleDef lives = rule_of("lives", "LIVES_IN", testing::key_match("city"));
    lives.max_edges = 1;
    RuleDef near = rule_of("near", "NEAR", testing::numeric("v", 100));
    // Setting approximate is what gives this rule the HNSW graphs and IVF cells that the snapshot
    // stores.
    RuleDef similar = rule_of("similar", "SIMILAR", testing::vector_sim("e", 0.9));
    similar.approximate = true;
    // The via label and via edge make this rule match a person to a city through a WORKS_AT link
    // to a Company, not through the person's own field.
    RuleDef works = rule_of("works_near", "WORKS_NEAR", testing::key_match("city"));
    works.via_label = "Company";
    works.via_edge = "WORKS_AT";
    return {lives, near, similar, works};
}

// A database with the mixed rules and enough nodes for each to derive something.
void populate(EngineHarness& h) {
    // Cities c0 to c4 get v equal to their index and vectors that drift apart by 0.05 each, so one
    // person vector is similar to several of them. "far" is kept distant in both v and e.
    for (int idx = 0; idx < 5; ++idx) {
        h.insert("City", "c" + std::to_string(idx),
                 {{"v", Value::Float(idx)}, {"e", vec({1.0, 0.05 * idx, 0.0})}});
    }
    h.insert("City", "far", {{"v", Value::Float(500)}, {"e", vec({0.0, 0.0, 1.0})}});
    // The rules are created after the cities and before the people, so the people reach the rules
    // through inserts.
    for (const RuleDef& rule : mixed_rules()) ASSERT_TRUE(h.create(rule));
    // ann feeds three rules at once: city c1 for "lives", v of 2 for "near", and vector (1, 0, 0)
    // for "similar".
    h.insert("Person", "ann",
             {{"city", Value::Str("c1")}, {"v", Value::Float(2)}, {"e", vec({1.0, 0.0, 0.0})}});
    // bob has no "e" field, so he never reaches "similar". His v of 600 is within 100 only of
    // "far".
    h.insert("Person", "bob", {{"city", Value::Str("c2")}, {"v", Value::Float(600)}});
    h.insert("Company", "acme", {{"city", Value::Str("c3")}});
    // bob works at acme, whose city is c3, so "works_near" links bob to c3 through this hop.
    ASSERT_TRUE(h.link("WORKS_AT", "bob", "acme"));
    // A field change made after the rules exist, so the stored state also reflects an update hook
    // and not only inserts.
    h.set("c4", "e", vec({0.0, 1.0, 0.0}));
}

// The same changes, applied to an original and a restored database alike.
void later_changes(EngineHarness& h) {
    // The steps are an insert, field updates, a removal, a new via-hop link, a rename of a city
    // that people's city fields name, and a numeric change. They run in this fixed order on both
    // engines so that the outcomes can be compared.
    h.insert("Person", "cid", {{"city", Value::Str("c0")}, {"e", vec({0.9, 0.1, 0.0})}});
    h.set("ann", "city", Value::Str("c2"));
    h.set("far", "e", vec({1.0, 0.02, 0.0}));
    h.remove("c1");
    ASSERT_TRUE(h.link("WORKS_AT", "ann", "acme"));
    h.rename("c2", "c2b");
    h.set("bob", "v", Value::Float(4));
}

// What a version-8 snapshot stores of the engine, each part through its stored bytes.
struct StoredRules {
    // One encoded definition per rule, in the order to_persist returns them.
    std::vector<Bytes> defs;
    Bytes provenance;
    Bytes rules_meta;
    Bytes hnsw;
    Bytes ivf;
};

// Builds every part of the snapshot from one engine. The same function serves built engines,
// restored engines and waiting engines, so tests can compare their bytes directly.
StoredRules snapshot_of(RuleEngine& engine) {
    // Provenance is made resident first, so to_persist carries it whether the engine derived it or
    // holds it as retained bytes.
    engine.ensure_provenance_loaded_mut();
    const PersistedRuleState state = engine.to_persist();
    StoredRules stored;
    for (const RuleDef& rule : state.rules) stored.defs.push_back(encode_rule_def(rule));
    stored.provenance =
        *mapped_snapshot::archive_provenance(mapped_snapshot::provenance_to_data(state.provenance));
    // The meta section is built from the already encoded definitions, together with the trip
    // latches and fire counts.
    stored.rules_meta = *mapped_snapshot::archive_rules_meta(
        mapped_snapshot::rules_meta_to_data(stored.defs, state.trips, state.fires));
    // The passthrough export lets a waiting engine write its graphs without loading its indexes.
    // SnapshotBeforeAnyHookWritesTheSameBytes checks that indexes_loaded stays false.
    stored.hnsw = *mapped_snapshot::archive_hnsw(
        mapped_snapshot::hnsw_to_data(engine.export_hnsw_state_passthrough()));
    // A loaded engine encodes its live IVF state. A waiting one hands back a copy of its retained
    // bytes, and an engine with none writes empty bytes.
    if (engine.indexes_loaded()) {
        stored.ivf = mapped_snapshot::encode_ivf_state(engine.export_ivf_state());
    } else {
        stored.ivf = engine.retained_ivf_bytes_clone().value_or(Bytes());
    }
    return stored;
}

// Opens the stored rules the way a mapped base does: definitions, trips and fires now,
// provenance, HNSW and IVF as retained bytes.
RuleEngine restore(const StoredRules& stored) {
    const mapped_snapshot::RulesMetaState meta = mapped_snapshot::archived_rules_meta_to_owned(
        *mapped_snapshot::read_rules_meta_data(stored.rules_meta));
    std::vector<RuleDef> rules;
    for (const Bytes& def : meta.defs) rules.push_back(*decode_rule_def(def));
    // Provenance is left empty here because it is supplied next as bytes, which are decoded only
    // when first read.
    RuleEngine engine = RuleEngine::from_persist(std::move(rules), {}, meta.trips, meta.fires,
                                                 kOptions);
    engine.store_provenance_bytes(stored.provenance);
    // The HNSW section is decoded into owned form now, while the IVF bytes are passed on
    // undecoded.
    engine.store_snapshot_state(
        mapped_snapshot::archived_hnsw_to_owned(*mapped_snapshot::read_hnsw_data(stored.hnsw)),
        stored.ivf);
    return engine;
}

// Pairs a restored engine with the original's graph, so node ids from original.g are valid for
// both harnesses.
EngineHarness reopened(EngineHarness& original) {
    return EngineHarness(original.g, restore(snapshot_of(original.engine)));
}

// Derived edges by key (with weights) for every rule, the provenance by id, trips and fires.
void expect_same_state(const EngineHarness& a, const EngineHarness& b) {
    for (const RuleDef& rule : mixed_rules()) {
        EXPECT_EQ(a.derived(rule.name), b.derived(rule.name)) << rule.name;
    }
    // Compares the rules, the provenance, the trips and the fires in one step.
    EXPECT_EQ(a.engine.to_persist(), b.engine.to_persist());
    // The edge counts catch derived edges that one side left in the topology and the other
    // retracted.
    EXPECT_EQ(a.g.topology.edge_count(), b.g.topology.edge_count());
}

TEST(RulePersist, RestoredEngineMatchesTheOriginalNowAndAfterLaterChanges) {
    EngineHarness original(kOptions);
    populate(original);
    // These are preconditions: without a tripped rule, and without something derived by every
    // rule, the comparisons below could pass on empty state.
    ASSERT_TRUE(original.engine.is_tripped("near"));
    for (const RuleDef& rule : mixed_rules()) {
        EXPECT_FALSE(original.derived(rule.name).empty()) << rule.name;
    }

    EngineHarness restored = reopened(original);
    // Restoring alone loads no indexes. The engine waits until a hook needs them.
    EXPECT_FALSE(restored.engine.indexes_loaded());
    expect_same_state(original, restored);

    later_changes(original);
    later_changes(restored);
    // The first hook has loaded the indexes and made provenance resident.
    EXPECT_TRUE(restored.engine.indexes_loaded());
    EXPECT_FALSE(restored.engine.provenance_is_retained());
    expect_same_state(original, restored);
    EXPECT_EQ(original.engine.export_hnsw_state(), restored.engine.export_hnsw_state());
    EXPECT_EQ(original.engine.export_ivf_state(), restored.engine.export_ivf_state());
    EXPECT_EQ(original.engine.rule_ids(), restored.engine.rule_ids());
    // "c1" is left out because later_changes removes it. "c2b" and "cid" cover a renamed node and
    // a node inserted after the restore.
    for (const std::string key : {"ann", "bob", "cid", "c0", "c2b", "c3"}) {
        const NodeId node = original.g.id(key);
        const auto a = original.engine.provenance_touching(node);
        const auto b = restored.engine.provenance_touching(node);
        // The ranges are copied into vectors so they compare element by element, in order.
        EXPECT_EQ(std::vector(a.begin(), a.end()), std::vector(b.begin(), b.end())) << key;
    }
}

TEST(RulePersist, ProvenanceIsReadableBeforeItIsResident) {
    EngineHarness original(kOptions);
    populate(original);
    EngineHarness restored = reopened(original);
    // Every read below goes through a const reference, so each one must be served from the
    // retained provenance bytes without a mutable load.
    const RuleEngine& waiting = restored.engine;
    const NodeId ann = original.g.id("ann");
    const NodeId c1 = original.g.id("c1");
    const SymbolId lives_in = *original.g.interner.get("LIVES_IN");

    ASSERT_TRUE(waiting.provenance_is_retained());
    // is_owned answers false while provenance is retained, even though provenance() already lists
    // the same edge on the next line.
    EXPECT_FALSE(waiting.is_owned(lives_in, ann, c1));
    EXPECT_TRUE(waiting.provenance().at("lives").contains(EdgeKey{lives_in, ann, c1}));
    ASSERT_EQ(waiting.provenance_touching_len(ann), original.engine.provenance_touching_len(ann));
    // Each touch entry names its rule by id. Resolving that id through rule_ids must lead to a
    // rule whose provenance holds the entry's edge.
    for (const TouchEntry& entry : waiting.provenance_touching(ann)) {
        EXPECT_TRUE(waiting.provenance().at(waiting.rule_ids().name_of(entry.rule_id))
                        .contains(entry.edge()));
    }

    // Readers on other threads share one decoded copy.
    std::vector<const ProvenanceMap*> seen(4);
    std::vector<std::thread> readers;
    // Each thread records the address that provenance() returns. Equal addresses show that one
    // decoded map was shared rather than decoded once per thread.
    for (auto& slot : seen) readers.emplace_back([&] { slot = &waiting.provenance(); });
    for (auto& reader : readers) reader.join();
    for (const ProvenanceMap* map : seen) EXPECT_EQ(map, &waiting.provenance());

    // Called on the mutable engine through the harness. The const reference `waiting` then
    // observes the change.
    restored.engine.ensure_provenance_loaded_mut();
    EXPECT_FALSE(waiting.provenance_is_retained());
    EXPECT_TRUE(waiting.is_owned(lives_in, ann, c1));
    EXPECT_EQ(waiting.provenance(), original.engine.provenance());
    // Making provenance resident does not load the indexes.
    EXPECT_FALSE(waiting.indexes_loaded());
}

TEST(RulePersist, SnapshotBeforeAnyHookWritesTheSameBytes) {
    EngineHarness original(kOptions);
    populate(original);
    // Two snapshots of an unchanged engine must give identical graph and cell bytes.
    const StoredRules first = snapshot_of(original.engine);
    const StoredRules again = snapshot_of(original.engine);
    EXPECT_EQ(first.hnsw, again.hnsw);
    EXPECT_EQ(first.ivf, again.ivf);
    EXPECT_FALSE(first.ivf.empty());

    RuleEngine waiting = restore(first);
    // A snapshot of a waiting engine passes each of its four parts through byte for byte.
    const StoredRules second = snapshot_of(waiting);
    EXPECT_FALSE(waiting.indexes_loaded());
    EXPECT_EQ(second.hnsw, first.hnsw);
    EXPECT_EQ(second.ivf, first.ivf);
    EXPECT_EQ(second.provenance, first.provenance);
    EXPECT_EQ(second.rules_meta, first.rules_meta);

    // The eager load installs exactly the stored graphs and cells.
    EngineHarness loaded(original.g, restore(first));
    // The eager path consumes both retained parts at once, with no hook involved.
    loaded.engine.consume_retained_state_eager(loaded.g.graph());
    EXPECT_TRUE(loaded.engine.indexes_loaded());
    // The IVF bytes are consumed, so no copy is left retained.
    EXPECT_FALSE(loaded.engine.retained_ivf_bytes_clone().has_value());
    EXPECT_EQ(snapshot_of(loaded.engine).hnsw, first.hnsw);
    EXPECT_EQ(snapshot_of(loaded.engine).ivf, first.ivf);
}

TEST(RulePersist, StoredIvfCellsAreInstalledAndExported) {
    EngineHarness original(kOptions);
    populate(original);
    StoredRules stored = snapshot_of(original.engine);
    const NodeId c0 = original.g.id("c0");
    const NodeId c3 = original.g.id("c3");
    // Two centroids, with c0 assigned to cell 0 and c3 to cell 1. They are written by hand to
    // check that exactly these cells are installed rather than rebuilt ones.
    const mapped_snapshot::SideIvfState cells{
        {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}}, {{c0, 0}, {c3, 1}}, 3};
    // Only the destination side of "similar" gets the cells. The source side is given as empty.
    stored.ivf = mapped_snapshot::encode_ivf_state({{"similar", {{}, cells}}});

    EngineHarness restored(original.g, restore(stored));
    restored.engine.consume_retained_state_eager(restored.g.graph());
    const SideIndex& destination = restored.engine.rule_index("similar")->destination;
    EXPECT_EQ(destination.ivf_state(), cells);
    // c3 appears under cell 1's postings key because of its assignment above.
    EXPECT_TRUE(destination.postings().at(ivf_cell_key(1)).contains(c3));
    EXPECT_EQ(restored.engine.export_ivf_state().at("similar").destination, cells);
    EXPECT_EQ(snapshot_of(restored.engine).ivf, stored.ivf);
}

TEST(RulePersist, UnusableRetainedStateFallsBackToRebuiltIndexes) {
    const Bytes garbage = {std::byte{7}, std::byte{1}, std::byte{2}};
    EngineHarness original(kOptions);
    populate(original);
    StoredRules stored = snapshot_of(original.engine);
    // Both the IVF bytes and the source graph of "similar" are made undecodable. An entry is also
    // added for "gone", a rule that does not exist.
    stored.ivf = garbage;
    mapped_snapshot::HnswState hnsw =
        mapped_snapshot::archived_hnsw_to_owned(*mapped_snapshot::read_hnsw_data(stored.hnsw));
    hnsw.at("similar").first = garbage;
    hnsw["gone"] = hnsw.at("similar");
    stored.hnsw = *mapped_snapshot::archive_hnsw(mapped_snapshot::hnsw_to_data(hnsw));

    EngineHarness restored(original.g, restore(stored));
    later_changes(original);
    later_changes(restored);
    // Despite the bad state, the hooks leave the same derived edges, provenance and counts as on
    // the original.
    expect_same_state(original, restored);
    const RuleIndex* similar = restored.engine.rule_index("similar");
    ASSERT_NE(similar, nullptr);
    // The source graph is the one re-indexing built.
    EXPECT_TRUE(similar->source.hnsw()->contains(original.g.id("ann")));
    // A graph for an unknown rule does not survive into the export.
    EXPECT_FALSE(restored.engine.export_hnsw_state().contains("gone"));

    // Provenance bytes that do not validate read as no provenance.
    RuleEngine blank = RuleEngine::from_persist({}, {}, {}, {});
    blank.store_provenance_bytes(garbage);
    // Invalid provenance reads as empty both before and after the mutable load.
    EXPECT_TRUE(blank.provenance().empty());
    blank.ensure_provenance_loaded_mut();
    EXPECT_TRUE(blank.provenance().empty());
}

TEST(RulePersist, FromPersistDefaultsMissingLatchesAndCounts) {
    mapped_snapshot::ProvenanceMap provenance;
    // Keys are (edge type symbol, source, destination), so both edges point into node 1.
    provenance["lives"].insert({5, 0, 1});
    provenance["lives"].insert({5, 2, 1});
    // The trips and fires name only "near" and an unknown rule "ghost", to show how missing and
    // unknown entries are handled.
    RuleEngine engine = RuleEngine::from_persist(mixed_rules(), provenance, {{"ghost", true}},
                                                 {{"near", 9}, {"ghost", 4}});
    EXPECT_FALSE(engine.indexes_loaded());
    EXPECT_FALSE(engine.provenance_is_retained());
    for (const RuleDef& rule : mixed_rules()) {
        // Rules absent from the trip map start untripped, and rules absent from the fire map start
        // with a count of 0.
        EXPECT_FALSE(engine.is_tripped(rule.name)) << rule.name;
        EXPECT_EQ(engine.fire_count(rule.name), rule.name == "near" ? 9u : 0u) << rule.name;
        ASSERT_NE(engine.rule_index(rule.name), nullptr);
    }
    // Entries for "ghost" are kept even though no such rule is defined.
    EXPECT_TRUE(engine.trips().at("ghost"));
    EXPECT_EQ(engine.fire_count("ghost"), 4u);
    // Provenance passed in owned form is resident at once, so is_owned answers true without a
    // load.
    EXPECT_TRUE(engine.is_owned(5, 2, 1));
    // Node 1 is the destination of both edges, so two entries touch it.
    EXPECT_EQ(engine.provenance_touching_len(1), 2u);
    EXPECT_EQ(engine.to_persist().provenance, provenance);
    // Approximate rules wait with empty graphs seeded by their name.
    EXPECT_EQ(engine.export_hnsw_state().size(), 1u);
    EXPECT_EQ(engine.rule_index("similar")->source.hnsw()->base_seed(), fnv1a64("similar"));
    // No IVF bytes were stored, so none are retained.
    EXPECT_FALSE(engine.retained_ivf_bytes_clone().has_value());
}

// Rule management on an engine that has not run a hook since the restore.
TEST(RulePersist, RuleManagementOnAWaitingEngineKeepsTheRestoredRules) {
    EngineHarness original(kOptions);
    populate(original);
    const RuleDef extra = rule_of("same_v", "SAME_V", testing::field_equal("v"));

    EngineHarness created = reopened(original);
    ASSERT_TRUE(created.create(extra));
    ASSERT_TRUE(original.create(extra));
    // Creating a rule on a waiting engine loads its indexes and drops the retained IVF bytes.
    EXPECT_TRUE(created.engine.indexes_loaded());
    EXPECT_FALSE(created.engine.retained_ivf_bytes_clone().has_value());
    EXPECT_EQ(original.engine.export_ivf_state(), created.engine.export_ivf_state());
    later_changes(original);
    later_changes(created);
    expect_same_state(original, created);
    EXPECT_EQ(original.derived("same_v"), created.derived("same_v"));

    // Deleting a restored rule retracts the edges still held in retained provenance.
    EngineHarness deleted = reopened(original);
    // The graph is passed so that the rule's derived edges can be retracted from it, including
    // edges known only through retained provenance.
    ASSERT_TRUE(deleted.engine.delete_rule("lives", deleted.g.graph()));
    ASSERT_TRUE(original.engine.delete_rule("lives", original.g.graph()));
    EXPECT_FALSE(deleted.engine.provenance().contains("lives"));
    // Equal edge counts show that both engines retracted the same edges.
    EXPECT_EQ(original.g.topology.edge_count(), deleted.g.topology.edge_count());
    EXPECT_EQ(original.engine.to_persist(), deleted.engine.to_persist());
}

}  // namespace
}  // namespace tervane
