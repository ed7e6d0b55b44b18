/*
 * Tests EdgeProps, which keeps property fields per three-part edge key. remove_edge hides an
 * edge's fields and records its key in a removed set, even when the edge had no properties. A
 * later set revives the edge without its old fields. Both props and removed iterate in key order,
 * by first part, then second, then third.
 */
#include "core-storage/edge_props.h"

#include <gtest/gtest.h>

#include <vector>

namespace tervane {
namespace {

TEST(EdgePropsTest, SetGetReplaceAndIsolation) {
    EdgeProps props;
    props.set(0, 1, 2, "w", Value::Int(1));
    // A second write to the same field replaces it, even with a different variant.
    props.set(0, 1, 2, "w", Value::Float(2.5));
    props.set(0, 1, 2, "a", Value::Str("x"));
    // Swapping the second and third parts gives a different edge, with its own value.
    props.set(0, 2, 1, "w", Value::Int(9));

    ASSERT_NE(props.get(0, 1, 2, "w"), nullptr);
    EXPECT_EQ(*props.get(0, 1, 2, "w"), Value::Float(2.5));
    EXPECT_EQ(*props.get(0, 1, 2, "a"), Value::Str("x"));
    EXPECT_EQ(*props.get(0, 2, 1, "w"), Value::Int(9));
    EXPECT_EQ(props.get(0, 1, 2, "missing"), nullptr);
    EXPECT_EQ(props.get(1, 1, 2, "w"), nullptr);
    EXPECT_EQ(props.fields_of({0, 1, 2})->size(), 2u);
}

TEST(EdgePropsTest, RemoveHidesThenSetRevives) {
    EdgeProps props;
    props.set(3, 4, 5, "f", Value::Int(1));
    props.set(3, 4, 6, "f", Value::Int(2));
    props.remove_edge(3, 4, 5);
    EXPECT_EQ(props.get(3, 4, 5, "f"), nullptr);
    EXPECT_EQ(props.fields_of({3, 4, 5}), nullptr);
    EXPECT_TRUE(props.is_removed({3, 4, 5}));
    EXPECT_EQ(*props.get(3, 4, 6, "f"), Value::Int(2));

    props.remove_edge(7, 8, 9);  // no properties anywhere here: still recorded
    EXPECT_TRUE(props.is_removed({7, 8, 9}));

    props.set(3, 4, 5, "g", Value::Bool(true));
    EXPECT_FALSE(props.is_removed({3, 4, 5}));
    EXPECT_EQ(*props.get(3, 4, 5, "g"), Value::Bool(true));
    EXPECT_EQ(props.get(3, 4, 5, "f"), nullptr);  // the old overlay field is gone for good
    // Reviving 3, 4, 5 took it off the removed set, leaving only 7, 8, 9.
    EXPECT_EQ(props.removed().size(), 1u);
}

TEST(EdgePropsTest, IterationOrderedByTypeThenSourceThenDestination) {
    EdgeProps props;
    props.set(1, 0, 0, "f", Value::Int(0));
    props.set(0, 2, 1, "f", Value::Int(0));
    props.set(0, 1, 9, "f", Value::Int(0));
    props.set(0, 2, 0, "f", Value::Int(0));
    // Removed keys live in their own ordered set and never show up in props.
    props.remove_edge(2, 0, 0);
    props.remove_edge(0, 5, 5);
    std::vector<EdgeKey> keys;
    for (const auto& [key, fields] : props.props()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<EdgeKey>{{0, 1, 9}, {0, 2, 0}, {0, 2, 1}, {1, 0, 0}}));
    EXPECT_EQ(std::vector<EdgeKey>(props.removed().begin(), props.removed().end()),
              (std::vector<EdgeKey>{{0, 5, 5}, {2, 0, 0}}));
    EXPECT_FALSE(props.empty());
    EXPECT_TRUE(EdgeProps().empty());
}

}  // namespace
}  // namespace tervane
