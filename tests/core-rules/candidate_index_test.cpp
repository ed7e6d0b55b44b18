/*
 * Tests how rule predicates become candidate lookups. candidate_spec maps predicates to
 * CandidateSpec trees, index_keys and probe_keys derive posting keys from a node's values on one
 * side, and SideIndex files ids under those keys. candidates() can then return the ids that may
 * satisfy a predicate against a probe node. SideFixture keeps every inserted node so removal can
 * hand the index the same values that insertion saw.
 */
#include "core-rules/side_index.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "core-index/hnsw_codec.h"
#include "core-rules/candidate_keys.h"
#include "core-rules/predicate_eval.h"
#include "rule_test_support.h"

namespace tervane {
namespace {

using namespace tervane::testing;

// One side index plus the nodes filed in it.
class SideFixture {
public:
    // The spec is stored so every insert, remove and probe through a fixture uses the same one.
    SideFixture(Side side, CandidateSpec spec) : index_(side), spec_(std::move(spec)) {}

    // Each node's key is n followed by its id, which the key_match cases rely on (id 10 has key
    // n10).
    void add(std::uint32_t id, ValueMap props) {
        auto [it, inserted] =
            nodes_.insert_or_assign(id, MapEvalNode("n" + std::to_string(id), std::move(props)));
        index_.insert(spec_, id, it->second);
    }
    // remove gets the same stored node that insert saw, so the map entry is erased only
    // afterwards. at throws for an id never added.
    void drop(std::uint32_t id) {
        index_.remove(spec_, id, nodes_.at(id));
        nodes_.erase(id);
    }
    NodeIdSet probe(std::string key, ValueMap props) const {
        return index_.candidates(spec_, MapEvalNode(std::move(key), std::move(props)));
    }
    const SideIndex& index() const { return index_; }
    SideIndex& index() { return index_; }

private:
    SideIndex index_;
    CandidateSpec spec_;
    std::map<std::uint32_t, MapEvalNode> nodes_;
};

// Keys come back in the set's iteration order, which the expected vectors follow.
std::vector<ValueKey> keys_of(const CandidateSpec& spec, Side side, ValueMap props) {
    const ValueKeySet keys = index_keys(spec, side, MapEvalNode("k", std::move(props)));
    return {keys.begin(), keys.end()};
}

// any_of becomes Union and all_of becomes Intersect. vector_sim keeps only its field, and geo
// keeps its radius and field. The approximate variant swaps in ByVectorApprox with k only inside
// all_of; under any_of the vector element stays exact.
TEST(CandidateSpecTest, MapsPredicates) {
    const Predicate p = any_of({all_of({key_match("k"), vector_sim("v", 0.5)}), geo("g", 3)});
    EXPECT_EQ(candidate_spec(p),
              (CandidateSpec{spec::Union{{
                  CandidateSpec{spec::Intersect{{CandidateSpec{spec::ByKey{"k"}},
                                                 CandidateSpec{spec::ByVector{"v"}}}}},
                  CandidateSpec{spec::ByGeo{3, "g"}},
              }}}));
    EXPECT_EQ(candidate_spec_approx_with_k(all_of({vector_sim("v", 0.5), numeric("n", 1)}), 64),
              (CandidateSpec{spec::Intersect{{CandidateSpec{spec::ByVectorApprox{64, "v"}},
                                              CandidateSpec{spec::ByNumeric{1, "n"}}}}}));
    EXPECT_EQ(candidate_spec_approx_with_k(any_of({vector_sim("v", 0.5)}), 64),
              (CandidateSpec{spec::Union{{CandidateSpec{spec::ByVector{"v"}}}}}));
}

TEST(CandidateKeysTest, NumericBuckets) {
    const CandidateSpec two{spec::ByNumeric{2, "n"}};
    EXPECT_EQ(keys_of(two, Side::Destination, {{"n", Value::Int(5)}}),
              std::vector<ValueKey>{ValueKey::Int(2)});
    SideFixture side(Side::Destination, two);
    side.add(1, {{"n", Value::Int(5)}});
    EXPECT_EQ(side.probe("p", {{"n", Value::Float(3.9)}}), NodeIdSet{1});
    EXPECT_TRUE(side.probe("p", {{"n", Value::Float(8.5)}}).empty());
    // Width 2 files 5 under bucket 2. A probe reads its own bucket and each neighbour: 3.9 lands
    // in bucket 1 and reads 0, 1 and 2, reaching node 1. Probe 8.5 reads 3 to 5 and misses it.
    const ProbeKeys probe = probe_keys(two, Side::Source, MapEvalNode("p", {{"n", Value::Float(3.9)}}));
    EXPECT_EQ(std::vector<ValueKey>(probe.keys.begin(), probe.keys.end()),
              (std::vector<ValueKey>{ValueKey::Int(0), ValueKey::Int(1), ValueKey::Int(2)}));

    // Width 0 keys by exact value: Int 3 and Float 3.0 share a key, and -0.0 is keyed as 0.0.
    const CandidateSpec exact{spec::ByNumeric{0, "n"}};
    EXPECT_EQ(keys_of(exact, Side::Source, {{"n", Value::Int(3)}}),
              keys_of(exact, Side::Source, {{"n", Value::Float(3.0)}}));
    EXPECT_EQ(keys_of(exact, Side::Source, {{"n", Value::Float(-0.0)}}),
              std::vector<ValueKey>{ValueKey::Float(0.0)});

    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const CandidateSpec tiny{spec::ByNumeric{1e-5, "n"}};
    // 1e300 / 1e-5 exceeds int64, so the bucket clamps to kMax. The probe then reads kMax - 1 and
    // kMax, with no bucket past the limit.
    EXPECT_EQ(keys_of(tiny, Side::Source, {{"n", Value::Float(1e300)}}),
              std::vector<ValueKey>{ValueKey::Int(kMax)});
    const ProbeKeys edge = probe_keys(tiny, Side::Source, MapEvalNode("p", {{"n", Value::Float(1e300)}}));
    EXPECT_EQ(std::vector<ValueKey>(edge.keys.begin(), edge.keys.end()),
              (std::vector<ValueKey>{ValueKey::Int(kMax - 1), ValueKey::Int(kMax)}));
    // A missing field, a string or an infinite value yields no keys, and so does a negative width
    // below.
    for (const ValueMap& none : {ValueMap{}, ValueMap{{"n", Value::Str("5")}},
                                 ValueMap{{"n", Value::Float(std::numeric_limits<double>::infinity())}}}) {
        EXPECT_TRUE(keys_of(two, Side::Source, none).empty());
    }
    EXPECT_TRUE(keys_of(CandidateSpec{spec::ByNumeric{-1, "n"}}, Side::Source, {{"n", Value::Int(1)}})
                    .empty());
}

// g holds [latitude, longitude], and with radius 111 a key is row|col in whole degrees, with
// longitude wrapped into 0 to 359. So -179.9 falls in column 180, and latitude 91 gets no key. The
// probe at longitude -0.5 covers rows 9 to 11 and columns 357 through 1 across the wrap.
TEST(CandidateKeysTest, GeoGridAndDateLine) {
    const CandidateSpec geo111{spec::ByGeo{111, "g"}};
    EXPECT_EQ(keys_of(geo111, Side::Destination, {{"g", floats({10.5, 0.5})}}),
              std::vector<ValueKey>{ValueKey::Str("10|0")});
    EXPECT_EQ(keys_of(geo111, Side::Destination, {{"g", floats({0.5, 179.9})}}),
              std::vector<ValueKey>{ValueKey::Str("0|179")});
    EXPECT_EQ(keys_of(geo111, Side::Destination, {{"g", floats({0.5, -179.9})}}),
              std::vector<ValueKey>{ValueKey::Str("0|180")});
    EXPECT_TRUE(keys_of(geo111, Side::Destination, {{"g", ints({91, 0})}}).empty());

    const ProbeKeys probe =
        probe_keys(geo111, Side::Source, MapEvalNode("p", {{"g", floats({10.5, -0.5})}}));
    for (int row : {9, 10, 11}) {
        for (int col : {357, 358, 359, 0, 1}) {
            EXPECT_TRUE(probe.keys.contains(
                ValueKey::Str(std::to_string(row) + "|" + std::to_string(col))))
                << row << "|" << col;
        }
    }
    EXPECT_TRUE(probe.whole_rows.empty());
    SideFixture side(Side::Destination, geo111);
    side.add(4, {{"g", floats({10.5, 0.5})}});
    EXPECT_EQ(side.probe("p", {{"g", floats({10.5, -0.5})}}), NodeIdSet{4});
}

TEST(CandidateKeysTest, GeoProbeReachesAcrossThePole) {
    // 0.2 degrees apart over the pole (about 22 km), 180 degrees apart in longitude.
    const Predicate near = geo("g", 30);
    SideFixture side(Side::Destination, candidate_spec(near));
    side.add(1, {{"g", floats({89.9, 180})}});
    side.add(2, {{"g", floats({-89.95, 90})}});
    const ValueMap probe{{"g", floats({89.9, 0})}};
    // Confirming the predicate accepts this pair first means the next line tests whether the index
    // finds a true match.
    ASSERT_TRUE(evaluate(near, MapEvalNode("p", probe), MapEvalNode("n1", {{"g", floats({89.9, 180})}})));
    EXPECT_EQ(side.probe("p", probe), NodeIdSet{1});
    EXPECT_EQ(side.probe("p", {{"g", floats({-89.95, -90})}}), NodeIdSet{2});

    // A tiny radius right at the pole reads whole rows instead of listing columns.
    const ProbeKeys polar = probe_keys(CandidateSpec{spec::ByGeo{0.001, "g"}}, Side::Source,
                                       MapEvalNode("p", {{"g", floats({90, 10})}}));
    EXPECT_FALSE(polar.whole_rows.empty());
    EXPECT_LT(polar.keys.size(), 200u);
}

// A destination is found through its own node key, so the source's home value n10 reaches node 10
// though it has no x. On the source side the home values are filed instead: Int 10 does not match
// the key n10, and dropping node 1 empties the result.
TEST(CandidateIndexTest, KeyMatchInsideAnyProducesCandidatesBothWays) {
    const CandidateSpec spec = candidate_spec(any_of({field_equal("x"), key_match("home")}));
    SideFixture destinations(Side::Destination, spec);
    destinations.add(10, {});  // key "n10", no x
    destinations.add(11, {{"x", Value::Int(1)}});
    EXPECT_EQ(destinations.probe("s", {{"home", Value::Str("n10")}}), NodeIdSet{10});

    SideFixture sources(Side::Source, spec);
    sources.add(1, {{"home", Value::Str("n10")}});
    sources.add(2, {{"home", Value::Str("n11")}});
    sources.add(3, {{"home", Value::Int(10)}});
    EXPECT_EQ(sources.probe("n10", {}), NodeIdSet{1});
    sources.drop(1);
    EXPECT_TRUE(sources.probe("n10", {}).empty());

    // Inside an All the key set narrows the other element's candidates.
    const CandidateSpec both =
        candidate_spec(any_of({all_of({field_equal("x"), key_match("home")})}));
    SideFixture narrowed(Side::Destination, both);
    narrowed.add(10, {{"x", Value::Int(1)}});
    narrowed.add(11, {{"x", Value::Int(1)}});
    EXPECT_EQ(narrowed.probe("s", {{"home", Value::Str("n11")}, {"x", Value::Int(1)}}),
              NodeIdSet{11});
}

TEST(CandidateIndexTest, IntersectPrefersStrongElements) {
    // The result equals the token element's set {2, 3}. Node 2 lacks a vector but stays, and node
    // 1 lacks tokens and is left out.
    const CandidateSpec vec_tokens{spec::Intersect{
        {CandidateSpec{spec::ByVector{"v"}}, CandidateSpec{spec::ByTokens{"t"}}}}};
    SideFixture side(Side::Destination, vec_tokens);
    side.add(1, {{"v", ints({1, 2})}});                    // vector only
    side.add(2, {{"t", ints({7})}});                       // token only
    side.add(3, {{"v", ints({1, 2})}, {"t", ints({7})}});  // both
    EXPECT_EQ(side.probe("p", {{"v", ints({1, 2})}, {"t", ints({7, 8})}}), (NodeIdSet{2, 3}));

    // Both vector elements filter here: node 1 has no w, and node 3's v has length 3 against the
    // probe's 2, leaving node 2.
    const CandidateSpec two_vectors{spec::Intersect{
        {CandidateSpec{spec::ByVector{"v"}}, CandidateSpec{spec::ByVector{"w"}}}}};
    SideFixture vectors(Side::Destination, two_vectors);
    vectors.add(1, {{"v", ints({1, 2})}});  // no w vector at all
    vectors.add(2, {{"v", ints({1, 2})}, {"w", ints({1, 2, 3})}});
    vectors.add(3, {{"v", ints({1, 2, 3})}, {"w", ints({1, 2, 3})}});
    EXPECT_EQ(vectors.probe("p", {{"v", ints({5, 5})}, {"w", ints({1, 1, 1})}}), NodeIdSet{2});

    // When the token element finds nothing (9 against 7), the result is empty although the vector
    // matches.
    SideFixture empty_first(Side::Destination, vec_tokens);
    empty_first.add(1, {{"v", ints({1, 2})}, {"t", ints({9})}});
    EXPECT_TRUE(empty_first.probe("p", {{"v", ints({1, 2})}, {"t", ints({7})}}).empty());
}

TEST(CandidateIndexTest, VectorEntriesArePerField) {
    const CandidateSpec spec = candidate_spec(
        all_of({vector_sim("a", 0.5), vector_sim("b", 0.5)}));
    SideFixture side(Side::Destination, spec);
    side.add(1, {{"a", ints({1, 0})}, {"b", ints({1, 0, 0})}});
    side.add(2, {{"a", ints({1, 0, 0})}, {"b", ints({1, 0, 0})}});
    // Each field filters by its own length: node 2 fails on a, node 1 passes both.
    EXPECT_EQ(side.probe("p", {{"a", ints({3, 4})}, {"b", ints({0, 1, 0})}}), NodeIdSet{1});

    // A record comes back only for the field, id and exact values stored. Another field, other
    // values or a dropped node give none.
    const std::vector<double> b{1, 0, 0};
    const std::optional<CheckpointRecord> fresh = side.index().fresh_ckpts_for("b", 1, b);
    ASSERT_TRUE(fresh);
    EXPECT_EQ((*fresh)[0], 1.0);
    EXPECT_FALSE(side.index().fresh_ckpts_for("a", 1, b));
    EXPECT_FALSE(side.index().fresh_ckpts_for("b", 1, std::vector<double>{2, 0, 0}));
    EXPECT_FALSE(side.index().fresh_ckpts_for("b", 1, std::vector<double>{0, 1, 0}));
    side.drop(1);
    EXPECT_FALSE(side.index().fresh_ckpts_for("b", 1, b));
    EXPECT_EQ(side.index().vector_entry("a", 2)->values.size(), 3u);
}

// Node 1 files keys x, 1 and 2, and node 2 files only x, giving three postings. Dropping node 1
// uses its stored values and deletes the token keys left empty, leaving x with {2}.
TEST(CandidateIndexTest, RemoveUsesPreviousValuesAndDropsEmptyKeys) {
    const CandidateSpec spec = candidate_spec(any_of({field_equal("f"), overlap("t", 0.5)}));
    SideFixture side(Side::Destination, spec);
    side.add(1, {{"f", Value::Str("x")}, {"t", ints({1, 2})}});
    side.add(2, {{"f", Value::Str("x")}});
    EXPECT_EQ(side.index().postings().size(), 3u);
    side.drop(1);
    EXPECT_EQ(side.index().postings().size(), 1u);
    EXPECT_EQ(side.index().postings().at(ValueKey::Str("x")), NodeIdSet{2});
    side.drop(2);
    EXPECT_TRUE(side.index().postings().empty());
}

TEST(CandidateIndexTest, ApproximateMembersAndGraph) {
    const CandidateSpec spec{spec::ByVectorApprox{2, "v"}};
    SideIndex side(Side::Destination);
    const MapEvalNode a("a", {{"v", floats({1, 0})}});
    const MapEvalNode b("b", {{"v", floats({0.9, 0.1})}});
    const MapEvalNode c("c", {{"v", floats({0, 1})}});
    const MapEvalNode none("d", {});
    const MapEvalNode probe("p", {{"v", floats({1, 0.05})}});
    side.insert(spec, 1, a);
    side.insert(spec, 2, b);
    side.insert(spec, 3, c);
    side.insert(spec, 4, none);
    // No graph: every member is a candidate.
    EXPECT_EQ(side.candidates(spec, probe), (NodeIdSet{1, 2, 3}));

    SideIndex with_graph(Side::Destination);
    with_graph.enable_hnsw(fnv1a64("r"));
    for (auto [id, node] : {std::pair{1u, &a}, std::pair{2u, &b}, std::pair{3u, &c}}) {
        with_graph.insert(spec, id, *node);
    }
    // With a graph seeded from fnv1a64("r") and k = 2, only the two nearest vectors, 1 and 2, are
    // returned.
    EXPECT_EQ(with_graph.candidates(spec, probe), (NodeIdSet{1, 2}));
    with_graph.remove(spec, 3, c);
    with_graph.remove(spec, 4, none);  // had no vector: nothing happens
    // Removing node 3 raises drift to 1; node 4's removal leaves it unchanged.
    EXPECT_EQ(with_graph.drift(), 1u);
    EXPECT_EQ(with_graph.approx_members(), (NodeIdSet{1, 2}));

    const Bytes blob = encode_hnsw(*with_graph.hnsw());
    // Empty or truncated blobs leave no graph and the inserted members. A full blob installs the
    // encoded graph and its member set {1, 2}.
    side.load_hnsw_blob(Bytes{});
    side.load_hnsw_blob(ByteSpan(blob).first(blob.size() - 1));
    EXPECT_FALSE(side.hnsw());
    EXPECT_EQ(side.approx_members(), (NodeIdSet{1, 2, 3}));
    side.load_hnsw_blob(blob);
    EXPECT_EQ(side.approx_members(), (NodeIdSet{1, 2}));
    EXPECT_EQ(*side.hnsw(), *with_graph.hnsw());
}

}  // namespace
}  // namespace tervane
