// Candidate lookup plus evaluation per probing node, for each kind of candidate spec, over
// 100,000 indexed destination nodes. Counters: lookups per second and candidates per lookup;
// for the vector spec also the share of candidate pairs that cosine_early_exit rejects
// before the last checkpoint.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>

#include "core-index/vector_math.h"
#include "core-rules/candidate_spec.h"
#include "core-rules/predicate_eval.h"
#include "core-rules/side_index.h"

namespace tervane {
namespace {

// 100,000 indexed destinations, 1,000 probes reused in turn, and 32-dimensional vectors.
constexpr std::uint32_t kNodes = 100000;
constexpr std::uint32_t kProbes = 1000;
constexpr std::size_t kDims = 32;

// Gives every node a value for every predicate's field, so one dataset serves all seven kinds.
ValueMap random_props(std::mt19937_64& rng, std::uint32_t id) {
    std::uniform_int_distribution<int> field(0, 9999);
    std::uniform_int_distribution<int> token(0, 4999);
    std::uniform_real_distribution<double> number(0, 100000);
    std::uniform_real_distribution<double> lat(-60, 60);
    std::uniform_real_distribution<double> lon(-180, 180);
    std::normal_distribution<double> normal(0, 1);
    ValueMap props;
    props["f"] = Value::Int(field(rng));
    ValueList tokens;
    for (int idx = 0; idx < 5; ++idx) tokens.push_back(Value::Int(token(rng)));
    props["t"] = Value::List(std::move(tokens));
    props["n"] = Value::Float(number(rng));
    props["g"] = Value::List({Value::Float(lat(rng)), Value::Float(lon(rng))});
    ValueList vector;
    for (std::size_t idx = 0; idx < kDims; ++idx) vector.push_back(Value::Float(normal(rng)));
    props["v"] = Value::List(std::move(vector));
    // Destinations use their own id. Probe i is passed 97 × i, so its "k" names destination (97 ×
    // i) mod 100,000; for example, probe 3 gets "d291".
    props["k"] = Value::Str("d" + std::to_string(id % kNodes));
    return props;
}

struct Dataset {
    std::vector<MapEvalNode> destinations;
    std::vector<MapEvalNode> probes;

    // Built on first use as a function-local static and shared by every kind. Destinations draw
    // from the seed-42 stream first and probes continue that same stream.
    static const Dataset& get() {
        static const Dataset data = [] {
            Dataset d;
            std::mt19937_64 rng(42);
            for (std::uint32_t id = 0; id < kNodes; ++id) {
                d.destinations.emplace_back("d" + std::to_string(id), random_props(rng, id));
            }
            for (std::uint32_t id = 0; id < kProbes; ++id) {
                d.probes.emplace_back("s" + std::to_string(id), random_props(rng, id * 97));
            }
            return d;
        }();
        return data;
    }
};

// The case numbers match kKindNames. Case 6, and any other number, is the intersection of a wide
// numeric window with the token overlap.
Predicate predicate_for(int kind) {
    switch (kind) {
        case 0: return {pred::KeyMatch{"k"}};
        case 1: return {pred::FieldEqual{"f"}};
        case 2: return {pred::Overlap{"t", 0.1}};
        case 3: return {pred::NumericWithin{"n", 1.0}};
        case 4: return {pred::GeoRadius{"g", 10.0}};
        case 5: return {pred::VectorSimilar{"v", 0.5}};
        default:
            return {pred::All{{Predicate{pred::NumericWithin{"n", 500.0}},
                               Predicate{pred::Overlap{"t", 0.1}}}}};
    }
}

const char* kKindNames[] = {"ByKey", "ByField", "ByTokens", "ByNumeric", "ByGeo", "ByVector",
                            "Intersect"};

// The index is built before the timed loop. Each iteration runs a lookup for the next probe in
// turn, then evaluates each candidate it returns.
void BM_CandidateLookup(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kKindNames[kind]);
    const Dataset& data = Dataset::get();
    const Predicate predicate = predicate_for(kind);
    const CandidateSpec spec = candidate_spec(predicate);
    SideIndex side(Side::Destination);
    for (std::uint32_t id = 0; id < kNodes; ++id) side.insert(spec, id, data.destinations[id]);

    std::size_t lookups = 0;
    std::size_t candidates = 0;
    std::size_t matches = 0;
    std::size_t vector_pairs = 0;
    std::size_t rejected_early = 0;
    // Not null only for kind 5, the vector predicate.
    const auto* vector_pred = std::get_if<pred::VectorSimilar>(&predicate.node);
    for (auto _ : state) {
        const MapEvalNode& probe = data.probes[lookups % kProbes];
        const NodeIdSet found = side.candidates(spec, probe);
        candidates += found.size();
        if (vector_pred != nullptr) {
            // The engine's fast path: stored checkpoints on the indexed side.
            const std::vector<double> pv = *as_numeric_list(*probe.get("v"));
            const double pn = euclidean_norm(pv);
            const CheckpointRecord pc = checkpoint_record(pv);
            for (std::uint32_t id : found) {
                const std::vector<double> dv = *as_numeric_list(*data.destinations[id].get("v"));
                const std::optional<NormedVector> entry = side.vector_entry("v", id);
                // A stop below 8 counts as an early rejection. Only pairs that reach 8 go through
                // the full cosine_early_exit, which decides the match.
                const int stop = cosine_early_exit_stop(pv, dv, pn, entry->norm,
                                                        vector_pred->min, pc, *entry->checkpoints);
                ++vector_pairs;
                rejected_early += stop < 8 ? 1 : 0;
                matches += stop == 8 && cosine_early_exit(pv, dv, pn, entry->norm,
                                                          vector_pred->min, pc,
                                                          *entry->checkpoints)
                               ? 1
                               : 0;
            }
        } else {
            // Every other kind evaluates the full predicate on each candidate.
            for (std::uint32_t id : found) {
                matches += evaluate(predicate, probe, data.destinations[id]) ? 1 : 0;
            }
        }
        ++lookups;
    }
    // kIsRate turns the lookup count into lookups per second of measured time.
    state.counters["lookups_per_s"] =
        benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate);
    state.counters["candidates_per_lookup"] =
        static_cast<double>(candidates) / static_cast<double>(lookups);
    state.counters["matches_per_lookup"] =
        static_cast<double>(matches) / static_cast<double>(lookups);
    // Set only when vector pairs were evaluated, so only the vector kind reports it.
    if (vector_pairs > 0) {
        state.counters["early_reject_share"] =
            static_cast<double>(rejected_early) / static_cast<double>(vector_pairs);
    }
}
// Arguments 0 to 6 run each of the seven candidate specs once.
BENCHMARK(BM_CandidateLookup)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervane
