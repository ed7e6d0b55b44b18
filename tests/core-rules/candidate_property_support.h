// Randomized completeness check of the candidate indexes: for random predicates over random
// small graphs (numbers on bucket boundaries and negative zero, points near the poles and
// the date line, two vector fields of different lengths, keys named by other nodes), every
// pair that evaluate matches must be among the candidates, probing from either side; and
// an index updated by removals and re-inserts must equal one built fresh.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core-rules/candidate_spec.h"
#include "core-rules/predicate_eval.h"
#include "core-rules/side_index.h"
#include "rule_test_support.h"

namespace tervane::testing {

// Draws every predicate and node prop from one seeded 64-bit Mersenne Twister. Each helper
// advances that same stream, so a seed replays a whole run, and the order of calls decides what
// each later draw yields.
class RandomGraph {
public:
    explicit RandomGraph(std::uint64_t seed) : rng_(seed) {}

    // Returns one listed option with equal odds. Arguments such as a uniform(...) option are drawn
    // before pick makes its own draw, so they use up randomness even when another option wins.
    double pick(std::initializer_list<double> options) {
        std::uniform_int_distribution<std::size_t> idx(0, options.size() - 1);
        return *(options.begin() + idx(rng_));
    }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng_); }
    // Uniform integer in [0, n-1], so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<>(0, n - 1)(rng_); }
    bool coin() { return below(2) == 0; }

    double tolerance() { return pick({0.0, 0.1, 0.3, 1.0, 2.0, 7.5, uniform(0.01, 10)}); }
    double km() { return pick({0.001, 1.0, 30.0, 111.0, 500.0, 5000.0, 15000.0, uniform(1, 3000)}); }

    // Six kinds with equal odds. The vector case splits its share between fields a and b, so each
    // gets one chance in twelve.
    Predicate leaf() {
        switch (below(6)) {
            case 0: return key_match("k");
            case 1: return field_equal("f");
            case 2: return overlap("t", pick({0.1, 0.5, 1.0}));
            case 3: return numeric("n", tolerance());
            case 4: return geo("g", km());
            default: return vector_sim(coin() ? "a" : "b", pick({0.5, 0.9, 0.99}));
        }
    }
    Predicate predicate(int depth) {
        // Stops at depth 0 or with one chance in three; otherwise nests 1 to 3 subpredicates under
        // All or Any. From depth 2 a tree has at most three levels, e.g. Any[All[leaf,leaf],leaf].
        if (depth == 0 || below(3) == 0) return leaf();
        std::vector<Predicate> elements;
        const int count = 1 + below(3);
        for (int idx = 0; idx < count; ++idx) elements.push_back(predicate(depth - 1));
        return coin() ? all_of(std::move(elements)) : any_of(std::move(elements));
    }

    Value number() {
        // t is drawn from the fixed tolerances tolerance() can pick, and t * (below(21) - 10) is a
        // multiple of it in [-10t, 10t]. For example, t = 2.0 and a draw of 13 give 6.0.
        const double t = pick({0.1, 0.3, 1.0, 2.0, 7.5});
        switch (below(6)) {
            case 0: return Value::Int(below(21) - 10);
            case 1: return Value::Float(t * (below(21) - 10));  // on a bucket boundary
            case 2: {
                const double boundary = t * (below(21) - 10);
                // One ulp above or below the boundary, toward +1e9 or -1e9.
                return Value::Float(std::nextafter(boundary, coin() ? 1e9 : -1e9));
            }
            // Both zeros, which differ only in the sign bit.
            case 3: return Value::Float(pick({0.0, -0.0}));
            // Adds 0 to 3 to large magnitudes, where doubles are spaced 1 or more apart, so the
            // sum may round to a neighbouring value.
            case 4: return Value::Float(pick({4503599627370496.0, 9007199254740993.0, -1e15}) +
                                        below(4));
            default: return Value::Float(uniform(-10, 10));
        }
    }
    // Returns [lat, lon] with lat within [-90, 90] and lon within [-180, 180]. One case in four
    // each hugs a pole, hugs the date line, sits near the origin, or lands anywhere.
    Value point() {
        double lat = 0;
        double lon = 0;
        switch (below(4)) {
            case 0:  // near a pole
                lat = (coin() ? 1 : -1) * (90.0 - pick({0.0, 1e-7, 0.01, 0.2, uniform(0, 3)}));
                lon = uniform(-180, 180);
                break;
            case 1:  // near the date line
                lat = uniform(-80, 80);
                lon = (coin() ? 1 : -1) * (180.0 - pick({0.0, 1e-7, 0.05, uniform(0, 2)}));
                break;
            case 2:
                lat = uniform(-2, 2);
                lon = uniform(-2, 2);
                break;
            default:
                lat = uniform(-90, 90);
                lon = uniform(-180, 180);
        }
        return Value::List({Value::Float(lat), Value::Float(lon)});
    }
    Value vector(std::size_t length) {
        ValueList list;
        for (std::size_t idx = 0; idx < length; ++idx) {
            // Ints in {-1, 0, 1} are mixed with Floats in [-1, 1), so vectors that look equal can
            // differ in element type.
            list.push_back(coin() ? Value::Int(below(3) - 1) : Value::Float(uniform(-1, 1)));
        }
        return Value::List(std::move(list));
    }
    Value tokens() {
        ValueList list;
        // Zero to three Ints from 0..5 with repeats allowed, so an empty list is one case in four.
        const int count = below(4);
        for (int idx = 0; idx < count; ++idx) list.push_back(Value::Int(below(6)));
        return Value::List(std::move(list));
    }
    Value scalar() {
        // Overlapping values of different types (Int 0 and 1, Float 0.0, -0.0 and 1.0, and Bool),
        // so field equality meets pairs that cross types.
        switch (below(4)) {
            case 0: return Value::Int(below(3));
            case 1: return Value::Float(pick({0.0, -0.0, 1.0}));
            case 2: return Value::Str(coin() ? "x" : "y");
            default: return Value::Bool(coin());
        }
    }

    // Props of a node; `dst_count` destinations are named "d0".."d{dst_count-1}".
    ValueMap props(int dst_count) {
        ValueMap out;
        // Each field is present four times in five, so absent fields are exercised too.
        if (below(5) > 0) {
            // k is Int 1 one time in five; otherwise it names d0..d{dst_count+1}, which runs two
            // past the last destination, so some keys name no node.
            out["k"] = below(5) == 0 ? Value::Int(1)
                                     : Value::Str("d" + std::to_string(below(dst_count + 2)));
        }
        if (below(5) > 0) out["f"] = scalar();
        if (below(5) > 0) out["t"] = tokens();
        if (below(5) > 0) out["n"] = number();
        // One g in ten is a string rather than a point.
        if (below(5) > 0) out["g"] = below(10) == 0 ? Value::Str("nowhere") : point();
        // a is mostly length 2 and b mostly length 3, each taking the other length one time in
        // three, so vector_sim meets mismatched lengths within one field.
        if (below(5) > 0) out["a"] = vector(below(3) == 0 ? 3 : 2);
        if (below(5) > 0) out["b"] = vector(below(3) == 0 ? 2 : 3);
        return out;
    }

private:
    std::mt19937_64 rng_;
};

// Renders a predicate for failure messages. Combinators print as All[...] or Any[...] with a comma
// after each element. Leaves print as # plus the variant index, the field, and the parameter at
// %.17g, so doubles round-trip; leaves without a parameter show 0.
inline std::string describe(const Predicate& predicate) {
    std::string out;
    if (const auto* all = std::get_if<pred::All>(&predicate.node)) {
        out = "All[";
        for (const Predicate& e : all->elements) out += describe(e) + ",";
        return out + "]";
    }
    if (const auto* any = std::get_if<pred::Any>(&predicate.node)) {
        out = "Any[";
        for (const Predicate& e : any->elements) out += describe(e) + ",";
        return out + "]";
    }
    char buf[64];
    double param = 0;
    if (const auto* p = std::get_if<pred::Overlap>(&predicate.node)) param = p->min;
    if (const auto* p = std::get_if<pred::NumericWithin>(&predicate.node)) param = p->tolerance;
    if (const auto* p = std::get_if<pred::GeoRadius>(&predicate.node)) param = p->km;
    if (const auto* p = std::get_if<pred::VectorSimilar>(&predicate.node)) param = p->min;
    std::snprintf(buf, sizeof buf, "#%zu(%s,%.17g)", predicate.node.index(),
                  std::string(predicate_field(predicate)).c_str(), param);
    return buf;
}

// Node key followed by its props printed as a map.
inline std::string describe(const MapEvalNode& node) {
    return std::string(node.key()) + " " + debug_string(Value::Map(node.props()));
}

// Runs `trials` random predicates over graphs of `nodes` sources and destinations.
inline void check_candidate_completeness(std::uint64_t seed, int trials, int nodes) {
    // One generator serves all trials, so each trial's graph depends on every earlier draw; a
    // failure reproduces from the seed alone, not from the trial number.
    RandomGraph random(seed);
    for (int trial = 0; trial < trials; ++trial) {
        const Predicate predicate = random.predicate(2);
        // This one spec is passed to every insert, remove and candidates call of the trial.
        const CandidateSpec spec = candidate_spec(predicate);
        SideIndex sources(Side::Source);
        SideIndex destinations(Side::Destination);
        std::vector<MapEvalNode> src_nodes;
        std::vector<MapEvalNode> dst_nodes;
        for (int idx = 0; idx < nodes; ++idx) {
            src_nodes.emplace_back("s" + std::to_string(idx), random.props(nodes));
            dst_nodes.emplace_back("d" + std::to_string(idx), random.props(nodes));
        }
        // Ids are positions in src_nodes and dst_nodes, so each candidate set holds indices into
        // the other side's vector.
        for (int idx = 0; idx < nodes; ++idx) {
            sources.insert(spec, idx, src_nodes[idx]);
            destinations.insert(spec, idx, dst_nodes[idx]);
        }
        std::vector<NodeIdSet> from_src(nodes);
        std::vector<NodeIdSet> from_dst(nodes);
        for (int idx = 0; idx < nodes; ++idx) {
            from_src[idx] = destinations.candidates(spec, src_nodes[idx]);
            from_dst[idx] = sources.candidates(spec, dst_nodes[idx]);
        }
        for (int s = 0; s < nodes; ++s) {
            for (int d = 0; d < nodes; ++d) {
                // Only pairs that evaluate accepts are checked. Extra candidates are allowed, and
                // a missing one fails. ASSERT returns from the function, ending all remaining
                // trials.
                if (!evaluate(predicate, src_nodes[s], dst_nodes[d])) continue;
                ASSERT_TRUE(from_src[s].contains(d))
                    << "trial " << trial << " seed " << seed << ": s" << s << " misses d" << d
                    << "\n" << describe(predicate) << "\n" << describe(src_nodes[s]) << "\n"
                    << describe(dst_nodes[d]);
                ASSERT_TRUE(from_dst[d].contains(s))
                    << "trial " << trial << " seed " << seed << ": d" << d << " misses s" << s
                    << "\n" << describe(predicate) << "\n" << describe(src_nodes[s]) << "\n"
                    << describe(dst_nodes[d]);
            }
        }

        // Change every other destination, unfiling it with its previous values first.
        SideIndex fresh(Side::Destination);
        // Even indices are removed under the props they were filed with, then replaced and
        // re-inserted; odd ones stay. fresh receives every final node under the same id, so
        // equality shows removal left nothing behind. With 4 nodes, for example, 0 and 2 are
        // refiled.
        for (int idx = 0; idx < nodes; ++idx) {
            if (idx % 2 == 0) {
                destinations.remove(spec, idx, dst_nodes[idx]);
                // The key is kept and only the props change.
                dst_nodes[idx] = MapEvalNode(std::string(dst_nodes[idx].key()), random.props(nodes));
                destinations.insert(spec, idx, dst_nodes[idx]);
            }
            fresh.insert(spec, idx, dst_nodes[idx]);
        }
        ASSERT_TRUE(destinations == fresh) << "trial " << trial;
    }
}

}  // namespace tervane::testing
