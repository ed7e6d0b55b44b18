// ColumnsView, TopologyView and EdgePropsView over an overlay and a snapshot base.
#include <gtest/gtest.h>

#include "core-storage/columns_view.h"
#include "core-storage/edge_props_view.h"
#include "core-storage/mapped_snapshot/columns_data.h"
#include "core-storage/mapped_snapshot/encode.h"
#include "core-storage/topology_view.h"

namespace tervane {
namespace {

using mapped_snapshot::MappedBase;

// Encodes the in-memory stores as a v8 snapshot and reopens it from the bytes, so each view reads
// its base through the same mapped sections a file open gives. Failures are recorded as test
// failures.
MappedBase make_base(const Topology& topology, const ColumnStore& columns,
                     const EdgeProps& edge_props) {
    mapped_snapshot::EncodeInputs in;
    in.topology = &topology;
    in.columns = &columns;
    in.edge_props = &edge_props;
    Bytes out;
    EXPECT_TRUE(mapped_snapshot::encode_v8(in, out));
    auto base = MappedBase::from_bytes(std::move(out));
    EXPECT_TRUE(base);
    // Confirms every section lies inside the file before any view reads from it.
    EXPECT_TRUE(base->validate_section_bounds());
    return std::move(*base);
}

// Turns the view's reference, borrowed or owned, into a plain value; nullopt means no layer holds
// the field for that node.
std::optional<Value> read(const ColumnsView& view, NodeId node, std::string_view field) {
    auto ref = view.get(node, field);
    if (!ref) return std::nullopt;
    return std::move(*ref).into_value();
}

// Reads go overlay first, then tombstones, then base. An empty overlay shows every base value and
// an overlay value wins. A removal plus a recorded property tombstone hides the base value that
// the base still holds.
TEST(ColumnsViewTest, OverlayTombstoneAndBaseLayers) {
    ColumnStore base_cols;
    base_cols.set(4, "age", Value::Int(30));
    base_cols.set(1, "name", Value::Str("bo"));
    base_cols.set(2, "ok", Value::Bool(true));
    base_cols.set(2, "score", Value::Float(2.5));
    base_cols.set(3, "misc", Value::Map({{"a", Value::Int(1)}}));
    base_cols.set(3, "emb", Value::List({Value::Float(1.0), Value::Float(2.0)}));
    base_cols.set(1, "a_field_name_longer_than_eight", Value::Int(8));
    const MappedBase base = make_base({}, base_cols, {});

    ColumnStore overlay;
    ColumnsView view(overlay, *base.columns());
    EXPECT_EQ(read(view, 4, "age"), Value::Int(30));
    EXPECT_EQ(read(view, 1, "name"), Value::Str("bo"));
    EXPECT_EQ(read(view, 2, "ok"), Value::Bool(true));
    EXPECT_EQ(read(view, 2, "score"), Value::Float(2.5));
    EXPECT_EQ(read(view, 3, "misc"), Value::Map({{"a", Value::Int(1)}}));
    EXPECT_EQ(read(view, 3, "emb"), Value::List({Value::Float(1.0), Value::Float(2.0)}));
    EXPECT_EQ(read(view, 9, "age"), std::nullopt);  // beyond the slots
    EXPECT_EQ(read(view, 3, "age"), std::nullopt);  // slot present, bit clear
    EXPECT_EQ(read(view, 0, "nope"), std::nullopt);
    // Long names are compared in full: one differing only in its last character, or cut to eight
    // bytes, is absent.
    EXPECT_EQ(read(view, 1, "a_field_name_longer_than_eight"), Value::Int(8));
    EXPECT_EQ(read(view, 1, "a_field_name_longer_than_eighT"), std::nullopt);
    EXPECT_EQ(read(view, 1, "a_field_"), std::nullopt);
    // Base field names come back sorted. A name set only in the overlay is appended after them, so
    // below zeta is last and the count goes from 7 to 8.
    EXPECT_EQ(view.field_names(), (std::vector<std::string>{"a_field_name_longer_than_eight", "age",
                                                            "emb", "misc", "name", "ok", "score"}));

    overlay.set(4, "age", Value::Int(31));
    overlay.set(0, "zeta", Value::Int(1));
    auto ref = view.get(4, "age");
    ASSERT_TRUE(ref);
    // The overlay's value is handed out borrowed from the overlay rather than decoded from the
    // base.
    EXPECT_TRUE(ref->is_borrowed());
    EXPECT_EQ(ref->get(), Value::Int(31));
    EXPECT_EQ(view.field_names().back(), "zeta");
    EXPECT_EQ(view.field_names().size(), 8u);

    overlay.remove(4, "age");
    // Both steps are taken: the removal drops the overlay's 31 and the tombstone masks the base's
    // 30, so the read is absent.
    overlay.record_prop_tombstone(4, "age");
    EXPECT_EQ(read(view, 4, "age"), std::nullopt);
    // column() follows the merged state: zeta has its one overlay entry, and age, which the base
    // held only at node 4, now has no column at all.
    EXPECT_EQ(view.column("zeta")->size(), 1u);
    EXPECT_EQ(view.column("age"), nullptr);

    // Without a base the view is the overlay alone, so base-only fields such as name vanish.
    ColumnsView no_base(overlay, std::nullopt);
    EXPECT_EQ(read(no_base, 1, "name"), std::nullopt);
}

// Unresolvable base data reads as absent rather than as an error.
TEST(ColumnsViewTest, StrIdOutsideTheTableReadsAsAbsent) {
    mapped_snapshot::ColumnsData data;
    auto table =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"x", "y"});
    // Column s holds ids 1 and 2 for nodes 0 and 1, both marked present by 0b11, over a two-entry
    // table: id 1 is "y", and id 2 is one past the end.
    data.fields.push_back({"s", mapped_snapshot::column_data::Str{{1, 2}, {0b11}, table}});
    data.fields.push_back(
        {"m", mapped_snapshot::column_data::Mixed{Bytes{std::byte{1}}}});  // cut short
    auto bytes = mapped_snapshot::archive_columns(data);
    ASSERT_TRUE(bytes);
    ColumnStore overlay;
    ColumnsView view(overlay, mapped_snapshot::ArchivedColumnsData(*bytes));
    EXPECT_EQ(read(view, 0, "s"), Value::Str("y"));
    EXPECT_EQ(read(view, 1, "s"), std::nullopt);  // id 2 == table length
    EXPECT_EQ(read(view, 0, "m"), std::nullopt);  // Mixed map that does not decode
}

// A visible edge is either a base edge not removed in the overlay or an overlay edge. The first
// add_edge argument is the edge type, as etypes() shows.
TEST(TopologyViewTest, BaseMinusTombstonesMergedWithOverlay) {
    Topology base_topo;
    base_topo.add_edge(0, 1, 2);
    base_topo.add_edge(0, 1, 3);
    base_topo.add_edge(5, 2, 1);
    const MappedBase base = make_base(base_topo, {}, {});

    Topology overlay;
    TopologyView view(overlay, *base.topology());
    auto settled = view.neighbors(0, Direction::Out, 1);
    // With the overlay untouched, the base row is handed out borrowed instead of merged into a
    // copy.
    EXPECT_TRUE(settled.is_borrowed());
    EXPECT_EQ(settled.to_vector(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(view.edge_count(), 3u);

    // Removing an edge that lives only in the base succeeds and hides base edge 1 to 3 from the
    // view.
    EXPECT_TRUE(overlay.remove_edge(0, 1, 3));
    EXPECT_TRUE(overlay.add_edge(0, 1, 4));
    EXPECT_EQ(view.neighbors(0, Direction::Out, 1).to_vector(), (std::vector<std::uint32_t>{2, 4}));
    // The In direction merges too: node 3 loses its only in-neighbour and node 4 gains 1.
    EXPECT_TRUE(view.neighbors(0, Direction::In, 3).empty());
    EXPECT_EQ(view.neighbors(0, Direction::In, 4).to_vector(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(view.neighbors(5, Direction::In, 1).to_vector(), std::vector<std::uint32_t>{2});
    EXPECT_TRUE(view.neighbors(7, Direction::Out, 1).empty());

    // etypes() merges base types 0 and 5 with the overlay-only type 9.
    overlay.add_edge(9, 0, 0);
    EXPECT_EQ(view.etypes(), (std::vector<std::uint32_t>{0, 5, 9}));
    EXPECT_EQ(view.edge_count(), 4u);  // 3 base + 2 overlay - 1 tombstoned

    // A removed base edge added again is visible once.
    overlay.add_edge(0, 1, 3);
    // Edge 1 to 3 is listed once, in sorted place between 2 and 4.
    EXPECT_EQ(view.neighbors(0, Direction::Out, 1).to_vector(),
              (std::vector<std::uint32_t>{2, 3, 4}));

    TopologyView no_base(overlay, std::nullopt);
    EXPECT_EQ(no_base.edge_count(), overlay.edge_count());
}

// The arguments read as overlay, base and tombstone counts: 2 + 5 - 1 = 6 and 2 + 5 - 5 = 2. With
// 3 tombstones against 1 base edge the subtraction would go below zero, so the overlay count 2 is
// returned.
TEST(TopologyViewTest, EdgeCountFallsBackToOverlayWhenTombstonesOutnumberBase) {
    EXPECT_EQ(merged_edge_count(2, 5, 1), 6u);
    EXPECT_EQ(merged_edge_count(2, 5, 5), 2u);
    EXPECT_EQ(merged_edge_count(2, 1, 3), 2u);
}

// Edge properties merge per field: setting one field in the overlay leaves the edge's other base
// fields visible. Removing the edge hides its base fields until the overlay sets a field on it
// again, after which base field c shows once more beside the new d.
TEST(EdgePropsViewTest, FieldByFieldMerge) {
    EdgeProps base_props;
    base_props.set(0, 1, 2, "a", Value::Int(1));
    base_props.set(0, 1, 2, "b", Value::Int(2));
    base_props.set(0, 2, 3, "c", Value::Str("x"));
    const MappedBase base = make_base({}, {}, base_props);

    EdgeProps overlay;
    EdgePropsView view(overlay, *base.edge_props_section());
    EXPECT_EQ(view.get(0, 1, 2, "a"), Value::Int(1));
    overlay.set(0, 1, 2, "b", Value::Int(3));
    EXPECT_EQ(view.get(0, 1, 2, "a"), Value::Int(1));
    EXPECT_EQ(view.get(0, 1, 2, "b"), Value::Int(3));
    EXPECT_EQ(view.get(0, 1, 2, "z"), std::nullopt);
    overlay.remove_edge(0, 2, 3);
    EXPECT_EQ(view.get(0, 2, 3, "c"), std::nullopt);
    overlay.set(0, 2, 3, "d", Value::Int(4));
    EXPECT_EQ(view.get(0, 2, 3, "c"), Value::Str("x"));
    EXPECT_EQ(view.get(0, 2, 3, "d"), Value::Int(4));
    // The same endpoints under a different first key find nothing in either layer.
    EXPECT_EQ(view.get(1, 1, 2, "a"), std::nullopt);
}

// A base entry whose property map is one byte that does not decode reads as absent, not as an
// error.
TEST(EdgePropsViewTest, UndecodableBaseMapReadsAsAbsent) {
    mapped_snapshot::EdgePropsData data;
    data.entries.push_back({0, 1, 2, Bytes{std::byte{5}}});
    auto bytes = mapped_snapshot::archive_edge_props(data);
    ASSERT_TRUE(bytes);
    EdgeProps overlay;
    EdgePropsView view(overlay, mapped_snapshot::ArchivedEdgePropsData(*bytes));
    EXPECT_EQ(view.get(0, 1, 2, "a"), std::nullopt);
}

}  // namespace
}  // namespace tervane
