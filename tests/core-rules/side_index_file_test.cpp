// The rules' candidate indexes stored beside a snapshot: a file restores exactly the indexes
// that filing the nodes builds, for every rule it can hold; a file of another snapshot, a
// damaged one or one written for another definition of a rule restores nothing of what it
// cannot vouch for, and the engine then files the nodes as without it.
#include "core-rules/engine/side_index_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core-rules/engine/rule_engine.h"
#include "engine_test_support.h"
#include "rule_test_support.h"

namespace tervane {
namespace {

using testing::EngineHarness;

Value vec(std::vector<double> values) {
    ValueList list;
    for (double v : values) list.push_back(Value::Float(v));
    return Value::List(std::move(list));
}

Value point(double lat, double lon) { return vec({lat, lon}); }

RuleDef city_rule(std::string name, Predicate predicate, std::optional<std::uint64_t> budget) {
    RuleDef rule = testing::basic_rule(std::move(predicate));
    rule.name = name;
    rule.src_label = "City";
    rule.dst_label = "City";
    rule.edge_type = "E_" + name;
    rule.max_edges = budget;
    return rule;
}

// The demo's four kinds (key match, budgeted geo radius, approximate vector, ranked field
// equality), one unbudgeted numeric rule, and two the file leaves out: an exact vector rule
// (its sides keep vectors) and a via-hop rule (its sides are empty).
std::vector<RuleDef> rules() {
    RuleDef in_country = city_rule("in_country", testing::key_match("country"), std::nullopt);
    in_country.dst_label = "Country";
    RuleDef similar = city_rule("similar", testing::vector_sim("profile", 0.5), 2);
    similar.approximate = true;
    RuleDef via = city_rule("via", testing::key_match("country"), std::nullopt);
    via.dst_label = "Country";
    via.via_label = "Hub";
    via.via_edge = "SERVES";
    return {in_country,
            city_rule("near", testing::geo("loc", 300), 2),
            similar,
            city_rule("same_tz", testing::field_equal("tz"), 2),
            city_rule("pop", testing::numeric("pop", 5), std::nullopt),
            city_rule("exact", testing::vector_sim("profile", 0.9), std::nullopt),
            via};
}

bool stored_kind(const RuleDef& rule) { return rule.name != "exact" && rule.name != "via"; }

void populate(EngineHarness& h) {
    h.insert("Country", "fr");
    h.insert("Country", "de");
    const char* zones[] = {"Europe/Paris", "Europe/Berlin"};
    for (int idx = 0; idx < 12; ++idx) {
        h.insert("City", "city" + std::to_string(idx),
                 {{"country", Value::Str(idx % 3 == 0 ? "de" : "fr")},
                  {"loc", point(45.0 + 0.5 * idx, 2.0 + 0.3 * idx)},
                  {"profile", vec({1.0, 0.1 * idx, 0.05 * (idx % 4)})},
                  {"tz", Value::Str(zones[idx % 2])},
                  {"pop", Value::Float(3.0 * idx)}});
    }
    h.insert("Hub", "hub", {{"country", Value::Str("fr")}});
    for (const RuleDef& rule : rules()) ASSERT_TRUE(h.create(rule));
    ASSERT_TRUE(h.link("SERVES", "city1", "hub"));
}

void expect_same_index(const RuleIndex& actual, const RuleIndex& expected) {
    EXPECT_TRUE(actual.source == expected.source);
    EXPECT_TRUE(actual.destination == expected.destination);
    ASSERT_EQ(actual.ranked.has_value(), expected.ranked.has_value());
    if (actual.ranked) {
        EXPECT_EQ(actual.ranked->groups(), expected.ranked->groups());
    }
}

Bytes head_of(std::uint8_t fill) { return Bytes(300, std::byte{fill}); }

std::shared_ptr<const SideIndexFile> open_file(const Bytes& bytes, const Bytes& head) {
    auto held = std::make_shared<const Bytes>(bytes);
    return SideIndexFile::over_file(*held, held, head);
}

TEST(SideIndexFileTest, RestoresWhatFilingTheNodesBuildsForEveryRuleItHolds) {
    EngineHarness h;
    populate(h);
    const Bytes head = head_of(7);
    const auto file = open_file(h.engine.side_index_file(head), head);
    ASSERT_TRUE(file);
    for (const RuleDef& rule : rules()) {
        SCOPED_TRACE(rule.name);
        EXPECT_EQ(file->holds(rule.name), stored_kind(rule));
        RuleIndex restored = make_rule_index(rule);
        ASSERT_EQ(file->restore(rule, restored), stored_kind(rule));
        if (!stored_kind(rule)) continue;
        const RuleIndex& built = *h.engine.rule_index(rule.name);
        if (!rule.approximate) {
            expect_same_index(restored, built);
            continue;
        }
        // The graphs come from the snapshot's own section, not from the file.
        for (const Side side : {Side::Source, Side::Destination}) {
            EXPECT_EQ(restored.side(side).postings(), built.side(side).postings());
            EXPECT_EQ(restored.side(side).approx_members(), built.side(side).approx_members());
            EXPECT_FALSE(restored.side(side).approx_members().empty());
        }
    }

    // Tied to the head, and carried over to another one whole.
    EXPECT_FALSE(open_file(h.engine.side_index_file(head), head_of(8)));
    const auto retied = open_file(file->retied(head_of(8)), head_of(8));
    ASSERT_TRUE(retied);
    RuleIndex restored = make_rule_index(rules()[0]);
    ASSERT_TRUE(retied->restore(rules()[0], restored));
    expect_same_index(restored, *h.engine.rule_index(rules()[0].name));
}

// Damage the header finds makes the file count as absent; damage in a block costs only its
// rule, which is then left untouched for the engine to build.
TEST(SideIndexFileTest, DamageOrAnotherDefinitionRestoresNothingItCannotVouchFor) {
    EngineHarness h;
    populate(h);
    const Bytes head = head_of(7);
    const Bytes good = h.engine.side_index_file(head);
    const auto flipped = [&](std::size_t at) {
        Bytes bytes = good;
        bytes[at] ^= std::byte{0x10};
        return bytes;
    };
    for (const std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{100},
                                 std::size_t{16 + 256 + 3}}) {
        SCOPED_TRACE(at);
        EXPECT_FALSE(open_file(flipped(at), head));
    }
    EXPECT_FALSE(open_file(Bytes(good.begin(), good.end() - 1), head));
    EXPECT_FALSE(open_file(Bytes(good.begin(), good.begin() + 20), head));

    // The last block is that of the last rule by name that the file holds.
    const auto damaged = open_file(flipped(good.size() - 2), head);
    ASSERT_TRUE(damaged);
    for (const RuleDef& rule : rules()) {
        if (!stored_kind(rule)) continue;
        SCOPED_TRACE(rule.name);
        RuleIndex restored = make_rule_index(rule);
        const bool expected = rule.name != "similar";
        ASSERT_EQ(damaged->restore(rule, restored), expected);
        if (!expected) expect_same_index(restored, make_rule_index(rule));
    }

    RuleDef redefined = rules()[1];
    redefined.max_edges = 3;
    RuleIndex restored = make_rule_index(redefined);
    EXPECT_FALSE(open_file(good, head)->restore(redefined, restored));
    expect_same_index(restored, make_rule_index(redefined));
}

// A restored engine given the file as the database gives it loads from it at the first
// change and derives what one without the file, and the engine it was stored from, derive.
TEST(SideIndexFileTest, ARestoredEngineLoadsFromTheFileAndDerivesAsWithoutIt) {
    EngineHarness original;
    populate(original);
    original.engine.ensure_provenance_loaded_mut();
    const Bytes head = head_of(7);
    const auto file = open_file(original.engine.side_index_file(head), head);
    ASSERT_TRUE(file);
    const PersistedRuleState persisted = original.engine.to_persist();
    const HnswStateMap graphs = original.engine.export_hnsw_state();
    const auto restored_engine = [&](std::shared_ptr<const SideIndexFile> sides) {
        RuleEngine engine = RuleEngine::from_persist(persisted.rules, persisted.provenance,
                                                     persisted.trips, persisted.fires);
        engine.retain_from([graphs, sides] {
            RetainedState state;
            state.hnsw = graphs;
            state.side_indexes = sides;
            return state;
        });
        return engine;
    };
    EngineHarness with_file(original.g, restored_engine(file));
    EngineHarness without_file(original.g, restored_engine(nullptr));

    // Over a graph without nodes, whatever the engine holds came from the file.
    testing::MemGraph empty;
    RuleEngine over_empty = restored_engine(file);
    over_empty.reindex_all_load_ivf(empty.graph(), {}, {}, file.get());
    for (const RuleDef& rule : rules()) {
        if (!stored_kind(rule) || rule.approximate) continue;
        SCOPED_TRACE(rule.name);
        expect_same_index(*over_empty.rule_index(rule.name),
                          *original.engine.rule_index(rule.name));
    }

    const auto change = [](EngineHarness& h, int step) {
        switch (step) {
            case 0:
                h.insert("City", "newcomer",
                         {{"country", Value::Str("fr")}, {"loc", point(46.0, 2.4)},
                          {"profile", vec({1.0, 0.12, 0.05})}, {"tz", Value::Str("Europe/Paris")},
                          {"pop", Value::Float(4.0)}});
                break;
            case 1: h.set("city4", "loc", point(49.5, 4.1)); break;
            case 2: h.set("city5", "tz", Value::Str("Europe/Berlin")); break;
            case 3: h.rename("fr", "france"); break;
            case 4: h.remove("city2"); break;
            default: h.set("city7", "profile", vec({0.2, 1.0, 0.0})); break;
        }
    };
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        for (EngineHarness* h : {&original, &with_file, &without_file}) change(*h, step);
        for (const RuleDef& rule : rules()) {
            SCOPED_TRACE(rule.name);
            if (step == 0) {
                expect_same_index(*with_file.engine.rule_index(rule.name),
                                  *without_file.engine.rule_index(rule.name));
            }
            EXPECT_EQ(with_file.derived(rule.name), original.derived(rule.name));
            EXPECT_EQ(without_file.derived(rule.name), original.derived(rule.name));
        }
        EXPECT_EQ(with_file.engine.fires(), without_file.engine.fires());
    }
}

}  // namespace
}  // namespace tervane
