/*
 * Round-trips legacy snapshot files of versions 5 to 8 through peek_version and decode. The
 * test_writer helpers produce the files, except version 8, which comes from encode_v8. small_graph
 * builds one state that touches every stored part, expect_same compares two states part by part,
 * and decoded and decode_error reduce a decode to either its state or its Corrupt detail text. The
 * remaining tests pin exact messages for the following failures: bad prefixes and versions, CRC
 * and zstd failures, wrong version-7 length fields, truncated packed topology, adjacency that
 * breaks its invariants, references that don't resolve, and an id map that disagrees with its
 * slots.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core-storage/mapped_snapshot/encode.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"
#include "core-storage/streamed_snapshot/crc_wrap.h"
#include "core-storage/streamed_snapshot/snapshot_decode.h"
#include "core-storage/streamed_snapshot_writer.h"
#include "core-storage/topology_unpack.h"

namespace tervane::streamed_snapshot {
namespace {

namespace tw = test_writer;

Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// The peeked version; empty both for no snapshot and for an error.
std::optional<std::uint16_t> peeked(ByteSpan file) {
    // peek_version yields a result holding an optional version; an error fails the test, and both
    // an error and "no snapshot" then come back as nullopt.
    const auto version = peek_version(file);
    EXPECT_TRUE(version);
    return version ? *version : std::nullopt;
}

// Any error other than Corrupt is returned with a prefix, so a mismatch shows which kind came
// back.
std::string corrupt_detail(const GraphError& error) {
    const auto* corrupt = std::get_if<err::Corrupt>(&error.data);
    return corrupt != nullptr ? corrupt->detail : "not Corrupt: " + error.to_string();
}

// A small graph touching every part of the state: a deleted node whose key lives on under a
// new id, a rename, two edge types (one node with more neighbours than a pending tail
// holds), typed, mixed and nested property values, unlabelled slots, and rule and view
// state.
LegacySnapshotState small_graph() {
    LegacySnapshotState s;
    for (const char* key : {"a", "b", "c", "d"}) EXPECT_TRUE(s.ids.try_insert(key));
    s.ids.remove("b");
    EXPECT_TRUE(s.ids.rename("c", "c2"));
    // a, b, c and d took slots 0 to 3 and b was removed, so reinserting b takes the fresh slot 4
    // rather than reusing slot 1.
    EXPECT_EQ(s.ids.try_insert("b"), NodeId{4});
    // Slots for the far ends of the long list below.
    for (int id = 5; id <= 40; ++id) EXPECT_TRUE(s.ids.try_insert("n" + std::to_string(id)));
    for (const char* name : {"Person", "KNOWS", "LIKES", "name"}) s.syms.intern(name);

    s.topo.add_edge(1, 0, 2);
    s.topo.add_edge(1, 3, 0);
    // Edges are added from 40 down to 1, the reverse of the ascending order that decoded lists are
    // required to have.
    for (std::uint32_t dst = 40; dst >= 1; --dst) s.topo.add_edge(2, 4, dst);

    s.props.set(0, "name", Value::Str("ann"));
    s.props.set(2, "name", Value::Str("cy"));
    s.props.set(0, "age", Value::Int(41));
    s.props.set(3, "score", Value::Float(0.25));
    s.props.set(3, "ok", Value::Bool(true));
    s.props.set(0, "tag", Value::Int(1));
    s.props.set(2, "tag", Value::List({Value::Str("x"), Value::Map({{"k", Value::Int(2)}})}));

    // Gives one label per slot: five explicit entries for slots 0 to 4, then label 0 for the
    // remaining slots up to 41 (ids 0 to 40).
    s.labels = {0, kNoLabel, 0, kNoLabel, 0};
    s.labels.resize(41, 0);
    s.edge_props.set(1, 0, 2, "since", Value::Int(2001));
    s.edge_props.set(1, 0, 2, "w", Value::Float(0.5));

    s.rule_defs = {bytes_of({1, 2, 3}), Bytes{}};
    s.provenance["r1"] = {{2, 4, 1}, {2, 4, 2}};
    s.rule_tripped = {{"r1", true}, {"r2", false}};
    s.rule_fires = {{"r1", 7}};
    mapped_snapshot::PerRuleIvfState ivf;
    ivf.source.centroids = {{1.0, 2.0}, {3.0, 4.0}};
    ivf.source.assignments = {{0, 1}, {2, 0}};
    ivf.destination.drift = 3;
    s.ivf_state["r1"] = ivf;
    s.view_defs = {bytes_of({9, 8})};
    s.wal_truncated = true;
    s.hnsw["r1"] = {bytes_of({1, 2}), bytes_of({3})};
    return s;
}

using Lists = std::map<std::uint32_t, std::vector<std::uint32_t>>;
// Edge type -> (outgoing lists, incoming lists).
std::map<std::uint32_t, std::pair<Lists, Lists>> adjacency(const Topology& topo) {
    std::map<std::uint32_t, std::pair<Lists, Lists>> out;
    for (const std::uint32_t etype : topo.etypes()) {
        for (const auto& [node, list] : tw::listed(topo, etype, Direction::Out)) {
            out[etype].first[node] = list->ids().to_vector();
        }
        for (const auto& [node, list] : tw::listed(topo, etype, Direction::In)) {
            out[etype].second[node] = list->ids().to_vector();
        }
    }
    return out;
}

// Maps each field to its column kind, so kinds are checked in addition to the wire values.
std::map<std::string, ColumnKind> column_kinds(const ColumnStore& store) {
    std::map<std::string, ColumnKind> kinds;
    for (const auto& [field, column] : store.columns()) kinds[field] = column.kind();
    return kinds;
}

// Selects whether a version restores wal_truncated and hnsw; V7Meta covers versions 7 and 8.
enum class Carries { SnapshotState, V7Meta };

void expect_same(const LegacySnapshotState& got, const LegacySnapshotState& want, Carries carries) {
    EXPECT_TRUE(std::ranges::equal(got.ids.slot_keys(), want.ids.slot_keys()));
    EXPECT_EQ(got.ids.tombstones(), want.ids.tombstones());
    EXPECT_EQ(got.ids.get("b"), want.ids.get("b"));
    EXPECT_EQ(got.syms.names(), want.syms.names());
    EXPECT_EQ(adjacency(got.topo), adjacency(want.topo));
    EXPECT_EQ(got.topo.edge_count(), want.topo.edge_count());
    // A decoded topology must hold no tombstones, whatever the source state.
    EXPECT_EQ(got.topo.tombstone_count(), 0u);
    EXPECT_EQ(got.props.to_wire(), want.props.to_wire());
    EXPECT_EQ(column_kinds(got.props), column_kinds(want.props));
    EXPECT_EQ(got.labels, want.labels);
    EXPECT_EQ(got.edge_props.props(), want.edge_props.props());
    EXPECT_EQ(got.rule_defs, want.rule_defs);
    EXPECT_EQ(got.provenance, want.provenance);
    EXPECT_EQ(got.rule_tripped, want.rule_tripped);
    EXPECT_EQ(got.rule_fires, want.rule_fires);
    EXPECT_EQ(got.ivf_state, want.ivf_state);
    EXPECT_EQ(got.view_defs, want.view_defs);
    // small_graph sets wal_truncated and hnsw, yet versions without V7 meta must decode them as
    // false and empty.
    if (carries == Carries::V7Meta) {
        EXPECT_EQ(got.wal_truncated, want.wal_truncated);
        EXPECT_EQ(got.hnsw, want.hnsw);
    } else {
        EXPECT_FALSE(got.wal_truncated);
        EXPECT_TRUE(got.hnsw.empty());
    }
    EXPECT_EQ(got.last_change, want.last_change);
}

// decode yields a result holding an optional state. An error or "no snapshot" fails the test and
// returns an empty state, so the caller's comparisons still run.
LegacySnapshotState decoded(const Bytes& file) {
    auto state = decode(file);
    // gtest evaluates the streamed detail only on failure, which is when error() is present.
    EXPECT_TRUE(state) << corrupt_detail(state.error());
    EXPECT_TRUE(state && state->has_value());
    return state && *state ? std::move(**state) : LegacySnapshotState{};
}

// Success maps to a fixed sentence, so EXPECT_EQ against an expected message fails with readable
// output.
std::string decode_error(const Bytes& file) {
    auto state = decode(file);
    if (state) return "decoded without error";
    return corrupt_detail(state.error());
}

TEST(LegacySnapshotTest, EachVersionRoundTripsASmallGraph) {
    const LegacySnapshotState graph = small_graph();
    const struct {
        std::uint16_t version;
        Bytes file;
        Carries carries;
    } cases[] = {
        {5, tw::write_v5(graph), Carries::SnapshotState},
        {6, tw::write_v6(graph), Carries::SnapshotState},
        {7, tw::write_v7(graph), Carries::V7Meta},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // peek_version must report each file's own version before the full decode.
        EXPECT_EQ(peeked(c.file), c.version);
        const LegacySnapshotState got = decoded(c.file);
        expect_same(got, graph, c.carries);
        EXPECT_TRUE(got.topo.is_consistent());
        // Lists come back settled, so reads borrow them.
        EXPECT_TRUE(got.topo.neighbors(2, Direction::Out, 4).is_borrowed());
    }
}

TEST(LegacySnapshotTest, EmptyStateRoundTrips) {
    const LegacySnapshotState empty;
    // The empty state's wal_truncated and hnsw are already false and empty, so the V7Meta
    // comparison also holds for versions 5 and 6.
    for (const Bytes& file : {tw::write_v5(empty), tw::write_v6(empty), tw::write_v7(empty)}) {
        expect_same(decoded(file), empty, Carries::V7Meta);
    }
}

// Version 8 is written by mapped_snapshot::encode_v8 from pointers into graph, so graph and stamps
// must outlive the call; last_change is set only here, which tests that it round-trips.
TEST(LegacySnapshotTest, VersionEightIsDecodedInFull) {
    LegacySnapshotState graph = small_graph();
    graph.last_change = {{0, 3}, {4, 9}};
    const Bytes ivf = mapped_snapshot::encode_ivf_state(graph.ivf_state);
    mapped_snapshot::EncodeInputs inputs;
    inputs.topology = &graph.topo;
    inputs.columns = &graph.props;
    inputs.edge_props = &graph.edge_props;
    inputs.ids = &graph.ids;
    inputs.syms = &graph.syms;
    inputs.labels = graph.labels;
    inputs.rule_defs = graph.rule_defs;
    inputs.trips = &graph.rule_tripped;
    inputs.fires = &graph.rule_fires;
    inputs.hnsw = &graph.hnsw;
    inputs.provenance = &graph.provenance;
    inputs.ivf_bytes = ivf;
    inputs.view_defs = graph.view_defs;
    // Matches small_graph's wal_truncated, which expect_same checks under V7Meta.
    inputs.wal_truncated = true;
    const ChangeStamps stamps = mapped_snapshot::change_stamps_from(graph.last_change);
    inputs.last_change = &stamps;
    Bytes file;
    ASSERT_TRUE(mapped_snapshot::encode_v8(inputs, file));

    EXPECT_EQ(peeked(file), 8);
    const LegacySnapshotState got = decoded(file);
    expect_same(got, graph, Carries::V7Meta);
}

// An empty file means no snapshot rather than an error: both peek and decode succeed with an empty
// optional.
TEST(LegacySnapshotTest, EmptyInputIsNoSnapshot) {
    const auto version = peek_version({});
    ASSERT_TRUE(version);
    EXPECT_FALSE(version->has_value());
    const auto state = decode({});
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->has_value());
}

TEST(LegacySnapshotTest, PeekRejectsShortOrForeignPrefixes) {
    const Bytes five = tw::with_prefix(5, {});
    // A version-5 prefix one byte short, and a full-length prefix with a different four-byte tag.
    for (const Bytes& file :
         {Bytes(five.begin(), five.end() - 1), bytes_of({'G', 'D', 'B', '2', 5, 0})}) {
        const auto version = peek_version(file);
        ASSERT_FALSE(version);
        EXPECT_EQ(corrupt_detail(version.error()), "snapshot: bad magic or truncated header");
    }
    // Peek accepts any version number; refusing unknown versions is left to decode.
    EXPECT_EQ(peeked(tw::with_prefix(0x0102, {})), 0x0102);
}

TEST(LegacySnapshotTest, RefusedVersionsNameThemselves) {
    // The same valid body sits behind every prefix, so the prefix alone decides the message.
    const Bytes body = tw::crc_wrap(tw::encode_snapshot_state(small_graph()));
    const struct {
        Bytes file;
        std::string message;
    } cases[] = {
        {bytes_of({'G', 'D', 'B', '1', 5}), "snapshot: bad magic"},
        {bytes_of({'G', 'D', 'B', '9', 5, 0}), "snapshot: bad magic"},
        {tw::with_prefix(3, body),
         "snapshot: unsupported version 3 \u2014 V3 snapshot is no longer supported; "
         "re-snapshot with a V8 binary"},
        {tw::with_prefix(4, body),
         "snapshot: unsupported version 4 \u2014 V4 snapshot is no longer supported; "
         "re-snapshot with a V8 binary"},
        {tw::with_prefix(9, body), "snapshot: unsupported version 9"},
        {tw::with_prefix(2, body), "snapshot: unsupported version 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.file), c.message);
}

TEST(LegacySnapshotTest, CrcWrapperErrors) {
    Bytes file = tw::write_v5(small_graph());
    // Flips one bit in the body past the prefix and the CRC header; the next case flips the stored
    // CRC instead. Both must read as a mismatch.
    file[kPrefixSize + kCrcSize + 20] ^= std::byte{0x10};
    EXPECT_EQ(decode_error(file), "snapshot: crc mismatch");
    file = tw::write_v5(small_graph());
    file[kPrefixSize] ^= std::byte{0x01};  // the stored CRC itself
    EXPECT_EQ(decode_error(file), "snapshot: crc mismatch");
    // Three body bytes are too few to hold the CRC header.
    EXPECT_EQ(decode_error(tw::with_prefix(5, bytes_of({1, 2, 3}))),
              "snapshot: truncated CRC header");
    // Version 7 checks the CRC after decompressing.
    Bytes payload = tw::v7_payload(small_graph());
    Bytes wrapped = tw::crc_wrap(payload);
    // The bit is flipped before compression, so the zstd frame decodes cleanly and only the CRC
    // check catches it.
    wrapped.back() ^= std::byte{0x40};
    EXPECT_EQ(decode_error(tw::with_prefix(7, tw::zstd_compress(wrapped))),
              "snapshot: crc mismatch");
    // Stripping the CRC from an empty wrapped body yields an empty body, not an error.
    const auto bare = strip_crc(tw::crc_wrap({}));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->empty());
}

TEST(LegacySnapshotTest, ZstdBodies) {
    const Bytes wrapped = tw::crc_wrap(tw::encode_snapshot_state(small_graph()));
    const Bytes compressed = tw::zstd_compress(wrapped);

    const std::string failed = "snapshot: zstd decompress failed: ";
    // A frame missing its last three bytes reports zstd's "incomplete frame".
    EXPECT_EQ(decode_error(tw::with_prefix(6, Bytes(compressed.begin(), compressed.end() - 3))),
              failed + "incomplete frame");
    // Six bytes that are not a zstd frame; only the message prefix is pinned, because the rest is
    // the library's own text.
    for (const std::uint16_t version : {6, 7}) {
        const std::string message =
            decode_error(tw::with_prefix(version, bytes_of({1, 2, 3, 4, 5, 6})));
        EXPECT_EQ(message.substr(0, failed.size()), failed);
        EXPECT_GT(message.size(), failed.size());
    }
    // An empty stream decompresses to nothing, which lacks the CRC header.
    EXPECT_EQ(decode_error(tw::with_prefix(6, {})), "snapshot: truncated CRC header");

    // Frames written back to back form one body.
    const std::size_t half = wrapped.size() / 2;
    Bytes two_frames = tw::zstd_compress(ByteSpan(wrapped).first(half));
    const Bytes second = tw::zstd_compress(ByteSpan(wrapped).subspan(half));
    two_frames.insert(two_frames.end(), second.begin(), second.end());
    // Compared as SnapshotState because version 6 carries no V7 meta.
    expect_same(decoded(tw::with_prefix(6, two_frames)), small_graph(), Carries::SnapshotState);
}

// A version-7 payload holds a topology pack and a columns pack, each after its declared length,
// then the meta tail. Each case corrupts one length, or cuts the tail.
TEST(LegacySnapshotTest, VersionSevenLengthFields) {
    const LegacySnapshotState graph = small_graph();
    const Bytes topo = tw::pack_topology(graph.topo);
    const Bytes cols = tw::pack_columns(graph.props);
    const Bytes meta = tw::encode_v7_meta(graph);
    const auto t = static_cast<std::uint32_t>(topo.size());
    const auto k = static_cast<std::uint32_t>(cols.size());
    // Builds a file with chosen length fields around valid packs, so each case changes exactly one
    // field.
    const auto file = [&](std::uint32_t topo_len, std::uint32_t cols_len, ByteSpan tail) {
        return tw::write_v7_payload(tw::v7_payload(topo, topo_len, cols, cols_len, tail));
    };
    const struct {
        Bytes file;
        std::string message;
    } cases[] = {
        {file(t + 1, k, meta), fmt::format("snapshot: topology pack consumed {} of {}", t, t + 1)},
        {file(t - 1, k, meta), fmt::format("snapshot: topology pack consumed {} of {}", t, t - 1)},
        {file(1u << 30, k, meta), "snapshot: truncated packed topology"},
        {file(t, k + 1, meta), fmt::format("snapshot: columns pack consumed {} of {}", k, k + 1)},
        {file(t, 1u << 30, meta), "snapshot: truncated packed columns"},
        {file(t, k, ByteSpan(meta).first(meta.size() - 1)), "snapshot: unexpected end of file"},
        {tw::write_v7_payload(bytes_of({1, 0})), "snapshot: truncated packed topology"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.file), c.message);
}

// unpack_topology reports how many bytes it consumed and leaves the rest to its caller;
// adopt_topology then checks the lists against the edge count, slot count and symbol count.
TEST(LegacySnapshotTest, PackedTopologyReader) {
    const LegacySnapshotState graph = small_graph();
    Bytes packed = tw::pack_topology(graph.topo);
    const std::size_t size = packed.size();
    packed.push_back(std::byte{0xAB});  // later bytes are not the reader's
    auto unpacked = unpack_topology(packed);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(unpacked->consumed, size);
    auto adopted = adopt_topology(std::move(unpacked->by_type), unpacked->edge_count,
                                  graph.ids.slot_count(), graph.syms.size());
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adjacency(*adopted), adjacency(graph.topo));

    // Cuts at 0, 3, half and one short of the full image all give the same truncation message.
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, size / 2, size - 1}) {
        auto short_image = unpack_topology(ByteSpan(packed).first(cut));
        ASSERT_FALSE(short_image);
        EXPECT_EQ(corrupt_detail(short_image.error()), "snapshot: truncated packed image");
    }
}

// Lists that break the topology invariants are reported, never adopted: through the packed
// image of version 7 and the compact state of version 5 alike.
TEST(LegacySnapshotTest, InconsistentAdjacencyIsCorrupt) {
    // from_adjacency skips add_edge, so these states can hold lists that add_edge would never
    // build.
    LegacySnapshotState unordered;
    AdjacencyByType by_type;
    // Node 1's out list is stored as {3, 2}, which is descending.
    by_type[0].out[1] = AdjList::from_sorted({3, 2});
    by_type[0].in[2] = AdjList::from_sorted({1});
    by_type[0].in[3] = AdjList::from_sorted({1});
    unordered.topo = Topology::from_adjacency(std::move(by_type), 2);

    LegacySnapshotState one_sided;
    AdjacencyByType one_way;
    one_way[0].out[1] = AdjList::from_sorted({2});
    one_sided.topo = Topology::from_adjacency(std::move(one_way), 1);

    // The lists hold one edge, but the declared count is 5.
    LegacySnapshotState miscounted;
    AdjacencyByType one_edge;
    one_edge[0].out[1] = AdjList::from_sorted({2});
    one_edge[0].in[2] = AdjList::from_sorted({1});
    miscounted.topo = Topology::from_adjacency(std::move(one_edge), 5);

    const std::string not_ascending =
        "snapshot: topology: neighbours of node 1 (type 0) are not ascending";
    const std::string disagree =
        "snapshot: topology: directions or edge count disagree with the lists";
    const struct {
        const LegacySnapshotState* state;
        std::string message;
    } cases[] = {{&unordered, not_ascending}, {&one_sided, disagree}, {&miscounted, disagree}};
    for (const auto& c : cases) {
        // Version 5 and version 7 must reject each state with the same message.
        EXPECT_EQ(decode_error(tw::write_v5(*c.state)), c.message);
        EXPECT_EQ(decode_error(tw::write_v7(*c.state)), c.message);
    }
}

TEST(LegacySnapshotTest, EdgesAndPropertiesMustResolve) {
    LegacySnapshotState base;
    for (const char* key : {"a", "b"}) EXPECT_TRUE(base.ids.try_insert(key));
    base.syms.intern("KNOWS");
    base.labels = {kNoLabel, kNoLabel};

    // Each state adds one reference outside base's two id slots or its one interned symbol; the
    // messages end with those bounds.
    LegacySnapshotState foreign_type = base;
    // Edge type 1 is used, but only symbol 0 is interned.
    foreign_type.topo.add_edge(1, 0, 1);
    LegacySnapshotState far_source = base;
    far_source.topo.add_edge(0, 2, 1);
    LegacySnapshotState far_target = base;
    far_target.topo.add_edge(0, 0, 7);
    // A property far beyond the slots would also make migration size a column up to it.
    LegacySnapshotState far_property = base;
    far_property.props.set(70'000, "x", Value::Int(1));
    LegacySnapshotState far_derived = base;
    far_derived.provenance["r"] = {{0, 0, 9}};

    const struct {
        const LegacySnapshotState* state;
        std::string message;
    } cases[] = {
        {&foreign_type, "snapshot: topology edge type 1 is not an interned symbol (1)"},
        {&far_source, "snapshot: topology node 2 of edge type 0 has no id slot (2)"},
        {&far_target, "snapshot: topology neighbour 7 of node 0 has no id slot (2)"},
        {&far_property, "snapshot: columns node 70000 of property 'x' has no id slot (2)"},
        {&far_derived, "snapshot: provenance edge (0, 0, 9) of rule 'r' does not resolve "
                       "(1 symbols, 2 id slots)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_error(tw::write_v5(*c.state)), c.message);
        EXPECT_EQ(decode_error(tw::write_v7(*c.state)), c.message);
    }
}

// A version-5 body whose id map part is written by hand and the rest from an empty state.
Bytes v5_with_ids(const std::function<void(ByteWriter&)>& put_ids) {
    const LegacySnapshotState empty;
    Bytes state;
    ByteWriter w(state);
    put_ids(w);
    tw::put_syms(w, empty);
    tw::put_topo(w, empty.topo);
    tw::put_props(w, empty.props);
    tw::put_labels(w, empty);
    tw::put_edge_props(w, empty);
    tw::put_rule_and_view_state(w, empty);
    return tw::with_prefix(5, tw::crc_wrap(state));
}

TEST(LegacySnapshotTest, IdMapMustAgreeWithItsSlots) {
    // Writes the lookup map, then the slot keys, then a u64 tombstone count followed by u32
    // tombstone ids.
    const auto ids = [](std::map<std::string, std::uint32_t> lookup, std::vector<std::string> keys,
                        std::vector<std::uint32_t> tombstones) {
        return v5_with_ids([=](ByteWriter& w) {
            tw::put_lookup(w, lookup);
            tw::put_strings(w, keys);
            w.u64(tombstones.size());
            for (const std::uint32_t id : tombstones) w.u32(id);
        });
    };
    const std::string disagree =
        "snapshot: ids: stored lookup disagrees with the keys and tombstones";
    // The lookup swaps the slots of a and b.
    EXPECT_EQ(decode_error(ids({{"a", 1}, {"b", 0}}, {"a", "b"}, {})), disagree);
    // The lookup points b at slot 1, which is tombstoned.
    EXPECT_EQ(decode_error(ids({{"a", 0}, {"b", 1}}, {"a", "b"}, {1})), disagree);
    // Tombstone 4 lies beyond the single slot.
    EXPECT_EQ(decode_error(ids({}, {"a"}, {4})),
              "snapshot: id map: tombstone 4 lies beyond the 1 slots");
    // A deleted key may come back under a new id.
    const LegacySnapshotState got = decoded(ids({{"a", 1}}, {"a", "a"}, {0}));
    EXPECT_EQ(got.ids.get("a"), NodeId{1});
    EXPECT_TRUE(got.ids.is_tombstoned(0));
}

// The CRC is computed over the cut state, so the checks pass and the state decoder itself runs out
// of bytes.
TEST(LegacySnapshotTest, TruncatedStateNamesTheDecoderError) {
    const Bytes state = tw::encode_snapshot_state(small_graph());
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, state.size() / 2, state.size() - 1}) {
        SCOPED_TRACE(cut);
        const Bytes file = tw::with_prefix(5, tw::crc_wrap(ByteSpan(state).first(cut)));
        EXPECT_EQ(decode_error(file), "snapshot: unexpected end of file");
    }
}

}  // namespace
}  // namespace tervane::streamed_snapshot
