// ViewStore and view values over an overlay, and over an overlay layered on a snapshot base.
#include "core-rules/views/view_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core-rules/views/view_value.h"
#include "core-storage/mapped_snapshot/encode.h"
#include "core-storage/mapped_snapshot/mapped_base.h"

namespace tervane {
namespace {

using view_source::Degree;
using view_source::NeighborAgg;

// Stored in the label array for a node without a label; such a slot matches no view label.
constexpr SymbolId kNoLabel = 0xFFFFFFFF;

// The database's stores in miniature: interner, label per id, overlays and an optional base.
class ViewGraph {
  public:
    // Ids are dense and follow creation order from 0, because each id is the index of the node's
    // entry in labels_.
    NodeId node(std::string_view label) {
        labels_.push_back(interner_.intern(label));
        return static_cast<NodeId>(labels_.size() - 1);
    }
    // A slot whose node holds no label.
    NodeId unlabelled() {
        labels_.push_back(kNoLabel);
        return static_cast<NodeId>(labels_.size() - 1);
    }
    // Edge types share the interner with labels. Tests rely on repeated interning giving the same
    // symbol, so that g.type("E") passed to on_edge_changed matches the symbol add_edge stored.
    SymbolId type(std::string_view name) { return interner_.intern(name); }
    void add_edge(std::string_view edge_type, NodeId src, NodeId dst) {
        topology_.add_edge(type(edge_type), src, dst);
    }
    void remove_edge(std::string_view edge_type, NodeId src, NodeId dst) {
        topology_.remove_edge(type(edge_type), src, dst);
    }
    // Only the overlay columns are written and the ViewStore is not told, so tests call
    // on_prop_changed themselves after a set.
    void set(NodeId node, std::string_view field, Value value) {
        columns_.set(node, field, std::move(value));
    }
    ColumnStore& columns() { return columns_; }

    // Moves everything into a snapshot base and empties the overlays, as a snapshot does.
    void snapshot() {
        // The previous base, if any, is passed in so the new encoding layers the overlay over it.
        // With no base, only the overlays are encoded. The ASSERTs return early from this void
        // helper on failure.
        const std::optional<mapped_snapshot::SnapshotBase> old =
            base_ ? std::optional(*mapped_snapshot::snapshot_base_of(*base_)) : std::nullopt;
        mapped_snapshot::EncodeInputs in;
        in.base = old ? &*old : nullptr;
        in.topology = &topology_;
        in.columns = &columns_;
        // The tests give edges no properties, so an empty EdgeProps is encoded.
        const EdgeProps edge_props;
        in.edge_props = &edge_props;
        Bytes out;
        ASSERT_TRUE(mapped_snapshot::encode_v8(in, out));
        auto base = mapped_snapshot::MappedBase::from_bytes(std::move(out));
        ASSERT_TRUE(base);
        ASSERT_TRUE(base->validate_section_bounds());
        base_.emplace(std::move(*base));
        // Resetting the overlays leaves every later read to come from the new base until something
        // writes again.
        topology_ = Topology();
        columns_ = ColumnStore();
    }

    // Rebuilt per call: the views borrow the current stores.
    const ViewContext& ctx() {
        // The views pair the overlay with the base's columns and topology when a base exists. They
        // are rebuilt on each call so they follow a snapshot or a reset overlay. The node count
        // passed is the length of the label array.
        props_.emplace(columns_, base_ ? std::optional(*base_->columns()) : std::nullopt);
        topo_.emplace(topology_, base_ ? std::optional(*base_->topology()) : std::nullopt);
        ctx_.emplace(ViewContext{columns_, *props_, *topo_, interner_, labels_, labels_.size()});
        return *ctx_;
    }

    // Reads go through the combined ColumnsView, so a base value is seen unless the overlay holds
    // a value or a tombstone for it.
    std::optional<Value> read(NodeId node, std::string_view field) {
        auto ref = ctx().props.get(node, field);
        if (!ref) return std::nullopt;
        return std::move(*ref).into_value();
    }

  private:
    Interner interner_;
    std::vector<SymbolId> labels_;
    Topology topology_;
    ColumnStore columns_;
    std::optional<mapped_snapshot::MappedBase> base_;
    std::optional<ColumnsView> props_;
    std::optional<TopologyView> topo_;
    std::optional<ViewContext> ctx_;
};

// Every helper view has label "P" and edge type "E"; aggregates read property "x".
ViewDef degree(std::string name, std::string prop, Direction direction = Direction::Out) {
    return {std::move(name), "P", std::move(prop), Degree{"E", direction}};
}
ViewDef agg(std::string name, std::string prop, AggFn fn, Direction direction = Direction::Out) {
    return {std::move(name), "P", std::move(prop), NeighborAgg{"E", direction, fn, "x"}};
}

// One view of each aggregate over Out edges E and property x, plus a degree.
void create_all(ViewStore& store, ViewGraph& g) {
    // Each create_view computes values for the existing P nodes at once, as the tests read them
    // straight after without any further call.
    for (ViewDef view : {degree("deg", "deg"), agg("sum", "sum", AggFn::Sum),
                         agg("avg", "avg", AggFn::Avg), agg("min", "min", AggFn::Min),
                         agg("max", "max", AggFn::Max), agg("count", "count", AggFn::Count)}) {
        ASSERT_TRUE(store.create_view(std::move(view), g.ctx()));
    }
}

struct Expected {
    const char* prop;
    // nullopt means the property must read as absent.
    std::optional<Value> value;
};

void expect_values(ViewGraph& g, NodeId node, std::initializer_list<Expected> expected) {
    for (const Expected& e : expected) EXPECT_EQ(g.read(node, e.prop), e.value) << e.prop;
}

TEST(ViewValueTest, AggregatesSkipNonNumericAndNonFiniteValues) {
    ViewGraph g;
    const NodeId hub = g.node("P");
    const NodeId a = g.node("Q");
    const NodeId b = g.node("Q");
    const NodeId c = g.node("Q");
    const NodeId bare = g.node("Q");  // a neighbour without x: not counted
    for (NodeId n : {a, b, c, bare}) g.add_edge("E", hub, n);
    g.set(a, "x", Value::Int(2));
    g.set(b, "x", Value::Float(4.5));
    g.set(c, "x", Value::Str("seven"));
    ViewStore store;
    create_all(store, g);
    // The hub has four E neighbours, so deg is 4. count is 3 because a, b and c hold x, even the
    // string, while bare holds none. Sum, avg, min and max use only the numbers 2 and 4.5: sum
    // 6.5, avg 6.5/2 = 3.25, min 2.0, max 4.5.
    expect_values(g, hub,
                  {{"deg", Value::Int(4)},
                   {"sum", Value::Float(6.5)},
                   {"avg", Value::Float(3.25)},
                   {"min", Value::Float(2.0)},
                   {"max", Value::Float(4.5)},
                   {"count", Value::Int(3)}});

    // NaN and infinities count as present only.
    g.set(a, "x", Value::Float(std::nan("")));
    g.set(b, "x", Value::Float(std::numeric_limits<double>::infinity()));
    g.set(c, "x", Value::Float(-std::numeric_limits<double>::infinity()));
    // Each changed neighbour is reported separately; the store recomputes the P nodes that reach
    // it.
    for (NodeId n : {a, b, c}) store.on_prop_changed(n, "x", g.ctx());
    expect_values(g, hub,
                  {{"sum", Value::Float(0.0)},
                   {"avg", std::nullopt},
                   {"min", std::nullopt},
                   {"max", std::nullopt},
                   {"count", Value::Int(3)}});

    // Integers alone still give Float results.
    g.set(a, "x", Value::Int(5));
    g.set(b, "x", Value::Int(-1));
    for (NodeId n : {a, b}) store.on_prop_changed(n, "x", g.ctx());
    // c still holds -infinity and is skipped, so avg is (5 + -1) / 2 = 2.0 and sum is 4.0.
    expect_values(g, hub,
                  {{"sum", Value::Float(4.0)},
                   {"avg", Value::Float(2.0)},
                   {"min", Value::Float(-1.0)},
                   {"max", Value::Float(5.0)}});
}

// compute_view_value is called directly, with no store. A P node with no edges gets Int(0) rather
// than absent. A Q node, an unlabelled slot, an id past the label array and a label name unknown
// to the interner all give nullopt.
TEST(ViewValueTest, ComputeGivesNothingOffTheLabel) {
    ViewGraph g;
    const NodeId p = g.node("P");
    const NodeId q = g.node("Q");
    const NodeId none = g.unlabelled();
    const ViewContext& ctx = g.ctx();
    const auto compute = [&](const ViewDef& view, NodeId node) {
        return compute_view_value(view, node, ctx.props, ctx.topology, ctx.interner, ctx.labels);
    };
    EXPECT_EQ(compute(degree("d", "d"), p), Value::Int(0));
    EXPECT_EQ(compute(degree("d", "d"), q), std::nullopt);
    EXPECT_EQ(compute(degree("d", "d"), none), std::nullopt);
    EXPECT_EQ(compute(degree("d", "d"), 99), std::nullopt);  // beyond the label array
    ViewDef unknown_label = degree("d", "d");
    unknown_label.label = "Nobody";
    EXPECT_EQ(compute(unknown_label, p), std::nullopt);
}

// No edge is ever added, so "E" is never interned, yet P nodes still get empty-neighbourhood
// values: deg and count 0, sum 0.0, and avg, min and max absent.
TEST(ViewStoreTest, EdgeTypeNeverSeenGivesEmptyNeighbourhoodValues) {
    ViewGraph g;
    const NodeId p1 = g.node("P");
    const NodeId p2 = g.node("P");
    const NodeId q = g.node("Q");
    ViewStore store;
    create_all(store, g);
    for (NodeId n : {p1, p2}) {
        expect_values(g, n,
                      {{"deg", Value::Int(0)},
                       {"sum", Value::Float(0.0)},
                       {"avg", std::nullopt},
                       {"min", std::nullopt},
                       {"max", std::nullopt},
                       {"count", Value::Int(0)}});
    }
    EXPECT_EQ(g.read(q, "deg"), std::nullopt);
    EXPECT_EQ(g.read(q, "sum"), std::nullopt);
}

TEST(ViewStoreTest, RemovingTheLastNeighbourRemovesAvgMinMax) {
    ViewGraph g;
    const NodeId hub = g.node("P");
    const NodeId leaf = g.node("Q");
    g.set(leaf, "x", Value::Int(7));
    g.add_edge("E", hub, leaf);
    ViewStore store;
    create_all(store, g);
    expect_values(g, hub, {{"avg", Value::Float(7.0)}, {"count", Value::Int(1)}});

    // The graph changes first and the store learns of it only through on_edge_changed (false marks
    // a removal), so the recomputation sees the edge already gone.
    g.remove_edge("E", hub, leaf);
    store.on_edge_changed(g.type("E"), hub, leaf, false, g.ctx());
    expect_values(g, hub,
                  {{"deg", Value::Int(0)},
                   {"sum", Value::Float(0.0)},
                   {"avg", std::nullopt},
                   {"min", std::nullopt},
                   {"max", std::nullopt},
                   {"count", Value::Int(0)}});
    // Absent values leave no column behind, and no tombstone without a base.
    EXPECT_EQ(g.columns().column("avg"), nullptr);
    EXPECT_TRUE(g.columns().prop_tombstones().empty());
}

// With Out, an edge event updates the source endpoint; with In, it updates the destination
// endpoint. The F view shares the label but not the edge type.
TEST(ViewStoreTest, EdgeChangeTouchesOnlyTheDirectionsEndpoint) {
    ViewGraph g;
    const NodeId src = g.node("P");
    const NodeId dst = g.node("P");
    ViewStore store;
    ASSERT_TRUE(store.create_view(degree("out", "out", Direction::Out), g.ctx()));
    ASSERT_TRUE(store.create_view(degree("in", "in", Direction::In), g.ctx()));
    ASSERT_TRUE(store.create_view({"other", "P", "other", Degree{"F", Direction::Out}}, g.ctx()));

    g.add_edge("E", src, dst);
    g.add_edge("F", src, dst);
    // Only the E event is reported: the F view must not move on it.
    store.on_edge_changed(g.type("E"), src, dst, true, g.ctx());
    expect_values(g, src,
                  {{"out", Value::Int(1)}, {"in", Value::Int(0)}, {"other", Value::Int(0)}});
    expect_values(g, dst, {{"out", Value::Int(0)}, {"in", Value::Int(1)}});

    // An endpoint without the label is not given a value.
    const NodeId q = g.node("Q");
    // q is the source of this edge, so its out view would change, but q is not a P node. src gains
    // an in-edge and its in degree stays 1, because only E edges into src count and there is one.
    g.add_edge("E", q, src);
    store.on_edge_changed(g.type("E"), q, src, true, g.ctx());
    EXPECT_EQ(g.read(q, "out"), std::nullopt);
    EXPECT_EQ(g.read(src, "in"), Value::Int(1));
}

// Changing q's x recomputes Out views of nodes with edges into q (p1, p2) and In views of nodes q
// points to (p3). p3 has no out edges, so its out_sum is the empty sum 0.0. q itself is a Q node
// and gets nothing.
TEST(ViewStoreTest, PropChangeUpdatesNeighboursAgainstTheDirection) {
    ViewGraph g;
    const NodeId p1 = g.node("P");
    const NodeId p2 = g.node("P");
    const NodeId q = g.node("Q");  // another label: its change still reaches P nodes
    const NodeId p3 = g.node("P");
    g.add_edge("E", p1, q);
    g.add_edge("E", p2, q);
    g.add_edge("E", q, p3);
    ViewStore store;
    ASSERT_TRUE(store.create_view(agg("out_sum", "out_sum", AggFn::Sum, Direction::Out), g.ctx()));
    ASSERT_TRUE(store.create_view(agg("in_sum", "in_sum", AggFn::Sum, Direction::In), g.ctx()));
    ASSERT_TRUE(store.create_view(degree("deg", "deg"), g.ctx()));

    g.set(q, "x", Value::Float(1.5));
    store.on_prop_changed(q, "x", g.ctx());
    for (NodeId n : {p1, p2}) EXPECT_EQ(g.read(n, "out_sum"), Value::Float(1.5));
    EXPECT_EQ(g.read(p3, "in_sum"), Value::Float(1.5));
    EXPECT_EQ(g.read(p3, "out_sum"), Value::Float(0.0));
    EXPECT_EQ(g.read(q, "in_sum"), std::nullopt);

    // Another field moves nothing; a removal recomputes as well.
    g.set(q, "y", Value::Float(9.0));
    store.on_prop_changed(q, "y", g.ctx());
    EXPECT_EQ(g.read(p1, "out_sum"), Value::Float(1.5));
    // A removed property is reported through the same call as a changed one and drops out of the
    // sums.
    g.columns().remove(q, "x");
    store.on_prop_changed(q, "x", g.ctx());
    EXPECT_EQ(g.read(p1, "out_sum"), Value::Float(0.0));
    EXPECT_EQ(g.read(p3, "in_sum"), Value::Float(0.0));
}

// Checks run in order: validation, duplicate name, a prop taken by another view, then a prop held
// by any node. q is a Q node, so the last check ignores labels. No failing create may add a
// definition or write values.
TEST(ViewStoreTest, CreateRefusesConflictsAndWritesNothing) {
    ViewGraph g;
    const NodeId p = g.node("P");
    const NodeId q = g.node("Q");
    g.set(q, "taken", Value::Int(1));
    ViewStore store;
    ASSERT_TRUE(store.create_view(degree("deg", "deg"), g.ctx()));

    struct Case {
        ViewDef view;
        std::string message;
    };
    const Case cases[] = {
        {degree("", "d2"), "view name must not be empty"},
        {degree("deg", "d2"), "view \"deg\" already exists"},
        {degree("deg2", "deg"), "view_prop \"deg\" is already used by view \"deg\""},
        {degree("deg2", "taken"), "view_prop \"taken\" conflicts with an existing node property"},
    };
    for (const Case& c : cases) {
        auto created = store.create_view(c.view, g.ctx());
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), c.message);
    }
    EXPECT_EQ(store.defs().size(), 1u);
    EXPECT_EQ(g.read(p, "d2"), std::nullopt);
    EXPECT_EQ(g.read(p, "taken"), std::nullopt);
}

// Deleting "deg" clears its values on every P node and its prop mapping, and leaves the other
// view's values in place.
TEST(ViewStoreTest, DeleteRemovesValuesAndReportsUnknownNames) {
    ViewGraph g;
    const NodeId p1 = g.node("P");
    const NodeId p2 = g.node("P");
    ViewStore store;
    ASSERT_TRUE(store.create_view(degree("deg", "deg"), g.ctx()));
    ASSERT_TRUE(store.create_view(agg("sum", "sum", AggFn::Sum), g.ctx()));

    ASSERT_TRUE(store.delete_view("deg", g.ctx()));
    EXPECT_FALSE(store.has_view("deg"));
    for (NodeId n : {p1, p2}) {
        EXPECT_EQ(g.read(n, "deg"), std::nullopt);
        EXPECT_EQ(g.read(n, "sum"), Value::Float(0.0));
    }
    EXPECT_EQ(store.view_for_prop("deg"), std::nullopt);

    auto missing = store.delete_view("deg", g.ctx());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "view \"deg\" not found");
    // The property is free again.
    EXPECT_TRUE(store.create_view(degree("deg", "deg"), g.ctx()));
}

// restore_view only registers the definition; values stay absent until something computes them. A
// repeated name still reports success but keeps the first definition. Validation still applies.
TEST(ViewStoreTest, RestoreInstallsWithoutComputing) {
    ViewGraph g;
    const NodeId p = g.node("P");
    ViewStore store;
    ASSERT_TRUE(store.restore_view(degree("deg", "deg")));
    EXPECT_TRUE(store.has_view("deg"));
    EXPECT_EQ(g.read(p, "deg"), std::nullopt);
    // A second definition of the name keeps the first.
    ASSERT_TRUE(store.restore_view(agg("deg", "other", AggFn::Sum)));
    EXPECT_EQ(store.defs().at("deg").view_prop, "deg");
    auto invalid = store.restore_view(degree("v", ""));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "view_prop must not be empty");
    EXPECT_FALSE(store.has_view("v"));
}

// defs() iterates in name order, so view_for_prop picks "a" over "b" although the two views have
// different labels.
TEST(ViewStoreTest, ViewForPropTakesTheFirstNameAndIgnoresLabels) {
    ViewStore store;
    ASSERT_TRUE(store.restore_view({"b", "P", "shared", Degree{"E"}}));
    ASSERT_TRUE(store.restore_view({"a", "Q", "shared", Degree{"E"}}));
    EXPECT_EQ(store.view_for_prop("shared"), "a");
    EXPECT_EQ(store.view_for_prop("other"), std::nullopt);
    std::vector<std::string> names;
    for (const auto& [name, view] : store.defs()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

// A new P node with no edges gets the empty-neighbourhood values.
TEST(ViewStoreTest, InitNodeViewsComputesTheNodesValues) {
    ViewGraph g;
    const NodeId hub = g.node("P");
    const NodeId leaf = g.node("Q");
    g.set(leaf, "x", Value::Int(3));
    g.add_edge("E", hub, leaf);
    ViewStore store;
    create_all(store, g);

    const NodeId fresh = g.node("P");
    store.init_node_views(fresh, g.ctx());
    expect_values(g, fresh,
                  {{"deg", Value::Int(0)},
                   {"sum", Value::Float(0.0)},
                   {"avg", std::nullopt},
                   {"count", Value::Int(0)}});

    // A live key inserted again, with a stray value for a view property, gets its real
    // values back rather than empty-neighbourhood ones.
    g.set(hub, "sum", Value::Float(99.0));
    g.set(hub, "deg", Value::Int(99));
    store.init_node_views(hub, g.ctx());
    expect_values(g, hub,
                  {{"deg", Value::Int(1)}, {"sum", Value::Float(3.0)}, {"avg", Value::Float(3.0)}});

    // Neither call may write anything or fail: leaf is a Q node and 1000 has no label slot.
    store.init_node_views(leaf, g.ctx());  // another label
    store.init_node_views(1000, g.ctx());  // beyond the label array
    EXPECT_EQ(g.read(leaf, "deg"), std::nullopt);
}

TEST(ViewStoreTest, RebuildAllRestoresEveryValue) {
    ViewGraph g;
    const NodeId hub = g.node("P");
    const NodeId leaf = g.node("P");
    g.set(leaf, "x", Value::Int(4));
    g.add_edge("E", hub, leaf);
    ViewStore store;
    create_all(store, g);
    for (const char* prop : {"deg", "sum", "avg", "min", "max", "count"}) {
        for (NodeId n : {hub, leaf}) g.columns().remove(n, prop);
    }
    // Every view prop was removed from both nodes. rebuild_all recomputes all P nodes from the
    // graph: the hub has one edge to leaf (x = 4), and leaf has no out edges.
    store.rebuild_all(g.ctx());
    expect_values(g, hub, {{"deg", Value::Int(1)}, {"max", Value::Float(4.0)}});
    expect_values(g, leaf,
                  {{"deg", Value::Int(0)}, {"max", std::nullopt}, {"sum", Value::Float(0.0)}});
}

// Over a snapshot base the values of views live in the base until something changes them.
TEST(ViewStoreBaseTest, AbsentValuesHideTheBaseValue) {
    // Right after the snapshot, the overlay is empty and every value below is read from the base.
    ViewGraph g;
    const NodeId hub = g.node("P");
    const NodeId leaf = g.node("Q");
    g.set(leaf, "x", Value::Int(7));
    g.add_edge("E", hub, leaf);
    ViewStore store;
    create_all(store, g);
    g.snapshot();
    expect_values(g, hub, {{"avg", Value::Float(7.0)}, {"deg", Value::Int(1)}});

    g.remove_edge("E", hub, leaf);
    // avg, min and max are already in the base, so the overlay must hide them for them to read as
    // absent.
    store.on_edge_changed(g.type("E"), hub, leaf, false, g.ctx());
    expect_values(g, hub,
                  {{"deg", Value::Int(0)},
                   {"sum", Value::Float(0.0)},
                   {"avg", std::nullopt},
                   {"min", std::nullopt},
                   {"max", std::nullopt},
                   {"count", Value::Int(0)}});

    // A value written later shows through the tombstone.
    g.add_edge("E", hub, leaf);
    // Re-adding the edge writes fresh overlay values, which take over from the hiding.
    store.on_edge_changed(g.type("E"), hub, leaf, true, g.ctx());
    expect_values(g, hub, {{"avg", Value::Float(7.0)}, {"max", Value::Float(7.0)}});
}

TEST(ViewStoreBaseTest, DeleteHidesBaseValuesAndFreesTheProperty) {
    ViewGraph g;
    const NodeId p1 = g.node("P");
    const NodeId p2 = g.node("P");
    ViewStore store;
    ASSERT_TRUE(store.create_view(degree("deg", "deg"), g.ctx()));
    g.snapshot();
    ASSERT_TRUE(store.delete_view("deg", g.ctx()));
    for (NodeId n : {p1, p2}) EXPECT_EQ(g.read(n, "deg"), std::nullopt);
    // Only tombstoned base values remain under the name: no conflict.
    EXPECT_TRUE(store.create_view(degree("deg", "deg"), g.ctx()));
    // The re-created view computes from the current graph, in which p1 has no edges, so it reads
    // 0, not a leftover base value.
    EXPECT_EQ(g.read(p1, "deg"), Value::Int(0));
}

// The snapshot is taken before any view exists, so the backfill must read leaf's x (2.5) from the
// base. The conflict check sees "taken", which exists only in the base.
TEST(ViewStoreBaseTest, BackfillAndConflictsSeeTheBase) {
    ViewGraph g;
    const NodeId hub = g.node("P");
    const NodeId leaf = g.node("Q");
    g.set(leaf, "x", Value::Float(2.5));
    g.set(leaf, "taken", Value::Int(1));
    g.add_edge("E", hub, leaf);
    g.snapshot();

    ViewStore store;
    ASSERT_TRUE(store.create_view(agg("sum", "sum", AggFn::Sum), g.ctx()));
    EXPECT_EQ(g.read(hub, "sum"), Value::Float(2.5));
    auto conflict = store.create_view(degree("d", "taken"), g.ctx());
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error(), "view_prop \"taken\" conflicts with an existing node property");
    EXPECT_EQ(g.read(leaf, "taken"), Value::Int(1));

    // A base node inserted again keeps the values its base edges give it.
    ASSERT_TRUE(store.create_view(degree("deg", "deg"), g.ctx()));
    // The hub's only E edge is in the base topology, and recomputing from it gives deg 1.
    store.init_node_views(hub, g.ctx());
    expect_values(g, hub, {{"deg", Value::Int(1)}, {"sum", Value::Float(2.5)}});
}

}  // namespace
}  // namespace tervane
