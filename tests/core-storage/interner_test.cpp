/*
 * Checks the interner's id rules. Each new string, the empty one included, gets the next dense id,
 * and a repeat gets its old id. get looks up without adding. truncate(n) forgets ids n and above
 * so they are handed out again, and does nothing when n is at or past the size. from_names
 * rebuilds the lookup but refuses a repeated name, naming both of its ids.
 */
#include "core-storage/interner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervane {
namespace {

TEST(InternerTest, AssignsDenseIdsInOrderOfFirstUse) {
    Interner interner;
    EXPECT_EQ(interner.intern("Person"), 0u);
    EXPECT_EQ(interner.intern("KNOWS"), 1u);
    EXPECT_EQ(interner.intern("Person"), 0u);
    EXPECT_EQ(interner.intern(""), 2u);
    EXPECT_EQ(interner.names(), (std::vector<std::string>{"Person", "KNOWS", ""}));
    EXPECT_EQ(interner.get("KNOWS"), 1u);
    EXPECT_EQ(interner.get(""), 2u);
    EXPECT_FALSE(interner.get("age"));
    EXPECT_EQ(interner.size(), 3u);
}

TEST(InternerTest, TruncateForgetsLaterSymbolsAndReusesTheirIds) {
    Interner interner;
    interner.intern("a");
    interner.intern("b");
    interner.intern("c");
    // Only "a" (id 0) survives, and the lookup shrinks with the names, so "c" is given id 1 again
    // below.
    interner.truncate(1);
    EXPECT_FALSE(interner.get("b"));
    EXPECT_FALSE(interner.get("c"));
    EXPECT_EQ(interner.size(), 1u);
    EXPECT_EQ(interner.lookup().size(), 1u);
    EXPECT_EQ(interner.intern("c"), 1u);
    EXPECT_EQ(interner.get("a"), 0u);

    // Not below the length: nothing happens.
    interner.truncate(2);
    interner.truncate(7);
    EXPECT_EQ(interner.names(), (std::vector<std::string>{"a", "c"}));
}

TEST(InternerTest, FromNamesRebuildsLookupAndRejectsDuplicates) {
    auto interner = Interner::from_names({"x", "y"});
    ASSERT_TRUE(interner);
    EXPECT_EQ(interner->get("y"), 1u);
    EXPECT_EQ(interner->intern("z"), 2u);

    auto dup = Interner::from_names({"x", "y", "x"});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "corrupt data: interner: name \"x\" has ids 0 and 2");
}

}  // namespace
}  // namespace tervane
