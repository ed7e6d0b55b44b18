// Scans, counts and groups read block by block off the columns must give what the
// row-at-a-time path gives: the same values, group order, null rules and literal
// comparisons, over a snapshot base with an overlay on top (overlay values win, tombstones
// hide base values, the two layers hold the same field in different kinds and their string
// codes differ).
// Each query runs twice: as written, and with `AND 1 = 1` added to its filter, a filter
// that no scan folds in and so forces the row path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core-storage/mapped_snapshot/columns_data.h"
#include "core-storage/mapped_snapshot/encode.h"
#include "core-storage/mapped_snapshot/mapped_base.h"
#include "exec_test_graph.h"

namespace tervane::query {
namespace {

using Rows = std::vector<std::string>;

// Base nodes are ids 0..149; ids 150..229 exist only in the overlay's columns.
constexpr NodeId kBaseNodes = 150;
constexpr NodeId kAllNodes = 230;

// Fixture: 230 nodes over a snapshot base and overlay. The fields are arranged so each one has
// absent slots, mixed kinds, or values that differ between the layers.
class ColumnAggTest : public ::testing::Test {
protected:
    void SetUp() override {
        const SymbolId p = interner_.intern("P");
        const SymbolId q = interner_.intern("Q");
        for (NodeId id = 0; id < kAllNodes; ++id) {
            ASSERT_TRUE(idmap_.try_insert("k" + std::to_string(id)));
            // Every seventh id (0, 7, 14, ...) is labelled Q; all others are P.
            labels_.push_back(id % 7 == 0 ? q : p);
        }
        ColumnStore base;
        for (NodeId id = 0; id < kBaseNodes; ++id) {
            // Each field skips a different residue. a is absent on multiples of 3, s on odd ids, f
            // off multiples of 4 and b off multiples of 6, so filters meet gaps in varied places.
            if (id % 3 != 0) base.set(id, "a", Value::Int(id % 10));
            if (id % 2 == 0) base.set(id, "s", Value::Str("c" + std::to_string(id % 5)));
            if (id % 4 == 0) base.set(id, "f", Value::Float(id * 0.5));
            if (id % 6 == 0) base.set(id, "b", Value::Bool(id % 12 == 0));
            // m holds Int for ids below 10 and Str after, so one base field carries two kinds.
            base.set(id, "m", id < 10 ? Value::Int(3) : Value::Str("three"));
        }
        // 2^53 + 1 and 2^53 round to the same double. Comparisons against them check that Int
        // values are compared exactly on both paths.
        base.set(1, "big", Value::Int((std::int64_t{1} << 53) + 1));
        base.set(2, "big", Value::Int(std::int64_t{1} << 53));

        mapped_snapshot::EncodeInputs inputs;
        inputs.topology = &topology_;
        inputs.columns = &base;
        inputs.edge_props = &edge_props_;
        inputs.ids = &idmap_;
        inputs.syms = &interner_;
        // Copies the labels before the deletions below clear two entries, so the base still
        // records labels for every id.
        std::vector<SymbolId> base_labels(labels_.begin(), labels_.begin() + kAllNodes);
        inputs.labels = base_labels;
        Bytes file;
        ASSERT_TRUE(mapped_snapshot::encode_v8(inputs, file));
        auto mapped = mapped_snapshot::MappedBase::from_bytes(std::move(file));
        ASSERT_TRUE(mapped);
        base_.emplace(std::move(*mapped));
        auto parts = mapped_snapshot::snapshot_base_of(*base_);
        ASSERT_TRUE(parts);
        parts_.emplace(*parts);

        // The overlay holds `a` as Float, `b` as Int and strings of its own codes; some base
        // values are overwritten, some hidden by tombstones; two nodes are deleted.
        for (NodeId id = kBaseNodes; id < kAllNodes; ++id) {
            // Overlay a is Float and absent when id % 3 == 1. For example, 152 gives 2.0 and 153
            // gives 3.5, while 151 has no value.
            if (id % 3 != 1) columns_.set(id, "a", Value::Float((id % 10) + (id % 2 ? 0.5 : 0.0)));
            // Every overlay node gets s: "new" on multiples of 4, "c1" otherwise. Its "c1" is
            // coded separately from the base's.
            columns_.set(id, "s", Value::Str(id % 4 == 0 ? "new" : "c1"));
            if (id % 5 == 0) columns_.set(id, "b", Value::Int(1));
        }
        // Overwrites node 5's base Int 5 with Float 4.0, the first value in the a = 4 group.
        columns_.set(5, "a", Value::Float(4.0));
        columns_.set(8, "s", Value::Str("c3"));
        // Signed zeros and a NaN in f test equality and grouping of the zeros, and NaN handling in
        // comparisons.
        columns_.set(160, "f", Value::Float(-0.0));
        columns_.set(161, "f", Value::Float(0.0));
        columns_.set(162, "f", Value::Float(std::numeric_limits<double>::quiet_NaN()));
        columns_.set(163, "f", Value::Float(4.0));
        // Tombstones hide a and s on 3, 4 and 40 while their other base fields stay visible.
        for (const NodeId hidden : {3u, 4u, 40u}) {
            columns_.record_prop_tombstone(hidden, "a");
            columns_.record_prop_tombstone(hidden, "s");
        }
        // Deleting a node removes its id and clears its label to kNoLabel, so neither path should
        // return 10 or 170.
        for (const NodeId gone : {10u, 170u}) {
            ASSERT_TRUE(idmap_.remove("k" + std::to_string(gone)));
            labels_[gone] = kNoLabel;
        }
    }

    // Unlike the plain fixtures, each stage is checked, so a query that fails to lex or parse
    // renders as an error row on both paths alike.
    Rows run(std::string_view text) const {
        const GraphView view(idmap_, interner_, labels_, ColumnsView(columns_, parts_->columns),
                             TopologyView(topology_, parts_->topology),
                             EdgePropsView(edge_props_, parts_->edge_props));
        auto toks = cypher::lex(text);
        if (!toks) return {"error: " + testing::error_detail(toks.error())};
        auto parsed = cypher::parse(*toks);
        if (!parsed) return {"error: " + testing::error_detail(parsed.error())};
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

// The run covers 4 patterns × 24 filters × 14 returns, 1344 query pairs. Each pair compares the
// block path against the row path forced by the extra "1 = 1".
TEST_F(ColumnAggTest, BlockPathAgreesWithRowPath) {
    const std::vector<std::string> patterns = {"(n:P)", "(n)", "(n:Q)", "(n:Nobody)"};
    const std::vector<std::string> filters = {
        "",           "n.a > 3",       "n.a = 4",      "n.a <> 4",      "n.a >= 4.5",
        "n.a < 'x'",  "n.a <> 'x'",    "n.s = 'c1'",   "n.s > 'c2'",    "n.s <> 'c1'",
        "n.s < 3",    "n.f <= 10",     "n.f = 0",      "n.f > -1.5",    "n.b = 1",
        "n.b <> 'q'", "n.m = 3",       "n.big = 9007199254740992",      "n.big > 9007199254740991",
        "n.big <= 9007199254740993", "n.big < 9007199254740993.0", "n.a > -0.0",
        "n.a <= 100000000000000000000.0", "n.none = 1"};
    const std::vector<std::string> returns = {
        "count(*) AS c",
        "count(n.a) AS c",
        "count(n) AS c",
        "count(n.s) AS c, count(*) AS d",
        "n.s AS k, count(*) AS c",
        "n.a AS k, count(n.s) AS c, count(*) AS d",
        "n.s AS k, n.b AS k2, count(*) AS c",
        "n.f AS k, count(*) AS c",
        "n.b AS k, count(n.b) AS c",
        "n.big AS k, count(*) AS c",
        "n.m AS k, count(*) AS c",
        "n.none AS k, count(n.none) AS c",
        "n.a AS a, n.s AS s",
        "n.f AS f LIMIT 3"};
    for (const auto& pattern : patterns) {
        for (const auto& filter : filters) {
            for (const auto& ret : returns) {
                const std::string where = filter.empty() ? "" : " WHERE " + filter;
                const std::string forced =
                    filter.empty() ? " WHERE 1 = 1" : " WHERE " + filter + " AND 1 = 1";
                const std::string fast = "MATCH " + pattern + where + " RETURN " + ret;
                const std::string rows = "MATCH " + pattern + forced + " RETURN " + ret;
                EXPECT_EQ(run(fast), run(rows)) << fast;
            }
        }
    }
}

// The f = 0 case: node 0's base 0.0 is seen first and 161's 0.0 joins it for a count of 2. Node
// 160's -0.0 forms its own group of 1.
TEST_F(ColumnAggTest, GroupsFollowFirstAppearanceAndMergeLayers) {
    // Base codes and overlay codes of "c1" are one group; 4 (Int, base) and 4.0 (Float,
    // overlay) are one group whose key is the first row's value; absent keys group as null.
    EXPECT_EQ(run("MATCH (n:P) WHERE n.s = 'c1' RETURN n.s AS s, count(*) AS c"),
              (Rows{"Str(\"c1\")|Int(64)"}));
    // Node 5's overlay Float 4.0 is the first row in this group, so the key prints as Float(4.0)
    // even though most members are base Int 4.
    EXPECT_EQ(run("MATCH (n:P) WHERE n.a = 4 RETURN n.a AS a, count(*) AS c"),
              (Rows{"Float(4.0)|Int(13)"}));
    EXPECT_EQ(run("MATCH (n) WHERE n.f = 0 RETURN n.f AS f, count(*) AS c"),
              (Rows{"Float(0.0)|Int(2)", "Float(-0.0)|Int(1)"}));
}

}  // namespace
}  // namespace tervane::query

namespace tervane::query {
namespace {

// A base whose Str column names codes beyond its string table and a text that is not
// UTF-8: such slots read as absent on both paths.
TEST(ColumnAggDamagedBase, UnreadableStringsAreAbsent) {
    IdMap idmap;
    Interner interner;
    const SymbolId label = interner.intern("P");
    std::vector<SymbolId> labels;
    for (int id = 0; id < 70; ++id) {
        ASSERT_TRUE(idmap.try_insert("k" + std::to_string(id)));
        labels.push_back(label);
    }
    mapped_snapshot::column_data::Str strs;
    for (std::uint32_t id = 0; id < 70; ++id) {
        // Ids with id % 4 == 3 get a code beyond the three-entry table. The rest cycle through
        // codes 0, 1, 2, and code 2 names the text that is not UTF-8.
        strs.ids.push_back(id % 4 == 3 ? 0xFFFFFFF0u : id % 3);
    }
    // The Str bitmap marks all 70 slots present: 64 bits in the first word and 6 in the second.
    strs.bitmap = {~std::uint64_t{0}, 0x3F};
    strs.strings = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"a", "b", "long-bad-\xff\xfe"});
    mapped_snapshot::column_data::Int ints;
    ints.values.assign(70, 7);
    // Only ids 64..69 have i, so n.i = 7 matches six nodes.
    ints.bitmap = {0, 0x3F};
    mapped_snapshot::ColumnsData data;
    data.fields.push_back({"i", ints});
    data.fields.push_back({"s", std::move(strs)});
    const auto section = mapped_snapshot::archive_columns(data);
    ASSERT_TRUE(section);
    const ColumnStore overlay;
    const Topology topology;
    const EdgeProps edge_props;
    const GraphView view(idmap, interner, labels,
                         ColumnsView(overlay, mapped_snapshot::ArchivedColumnsData(*section)),
                         TopologyView(topology, std::nullopt),
                         EdgePropsView(edge_props, std::nullopt));
    // Lex and parse results are dereferenced unchecked, so only well-formed query texts are
    // passed.
    const auto run = [&](const std::string& text) -> Rows {
        auto ops = cypher::plan(*cypher::parse(*cypher::lex(text)));
        if (!ops) return {"error: " + testing::error_detail(ops.error())};
        auto result = execute(view, *ops, {});
        if (!result) return {"error: " + testing::error_detail(result.error())};
        return testing::render_rows(*result);
    };
    // Two returns × four filters, each compared across the block and row paths.
    for (const std::string ret : {"count(n.s) AS c", "n.s AS s, count(*) AS c, count(n.i) AS i"}) {
        for (const std::string filter : {"", "n.s = 'a'", "n.s <> 'a'", "n.i = 7"}) {
            const std::string where = filter.empty() ? "" : " WHERE " + filter;
            const std::string forced =
                filter.empty() ? " WHERE 1 = 1" : " WHERE " + filter + " AND 1 = 1";
            EXPECT_EQ(run("MATCH (n:P)" + where + " RETURN " + ret),
                      run("MATCH (n:P)" + forced + " RETURN " + ret))
                << where << ret;
        }
    }
    // Of the 70 slots, 23 hold code 2 and 17 hold an out-of-range code; 5 ids are counted in both
    // groups. So 70 − (23 + 17 − 5) = 35 remain readable.
    EXPECT_EQ(run("MATCH (n:P) RETURN count(n.s) AS c"), Rows{"Int(35)"});
}

}  // namespace
}  // namespace tervane::query
