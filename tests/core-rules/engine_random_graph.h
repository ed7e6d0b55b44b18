// Random mutation sequences against one rule — inserts, property sets and removals, renames,
// node deletions and via-edge changes — checked against the same rule created fresh over the
// graph as it stands: the derived edges and their weights must be identical, and no derived
// edge may point at a deleted node. Scenarios cover every non-approximate predicate kind,
// KeyMatch inside Any and All, two vector fields of different lengths, geographic points near
// the poles and the date line, and via-hop rules.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "rule_test_support.h"

namespace tervane::testing {

// In one-label scenarios both sides of the rule use kSource; kVia and kViaEdge matter only in via
// scenarios.
inline constexpr const char* kSource = "Person";
inline constexpr const char* kDestination = "City";
inline constexpr const char* kVia = "Company";
inline constexpr const char* kViaEdge = "WORKS_AT";

// The predicate is a factory taking the generator, so a scenario such as "geo" can draw its own
// parameters for each seed.
struct Scenario {
    std::string name;
    std::function<Predicate(std::mt19937_64&)> predicate;
    bool same_label = false;  // sources and destinations share one label
    bool via = false;
};

// Applies random mutations to an EngineHarness holding one rule named "r" and repeatedly compares
// it with a freshly created copy of that rule.
class RandomGraph {
public:
    // rng_ is declared before predicate_, so it is seeded before the scenario's factory draws from
    // it.
    RandomGraph(std::uint64_t seed, const Scenario& scenario, std::optional<std::uint64_t> budget)
        : rng_(seed), scenario_(scenario), budget_(budget),
          predicate_(scenario.predicate(rng_)) {}

    void run(int ops) {
        // The rule is created at a random op in the first quarter, e.g. op 0 to 100 of 400, so
        // some nodes exist before creation and the rest arrive as changes.
        const int create_at = pick(0, ops / 4);
        for (int op = 0; op < ops; ++op) {
            if (op == create_at) {
                ASSERT_TRUE(h_.create(make_rule()).has_value());
            }
            step();
            // Also midway: a wrong edge that a later change happens to mend still counts.
            if (op > create_at && op % 60 == 0) check_against_fresh();
            // Stops at the first failure and names the op and the mutation last applied.
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "after op " << op << ": " << last_;
                return;
            }
        }
        // Reached only when ops is 0, since create_at is at most ops/4; the final check then still
        // has a rule.
        if (create_at >= ops) {
            ASSERT_TRUE(h_.create(make_rule()).has_value());
        }
        check_against_fresh();
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    double real(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    RuleDef make_rule() {
        RuleDef rule;
        rule.name = "r";
        rule.src_label = kSource;
        rule.dst_label = scenario_.same_label ? kSource : kDestination;
        rule.predicate = predicate_;
        rule.edge_type = "DERIVED";
        rule.weight_prop = "w";
        rule.max_edges = budget_;
        if (scenario_.via) {
            rule.via_label = kVia;
            rule.via_edge = kViaEdge;
            // 0 leaves via_dir at its default, 1 picks Out, 2 picks In.
            const int dir = pick(0, 2);
            if (dir > 0) rule.via_dir = dir == 1 ? Direction::Out : Direction::In;
        }
        return rule;
    }

    // Inserts use fresh "n" keys and renames "m" keys, so an insert never meets a live key.
    std::string random_key() {
        // "n" keys reach two past the next insert key, so a "ref" value can name a node not yet
        // inserted; "m" keys come from a pool of 16 that renames also use.
        return chance(0.7) ? "n" + std::to_string(pick(0, next_key_ + 2))
                           : "m" + std::to_string(pick(0, 15));
    }

    // One draw in ten appends an element, e.g. "e" yields 3 or 4 elements, so vector lengths
    // disagree.
    Value vector_of(int length) {
        ValueList values;
        for (int idx = 0; idx < length; ++idx) values.push_back(Value::Int(pick(-2, 2)));
        if (chance(0.1)) values.push_back(Value::Float(1.0));  // another length
        return Value::List(std::move(values));
    }

    // 40% of points lie within 4 degrees of a pole and half lie within 5 degrees of the date line;
    // the rest of the latitudes stay within 60 degrees of the equator.
    Value point() {
        const double lat = chance(0.4) ? (chance(0.5) ? real(86, 90) : real(-90, -86))
                                       : real(-60, 60);
        const double lon = chance(0.5) ? (chance(0.5) ? real(175, 180) : real(-180, -175))
                                       : real(-180, 180);
        return Value::List({Value::Float(lat), Value::Float(lon)});
    }

    // 15% of draws yield no value (unset or absent). "junk" falls through to an integer that no
    // scenario's predicate reads.
    std::optional<Value> random_value(const std::string& field) {
        if (chance(0.15)) return std::nullopt;
        if (field == "ref") {
            // The live-count guard keeps random_live from indexing an empty key list.
            const bool live = chance(0.6) && h_.g.ids.live_count() > 0;
            return Value::Str(live ? random_live() : random_key());
        }
        if (field == "tag") {
            return chance(0.8) ? Value::Int(pick(0, 3)) : Value::Str(chance(0.5) ? "a" : "b");
        }
        if (field == "tags") {
            ValueList tokens;
            for (int idx = pick(0, 4); idx > 0; --idx) tokens.push_back(Value::Int(pick(0, 5)));
            return Value::List(std::move(tokens));
        }
        if (field == "x") {
            return chance(0.5) ? Value::Int(pick(0, 10)) : Value::Float(pick(0, 20) / 2.0);
        }
        if (field == "loc") return point();
        if (field == "e") return vector_of(3);
        if (field == "f") return vector_of(9);
        return Value::Int(pick(0, 9));
    }

    static const std::vector<std::string>& fields() {
        static const std::vector<std::string> kFields = {"ref", "tag", "tags", "x",
                                                         "loc", "e",   "f",    "junk"};
        return kFields;
    }

    std::string random_label() {
        // In one-label scenarios roll 1 falls back to kSource, making sources twice as likely as
        // via nodes.
        const int roll = pick(0, scenario_.via ? 2 : 1);
        if (roll == 2) return kVia;
        if (roll == 1 && !scenario_.same_label) return kDestination;
        return kSource;
    }

    // Sorting makes the pick depend only on the live keys and the generator, not on the id table's
    // iteration order.
    std::vector<std::string> live_keys() const {
        std::vector<std::string> keys;
        h_.g.ids.for_each_live([&](std::string_view key, NodeId) { keys.emplace_back(key); });
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    std::string random_live() {
        const std::vector<std::string> keys = live_keys();
        // Needs at least one live node; step only reaches here with four or more.
        return keys[pick(0, static_cast<int>(keys.size()) - 1)];
    }

    std::vector<std::string> live_with_label(const char* label) const {
        std::vector<std::string> out;
        const std::optional<SymbolId> symbol = h_.g.interner.get(label);
        for (const std::string& key : live_keys()) {
            // A label never interned has no nodes, so nothing is collected.
            if (symbol && h_.g.labels[h_.g.id(key)] == *symbol) out.push_back(key);
        }
        return out;
    }

    // Rolls out of 100: 0–19 insert (always while fewer than four nodes live), 20–54 set or unset
    // a field, 55–64 remove, 65–74 rename, 75–99 toggle a via edge, which does nothing outside via
    // scenarios.
    void step() {
        const int roll = pick(0, 99);
        if (h_.g.ids.live_count() < 4 || roll < 20) {
            ValueMap props;
            for (const std::string& field : fields()) {
                if (auto value = random_value(field)) props.emplace(field, std::move(*value));
            }
            last_ = "insert n" + std::to_string(next_key_);
            h_.insert(random_label(), "n" + std::to_string(next_key_++), props);
        } else if (roll < 55) {
            const std::string& field = fields()[pick(0, static_cast<int>(fields().size()) - 1)];
            std::optional<Value> value = random_value(field);
            const std::string key = random_live();
            last_ = "set " + key + " " + field + (value ? " " + debug_string(*value) : " unset");
            if (value) {
                h_.set(key, field, std::move(*value));
            } else {
                h_.unset(key, field);
            }
        } else if (roll < 65) {
            const std::string key = random_live();
            last_ = "remove " + key;
            h_.remove(key);
        } else if (roll < 75) {
            const std::string old_key = random_live();
            const std::string new_key = "m" + std::to_string(pick(0, 15));
            last_ = "rename " + old_key + " " + new_key;
            // A rename onto a live key is skipped, though last_ still records it.
            if (!h_.g.ids.get(new_key)) h_.rename(old_key, new_key);
        } else if (scenario_.via) {
            const std::vector<std::string> sources = live_with_label(kSource);
            const std::vector<std::string> vias = live_with_label(kVia);
            if (sources.empty() || vias.empty()) return;
            const std::string& from = sources[pick(0, static_cast<int>(sources.size()) - 1)];
            const std::string& to = vias[pick(0, static_cast<int>(vias.size()) - 1)];
            // About 70% of toggles run Person to Company and the rest the other way, so edges
            // exist for Out, In and default via directions.
            const bool forward = chance(0.7);
            const std::string& a = forward ? from : to;
            const std::string& b = forward ? to : from;
            last_ = "toggle " + a + " -> " + b;
            // unlink returns false when no such edge exists, and the edge is then created instead.
            if (!h_.unlink(kViaEdge, a, b)) h_.link(kViaEdge, a, b);
        }
    }

    // Copies the graph, strips every edge recorded in the provenance of "r", creates the same rule
    // over the copy in a new engine, and requires identical derived edges and weights.
    void check_against_fresh() {
        MemGraph fresh_graph(h_.g);
        if (const auto etype = fresh_graph.interner.get("DERIVED")) {
            for (const auto& edge : h_.engine.provenance().at("r")) {
                fresh_graph.topology.remove_edge(edge.etype, edge.src, edge.dst);
                fresh_graph.edge_props.remove_edge(edge.etype, edge.src, edge.dst);
            }
            // Only node 0 is checked: its outgoing DERIVED edges are gone only if all of them were
            // in the rule's provenance.
            EXPECT_TRUE(fresh_graph.topology.neighbors(*etype, Direction::Out, 0).empty());
        }
        RuleEngine fresh;
        // Uses the stored definition, so the via direction drawn at creation carries over.
        ASSERT_TRUE(fresh.create_rule(h_.engine.rules().at("r"), fresh_graph.graph()));
        const DerivedEdges live = h_.derived("r");
        const DerivedEdges expected = EngineHarness::derived_of(fresh, fresh_graph, "r");
        EXPECT_EQ(live, expected) << scenario_.name;
        for (const auto& [pair, weight] : live) {
            // A pair naming "<deleted>" would mean a derived edge still touches a removed node.
            EXPECT_NE(pair.first, "<deleted>");
            EXPECT_NE(pair.second, "<deleted>");
        }
    }

    std::mt19937_64 rng_;
    const Scenario& scenario_;
    std::optional<std::uint64_t> budget_;
    Predicate predicate_;
    EngineHarness h_;
    int next_key_ = 0;
    std::string last_;
};

// fixed turns a predicate into a factory that ignores the generator. The third field sets
// same_label and the fourth sets via. "geo" draws one of four radii per seed.
inline std::vector<Scenario> scenarios() {
    auto fixed = [](Predicate p) { return [p](std::mt19937_64&) { return p; }; };
    return {
        {"key_match", fixed(key_match("ref"))},
        {"field_equal", fixed(field_equal("tag"))},
        {"field_equal_one_label", fixed(field_equal("tag")), true},
        {"overlap", fixed(overlap("tags", 0.3))},
        {"numeric", fixed(numeric("x", 2.5))},
        {"numeric_exact", fixed(numeric("x", 0))},
        {"geo",
         [](std::mt19937_64& rng) {
             const double radii[] = {30, 300, 2000, 9000};
             return geo("loc", radii[rng() % 4]);
         }},
        {"vector", fixed(vector_sim("e", 0.6))},
        {"two_vectors_all", fixed(all_of({vector_sim("e", 0.5), vector_sim("f", 0.3)}))},
        {"two_vectors_any", fixed(any_of({vector_sim("f", 0.7), vector_sim("e", 0.9)}))},
        {"any_key_match", fixed(any_of({field_equal("tag"), key_match("ref")}))},
        {"all_key_match_numeric", fixed(all_of({key_match("ref"), numeric("x", 4)}))},
        {"all_numeric_key_match", fixed(all_of({numeric("x", 4), key_match("ref")}))},
        {"nested", fixed(any_of({all_of({field_equal("tag"), overlap("tags", 0.5)}),
                                 geo("loc", 800)}))},
        {"via_field_equal", fixed(field_equal("tag")), false, true},
        {"via_key_match", fixed(key_match("ref")), false, true},
        {"via_one_label", fixed(numeric("x", 1)), true, true},
    };
}

// Every scenario with and without a budget of 2, for `seeds` seeds of `ops` mutations.
inline void run_differential(std::uint64_t seeds, int ops) {
    // The seed adds the scenario name's length, so scenarios with names of different lengths get
    // different streams for the same seed number. A failure stops every remaining run.
    for (const Scenario& scenario : scenarios()) {
        for (const std::optional<std::uint64_t> budget :
             {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(2)}) {
            for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
                SCOPED_TRACE(scenario.name + (budget ? " budget 2" : " unbudgeted") + " seed " +
                             std::to_string(seed));
                RandomGraph graph(seed * 7919 + scenario.name.size(), scenario, budget);
                graph.run(ops);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace tervane::testing
