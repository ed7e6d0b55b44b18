// encode_v8 and decode_v8_from_mapped: the file an empty database produces, full round
// trips of every store, merges with a base, and the Vector conversion of float-list columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "common/crc32.h"
#include "core-storage/columns_view.h"
#include "core-storage/edge_props_view.h"
#include "core-storage/mapped_snapshot/columns_convert.h"
#include "core-storage/mapped_snapshot/csr_convert.h"
#include "core-storage/mapped_snapshot/decode.h"
#include "core-storage/mapped_snapshot/dictionary_convert.h"
#include "core-storage/mapped_snapshot/encode.h"
#include "core-storage/mapped_snapshot/header.h"
#include "core-storage/pack.h"
#include "core-storage/topology_view.h"

namespace tervane::mapped_snapshot {
namespace {

// Exercises the v8 snapshot writer and reader by building in-memory stores, encoding them to
// bytes, reopening the bytes as a MappedBase and comparing what comes back. Stores groups the six
// inputs a snapshot is built from: topology, node columns, edge properties, the node-key id map,
// the symbol interner and per-node labels. This lets one value be handed to encode, which points
// EncodeInputs at them and records a failed encode as a test failure. open checks section bounds
// on every file before any decode. The merge tests encode a second Stores against roots taken from
// a first opened snapshot, so the base is opened before the overlay is written.
struct Stores {
    Topology topology;
    ColumnStore columns;
    EdgeProps edge_props;
    IdMap ids;
    Interner syms;
    std::vector<std::uint32_t> labels;
};

// Works on a copy of extra, so callers set only the optional sections and the store pointers and
// base are filled in here. On failure the expectation is recorded and the output bytes are still
// returned, so later steps of the test run on them.
Bytes encode(const Stores& s, const SnapshotBase* base = nullptr, EncodeInputs extra = {}) {
    extra.base = base;
    extra.topology = &s.topology;
    extra.columns = &s.columns;
    extra.edge_props = &s.edge_props;
    extra.ids = &s.ids;
    extra.syms = &s.syms;
    extra.labels = s.labels;
    Bytes out;
    auto st = encode_v8(extra, out);
    EXPECT_TRUE(st) << (st ? "" : st.error().to_string());
    return out;
}

// Takes the file by value and moves it into the MappedBase. Every test that opens a file therefore
// also checks that each directory entry stays inside the file.
MappedBase open(Bytes file) {
    auto base = MappedBase::from_bytes(std::move(file));
    EXPECT_TRUE(base);
    EXPECT_TRUE(base->validate_section_bounds());
    return std::move(*base);
}

// Flattens a neighbour list so lists from the decoded topology and the source topology can be
// compared with EXPECT_EQ.
std::vector<std::uint32_t> ids_of(const NeighborList& list) { return list.to_vector(); }

TEST(V8EncodeTest, EmptyDatabaseFile) {
    Stores s;
    const Bytes file = encode(s);
    auto dir = parse_header(file);
    ASSERT_TRUE(dir);
    // Even an empty database writes all 12 directory entries, one per section.
    ASSERT_EQ(dir->size(), 12u);
    // The first section starts at byte 4096, leaving that first block to the header and directory.
    EXPECT_EQ((*dir)[0].offset, 4096u);
    // Every section offset is 8-byte aligned.
    for (const DirEntry& e : *dir) EXPECT_EQ(e.offset % 8, 0u);
    EXPECT_EQ((*dir)[0].length, 16u);  // CsrData alone
    EXPECT_EQ((*dir)[4].length, 9u);   // no labels, flag byte
    EXPECT_EQ((*dir)[10].length, 0u);  // no IVF state
    EXPECT_EQ((*dir)[11].length, 8u);  // empty map
    // Every section together adds fewer than 12 * 32 bytes past the 4096-byte header block.
    EXPECT_LT(file.size(), 4096u + 12 * 32);
    // Decoding the empty file must still succeed, with zero id slots and no edges.
    auto decoded = decode_v8_from_mapped(open(file));
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(decoded->ids.slot_count(), 0u);
    EXPECT_EQ(decoded->topology.edge_count(), 0u);
}

// Builds stores that reach each column kind. It has Int, Float, Bool, short and long Str, nested
// Map/List, a field 'misc' whose kind differs between nodes, and a float-list field 'vec'. It also
// has a tombstoned id slot, a self-loop, and edge properties on two of the four edges.
Stores sample_stores() {
    Stores s;
    // Slots are given in insertion order, 0 to 3. The round-trip test's lookup of the long key at
    // slot 3 depends on this.
    for (const char* key : {"a", "b", "c", "a-long-node-key"}) (void)s.ids.try_insert(key);
    // Removing 'b' leaves slot 1 as a tombstone and does not shift later slots, so
    // 'a-long-node-key' stays at 3.
    s.ids.remove("b");
    const SymbolId person = s.syms.intern("Person");
    const SymbolId knows = s.syms.intern("KNOWS");
    // One label per slot, the tombstoned slot included.
    s.labels = {person, person, person, person};
    s.columns.set(0, "age", Value::Int(30));
    s.columns.set(2, "age", Value::Int(-4));
    s.columns.set(0, "score", Value::Float(1.5));
    s.columns.set(3, "active", Value::Bool(true));
    s.columns.set(2, "active", Value::Bool(false));
    s.columns.set(0, "name", Value::Str("ann"));
    s.columns.set(3, "name", Value::Str("a name longer than eight"));
    // 'ann' also appears in 'name', so the same string is used by two fields.
    s.columns.set(2, "city", Value::Str("ann"));
    s.columns.set(0, "misc", Value::Map({{"k", Value::List({Value::Int(1), Value::Str("x")})}}));
    s.columns.set(3, "misc", Value::Int(7));
    s.columns.set(0, "vec", Value::List({Value::Float(1.0), Value::Float(2.0)}));
    s.columns.set(3, "vec", Value::List({Value::Float(3.0), Value::Float(4.0)}));
    s.topology.add_edge(knows, 0, 2);
    s.topology.add_edge(knows, 0, 3);
    s.topology.add_edge(knows, 3, 0);
    // A self-loop typed with the Person symbol: the edge type here is any interned symbol, not
    // only 'KNOWS'.
    s.topology.add_edge(person, 2, 2);
    s.edge_props.set(knows, 0, 2, "since", Value::Int(2020));
    s.edge_props.set(knows, 0, 2, "w", Value::Float(0.5));
    s.edge_props.set(knows, 3, 0, "tag", Value::Str("x"));
    return s;
}

TEST(V8EncodeTest, RoundTripThroughMappedBaseAndFullDecode) {
    const Stores s = sample_stores();
    const Bytes rule_def{std::byte{1}, std::byte{2}, std::byte{3}};
    const Bytes view_def{std::byte{4}};
    const TripMap trips{{"r", true}};
    const FireMap fires{{"r", 9}};
    const HnswState hnsw{{"r", {Bytes{std::byte{5}}, Bytes{}}}};
    const ProvenanceMap prov{{"r", {{1, 0, 2}}}};
    const IvfState ivf{{"r", {{{{0.5}}, {{0, 1}}, 2}, {}}}};
    // IVF state is handed to the encoder as pre-encoded bytes, while the other rule sections are
    // passed by pointer.
    const Bytes ivf_bytes = encode_ivf_state(ivf);
    const LastChangeMap last{{0, 3}, {3, 4}};
    EncodeInputs extra;
    extra.rule_defs = std::span(&rule_def, 1);
    extra.view_defs = std::span(&view_def, 1);
    extra.trips = &trips;
    extra.fires = &fires;
    extra.hnsw = &hnsw;
    extra.provenance = &prov;
    extra.ivf_bytes = ivf_bytes;
    // The last-change map goes in as ChangeStamps and must decode back to the same map at the end.
    const ChangeStamps stamps = change_stamps_from(last);
    extra.last_change = &stamps;
    extra.wal_truncated = true;
    const MappedBase base = open(encode(s, nullptr, extra));

    auto decoded = decode_v8_from_mapped(base);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    // Slot keys are compared in order, the tombstoned slot included.
    EXPECT_TRUE(std::ranges::equal(decoded->ids.slot_keys(), s.ids.slot_keys()));
    EXPECT_EQ(decoded->ids.tombstones(), s.ids.tombstones());
    EXPECT_EQ(decoded->ids.get("a-long-node-key"), 3u);
    EXPECT_EQ(decoded->syms.names(), s.syms.names());
    EXPECT_EQ(decoded->labels, s.labels);
    EXPECT_TRUE(decoded->wal_truncated);
    EXPECT_EQ(decoded->columns.to_wire(), s.columns.to_wire());
    EXPECT_EQ(decoded->topology.edge_count(), 4u);
    // Checks every edge type, all four slots and both directions, so the out and in sides of the
    // stored topology are both compared.
    for (std::uint32_t etype : s.topology.etypes()) {
        for (std::uint32_t node = 0; node < 4; ++node) {
            for (Direction dir : {Direction::Out, Direction::In}) {
                EXPECT_EQ(ids_of(decoded->topology.neighbors(etype, dir, node)),
                          ids_of(s.topology.neighbors(etype, dir, node)));
            }
        }
    }
    EXPECT_EQ(decoded->edge_props.props(), s.edge_props.props());
    EXPECT_EQ(decoded->rules.defs, std::vector<Bytes>{rule_def});
    EXPECT_EQ(decoded->rules.trips, trips);
    EXPECT_EQ(decoded->rules.fires, fires);
    EXPECT_EQ(decoded->hnsw, hnsw);
    EXPECT_EQ(decoded->provenance, prov);
    EXPECT_EQ(decoded->view_defs, std::vector<Bytes>{view_def});
    EXPECT_EQ(decoded->ivf, ivf);
    EXPECT_EQ(decoded->last_change, last);
}

TEST(V8EncodeTest, FullDecodeNamesTheSectionThatFailsValidation) {
    const Stores s = sample_stores();
    Bytes file = encode(s);
    auto dir = *parse_header(file);
    // Point the topology root's etype list far outside the section.
    const std::size_t root = dir[0].offset + dir[0].length - 16;
    file[root + 3] = std::byte{0x7F};
    auto decoded = decode_v8_from_mapped(open(file));
    ASSERT_FALSE(decoded);
    // rfind with position 0 acts as a starts-with test on the error text.
    EXPECT_EQ(
        decoded.error().to_string().rfind("corrupt data: v8: topology archive validation: ", 0), 0u)
        << decoded.error().to_string();

    Bytes meta = encode(s);
    // wal_truncated is the last byte of the meta section; its CRC is patched to match.
    auto mdir = *parse_header(meta);
    // 7 is neither 0 nor 1, so the flag byte is not a valid boolean and the meta decode is
    // expected to refuse it.
    meta[mdir[4].offset + mdir[4].length - 1] = std::byte{7};
    Bytes sections_only(meta.begin() + mdir[4].offset,
                        meta.begin() + mdir[4].offset + mdir[4].length);
    const std::uint32_t crc = crc32(sections_only);
    // Stores the recomputed section CRC at byte 8 + 16 * 4 + 12 = 84 of the header, the slot this
    // test uses for section 4's checksum.
    std::memcpy(meta.data() + 8 + 16 * 4 + 12, &crc, 4);
    const std::uint32_t hcrc = crc32(ByteSpan(meta).first(200));
    // The header checksum covers the first 200 bytes and is stored right after them. It is
    // refreshed here so that the failure comes from the meta decode rather than from a checksum
    // mismatch.
    std::memcpy(meta.data() + 200, &hcrc, 4);
    auto bad_meta = decode_v8_from_mapped(open(meta));
    ASSERT_FALSE(bad_meta);
    EXPECT_EQ(bad_meta.error().to_string().rfind("corrupt data: v8: meta ", 0), 0u);
}

// Archives that validate but break a store's invariants are Corrupt, never a crash.
TEST(V8EncodeTest, ConversionsRejectInconsistentStores) {
    // The key list repeats 'a', so the decoded data would have two slots for one key.
    auto ids = archived_to_idmap({{"a", "a"}, {}});
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().to_string().rfind("corrupt data: v8: ids conversion: ", 0), 0u);
    // The name 'x' is repeated, so the interner would hold a duplicate symbol.
    auto syms = archived_to_interner({{"x", "x"}});
    ASSERT_FALSE(syms);
    EXPECT_EQ(syms.error().to_string().rfind("corrupt data: v8: syms conversion: ", 0), 0u);

    // Builds a one-type CSR archive. Node 1 has out_ids as its out-neighbours, nodes 2 and 3 each
    // have in-neighbour 1, and count is the stored edge count. Only out_ids and count vary between
    // calls.
    auto csr_with = [](std::vector<std::uint32_t> out_ids, std::uint64_t count) {
        CsrRows out, in;
        out.push(1, out_ids);
        for (std::uint32_t id : {2u, 3u}) in.push(id, std::vector<std::uint32_t>{1});
        return *archive_csr({{{0, out, in}}, count});
    };
    // {3, 2} passes archive validation but is not sorted, so the conversion must refuse it.
    const Bytes unsorted = csr_with({3, 2}, 2);
    ASSERT_TRUE(validate_csr(unsorted));
    EXPECT_FALSE(csr_to_topology(ArchivedCsrData(unsorted), 4, 1));
    // A stored count of 5 disagrees with the two edges actually listed.
    const Bytes miscounted = csr_with({2, 3}, 5);
    EXPECT_FALSE(csr_to_topology(ArchivedCsrData(miscounted), 4, 1));
    const Bytes good = csr_with({2, 3}, 2);
    // 4 node slots and 1 symbol are enough for ids 1 to 3 and edge type 0.
    auto topology = csr_to_topology(ArchivedCsrData(good), 4, 1);
    ASSERT_TRUE(topology);
    // Node 3's in-list holds 1, which mirrors the out edge 1->3.
    EXPECT_EQ(topology->neighbors(0, Direction::In, 3).to_vector(), std::vector<std::uint32_t>{1});

    // Ids are checked against the slots and symbols before a list is laid out at its id: a
    // far id is refused instead of sizing an array up to it.
    CsrRows far_out, far_in;
    far_out.push(0xFFFF'FFF0u, std::vector<std::uint32_t>{0});
    far_in.push(0, std::vector<std::uint32_t>{0xFFFF'FFF0u});
    const Bytes far = *archive_csr({{{0, far_out, far_in}}, 1});
    // Each case gives too few node slots or symbols for its archive. With 3 slots, neighbour 3 has
    // no slot. With 0 symbols, edge type 0 is not interned. The row id 0xFFFFFFF0, that is
    // 4294967280, is past 2 slots.
    const struct {
        const Bytes* csr;
        std::uint64_t node_count;
        std::uint64_t symbol_count;
        std::string message;
    } dangling[] = {
        {&good, 3, 1, "neighbour 3 of node 1 has no id slot (3)"},
        {&good, 4, 0, "edge type 0 is not an interned symbol (0)"},
        {&far, 2, 1, "node 4294967280 of edge type 0 has no id slot (2)"},
    };
    // The whole message is compared, so the wording of each refusal is pinned here.
    for (const auto& c : dangling) {
        auto refused = csr_to_topology(ArchivedCsrData(*c.csr), c.node_count, c.symbol_count);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "corrupt data: v8: topology " + c.message);
    }
}

// Only 'emb' has every value a list of floats sharing one nonzero length, so only 'emb' becomes a
// Vector. 'mixed' contains an Int, 'empty' has length 0, and 'ragged' has lengths 1 and 2, so all
// three fall back to Mixed.
TEST(V8EncodeTest, VectorConversion) {
    ColumnStore store;
    store.set(0, "emb", Value::List({Value::Float(1.0), Value::Float(2.0)}));
    store.set(3, "emb", Value::List({Value::Float(3.0), Value::Float(4.0)}));
    store.set(0, "mixed", Value::List({Value::Float(1.0)}));
    store.set(1, "mixed", Value::List({Value::Int(1)}));
    store.set(0, "empty", Value::List({}));
    store.set(1, "empty", Value::List({}));
    store.set(0, "ragged", Value::List({Value::Float(1.0)}));
    store.set(1, "ragged", Value::List({Value::Float(1.0), Value::Float(2.0)}));
    auto data = columnstore_to_data(store);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->fields.size(), 4u);
    EXPECT_EQ(data->fields[0].name, "emb");
    const auto* vec = std::get_if<column_data::Vector>(&data->fields[0].data);
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(vec->dim, 2u);
    // Values are laid out dim doubles per slot for slots 0 to 3. Slots 1 and 2 have no value and
    // are zero-filled, giving 4 * 2 = 8 doubles.
    EXPECT_EQ(vec->values, (std::vector<double>{1.0, 2.0, 0, 0, 0, 0, 3.0, 4.0}));
    // Bit i marks slot i as present, so slots 0 and 3 give 0b1001.
    EXPECT_EQ(vec->bitmap, std::vector<std::uint64_t>{0b1001});
    for (std::size_t idx = 1; idx < 4; ++idx) {
        EXPECT_TRUE(std::holds_alternative<column_data::Mixed>(data->fields[idx].data))
            << data->fields[idx].name;
    }
    // Read back through the archive, a Vector slot is a list of floats again.
    auto bytes = archive_columns(*data);
    ASSERT_TRUE(bytes);
    auto back = archived_to_columnstore(ArchivedColumnsData(*bytes));
    ASSERT_TRUE(back);
    // Comparing wire forms shows the zero-filled slots come back absent, not as zero vectors.
    EXPECT_EQ(back->to_wire(), store.to_wire());
}

TEST(V8EncodeTest, StrColumnsShareOneStringTable) {
    ColumnStore store;
    store.set(0, "a", Value::Str("x"));
    store.set(1, "b", Value::Str("y"));
    auto data = columnstore_to_data(store);
    ASSERT_TRUE(data);
    const auto& a = std::get<column_data::Str>(data->fields[0].data);
    const auto& b = std::get<column_data::Str>(data->fields[1].data);
    // Field a's table holds b's string too, in first-seen order: x, then y.
    EXPECT_EQ(*a.strings, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(*a.strings, *b.strings);
}

TEST(V8EncodeTest, PackedImageErrors) {
    ColumnStore store;
    store.set(0, "age", Value::Int(1));
    store.set(0, "name", Value::Str("n"));
    Bytes image;
    ASSERT_TRUE(store.pack(image));
    // Image: u32 1 | str "n" (5) | u32 2 | "age" str (7) tag 0 | i64 list (12) | bitmap (12) |
    //        "name" str (8) tag 3 | u32 list (8) | bitmap (12)
    struct Case {
        std::size_t cut;
        const char* message;
    };
    // Each cut is a prefix length that ends inside the named item of the layout above. The 'age'
    // name ends at 4+5+4+7=20, so cut 20 stops before its tag byte. The Int data spans 21 to 33
    // and its bitmap 33 to 45. 'name' spans 45 to 53, its tag is at 53, its ids are 54 to 62 and
    // its bitmap is 62 to 74.
    const Case cases[] = {
        {2, "v8: columns pack: truncated intern-string count"},
        {6, "v8: columns pack: truncated intern-string[0]"},
        {10, "v8: columns pack: truncated field count"},
        {14, "v8: columns pack: truncated field name at index 0"},
        {20, "v8: column 'age' pack decode: truncated tag byte"},
        {25, "v8: column 'age' pack decode: truncated Int data"},
        {40, "v8: column 'age' pack decode: truncated Int bitmap"},
        {58, "v8: column 'name' pack decode: truncated Str ids"},
        {70, "v8: column 'name' pack decode: truncated Str bitmap"},
    };
    for (const Case& c : cases) {
        auto data = packed_image_to_data(ByteSpan(image).first(c.cut));
        ASSERT_FALSE(data) << c.cut;
        EXPECT_EQ(data.error().to_string(), std::string("corrupt data: ") + c.message) << c.cut;
    }
    Bytes bad_tag = image;
    // Byte 20 is the tag of 'age' under the same layout, and 9 is not a known tag.
    bad_tag[20] = std::byte{9};
    EXPECT_EQ(packed_image_to_data(bad_tag).error().to_string(),
              "corrupt data: v8: column 'age' pack decode: unknown tag byte 9");
}

// A base with edges 1->2 and 1->3, node 4's age 30 and an edge {a: 1, b: 2}, then an
// overlay that changes each of them.
TEST(V8EncodeTest, MergeWithBase) {
    Stores s;
    for (const char* key : {"n0", "n1", "n2", "n3", "n4"}) (void)s.ids.try_insert(key);
    s.syms.intern("T");
    s.labels.assign(5, 0);
    s.topology.add_edge(0, 1, 2);
    s.topology.add_edge(0, 1, 3);
    s.columns.set(4, "age", Value::Int(30));
    s.columns.set(1, "age", Value::Int(11));
    s.edge_props.set(0, 1, 2, "a", Value::Int(1));
    s.edge_props.set(0, 1, 2, "b", Value::Int(2));
    s.edge_props.set(0, 1, 3, "c", Value::Int(3));
    // Roots for the merge are taken from the opened base file.
    const MappedBase base = open(encode(s));
    auto roots = snapshot_base_of(base);
    ASSERT_TRUE(roots);

    Stores overlay;
    // The overlay carries whole copies of ids, symbols and labels. Topology, columns and edge
    // properties hold only changes over the base.
    overlay.ids = s.ids;
    overlay.syms = s.syms;
    overlay.labels = s.labels;
    // This edge exists only in the base, so removing it here records a removal over the base.
    overlay.topology.remove_edge(0, 1, 3);
    overlay.topology.add_edge(0, 1, 4);
    overlay.columns.remove(4, "age");
    // The tombstone records the deletion of node 4's age against the base, and the decode below
    // expects no age for that node.
    overlay.columns.record_prop_tombstone(4, "age");
    overlay.columns.set(1, "height", Value::Float(1.8));
    // Only 'b' of edge 1->2 changes, so 'a' must still come from the base.
    overlay.edge_props.set(0, 1, 2, "b", Value::Int(3));
    overlay.edge_props.remove_edge(0, 1, 3);
    overlay.edge_props.set(0, 1, 4, "d", Value::Int(4));

    const MappedBase next = open(encode(overlay, &*roots));
    auto decoded = decode_v8_from_mapped(next);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    // 2 comes from the base, 4 from the overlay, and 3 is gone, leaving two edges.
    EXPECT_EQ(ids_of(decoded->topology.neighbors(0, Direction::Out, 1)),
              (std::vector<std::uint32_t>{2, 4}));
    EXPECT_TRUE(decoded->topology.neighbors(0, Direction::In, 3).empty());
    EXPECT_EQ(decoded->topology.edge_count(), 2u);
    // The mapped topology section agrees with the decoded count.
    EXPECT_EQ(next.topology()->edge_count(), 2u);
    EXPECT_EQ(decoded->columns.get(4, "age"), nullptr);
    EXPECT_EQ(*decoded->columns.get(1, "age"), Value::Int(11));
    EXPECT_EQ(*decoded->columns.get(1, "height"), Value::Float(1.8));
    EXPECT_EQ(*decoded->edge_props.fields_of({0, 1, 2}),
              (ValueMap{{"a", Value::Int(1)}, {"b", Value::Int(3)}}));
    EXPECT_EQ(decoded->edge_props.fields_of({0, 1, 3}), nullptr);
    EXPECT_EQ(*decoded->edge_props.get(0, 1, 4, "d"), Value::Int(4));

    // An overlay without edge-property changes copies the base section unchanged.
    Stores quiet;
    quiet.ids = s.ids;
    quiet.syms = s.syms;
    quiet.labels = s.labels;
    // With no topology, column or edge-property changes, those three sections come out
    // byte-identical to the base's.
    const MappedBase copy = open(encode(quiet, &*roots));
    EXPECT_TRUE(std::ranges::equal(*copy.edge_props_raw_bytes(), *base.edge_props_raw_bytes()));
    EXPECT_TRUE(std::ranges::equal(*copy.section_bytes(SectionId::Topology),
                                   *base.section_bytes(SectionId::Topology)));
    EXPECT_TRUE(std::ranges::equal(*copy.section_bytes(SectionId::Columns),
                                   *base.section_bytes(SectionId::Columns)));
}

// Random changes over a random base: every read through the layered views must be the same
// before the new snapshot (overlay over old base) and after it (new base alone).
TEST(V8EncodeTest, SnapshotOfOverlayOverBaseReadsLikeTheViews) {
    constexpr std::uint32_t kNodes = 60;
    // A fixed seed makes the sequence, and so any failure, reproducible.
    std::mt19937 rng(7);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const char* fields[] = {"i", "f", "s", "m"};
    // Field 'i' gets Ints, 'f' Floats, 's' strings of 0 to 11 'x's, and 'm' either a two-float
    // list or a Bool, so 'm' mixes kinds across nodes.
    auto random_value = [&](std::uint32_t field) {
        switch (field) {
            case 0:
                return Value::Int(pick(100));
            case 1:
                return Value::Float(pick(100) * 0.5);
            case 2:
                return Value::Str(std::string(pick(12), 'x'));
            default:
                return pick(2) == 0 ? Value::List({Value::Float(1.0), Value::Float(pick(9))})
                                    : Value::Bool(pick(2) == 0);
        }
    };
    Stores s;
    // Each of the 300 rounds adds one edge of type 0 to 2, one column value, and one edge property
    // holding the round index.
    for (std::uint32_t idx = 0; idx < 300; ++idx) {
        s.topology.add_edge(pick(3), pick(kNodes), pick(kNodes));
        const std::uint32_t field = pick(4);
        s.columns.set(pick(kNodes), fields[field], random_value(field));
        s.edge_props.set(pick(3), pick(kNodes), pick(kNodes), fields[pick(4)], Value::Int(idx));
    }
    s.topology.add_edge(5, 0, 1);  // a type whose only edge the overlay removes
    const MappedBase base = open(encode(s));
    auto roots = snapshot_base_of(base);
    ASSERT_TRUE(roots);

    Stores overlay;
    overlay.topology.remove_edge(5, 0, 1);
    // These views are built before the loop and read the overlay as it changes. After the loop
    // they therefore give the layered state that the new snapshot must match.
    TopologyView old_topo(overlay.topology, roots->topology);
    ColumnsView old_cols(overlay.columns, roots->columns);
    for (std::uint32_t idx = 0; idx < 200; ++idx) {
        // etype ranges over 0 to 3 while the base has types 0 to 2 and 5, so type-3 edges come
        // only from the overlay.
        const std::uint32_t etype = pick(4), src = pick(kNodes), dst = pick(kNodes);
        const auto out = old_topo.neighbors(etype, Direction::Out, src);
        // An edge is added only when the merged view lacks it, and removed half the time when it
        // has it. Every topology change is therefore real against the view.
        const bool exists = std::ranges::find(out.ids(), dst) != out.ids().end();
        if (exists && pick(2) == 0) {
            overlay.topology.remove_edge(etype, src, dst);
        } else if (!exists) {
            overlay.topology.add_edge(etype, src, dst);
        }
        const std::uint32_t node = pick(kNodes), field = pick(4);
        // One round in three deletes a field value, but only if the merged view has one. The other
        // rounds set a new value.
        if (pick(3) == 0) {
            if (old_cols.get(node, fields[field])) {
                overlay.columns.remove(node, fields[field]);
                overlay.columns.record_prop_tombstone(node, fields[field]);
            }
        } else {
            overlay.columns.set(node, fields[field], random_value(field));
        }
        // Edge-property removals and sets pick edges at random, whether or not those edges exist.
        if (pick(4) == 0) {
            overlay.edge_props.remove_edge(pick(3), pick(kNodes), pick(kNodes));
        } else {
            overlay.edge_props.set(pick(3), pick(kNodes), pick(kNodes), fields[pick(4)],
                                   Value::Int(1000 + idx));
        }
    }
    // The full decode below resolves every edge against the id and symbol tables.
    for (std::uint32_t node = 0; node < kNodes; ++node) {
        // Ids n0 to n59 and symbols t0 to t5 cover every node and every edge type used, up to type
        // 5.
        EXPECT_TRUE(overlay.ids.try_insert("n" + std::to_string(node)));
    }
    for (const char* name : {"t0", "t1", "t2", "t3", "t4", "t5"}) overlay.syms.intern(name);
    overlay.labels.assign(kNodes, 0);
    const MappedBase next = open(encode(overlay, &*roots));
    // Empty stores over the new sections make the views read the new base alone.
    const Stores empty;
    TopologyView new_topo(empty.topology, *next.topology());
    ColumnsView new_cols(empty.columns, *next.columns());
    EdgePropsView old_props(overlay.edge_props, roots->edge_props);
    EdgePropsView new_props(empty.edge_props, *next.edge_props_section());
    EXPECT_EQ(new_topo.edge_count(), old_topo.edge_count());
    EXPECT_EQ(new_topo.etypes(), old_topo.etypes());
    EXPECT_EQ(new_cols.field_names(), old_cols.field_names());
    // Compares each node, edge types 0 to 3, both directions, every (a, b) edge-property lookup
    // and every column field. Type 5 is covered by the edge-count and etype checks above.
    for (std::uint32_t a = 0; a < kNodes; ++a) {
        for (std::uint32_t etype = 0; etype < 4; ++etype) {
            for (Direction dir : {Direction::Out, Direction::In}) {
                ASSERT_EQ(new_topo.neighbors(etype, dir, a).to_vector(),
                          old_topo.neighbors(etype, dir, a).to_vector());
            }
            for (std::uint32_t b = 0; b < kNodes; ++b) {
                for (const char* field : fields) {
                    ASSERT_EQ(new_props.get(etype, a, b, field), old_props.get(etype, a, b, field));
                }
            }
        }
        for (const char* field : fields) {
            auto before = old_cols.get(a, field);
            auto after = new_cols.get(a, field);
            ASSERT_EQ(before.has_value(), after.has_value()) << a << " " << field;
            if (before) {
                ASSERT_EQ(before->get(), after->get()) << a << " " << field;
            }
        }
    }
    // The merged file must also pass the full decode.
    ASSERT_TRUE(decode_v8_from_mapped(next));
}

}  // namespace
}  // namespace tervane::mapped_snapshot
