// exact_vector_best_of_sources against the plain per-source derivation (filter_src_top_k of
// compute_desired): the same pairs with the same scores, over vectors that tie exactly,
// nearly tie (closer than floats resolve), differ in length, are scaled beyond the tiles' range, are zero or are no
// vectors at all, under thresholds that reject many pairs and budgets from none to more
// than every destination.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core-rules/engine/desired.h"
#include "engine_test_support.h"
#include "rule_test_support.h"

namespace tervane::testing {
namespace {

struct Case {
    std::uint64_t k;
    double min;
    bool two_labels;
    // Copies of one vector, enough to swamp the candidates a source keeps.
    std::size_t crowd = 0;
};

Value vector_value(const std::vector<double>& v, bool as_ints = false) {
    ValueList list;
    for (const double x : v) {
        list.push_back(as_ints ? Value::Int(static_cast<std::int64_t>(x)) : Value::Float(x));
    }
    return Value::List(std::move(list));
}

// Clustered vectors with exact and scaled duplicates, two other lengths and odd values.
void populate(EngineHarness& h, const Case& c, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> pick(0, 99);
    std::vector<std::vector<double>> centres(4, std::vector<double>(16));
    for (auto& centre : centres) {
        for (double& x : centre) x = normal(rng);
    }
    std::vector<std::vector<double>> made;
    const auto label = [&](int idx) -> std::string {
        if (!c.two_labels) return "A";
        return idx % 3 == 0 ? "A" : (idx % 7 == 0 ? "C" : "B");
    };
    for (int idx = 0; idx < 260; ++idx) {
        // Keys in an order unrelated to ids, so that key ties are not id ties.
        const std::string key = "k" + std::to_string((idx * 7919) % 1000);
        const int roll = pick(rng);
        std::vector<double> v = centres[idx % centres.size()];
        for (double& x : v) x += 0.05 * normal(rng);
        if (roll < 12 && !made.empty()) {
            v = made[static_cast<std::size_t>(pick(rng)) % made.size()];  // exact tie
        } else if (roll < 18 && !made.empty()) {
            v = made.back();
            for (double& x : v) x *= 2.0;  // the same direction, maybe not the same score
        } else if (roll < 24) {
            v.resize(3);
        } else if (roll < 28) {
            v.assign(64, 0.0);
            for (double& x : v) x = std::round(4.0 * normal(rng));
            h.insert(label(idx), key, {{"e", vector_value(v, true)}});
            continue;
        } else if (roll < 30) {
            for (double& x : v) x *= 1e250;  // norm beyond the tiles' range
        } else if (roll < 32) {
            for (double& x : v) x *= 1e-250;
        } else if (roll < 34) {
            v.assign(16, 0.0);
        } else if (roll < 36) {
            h.insert(label(idx), key, {{"e", Value::List({Value::Int(1), Value::Str("x")})}});
            continue;
        } else if (roll < 38) {
            h.insert(label(idx), key, {{"e", Value::Str("not a vector")}});
            continue;
        } else if (roll < 40) {
            h.insert(label(idx), key, {});
            continue;
        }
        made.push_back(v);
        h.insert(label(idx), key, {{"e", vector_value(v)}});
    }
    // Scores a hair apart, closer than floats resolve: the order among them is the exact
    // scores' alone.
    std::vector<double> base(64);
    for (double& x : base) x = normal(rng);
    for (int idx = 0; idx < 80; ++idx) {
        std::vector<double> v = base;
        for (double& x : v) x += 2e-3 * normal(rng);
        h.insert(label(idx), "tight" + std::to_string(idx), {{"e", vector_value(v)}});
    }
    for (std::size_t idx = 0; idx < c.crowd; ++idx) {
        h.insert(label(static_cast<int>(idx)), "crowd" + std::to_string(idx),
                 {{"e", vector_value(centres[0])}});
    }
}

TEST(ExactVectorBest, MatchesPlainDerivationPerSource) {
    const std::vector<Case> cases = {
        {1, 0.2, false},  {3, 0.9, false},   {10, 0.01, true},   {2, 0.999, false},
        {0, 0.2, false},  {400, 0.5, false}, {5000, 0.2, true}, {2, 0.1, false, 4300},
    };
    for (std::size_t ci = 0; ci < cases.size(); ++ci) {
        const Case& c = cases[ci];
        SCOPED_TRACE("case " + std::to_string(ci));
        EngineHarness h;
        populate(h, c, 100 + ci);
        RuleDef rule = basic_rule(vector_sim("e", c.min));
        rule.name = "near";
        rule.src_label = "A";
        rule.dst_label = c.two_labels ? "B" : "A";
        rule.edge_type = "NEAR";
        rule.max_edges = c.k;
        ASSERT_TRUE(h.create(rule).has_value());
        const RuleIndex& index = *h.engine.rule_index("near");
        const RuleGraph graph = h.g.graph();

        // Every node (those without a vector or the source label too), but only some of a
        // crowd: each of those is scored against all the others.
        std::vector<NodeId> sources;
        for (NodeId id = 0; id < h.g.labels.size(); ++id) {
            if (id < 300 || id % 32 == 0) sources.push_back(id);
        }
        // Alone, and with a node taking no part; a crowd source, the most popular
        // destination there.
        const NodeId popular = c.crowd > 0 ? h.g.id("crowd0") : sources[sources.size() / 2];
        for (const std::optional<NodeId> excluded : {std::optional<NodeId>{}, {popular}}) {
            const auto found =
                exact_vector_best_of_sources(rule, index, sources, c.k, graph, excluded);
            ASSERT_EQ(found.size(), sources.size());
            std::size_t with_pairs = 0;
            for (std::size_t slot = 0; slot < sources.size(); ++slot) {
                if (!found[slot]) continue;  // no vector of its own: the general path's
                const DesiredMap plain = filter_src_top_k(
                    compute_desired(rule, index, sources[slot], Side::Source, graph, excluded),
                    c.k, graph);
                EXPECT_EQ(*found[slot], plain) << "source " << sources[slot];
                with_pairs += found[slot]->empty() ? 0 : 1;
            }
            if (c.k > 0) EXPECT_GT(with_pairs, 5u);
        }
    }
}

}  // namespace
}  // namespace tervane::testing
