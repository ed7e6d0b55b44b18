/*
 * Exercises ColumnStore, which keeps node properties as one column per field name. A column takes
 * the kind of its first value's variant and turns Mixed for good on any other variant. Typed
 * columns keep slots in pages with presence bits, and Str columns refer by id to one string table
 * shared by the whole store. The tests cover set, get, remove, remove_all, copies and moves,
 * tombstones, and the wire map. They also pin the packed image byte for byte: string table, column
 * count, then each field's name, tag byte and body. Corrupt and odd images are checked as well.
 */
#include "core-storage/column_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core-storage/pack.h"
#include "core-storage/value_codec.h"

namespace tervane {
namespace {

// Copies and sorts the field names so comparisons do not depend on the order fields() yields them
// in.
std::vector<std::string> sorted_fields(const ColumnStore& store) {
    std::vector<std::string> names;
    for (const std::string& name : store.fields()) names.push_back(name);
    std::ranges::sort(names);
    return names;
}

// Turns the pointer from get into an optional copy, so tests can compare with a Value or with
// nullopt.
std::optional<Value> read(const ColumnStore& store, NodeId node, std::string_view field) {
    const Value* value = store.get(node, field);
    return value ? std::optional<Value>(*value) : std::nullopt;
}

// Packs into a fresh buffer; a failed pack is recorded as a test failure, but whatever out holds
// is still returned.
Bytes packed(const ColumnStore& store) {
    Bytes out;
    EXPECT_TRUE(store.pack(out));
    return out;
}

// A store holding one column of every kind, Str in two fields.
ColumnStore sample_store() {
    ColumnStore store;
    store.set(0, "age", Value::Int(30));
    // Node 70 lies past the first 64 slots, so the age column needs a second presence word.
    store.set(70, "age", Value::Int(-1));
    store.set(2, "score", Value::Float(0.5));
    store.set(1, "ok", Value::Bool(true));
    store.set(3, "ok", Value::Bool(false));
    store.set(4, "name", Value::Str("ann"));
    // A two-byte UTF-8 string, so non-ASCII text is carried through the wire and pack round trips.
    store.set(5, "name", Value::Str("é"));
    // Same text as node 4's name, so the table keeps it once and both fields hold the same id.
    store.set(6, "city", Value::Str("ann"));
    // A List and a Map in one field, so tags ends up Mixed, as the wire test checks.
    store.set(1, "tags", Value::List({Value::Str("x"), Value::Int(2)}));
    store.set(9, "tags", Value::Map({{"k", Value::Float(1.0)}}));
    return store;
}

TEST(ColumnStoreTest, FirstValueCreatesTypedColumnSizedToTheNode) {
    ColumnStore store;
    // The first value at node 5 sizes the column to slots 0 through 5: slot_count 6, one 64-bit
    // presence word, one value set.
    store.set(5, "n", Value::Int(1));
    const Column* column = store.column("n");
    ASSERT_NE(column, nullptr);
    ASSERT_EQ(column->kind(), ColumnKind::Int);
    const auto& ints = std::get<col::Int>(column->storage());
    EXPECT_EQ(ints.slot_count(), 6u);
    EXPECT_EQ(ints.word_count(), 1u);
    EXPECT_EQ(ints.count(), 1u);
    // Node 3 has a slot with no presence bit and node 6 is past the last slot; both read as
    // absent, as does an unknown field.
    EXPECT_EQ(store.get(3, "n"), nullptr);
    EXPECT_EQ(store.get(6, "n"), nullptr);
    EXPECT_EQ(store.get(5, "other"), nullptr);
    EXPECT_EQ(read(store, 5, "n"), Value::Int(1));

    // Overwriting keeps the count.
    store.set(5, "n", Value::Int(2));
    EXPECT_EQ(ints.count(), 1u);
    EXPECT_EQ(read(store, 5, "n"), Value::Int(2));

    // Typed columns are walked in ascending node order.
    store.set(130, "n", Value::Int(3));
    // Written out of order and across 64-node word boundaries; the walk below still comes back
    // sorted by node.
    store.set(64, "n", Value::Int(4));
    std::vector<NodeId> nodes;
    store.column("n")->for_each([&](NodeId node, const Value&) { nodes.push_back(node); });
    EXPECT_EQ(nodes, (std::vector<NodeId>{5, 64, 130}));
}

TEST(ColumnStoreTest, VariantMismatchTurnsTheColumnMixedForGood) {
    const struct {
        Value first;
        ColumnKind kind;
        Value second;
    } cases[] = {
        {Value::Int(1), ColumnKind::Int, Value::Float(1.5)},
        {Value::Float(1.0), ColumnKind::Float, Value::Int(1)},  // no numeric promotion
        {Value::Bool(true), ColumnKind::Bool, Value::Int(0)},
        {Value::Str("a"), ColumnKind::Str, Value::Bool(false)},
        {Value::Int(1), ColumnKind::Int, Value::List({Value::Int(1)})},
        {Value::Map({}), ColumnKind::Mixed, Value::Int(1)},
    };
    // Each case seeds a column with one variant, then writes another variant at a second node;
    // both values must come back exactly as given.
    for (const auto& c : cases) {
        ColumnStore store;
        // The first value fixes the kind; the Map case shows that a Map starts the column as Mixed
        // at once.
        store.set(5, "f", c.first);
        EXPECT_EQ(store.column("f")->kind(), c.kind) << debug_string(c.first);
        store.set(7, "f", c.second);
        const Column* column = store.column("f");
        EXPECT_EQ(column->kind(), ColumnKind::Mixed) << debug_string(c.second);
        EXPECT_EQ(column->to_map(), (NodeValueMap{{5, c.first}, {7, c.second}}));

        // Only the first value's variant left: still Mixed.
        store.remove(7, "f");
        store.set(7, "f", c.first);
        EXPECT_EQ(store.column("f")->kind(), ColumnKind::Mixed);
        EXPECT_EQ(read(store, 7, "f"), c.first);
    }
}

TEST(ColumnStoreTest, RemoveReturnsTheOldValueAndDropsEmptyColumns) {
    ColumnStore store;
    store.set(1, "a", Value::Str("x"));
    store.set(2, "a", Value::Str("y"));
    store.set(1, "b", Value::Int(3));
    // An empty List is still a value, so field m keeps its column.
    store.set(1, "m", Value::List({}));

    // remove hands back the removed value; repeating it, or naming an unknown node or field, gives
    // nullopt and changes nothing.
    EXPECT_EQ(store.remove(1, "a"), Value::Str("x"));
    EXPECT_EQ(store.remove(1, "a"), std::nullopt);
    EXPECT_EQ(store.remove(9, "b"), std::nullopt);
    EXPECT_EQ(store.remove(1, "zz"), std::nullopt);
    EXPECT_EQ(store.column("a")->size(), 1u);
    EXPECT_EQ(store.remove(1, "b"), Value::Int(3));
    // Column b held only node 1, so removing that value drops the column, while a keeps node 2.
    EXPECT_EQ(sorted_fields(store), (std::vector<std::string>{"a", "m"}));
    // String ids are not freed.
    EXPECT_EQ(store.strings().size(), 2u);

    // remove_all clears every field of node 1, dropping m; a survives through node 2.
    store.remove_all(1);
    EXPECT_EQ(sorted_fields(store), std::vector<std::string>{"a"});
    store.remove_all(2);
    EXPECT_TRUE(sorted_fields(store).empty());
}

TEST(ColumnStoreTest, StringsAreStoredOnceAcrossFields) {
    ColumnStore store;
    store.set(1, "a", Value::Str("same"));
    store.set(2, "b", Value::Str("same"));
    store.set(3, "b", Value::Str("other"));
    // Three Str writes but only two distinct texts; the table is shared across fields and ids
    // follow first-seen order.
    ASSERT_EQ(store.strings().size(), 2u);
    EXPECT_EQ(store.strings().find("same"), 0u);
    // get on a Str column returns a pointer into the string table, so equal text at different
    // nodes yields the same address.
    EXPECT_EQ(store.get(1, "a"), &store.strings().at(0));
    EXPECT_EQ(store.get(2, "b"), &store.strings().at(0));
    std::vector<std::pair<NodeId, std::uint32_t>> ids;
    // Str storage walks (node, id, value pointer) in node order; ids 0 and 1 match the order in
    // which the texts were first interned.
    std::get<col::Str>(store.column("b")->storage())
        .for_each([&](NodeId node, std::uint32_t id, const Value*) { ids.emplace_back(node, id); });
    EXPECT_EQ(ids, (std::vector<std::pair<NodeId, std::uint32_t>>{{2, 0}, {3, 1}}));
}

TEST(ColumnStoreTest, CopiesAndMovesKeepStringReadsValid) {
    auto original = std::make_unique<ColumnStore>();
    for (NodeId node = 0; node < 100; ++node) {
        original->set(node, "s", Value::Str("v" + std::to_string(node)));
    }
    // The copy and the assignment both happen before the original is destroyed, so their reads
    // must not point into the original's string table.
    ColumnStore copy = *original;
    ColumnStore assigned;
    assigned.set(0, "s", Value::Str("old"));
    // Assignment replaces the target's own "old" value and string with the original's contents.
    assigned = *original;
    original.reset();
    EXPECT_EQ(read(copy, 42, "s"), Value::Str("v42"));
    EXPECT_EQ(read(assigned, 99, "s"), Value::Str("v99"));
    EXPECT_EQ(copy.strings().find("v7"), 7u);

    // After the move, interning an existing text reuses its id, so nodes 100 and 3 point at one
    // table entry.
    ColumnStore moved = std::move(copy);
    moved.set(100, "s", Value::Str("v3"));
    EXPECT_EQ(moved.get(100, "s"), moved.get(3, "s"));
    EXPECT_EQ(read(moved, 0, "s"), Value::Str("v0"));
}

TEST(ColumnStoreTest, PropTombstonesAreKeptApartFromValues) {
    ColumnStore store;
    // A repeated tombstone for the same node and field is kept once: node 4 ends with two
    // tombstoned fields, age and name.
    store.record_prop_tombstone(4, "age");
    store.record_prop_tombstone(4, "age");
    store.record_prop_tombstone(4, "name");
    // Setting a value leaves its tombstone in place, and removing the value does not clear it
    // either.
    store.set(4, "age", Value::Int(1));
    EXPECT_TRUE(store.has_prop_tombstone(4, "age"));
    EXPECT_FALSE(store.has_prop_tombstone(5, "age"));
    EXPECT_EQ(store.prop_tombstones().at(4).size(), 2u);
    store.remove(4, "age");
    EXPECT_TRUE(store.has_prop_tombstone(4, "age"));
    EXPECT_TRUE(sorted_fields(store).empty());
}

TEST(ColumnStoreTest, WireFormRoundTrips) {
    const ColumnStore store = sample_store();
    const ColumnsWire wire = store.to_wire();
    // The wire form maps each field to a node-to-value map; Str values come back as text, not ids.
    EXPECT_EQ(wire.at("age"), (NodeValueMap{{0, Value::Int(30)}, {70, Value::Int(-1)}}));
    EXPECT_EQ(wire.at("name").at(5), Value::Str("é"));
    // Six fields: age, score, ok, name, city and tags.
    EXPECT_EQ(wire.size(), 6u);
    const ColumnStore rebuilt = ColumnStore::from_wire(wire);
    // from_wire picks kinds from the values again: ok holds only Bool so it stays typed, while
    // tags mixes List and Map.
    EXPECT_EQ(rebuilt.to_wire(), wire);
    EXPECT_EQ(rebuilt.column("ok")->kind(), ColumnKind::Bool);
    EXPECT_EQ(rebuilt.column("tags")->kind(), ColumnKind::Mixed);
}

// Nodes per page of an Int column, used to place values on and across page edges.
constexpr NodeId kPage = col::Int::kPageSlots;
// A node id far from zero, so the cost of a single distant write can be measured.
constexpr NodeId kHigh = 4'000'000'000u;

template <typename Typed>
const Typed& typed_column(const ColumnStore& store, std::string_view field) {
    return std::get<Typed>(store.column(field)->storage());
}

// Lists the nodes in the order the column's for_each visits them.
std::vector<NodeId> walked(const ColumnStore& store, std::string_view field) {
    std::vector<NodeId> nodes;
    store.column(field)->for_each([&](NodeId node, const Value&) { nodes.push_back(node); });
    return nodes;
}

TEST(PagedColumnTest, HighIdsCostPagesNotIds) {
    constexpr NodeId kTop = 0xFFFF'FFFFu;
    ColumnStore store;
    store.set(kHigh, "n", Value::Int(1));
    store.set(kHigh, "s", Value::Str("x"));
    // One write at kHigh must cost under two pages, not a slot array reaching up from node zero.
    EXPECT_LT(typed_column<col::Int>(store, "n").heap_bytes(), 2 * sizeof(col::Int::Page));
    EXPECT_LT(typed_column<col::Str>(store, "s").heap_bytes(), 2 * sizeof(col::Str::Page));
    EXPECT_EQ(read(store, kHigh, "n"), Value::Int(1));
    EXPECT_EQ(read(store, kHigh, "s"), Value::Str("x"));
    // Zero, the neighbours one node and one page away, and the top id all read as absent.
    for (NodeId node : {NodeId{0}, kHigh - 1, kHigh + 1, kHigh - kPage, kHigh + kPage, kTop}) {
        EXPECT_EQ(store.get(node, "n"), nullptr) << node;
        EXPECT_EQ(store.get(node, "s"), nullptr) << node;
    }

    // Writes above and below the first page grow the table on both sides.
    store.set(kTop, "n", Value::Int(2));
    store.set(1'000'000, "n", Value::Int(3));
    store.set(kHigh + 1, "n", Value::Int(4));
    // The test expects kHigh + 1 to share kHigh's page, so values below, at and above give three
    // pages.
    EXPECT_EQ(typed_column<col::Int>(store, "n").page_count(), 3u);
    // The walk is sorted across pages even though the low page was added after the high ones.
    EXPECT_EQ(walked(store, "n"), (std::vector<NodeId>{1'000'000, kHigh, kHigh + 1, kTop}));
    EXPECT_EQ(read(store, kTop, "n"), Value::Int(2));
    EXPECT_EQ(read(store, 1'000'000, "n"), Value::Int(3));

    // A copy owns its pages.
    const ColumnStore copy = store;
    store.set(kHigh, "n", Value::Int(9));
    store.remove(kTop, "n");
    EXPECT_EQ(read(copy, kHigh, "n"), Value::Int(1));
    EXPECT_EQ(read(copy, kTop, "n"), Value::Int(2));
    EXPECT_EQ(read(store, kHigh, "n"), Value::Int(9));
    EXPECT_EQ(store.get(kTop, "n"), nullptr);
    // The copy's Str read points into its own string table.
    EXPECT_EQ(copy.get(kHigh, "s"), &copy.strings().at(0));
}

// The dense packed body of a typed column: slots then presence words.
template <typename Slot>
Bytes dense_body(const std::vector<std::pair<NodeId, Slot>>& entries, std::size_t slots) {
    // Builds the expected body independently: one slot per node from 0 to slots - 1, absent slots
    // zero, then one bit per slot in 64-bit words. Example: slots 8 gives one word, and node 3
    // sets bit 3.
    std::vector<Slot> dense(slots);
    std::vector<std::uint64_t> words((slots + 63) / 64);
    for (const auto& [node, slot] : entries) {
        dense[node] = slot;
        words[node / 64] |= std::uint64_t{1} << (node % 64);
    }
    Bytes body;
    // Int slots pack as i64 values and Str slots as u32 string ids; these are the only two slot
    // types passed to this helper.
    if constexpr (std::is_same_v<Slot, std::int64_t>) push_i64s(body, dense);
    if constexpr (std::is_same_v<Slot, std::uint32_t>) push_u32s(body, dense);
    push_u64s(body, words);
    return body;
}

TEST(PagedColumnTest, ValuesAcrossPageBoundariesReadWalkAndPack) {
    // Nodes on both sides of 64-bit word edges and page edges, reaching into page 3.
    const std::vector<NodeId> nodes = {
        0, 63, 64, kPage - 1, kPage, kPage + 1, 2 * kPage - 1, 2 * kPage, 3 * kPage + 7};
    ColumnStore store;
    // Written high to low, so the page table also grows downwards.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        store.set(*it, "n", Value::Int(*it + 100));
        store.set(*it, "s", Value::Str(*it % 2 == 0 ? "even" : "odd"));
    }
    std::vector<std::pair<NodeId, std::int64_t>> ints;
    std::vector<std::pair<NodeId, std::uint32_t>> ids;
    for (NodeId node : nodes) {
        ints.emplace_back(node, node + 100);
        // The expected bytes below place "odd" first in the table, so odd nodes carry id 0 and
        // even nodes id 1.
        ids.emplace_back(node, node % 2 == 0 ? 1 : 0);
        EXPECT_EQ(read(store, node, "n"), Value::Int(node + 100)) << node;
        // A neighbouring node has a value only if it is in the list itself, so no value leaks
        // across an edge.
        EXPECT_EQ(store.get(node + 1, "n") != nullptr,
                  std::ranges::find(nodes, node + 1) != nodes.end())
            << node + 1;
    }
    EXPECT_EQ(walked(store, "n"), nodes);
    EXPECT_EQ(walked(store, "s"), nodes);
    // Pages 0 through 3 each hold a node, so there are four pages.
    EXPECT_EQ(typed_column<col::Int>(store, "n").page_count(), 4u);

    // Expected image: string count and strings, column count, then each column in field name order
    // with its name, a tag byte (0 for Int, 3 for Str) and a dense body.
    Bytes expected;
    push_u32(expected, 2);
    push_str(expected, "odd");
    push_str(expected, "even");
    push_u32(expected, 2);
    push_str(expected, "n");
    expected.push_back(std::byte{0});
    // The body covers every slot up to the highest node, 3 * kPage + 7, so it has 3 * kPage + 8
    // slots however the pages lie.
    const Bytes int_body = dense_body(ints, 3 * kPage + 8);
    expected.insert(expected.end(), int_body.begin(), int_body.end());
    push_str(expected, "s");
    expected.push_back(std::byte{3});
    const Bytes str_body = dense_body(ids, 3 * kPage + 8);
    expected.insert(expected.end(), str_body.begin(), str_body.end());
    EXPECT_EQ(packed(store), expected);

    // unpack returns the store and the number of bytes consumed; the rebuilt column pages the same
    // way and packs to the same bytes.
    auto back = ColumnStore::unpack(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->store.to_wire(), store.to_wire());
    EXPECT_EQ(typed_column<col::Int>(back->store, "n").page_count(), 4u);
    EXPECT_EQ(packed(back->store), expected);
}

TEST(PagedColumnTest, RemovalEmptyingAPageFreesItAndKeepsTheImageExtent) {
    ColumnStore store;
    store.set(kPage + 5, "n", Value::Int(1));
    store.set(2 * kPage + 5, "n", Value::Int(2));
    ASSERT_EQ(typed_column<col::Int>(store, "n").page_count(), 2u);
    // A store that only ever held the second value, used as a reference image.
    ColumnStore never_set;
    never_set.set(2 * kPage + 5, "n", Value::Int(2));

    EXPECT_EQ(store.remove(kPage + 5, "n"), Value::Int(1));
    const auto& column = typed_column<col::Int>(store, "n");
    // Removing the only value on a page frees that page.
    EXPECT_EQ(column.page_count(), 1u);
    EXPECT_EQ(column.count(), 1u);
    EXPECT_EQ(store.get(kPage + 5, "n"), nullptr);
    // Both stores reach 2 * kPage + 5 and leave every earlier slot zero, so their images match.
    EXPECT_EQ(packed(store), packed(never_set));

    // The freed range takes writes again; removing everything drops the column.
    store.set(kPage + 6, "n", Value::Int(3));
    EXPECT_EQ(walked(store, "n"), (std::vector<NodeId>{kPage + 6, 2 * kPage + 5}));
    // remove_all removes node kPage + 6 from every field, which here is only n.
    store.remove_all(kPage + 6);
    store.remove(2 * kPage + 5, "n");
    EXPECT_EQ(store.column("n"), nullptr);

    // Removing the highest entry keeps the extent that the image stores.
    ColumnStore shrunk;
    shrunk.set(0, "n", Value::Int(1));
    shrunk.set(5 * kPage, "n", Value::Int(2));
    shrunk.remove(5 * kPage, "n");
    EXPECT_EQ(typed_column<col::Int>(shrunk, "n").page_count(), 1u);
    // slot_count still reaches 5 * kPage + 1 after the top page is freed, so the packed length is
    // kept and survives a round trip.
    EXPECT_EQ(typed_column<col::Int>(shrunk, "n").slot_count(), 5 * kPage + 1);
    auto back = ColumnStore::unpack(packed(shrunk));
    ASSERT_TRUE(back);
    EXPECT_EQ(packed(back->store), packed(shrunk));
}

TEST(PagedColumnTest, ConvertToMixedTakesEveryPage) {
    ColumnStore store;
    store.set(10, "n", Value::Int(1));
    store.set(kPage, "n", Value::Int(2));
    store.set(kHigh, "n", Value::Int(3));
    store.set(10, "s", Value::Str("a"));
    store.set(kHigh, "s", Value::Str("b"));

    // A Float in the Int column and a Bool in the Str column turn both Mixed; the maps show that
    // values from every page, including high ones, move over.
    store.set(7, "n", Value::Float(0.5));
    store.set(kPage, "s", Value::Bool(true));
    EXPECT_EQ(store.column("n")->kind(), ColumnKind::Mixed);
    EXPECT_EQ(store.column("n")->to_map(), (NodeValueMap{{10, Value::Int(1)},
                                                         {kPage, Value::Int(2)},
                                                         {kHigh, Value::Int(3)},
                                                         {7, Value::Float(0.5)}}));
    EXPECT_EQ(store.column("s")->to_map(), (NodeValueMap{{10, Value::Str("a")},
                                                         {kHigh, Value::Str("b")},
                                                         {kPage, Value::Bool(true)}}));
}

TEST(ColumnStorePackTest, EmptyStoreIsEightZeroBytes) {
    // An empty store packs as two zero u32 counts: no strings and no columns.
    const Bytes bytes = packed(ColumnStore{});
    EXPECT_EQ(bytes, Bytes(8, std::byte{0}));
    auto unpacked = ColumnStore::unpack(bytes);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(unpacked->consumed, 8u);
    EXPECT_TRUE(unpacked->store.columns().empty());
    EXPECT_EQ(unpacked->store.strings().size(), 0u);
}

TEST(ColumnStorePackTest, LayoutIsPinned) {
    ColumnStore store;
    store.set(1, "b", Value::Str("hi"));
    store.set(1, "a", Value::Int(7));
    // Bool followed by Int makes field m Mixed, which is tag 4.
    store.set(0, "m", Value::Bool(true));
    store.set(0, "m", Value::Int(2));

    Bytes expected;
    // One string, "hi", then three columns in name order a, b, m regardless of the order they were
    // written.
    push_u32(expected, 1);
    push_str(expected, "hi");
    push_u32(expected, 3);
    push_str(expected, "a");
    expected.push_back(std::byte{0});
    // Node 1 is a's highest node, so there are two slots; slot 0 is zero and word 0b10 marks node
    // 1 only.
    push_i64s(expected, std::vector<std::int64_t>{0, 7});
    push_u64s(expected, std::vector<std::uint64_t>{0b10});
    push_str(expected, "b");
    expected.push_back(std::byte{3});
    // b's slot 1 holds id 0, which is "hi".
    push_u32s(expected, std::vector<std::uint32_t>{0, 0});
    push_u64s(expected, std::vector<std::uint64_t>{0b10});
    push_str(expected, "m");
    expected.push_back(std::byte{4});
    // A Mixed body is a u32 byte length followed by its map bytes; here those are a u64 1 and a
    // u32 node 0 ahead of the encoded value.
    Bytes mixed;
    ByteWriter writer(mixed);
    writer.u64(1);
    writer.u32(0);
    encode_value(writer, Value::Int(2));
    push_u32(expected, static_cast<std::uint32_t>(mixed.size()));
    expected.insert(expected.end(), mixed.begin(), mixed.end());

    Bytes out{std::byte{0xAA}};  // pack appends
    ASSERT_TRUE(store.pack(out));
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), expected);
}

TEST(ColumnStorePackTest, RoundTripRestoresEveryKind) {
    ColumnStore store = sample_store();
    store.remove(70, "age");  // a cleared slot inside the array
    Bytes bytes = packed(store);
    const std::size_t image_size = bytes.size();
    bytes.push_back(std::byte{0x5A});  // trailing data is not consumed

    auto unpacked = ColumnStore::unpack(bytes);
    ASSERT_TRUE(unpacked);
    // consumed stops at the end of the image and leaves the extra byte unread.
    EXPECT_EQ(unpacked->consumed, image_size);
    const ColumnStore& back = unpacked->store;
    EXPECT_EQ(back.to_wire(), store.to_wire());
    // Unpacking shares string table entries across fields, just as set does.
    EXPECT_EQ(back.get(4, "name"), back.get(6, "city"));
    EXPECT_EQ(back.get(70, "age"), nullptr);
    // Kind and entry count must match column by column.
    for (const auto& [field, column] : store.columns()) {
        EXPECT_EQ(back.column(field)->kind(), column.kind()) << field;
        EXPECT_EQ(back.column(field)->size(), column.size()) << field;
    }
    // Packing the unpacked store reproduces the original image.
    EXPECT_EQ(packed(back), Bytes(bytes.begin(), bytes.begin() + image_size));

    // The unpacked store keeps working as a store.
    ColumnStore again = std::move(unpacked->store);
    again.set(8, "city", Value::Str("ann"));
    // "ann" is already in the table, so writing it again adds no string.
    EXPECT_EQ(again.strings().size(), store.strings().size());
}

// Builds an image with no strings and one column whose body is given.
Bytes one_column_image(std::string_view field, int tag, const Bytes& body,
                       std::uint32_t strings = 0) {
    // Filler strings s0, s1 and so on fill the table, so string ids can be tested against its
    // size.
    Bytes out;
    push_u32(out, strings);
    for (std::uint32_t i = 0; i < strings; ++i) push_str(out, "s" + std::to_string(i));
    push_u32(out, 1);
    push_str(out, field);
    out.push_back(static_cast<std::byte>(tag));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A u32-slot typed body: u32 slots followed by u64 presence words.
Bytes typed_body(std::vector<std::uint32_t> slots, std::vector<std::uint64_t> words) {
    Bytes body;
    push_u32s(body, slots);
    push_u64s(body, words);
    return body;
}

// A Mixed body: a u32 length followed by the map bytes.
Bytes mixed_body(const Bytes& map) {
    Bytes body;
    push_u32(body, static_cast<std::uint32_t>(map.size()));
    body.insert(body.end(), map.begin(), map.end());
    return body;
}

// A one-entry map whose value begins with the given u32 tag and then an i64, so an out-of-range
// value tag can be planted.
Bytes mixed_map_with_tag(std::uint32_t tag) {
    Bytes map;
    ByteWriter writer(map);
    writer.u64(1);
    writer.u32(0);
    writer.u32(tag);
    writer.i64(0);
    return map;
}

TEST(ColumnStorePackTest, CorruptImagesFailWithTheirDetail) {
    // Each case corrupts one part of an image, and each error names its cause under the snapshot
    // prefix.
    const Bytes valid = packed(sample_store());
    Bytes bad_field{std::byte{0xC3}, std::byte{0x28}};
    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"one byte short", Bytes(valid.begin(), valid.end() - 1),
         "corrupt data: snapshot: truncated packed image"},
        {"tag 9", one_column_image("f", 9, {}), "corrupt data: snapshot: unknown column tag 9"},
        {"field name not utf8", one_column_image(as_text(bad_field), 0, typed_body({}, {})),
         "corrupt data: snapshot: packed string utf8: invalid utf-8 sequence of 1 bytes from "
         "index 0"},
        {"mixed value tag 6", one_column_image("f", 4, mixed_body(mixed_map_with_tag(6))),
         "corrupt data: snapshot: mixed column: invalid value: integer `6`, expected variant "
         "index 0 <= i < 6"},
        {"mixed map cut inside", one_column_image("f", 4, mixed_body(Bytes(10, std::byte{1}))),
         "corrupt data: snapshot: mixed column: unexpected end of file"},
        {"mixed length past end", one_column_image("f", 4, {std::byte{9}, {}, {}, {}}),
         "corrupt data: snapshot: truncated packed image"},
        {"string id beyond table", one_column_image("f", 3, typed_body({0, 2}, {0b11}), 2),
         "corrupt data: snapshot: packed string id 2 out of range (2 strings)"},
    };
    // A Mixed length that runs past the buffer counts as a truncation; a short map inside a whole
    // body reports end of file from the value decoder; id 2 fails against a table of two.
    for (const auto& c : cases) {
        auto result = ColumnStore::unpack(c.bytes);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    }

    // Every cut of a valid image is a truncation, never a crash or a misread.
    for (std::size_t length = 0; length < valid.size(); ++length) {
        // Every prefix length, from empty up to one byte short, is tried.
        auto result = ColumnStore::unpack(ByteSpan(valid).first(length));
        ASSERT_FALSE(result) << length;
        EXPECT_EQ(result.error().to_string(), "corrupt data: snapshot: truncated packed image");
    }
}

TEST(ColumnStorePackTest, LenientReadsOfOddButSafeImages) {
    // Bits without a slot and ids in absent slots are ignored; a Bool byte other than 0
    // reads as true.
    Bytes bools;
    // Three Bool slots, node 0 holding 7, with presence bits 0, 1, 3 and 40; only nodes 0 and 1
    // have slots, so 3 and 40 are dropped.
    push_u8s(bools, std::vector<std::uint8_t>{7, 0, 0});
    push_u64s(bools, std::vector<std::uint64_t>{0b1011 | (std::uint64_t{1} << 40)});
    auto b = ColumnStore::unpack(one_column_image("b", 2, bools));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->store.column("b")->to_map(),
              (NodeValueMap{{0, Value::Bool(true)}, {1, Value::Bool(false)}}));
    EXPECT_EQ(b->store.get(3, "b"), nullptr);

    // Slot 0 holds id 99, beyond the two strings, but its bit is clear, so it is never looked up
    // and only node 1 reads.
    auto s = ColumnStore::unpack(one_column_image("s", 3, typed_body({99, 1}, {0b10}), 2));
    ASSERT_TRUE(s);
    EXPECT_EQ(read(s->store, 1, "s"), Value::Str("s1"));
    EXPECT_EQ(s->store.column("s")->size(), 1u);
    // Packed again, a slot without a value holds 0.
    EXPECT_EQ(packed(s->store), one_column_image("s", 3, typed_body({0, 1}, {0b10}), 2));

    // A column without entries is not kept; a repeated field keeps the later column.
    auto empty = ColumnStore::unpack(one_column_image("e", 0, typed_body({}, {})));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->store.column("e"), nullptr);

    // Two columns both named f with tag 0, holding 1 and then 2 at node 0; the second replaces the
    // first.
    Bytes twice;
    push_u32(twice, 0);
    push_u32(twice, 2);
    for (std::int64_t v : {1, 2}) {
        push_str(twice, "f");
        twice.push_back(std::byte{0});
        push_i64s(twice, std::vector<std::int64_t>{v});
        push_u64s(twice, std::vector<std::uint64_t>{1});
    }
    auto later = ColumnStore::unpack(twice);
    ASSERT_TRUE(later);
    EXPECT_EQ(read(later->store, 0, "f"), Value::Int(2));
}

}  // namespace
}  // namespace tervane
