/*
 * Tests FulltextIndex: its registry of enabled (label, field) pairs, its per-field postings of
 * token to node to word positions, and its per-field per-node token counts. Also covered are
 * removal of nodes and fields and rebuild_all from column values. Tests fill the index through
 * add_tokens, then inspect single postings or compare the whole index against an expected index
 * built by the same calls.
 */
#include "core-storage/fulltext/fulltext_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core-storage/column_store.h"
#include "core-storage/columns_view.h"
#include "core-storage/interner.h"
#include "core-storage/value.h"

namespace tervane {
namespace {

using Positions = FulltextIndex::Positions;

// postings()[field][token], or null when absent.
const FulltextIndex::NodePositions* token_postings(const FulltextIndex& index,
                                                   std::string_view field,
                                                   const std::string& token) {
    // The returned pointer points into the index and is good only until the index next changes.
    const auto field_it = index.postings().find(field);
    if (field_it == index.postings().end()) return nullptr;
    const auto token_it = field_it->second.find(token);
    return token_it == field_it->second.end() ? nullptr : &token_it->second;
}

TEST(FulltextIndexTest, RegistryAndSharedFieldSurvivesDisableOfOneLabel) {
    FulltextIndex index;
    EXPECT_TRUE(index.enable("Doc", "body"));
    // Enabling a pair that is already enabled reports false.
    EXPECT_FALSE(index.enable("Doc", "body"));
    EXPECT_TRUE(index.enable("Note", "body"));
    EXPECT_TRUE(index.enable("Note", "title"));
    // add_tokens takes only a field, not a label, so these postings belong to "body" whichever
    // labels enabled it.
    index.add_tokens(0, "body", Value::Str("red fox"));
    index.add_tokens(1, "body", Value::Str("blue fox"));

    EXPECT_TRUE(index.is_enabled("Doc", "body"));
    EXPECT_FALSE(index.is_enabled("Doc", "title"));
    EXPECT_TRUE(index.has_label("Note"));
    EXPECT_FALSE(index.has_label("No"));  // a prefix of a label is not that label
    EXPECT_FALSE(index.has_label("Notes"));
    // True when a label other than the one given has the field. For Doc/body that is Note. Nobody
    // else has title for Note. Note has title for Other.
    EXPECT_TRUE(index.field_indexed_by_other("Doc", "body"));
    EXPECT_FALSE(index.field_indexed_by_other("Note", "title"));
    EXPECT_TRUE(index.field_indexed_by_other("Other", "title"));

    // Disabling a pair that was never enabled, or disabling it twice, reports false.
    EXPECT_FALSE(index.disable("Doc", "title"));
    EXPECT_TRUE(index.disable("Doc", "body"));
    EXPECT_FALSE(index.disable("Doc", "body"));
    // Note still names body, so the field and its postings survive Doc's disable.
    EXPECT_TRUE(index.field_indexed("body"));
    EXPECT_FALSE(index.has_label("Doc"));
    EXPECT_FALSE(index.field_indexed_by_other("Note", "body"));
    ASSERT_NE(token_postings(index, "body", "fox"), nullptr);
    EXPECT_EQ(token_postings(index, "body", "fox")->size(), 2u);
    EXPECT_EQ(index.token_counts().at("body").size(), 2u);

    // The last pair naming the field takes its data along.
    EXPECT_TRUE(index.disable("Note", "body"));
    EXPECT_FALSE(index.field_indexed("body"));
    EXPECT_TRUE(index.postings().empty());
    EXPECT_TRUE(index.token_counts().empty());
    // Re-enabling starts from nothing, and removing a node of the dropped field is harmless.
    index.remove_node(0);
    EXPECT_TRUE(index.enable("Doc", "body"));
    EXPECT_EQ(token_postings(index, "body", "fox"), nullptr);
}

TEST(FulltextIndexTest, AddTokensRecordsPositionsAndCounts) {
    FulltextIndex index;
    // Stemming maps "Running" (position 0) and "runs" (position 1) to "run". "ran" stays its own
    // token at 2, so node 7 counts three tokens in body.
    index.add_tokens(7, "body", Value::Str("Running runs, ran"));
    index.add_tokens(3, "body", Value::Str("run"));
    // List elements are shifted apart by the tokenizer; non-Str elements add nothing.
    index.add_tokens(7, "tags", Value::List({Value::Str("a b"), Value::Int(1), Value::Str("b")}));
    // A value without tokens still records its count.
    index.add_tokens(9, "body", Value::Int(5));

    EXPECT_EQ(*token_postings(index, "body", "run"),
              (FulltextIndex::NodePositions{{3, Positions{0}}, {7, Positions{0, 1}}}));
    EXPECT_EQ(*token_postings(index, "body", "ran"),
              (FulltextIndex::NodePositions{{7, Positions{2}}}));
    EXPECT_EQ(*token_postings(index, "tags", "b"),
              (FulltextIndex::NodePositions{{7, Positions{1, 4}}}));
    // Node 9's Int value has no tokens but still gets a zero count.
    EXPECT_EQ(index.token_counts().at("body"), (FulltextIndex::NodeCounts{{3, 1}, {7, 3}, {9, 0}}));
    EXPECT_EQ(index.token_counts().at("tags"), (FulltextIndex::NodeCounts{{7, 3}}));
}

TEST(FulltextIndexTest, RemovalsLeaveNoTraceAndSpareOtherNodes) {
    FulltextIndex index;
    index.add_tokens(1, "body", Value::Str("red fox"));
    index.add_tokens(2, "body", Value::Str("red hen"));
    index.add_tokens(1, "title", Value::Str("fox"));
    index.add_tokens(2, "title", Value::Str("hen"));
    // An empty string records node 1 under "empty" with a zero count, and the expected index below
    // keeps that entry.
    index.add_tokens(1, "empty", Value::Str(""));

    index.remove_node_field(1, "title");
    // Removing an absent field, or a field of an unknown node, leaves the index unchanged.
    index.remove_node_field(1, "missing");
    index.remove_node_field(5, "body");
    {
        FulltextIndex expected;
        expected.add_tokens(1, "body", Value::Str("red fox"));
        expected.add_tokens(2, "body", Value::Str("red hen"));
        expected.add_tokens(2, "title", Value::Str("hen"));
        expected.add_tokens(1, "empty", Value::Str(""));
        EXPECT_EQ(index, expected);
    }

    // Replacing a value: remove, then add again.
    index.remove_node_field(2, "body");
    index.add_tokens(2, "body", Value::Str("blue hen"));
    // After the replacement, node 2 no longer appears under "red"; only node 1's posting remains.
    EXPECT_EQ(*token_postings(index, "body", "red"),
              (FulltextIndex::NodePositions{{1, Positions{0}}}));

    // remove_node clears node 1 in every field, including its zero-count "empty" entry.
    index.remove_node(1);
    FulltextIndex expected;
    expected.add_tokens(2, "body", Value::Str("blue hen"));
    expected.add_tokens(2, "title", Value::Str("hen"));
    EXPECT_EQ(index, expected);  // no empty token, node or field entries remain

    index.remove_node(2);
    EXPECT_EQ(index, FulltextIndex());
}

TEST(FulltextIndexTest, RebuildAllIndexesEnabledLabelsFromTheColumns) {
    Interner interner;
    const SymbolId doc = interner.intern("Doc");
    const SymbolId note = interner.intern("Note");
    const SymbolId other = interner.intern("Other");
    // Node 2 gets the maximum SymbolId and node 4 an id the interner never issued. Neither
    // resolves to an enabled label, so their bodies are not indexed.
    constexpr SymbolId kUnset = std::numeric_limits<SymbolId>::max();
    const SymbolId dangling = 99;  // not a symbol

    ColumnStore store;
    store.set(0, "body", Value::Str("alpha beta"));
    store.set(1, "body", Value::Str("note body"));  // Note has no pair for body
    store.set(1, "title", Value::Str("gamma"));
    store.set(2, "body", Value::Str("unset label"));
    store.set(3, "body", Value::Str("other label"));
    store.set(4, "body", Value::Str("dangling label"));
    store.set(5, "title", Value::Str("no body"));  // Doc without a body value
    store.set(6, "body", Value::Str("beyond the slot count"));
    const ColumnsView columns(store, std::nullopt);
    // Labels are indexed by node id. Node 6 has Doc and a body, but the slot count passed below is
    // 6, which leaves it out.
    const std::vector<SymbolId> labels = {doc, note, kUnset, other, dangling, doc, doc};

    FulltextIndex index;
    index.enable("Doc", "body");
    index.enable("Note", "title");
    index.enable("Ghost", "body");  // a label nobody has
    // Stale entries of an enabled field are cleared first.
    index.add_tokens(2, "body", Value::Str("stale"));
    // Of the seven nodes, only node 0 (Doc with a body) and node 1's title (Note) qualify. Node
    // 2's stale tokens are gone, Other is not enabled, node 5 has no body, and node 6 lies past
    // the slot count.
    index.rebuild_all(6, labels, interner, columns);

    FulltextIndex expected;
    expected.enable("Doc", "body");
    expected.enable("Note", "title");
    expected.enable("Ghost", "body");
    expected.add_tokens(0, "body", Value::Str("alpha beta"));
    expected.add_tokens(1, "title", Value::Str("gamma"));
    EXPECT_EQ(index, expected);

    // Rebuilding again changes nothing; a slot count beyond the labels stops at the labels.
    index.rebuild_all(100, std::span(labels).first(2), interner, columns);
    EXPECT_EQ(index, expected);

    // With nothing enabled, nothing is indexed.
    FulltextIndex none;
    // The enabled set is empty, so every column value is skipped even though the labels exist.
    none.rebuild_all(labels.size(), labels, interner, columns);
    EXPECT_EQ(none, FulltextIndex());
}

}  // namespace
}  // namespace tervane
