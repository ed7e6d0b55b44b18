// GeoRadius rules against the plain reference engine (reference_engine.h), which scores
// every pair through the predicate's evaluation: random points (some missing or invalid,
// some across the date line or near a pole) inserted, moved and removed, with and without
// a budget; the derived edges and every weight, bit for bit, must agree after each change.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "reference_engine.h"
#include "rule_test_support.h"

namespace tervane::testing {
namespace {

using EdgeWeights = std::map<std::tuple<NodeId, NodeId>, std::uint64_t>;

// Maps every NEAR edge to the raw bits of its "w" float, so two graphs compare bit for bit rather
// than within a tolerance; an edge with no "w" maps to 0. If "NEAR" was never interned, no such
// edge can exist and the map stays empty.
EdgeWeights near_edges(MemGraph& g) {
    EdgeWeights out;
    const std::optional<SymbolId> etype = g.interner.get("NEAR");
    if (!etype) return out;
    const RuleGraph graph = g.graph();
    for (NodeId src = 0; src < graph.scan_end(); ++src) {
        for (const NodeId dst : g.topology.neighbors(*etype, Direction::Out, src)) {
            const Value* weight = g.edge_props.get(*etype, src, dst, "w");
            out[{src, dst}] =
                weight == nullptr ? 0 : std::bit_cast<std::uint64_t>(weight->as_float());
        }
    }
    return out;
}

// Feeds the engine under test and the reference engine the same random operations from one seed,
// and requires their NEAR edges to match after every operation.
class GeoTwin {
public:
    GeoTwin(std::uint64_t seed, std::optional<std::uint64_t> budget) : rng_(seed) {
        rule_.name = "near";
        rule_.src_label = "A";
        rule_.dst_label = "A";
        rule_.predicate = geo("loc", 80.0);
        rule_.edge_type = "NEAR";
        rule_.weight_prop = "w";
        rule_.max_edges = budget;
    }

    void run(int ops) {
        for (int op = 0; op < ops; ++op) {
            // The rule appears a quarter of the way in, so the comparison covers creation over
            // existing nodes and the changes after it; with 120 ops it is created before op 30.
            if (op == ops / 4) {
                ASSERT_TRUE(real_.engine.create_rule(rule_, real_.g.graph()).has_value());
                ref_.create_rule(rule_, ref_graph_);
            }
            step();
            const EdgeWeights edges = near_edges(real_.g);
            ASSERT_EQ(edges, near_edges(ref_graph_)) << "after op " << op;
            // Lets the test reject a run whose comparisons only ever matched two empty maps.
            derived_any_ = derived_any_ || !edges.empty();
        }
    }

    bool derived_any() const { return derived_any_; }

private:
    double uniform(double lo, double hi) { return std::uniform_real_distribution(lo, hi)(rng_); }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Kinds out of 20: 0 gives no point, 1 a string, 2 latitude 91, 3 an integer pair; 4–9 fall in
    // the mid-latitude cluster, 10–15 near the equator across the date line, 16–19 next to the
    // pole, also across the date line.
    std::optional<Value> random_point() {
        const int kind = pick(0, 19);
        if (kind == 0) return std::nullopt;
        if (kind == 1) return Value::Str("nowhere");
        if (kind == 2) return Value::List({Value::Float(91.0), Value::Float(0.0)});
        // Three clusters: mid-latitude, across the date line, next to the north pole.
        const double lat = kind < 10 ? uniform(47.0, 49.0) : kind < 16 ? uniform(-1.0, 1.0)
                                                                       : uniform(89.0, 90.0);
        // Longitudes above 180 are folded back, e.g. 180.5 becomes -179.5, so neighbours sit on
        // both sides of the date line.
        double lon = kind < 10 ? uniform(1.0, 4.0) : uniform(179.0, 181.0);
        if (lon > 180.0) lon -= 360.0;
        // Kind 3 still consumes both coordinate draws before returning.
        if (kind == 3) return Value::List({Value::Int(48), Value::Int(2)});
        return Value::List({Value::Float(lat), Value::Float(lon)});
    }

    // Rolls 0–4, and every step while fewer than four keys exist, insert; rolls 5–7 replace or
    // clear "loc"; rolls 8–9 remove a node. Each change is applied to the reference graph first
    // and the reference engine is told afterwards.
    void step() {
        const int roll = pick(0, 9);
        if (keys_.size() < 4 || roll < 5) {
            const std::string key = "k" + std::to_string(next_key_++);
            ValueMap props;
            if (auto point = random_point()) props.emplace("loc", std::move(*point));
            real_.insert("A", key, props);
            const NodeId id = ref_graph_.add_node("A", key, props);
            ref_.on_node_changed(id, std::nullopt, ref_graph_);
            keys_.push_back(key);
            return;
        }
        const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(keys_.size()) - 1));
        const std::string key = keys_[at];
        const NodeId id = ref_graph_.id(key);
        if (roll < 8) {
            std::optional<Value> point = random_point();
            // Removing before setting leaves the reference node with exactly the new point, or
            // with none when the draw gave no point.
            ref_graph_.columns.remove(id, "loc");
            if (point) {
                ref_graph_.columns.set(id, "loc", *point);
                real_.set(key, "loc", std::move(*point));
            } else {
                real_.unset(key, "loc");
            }
            ref_.on_node_changed(id, std::string("loc"), ref_graph_);
            return;
        }
        real_.remove(key);
        // The reference engine hears of the removal before the node is dropped, while its id and
        // properties still resolve.
        ref_.on_node_removed(id, ref_graph_);
        ref_graph_.drop_node(key);
        keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    std::mt19937_64 rng_;
    RuleDef rule_;
    EngineHarness real_;
    MemGraph ref_graph_;
    ReferenceEngine ref_;
    std::vector<std::string> keys_;
    int next_key_ = 0;
    bool derived_any_ = false;
};

// Twelve seeds, each unbudgeted and with a budget of 2; the first failing pair stops the test and
// is reported, a missing budget shown as 0.
TEST(EngineGeoReferenceTest, MatchesTheReferenceWithAndWithoutBudget) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        for (const std::optional<std::uint64_t> budget :
             {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{2}}) {
            GeoTwin twin(seed, budget);
            twin.run(120);
            EXPECT_TRUE(twin.derived_any());
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "seed " << seed << " budget " << budget.value_or(0);
                return;
            }
        }
    }
}

}  // namespace
}  // namespace tervane::testing
