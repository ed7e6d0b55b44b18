// ViewDef validation and its binary form.
#include "core-rules/views/view_def.h"

#include <gtest/gtest.h>

#include "core-rules/views/view_codec.h"

namespace tervane {
namespace {

using view_source::Degree;
using view_source::NeighborAgg;

// A NeighborAgg view over incoming KNOWS edges taking the Max of age, shared by the codec tests as
// a valid view whose encoding uses the longest source form, with all three tag fields.
ViewDef agg_view() {
    return {"avg_age", "Person", "friend_age",
            NeighborAgg{"KNOWS", Direction::In, AggFn::Max, "age"}};
}

// Each case fills in the field that the case before it left empty. So each expected message must
// come from the first empty field in the order name, label, view_prop, then the source's edge_type
// and prop. A nullopt message means validation passes.
TEST(ViewDefTest, ValidateReportsTheFirstProblem) {
    struct Case {
        ViewDef view;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {{"", "", "", Degree{""}}, "view name must not be empty"},
        {{"v", "", "", Degree{""}}, "view label must not be empty"},
        {{"v", "L", "", Degree{""}}, "view_prop must not be empty"},
        {{"v", "L", "p", Degree{""}}, "Degree edge_type must not be empty"},
        {{"v", "L", "p", NeighborAgg{"", Direction::Out, AggFn::Sum, ""}},
         "NeighborAgg edge_type must not be empty"},
        {{"v", "L", "p", NeighborAgg{"E", Direction::Out, AggFn::Sum, ""}},
         "NeighborAgg prop must not be empty"},
        {{"v", "L", "p", Degree{"E"}}, std::nullopt},
        {agg_view(), std::nullopt},
    };
    // The name is streamed so that a failing case can be told apart, although it is empty in the
    // first case.
    for (const Case& c : cases) EXPECT_EQ(c.view.validate(), c.message) << c.view.name;
}

// The expected bytes are built by hand with ByteWriter: three length-prefixed strings, the u32
// source tag (0 for Degree), the edge type, then the u32 direction (0 for Out). The 46 bytes are
// four 8-byte length prefixes (32), six string bytes and two 4-byte tags (8).
TEST(ViewCodecTest, DegreeViewLayout) {
    const ViewDef view{"deg", "P", "d", Degree{"E", Direction::Out}};
    Bytes expected;
    ByteWriter w(expected);
    w.str64("deg");
    w.str64("P");
    w.str64("d");
    w.u32(0);
    w.str64("E");
    w.u32(0);
    const Bytes bytes = encode_view_def(view);
    EXPECT_EQ(bytes.size(), 46u);
    EXPECT_EQ(bytes, expected);
    auto decoded = decode_view_def(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, view);
}

// Source tag 1 marks a NeighborAgg, which adds the direction and agg tags and the prop string
// after the edge type. The loop re-encodes the view with each of the five AggFn values so that
// every agg tag round-trips.
TEST(ViewCodecTest, NeighborAggLayoutAndRoundTrip) {
    const ViewDef view = agg_view();
    Bytes expected;
    ByteWriter w(expected);
    w.str64("avg_age");
    w.str64("Person");
    w.str64("friend_age");
    w.u32(1);
    w.str64("KNOWS");
    w.u32(1);  // In
    w.u32(3);  // Max
    w.str64("age");
    EXPECT_EQ(encode_view_def(view), expected);
    for (AggFn agg : {AggFn::Sum, AggFn::Avg, AggFn::Min, AggFn::Max, AggFn::Count}) {
        ViewDef variant = view;
        std::get<NeighborAgg>(variant.source).agg = agg;
        auto decoded = decode_view_def(encode_view_def(variant));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, variant);
    }
}

// Every proper prefix of a valid encoding, including the empty one, must fail with the same
// end-of-input message and never decode as a shorter view.
TEST(ViewCodecTest, EveryCutIsAnEarlyEnd) {
    const Bytes bytes = encode_view_def(agg_view());
    for (std::size_t len = 0; len < bytes.size(); ++len) {
        auto decoded = decode_view_def(ByteSpan(bytes).first(len));
        ASSERT_FALSE(decoded) << len;
        EXPECT_EQ(decoded.error(), "unexpected end of file") << len;
    }
}

// with_tail always writes the full NeighborAgg shape plus an extra string, so a bad tag is
// reported before the extra bytes are reached. The bounds show the variant counts: 2 sources, 2
// directions and 5 aggregate functions, so agg tag 5 is the first out of range.
TEST(ViewCodecTest, BadTagsAndTrailingBytes) {
    auto with_tail = [](std::uint32_t source, std::uint32_t direction, std::uint32_t agg) {
        Bytes bytes;
        ByteWriter w(bytes);
        w.str64("v");
        w.str64("L");
        w.str64("p");
        w.u32(source);
        w.str64("E");
        w.u32(direction);
        w.u32(agg);
        w.str64("x");
        return bytes;
    };
    struct Case {
        Bytes bytes;
        std::string message;
    };
    const Case cases[] = {
        {with_tail(2, 0, 0), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {with_tail(1, 2, 0), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {with_tail(1, 0, 5), "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        // A Degree view ends after its direction: the agg and prop are left over.
        {with_tail(0, 0, 0), "Slice had bytes remaining after deserialization"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_view_def(c.bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.message);
    }

    // One zero byte after a complete valid record is enough to reject it.
    Bytes padded = encode_view_def(agg_view());
    padded.push_back(std::byte{0});
    auto decoded = decode_view_def(padded);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Slice had bytes remaining after deserialization");
}

// The u64 length of 1 is followed by the byte 0xFF, which never appears in valid UTF-8, so the
// first string field (the name) fails at index 0.
TEST(ViewCodecTest, InvalidUtf8IsReported) {
    Bytes bytes;
    ByteWriter w(bytes);
    w.u64(1);
    w.u8(0xFF);
    auto decoded = decode_view_def(bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "invalid utf-8 sequence of 1 bytes from index 0");
}

}  // namespace
}  // namespace tervane
