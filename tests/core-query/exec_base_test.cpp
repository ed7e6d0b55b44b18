// Execution over a snapshot base with an overlay on top: reads see both layers, overlay
// writes win, tombstones hide base values, and the pushed-down scan falls back to the
// layered read for values its overlay column lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core-storage/mapped_snapshot/encode.h"
#include "core-storage/mapped_snapshot/mapped_base.h"
#include "exec_test_graph.h"

namespace tervane::query {
namespace {

using Rows = std::vector<std::string>;

// Fixture: a snapshot base of three N nodes a, b, c, with x on a and b, y on c, and one R edge
// a->b weighted w = 5. An in-memory overlay is layered on top.
class BaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        const SymbolId label = interner_.intern("N");
        const SymbolId etype = interner_.intern("R");
        // The base columns and edges below address these nodes as 0, 1, 2, following insertion
        // order.
        for (const auto* key : {"a", "b", "c"}) {
            labels_.push_back(label);
            ASSERT_TRUE(idmap_.try_insert(key));
        }
        ColumnStore base_columns;
        base_columns.set(0, "x", Value::Int(1));
        base_columns.set(1, "x", Value::Int(2));
        base_columns.set(2, "y", Value::Str("base"));
        Topology base_topology;
        base_topology.add_edge(etype, 0, 1);
        EdgeProps base_edge_props;
        base_edge_props.set(etype, 0, 1, "w", Value::Int(5));

        mapped_snapshot::EncodeInputs inputs;
        inputs.topology = &base_topology;
        inputs.columns = &base_columns;
        inputs.edge_props = &base_edge_props;
        inputs.ids = &idmap_;
        inputs.syms = &interner_;
        inputs.labels = labels_;
        Bytes file;
        // The base is encoded to bytes and read back, so queries run through the mapped base
        // rather than the in-memory stores built above.
        ASSERT_TRUE(mapped_snapshot::encode_v8(inputs, file));
        auto mapped = mapped_snapshot::MappedBase::from_bytes(std::move(file));
        ASSERT_TRUE(mapped);
        base_.emplace(std::move(*mapped));
        // parts_ is derived from *base_, which stays a member alongside it.
        auto parts = mapped_snapshot::snapshot_base_of(*base_);
        ASSERT_TRUE(parts);
        parts_.emplace(*parts);

        // The overlay: c gets x, b's x is removed, a new edge b -> c.
        columns_.set(2, "x", Value::Int(7));
        // Hides b's base x = 2, so n.x > 0 matches only a (base 1) and c (overlay 7).
        columns_.record_prop_tombstone(1, "x");
        topology_.add_edge(etype, 1, 2);
    }

    // Each view pairs an overlay store with the matching base part. Lex and parse results are
    // dereferenced unchecked, so every query text here must lex and parse.
    Rows run(std::string_view text) const {
        const GraphView view(idmap_, interner_, labels_, ColumnsView(columns_, parts_->columns),
                             TopologyView(topology_, parts_->topology),
                             EdgePropsView(edge_props_, parts_->edge_props));
        auto toks = cypher::lex(text);
        auto parsed = cypher::parse(*toks);
        auto ops = cypher::plan(*parsed);
        if (!ops) return {"error: " + testing::error_detail(ops.error())};
        auto result = execute(view, *ops, {});
        if (!result) return {"error: " + testing::error_detail(result.error())};
        return testing::render_rows(*result);
    }

    IdMap idmap_;
    Interner interner_;
    std::vector<SymbolId> labels_;
    std::optional<mapped_snapshot::MappedBase> base_;
    std::optional<mapped_snapshot::SnapshotBase> parts_;
    ColumnStore columns_;
    Topology topology_;
    EdgeProps edge_props_;
};

TEST_F(BaseTest, ReadsCombineBaseAndOverlay) {
    // LIMIT takes the pull strategy, whose scan reads the field itself.
    EXPECT_EQ(run("MATCH (n:N) WHERE n.x = 1 RETURN n LIMIT 10"), Rows{"Str(\"a\")"});
    // c's x comes only from the overlay and b drops out through the tombstone; the LIMIT and ORDER
    // BY variants must agree on this.
    EXPECT_EQ(run("MATCH (n:N) WHERE n.x > 0 RETURN n, n.x LIMIT 10"),
              (Rows{"Str(\"a\")|Int(1)", "Str(\"c\")|Int(7)"}));
    EXPECT_EQ(run("MATCH (n:N) WHERE n.x > 0 RETURN n, n.x ORDER BY n"),
              (Rows{"Str(\"a\")|Int(1)", "Str(\"c\")|Int(7)"}));
    EXPECT_EQ(run("MATCH (n {y: 'base'}) RETURN n"), Rows{"Str(\"c\")"});
    // The path joins the base edge a->b, which carries w = 5, with the overlay edge b->c, so one
    // match spans both layers.
    EXPECT_EQ(run("MATCH (a {id: 'a'})-[r:R]->(b)-[:R]->(c) RETURN r.w, b, c"),
              (Rows{"Int(5)|Str(\"b\")|Str(\"c\")"}));
    // Walking backwards from c, b is one hop away over the overlay edge and a is two hops away via
    // b.
    EXPECT_EQ(run("MATCH (c {id: 'c'})<-[:R*1..2]-(s) RETURN s"),
              (Rows{"Str(\"b\")", "Str(\"a\")"}));
}

}  // namespace
}  // namespace tervane::query
