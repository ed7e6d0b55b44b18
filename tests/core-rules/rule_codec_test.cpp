/*
 * Checks the binary encoding of rule definitions: exact round trips, the byte layout of a small
 * rule, and acceptance of the shorter shape without the three via options. It also checks the
 * combined error text when both the current and the legacy shape fail. Finally it overwrites each
 * byte of an encoded rule and requires any decode that succeeds to re-encode to the same bytes.
 */
#include "core-rules/rule_codec.h"

#include <gtest/gtest.h>

#include "rule_test_support.h"

namespace tervane {
namespace {

using namespace tervane::testing;

// Sets every optional field and uses every predicate kind, so together with the plain rule both
// states of each option byte are exercised.
RuleDef full_rule() {
    RuleDef rule = basic_rule(any_of({all_of({key_match("home"), overlap("t", 0.5)}),
                                      numeric("n", 2.5), geo("loc", 10), vector_sim("v", 0.9),
                                      field_equal("f")}));
    rule.weight_prop = "score";
    rule.max_edges = 12;
    rule.via_label = "Via";
    rule.via_edge = "THROUGH";
    rule.via_dir = Direction::In;
    return rule;
}

// std::get throws if the error is not a Corrupt error, which fails the test.
std::string corrupt_detail(const Result<RuleDef>& decoded) {
    return std::get<err::Corrupt>(decoded.error().data).detail;
}

TEST(RuleCodecTest, RoundTripsBothOptionalStates) {
    RuleDef plain = basic_rule(key_match("home"));
    for (const RuleDef& rule : {full_rule(), plain}) {
        const Bytes bytes = encode_rule_def(rule);
        auto decoded = decode_rule_def(bytes);
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        EXPECT_EQ(*decoded, rule);
    }
}

TEST(RuleCodecTest, ExactLayoutOfSmallRule) {
    // The layout runs in this order: three length-prefixed strings, predicate tag 4 for numeric
    // with its field and an f64 tolerance, and the edge type. Then come an option byte for
    // weight_prop (absent), an option byte plus u64 for max_edges 3, one byte for approximate
    // false, and three bytes for the absent via options.
    RuleDef rule;
    rule.name = "r";
    rule.src_label = "A";
    rule.dst_label = "B";
    rule.predicate = numeric("n", 2.0);
    rule.edge_type = "E";
    rule.max_edges = 3;
    Bytes expected;
    ByteWriter w(expected);
    w.str64("r");
    w.str64("A");
    w.str64("B");
    w.u32(4);
    w.str64("n");
    w.f64(2.0);
    w.str64("E");
    w.u8(0);
    w.u8(1);
    w.u64(3);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    EXPECT_EQ(encode_rule_def(rule), expected);
}

TEST(RuleCodecTest, LegacyShapeWithoutViaFields) {
    RuleDef rule = full_rule();
    rule.via_label.reset();
    rule.via_edge.reset();
    rule.via_dir.reset();
    Bytes bytes = encode_rule_def(rule);
    // Dropping those three 0 bytes leaves the legacy shape, which must decode to the same rule.
    bytes.resize(bytes.size() - 3);  // the three absent via options
    auto decoded = decode_rule_def(bytes);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(*decoded, rule);
}

TEST(RuleCodecTest, CombinedMessageWhenBothShapesFail) {
    Bytes bytes = encode_rule_def(full_rule());
    // Three extra bytes leave input over in both shapes, so both reasons are joined in one
    // message.
    bytes.insert(bytes.end(), 3, std::byte{0});
    auto trailing = decode_rule_def(bytes);
    ASSERT_FALSE(trailing);
    EXPECT_EQ(corrupt_detail(trailing),
              "corrupt rule_def \u2014 current-shape: Slice had bytes remaining after "
              "deserialization; legacy-shape (pre-0.1.2 no-via): Slice had bytes remaining "
              "after deserialization");

    // Predicate tag 9 in a tiny rule: both shapes report the bad tag.
    Bytes bad;
    ByteWriter w(bad);
    w.str64("r");
    w.str64("A");
    w.str64("B");
    w.u32(9);
    auto bad_tag = decode_rule_def(bad);
    ASSERT_FALSE(bad_tag);
    EXPECT_EQ(corrupt_detail(bad_tag),
              "corrupt rule_def \u2014 current-shape: invalid value: integer `9`, expected "
              "variant index 0 <= i < 8; legacy-shape (pre-0.1.2 no-via): invalid value: "
              "integer `9`, expected variant index 0 <= i < 8");

    Bytes truncated = encode_rule_def(full_rule());
    // Cutting at 20 bytes ends mid-rule, so the failure reports that the input ended early.
    truncated.resize(20);
    auto short_input = decode_rule_def(truncated);
    ASSERT_FALSE(short_input);
    EXPECT_NE(corrupt_detail(short_input).find("unexpected end of file"), std::string::npos);
}

TEST(RuleCodecTest, FlippedBytesDecodeOrFailCleanly) {
    const Bytes bytes = encode_rule_def(full_rule());
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (std::uint8_t value : {0x00, 0x01, 0x07, 0x80, 0xff}) {
            Bytes flipped = bytes;
            flipped[at] = std::byte{value};
            auto decoded = decode_rule_def(flipped);
            // An overwritten byte either fails or yields a rule that encodes back to the very same
            // bytes, so each accepted variant is the exact encoding of what it decodes to.
            if (decoded) EXPECT_EQ(encode_rule_def(*decoded), flipped);
        }
    }
}

TEST(RuleCodecTest, BadOptionByteAndHugeCountsAreErrors) {
    RuleDef rule = basic_rule(all_of({field_equal("f")}));
    rule.max_edges = 5;
    Bytes bytes = encode_rule_def(rule);
    Bytes bad_option = bytes;
    // weight_prop option byte sits right after the edge type.
    const std::size_t option_at = bytes.size() - 1 /*via_dir*/ - 1 /*via_edge*/ -
                                  1 /*via_label*/ - 1 /*approximate*/ - 9 /*max_edges*/ - 1;
    bad_option[option_at] = std::byte{2};
    EXPECT_FALSE(decode_rule_def(bad_option));

    Bytes huge;
    ByteWriter w(huge);
    w.str64("r");
    w.str64("A");
    w.str64("B");
    w.u32(3);
    // The largest u64, placed where a length or count is read, must produce an error.
    w.u64(~std::uint64_t{0});
    EXPECT_FALSE(decode_rule_def(huge));
}

}  // namespace
}  // namespace tervane
