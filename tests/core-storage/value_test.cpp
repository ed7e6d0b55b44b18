/*
 * Checks the value layer: ValueKey conversion and ordering, list token sets, the debug and display
 * text of values and floats, the binary value codec, GraphError display text, and UTF-8 validation
 * messages. Expected strings are compared exactly, so any change to wording, escaping or number
 * formatting fails here. The codec tests tie encoded_value_size to the real encoded length and
 * check that decoding consumes exactly what encoding wrote.
 */
#include "core-storage/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/bytes.h"
#include "common/text_format.h"
#include "core-storage/graph_error.h"
#include "core-storage/value_codec.h"

namespace tervane {
namespace {

// A nested value with negative zero, a non-ASCII string containing a quote, a large float, an
// empty list and a map whose keys are not in order.
Value sample_nested() {
    return Value::List({Value::Int(-7), Value::Float(-0.0), Value::Str("é\"x"), Value::Bool(true),
                        Value::Map({{"b", Value::List({})}, {"a", Value::Float(1e300)}})});
}

TEST(ValueKeyTest, FromValue) {
    // Lists and maps have no key, so from_value returns an empty result for them.
    EXPECT_FALSE(ValueKey::from_value(Value::List({})));
    EXPECT_FALSE(ValueKey::from_value(Value::Map({})));
    // Float keys tell -0.0 apart from 0.0 and treat NaN as equal to itself, so keys compare by
    // representation, not by numeric equality.
    EXPECT_NE(ValueKey::from_value(Value::Float(-0.0)), ValueKey::from_value(Value::Float(0.0)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ValueKey::from_value(Value::Float(nan)), ValueKey::from_value(Value::Float(nan)));
    EXPECT_EQ(*ValueKey::from_value(Value::Str("a")), ValueKey::Str("a"));
}

TEST(ValueKeyTest, TotalOrder) {
    // ValueKeySet is ordered by ValueKey. The keys are inserted shuffled, and iteration must yield
    // expected.
    ValueKeySet set{ValueKey::Bool(false), ValueKey::Str(""), ValueKey::Float(0.5),
                    ValueKey::Int(5), ValueKey::Float(-1.0), ValueKey::Float(1.0),
                    ValueKey::Float(-2.0), ValueKey::Str("ab"), ValueKey::Str("a"),
                    ValueKey::Bool(true), ValueKey::Int(-3)};
    // Kinds order as Int, Float, Str, Bool. Among floats, positives ascend first and then
    // negatives follow by growing magnitude, so -1.0 comes before -2.0. Strings order bytewise,
    // with a prefix first.
    std::vector<ValueKey> expected{ValueKey::Int(-3),     ValueKey::Int(5),
                                   ValueKey::Float(0.5),  ValueKey::Float(1.0),
                                   ValueKey::Float(-1.0), ValueKey::Float(-2.0),
                                   ValueKey::Str(""),     ValueKey::Str("a"),
                                   ValueKey::Str("ab"),   ValueKey::Bool(false),
                                   ValueKey::Bool(true)};
    EXPECT_EQ(std::vector<ValueKey>(set.begin(), set.end()), expected);
    // Bytes compare unsigned: a non-ASCII lead byte sorts after ASCII.
    EXPECT_LT(ValueKey::Str("z"), ValueKey::Str("\xc3\xa9"));
}

TEST(ValueKeyTest, ListTokens) {
    // Tokens are the distinct scalar keys of a list: the repeated Int(1) appears once, and the
    // nested empty list is dropped because it has no key.
    auto tokens = list_tokens(
        Value::List({Value::Int(1), Value::Int(1), Value::List({}), Value::Str("a")}));
    ASSERT_TRUE(tokens);
    EXPECT_EQ(std::vector<ValueKey>(tokens->begin(), tokens->end()),
              (std::vector<ValueKey>{ValueKey::Int(1), ValueKey::Str("a")}));
    // A non-list gives no result at all, while an empty list gives an empty set.
    EXPECT_FALSE(list_tokens(Value::Str("a")));
    EXPECT_TRUE(list_tokens(Value::List({}))->empty());
}

TEST(ValueTest, DebugForm) {
    const struct {
        Value value;
        const char* text;
    } cases[] = {
        {Value::Int(5), "Int(5)"},
        {Value::Float(2.0), "Float(2.0)"},
        {Value::Float(1.5), "Float(1.5)"},
        {Value::Float(-0.0), "Float(-0.0)"},
        {Value::Float(1e16), "Float(1e16)"},
        {Value::Float(1.5e-5), "Float(1.5e-5)"},
        {Value::Float(123456789.25), "Float(123456789.25)"},
        {Value::Float(std::numeric_limits<double>::infinity()), "Float(inf)"},
        {Value::Float(std::numeric_limits<double>::quiet_NaN()), "Float(NaN)"},
        {Value::Str("a\"b"), "Str(\"a\\\"b\")"},
        {Value::Str("t\t\n\r\\0"), "Str(\"t\\t\\n\\r\\\\0\")"},
        {Value::Str(std::string("\0\x01", 2)), "Str(\"\\0\\u{1}\")"},
        {Value::Str("é"), "Str(\"é\")"},
        {Value::Bool(true), "Bool(true)"},
        {Value::List({Value::Int(1), Value::Str("x")}), "List([Int(1), Str(\"x\")])"},
        {Value::Map({{"k", Value::Int(1)}, {"a", Value::Bool(false)}}),
         "Map({\"a\": Bool(false), \"k\": Int(1)})"},
    };
    // The debug form writes 2.0 rather than 2 and uses exponent form for 1e16 and 1.5e-5 while
    // keeping 123456789.25 positional. It escapes quotes, backslashes and control characters,
    // passes non-ASCII text through, and prints map keys sorted regardless of the order given.
    for (const auto& c : cases) EXPECT_EQ(debug_string(c.value), c.text);
}

TEST(TextFormatTest, FloatDisplay) {
    // float_display drops a whole number's fraction (-2), writes 1e20 and 1e-7 without an
    // exponent, and prints the shortest text that reads back as the same double (0.1 + 0.2).
    EXPECT_EQ(float_display(1.5), "1.5");
    EXPECT_EQ(float_display(-2.0), "-2");
    EXPECT_EQ(float_display(1e20), "100000000000000000000");
    EXPECT_EQ(float_display(1e-7), "0.0000001");
    EXPECT_EQ(float_display(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(float_display(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(float_display(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(float_display(std::numeric_limits<double>::quiet_NaN()), "NaN");
    // float_debug keeps the .0 on whole numbers and stays positional for 0.0001 and for a 16-digit
    // value.
    EXPECT_EQ(float_debug(0.0001), "0.0001");
    EXPECT_EQ(float_debug(9999999999999998.0), "9999999999999998.0");
}

TEST(ValueCodecTest, RoundTripAndSize) {
    // Extremes: the minimum int64, an empty string, and the nested sample.
    const Value values[] = {Value::Int(std::numeric_limits<std::int64_t>::min()),
                            Value::Float(3.25), Value::Str(""), Value::Bool(false),
                            sample_nested()};
    for (const Value& v : values) {
        Bytes out;
        ByteWriter writer(out);
        encode_value(writer, v);
        // encoded_value_size must predict the encoder's exact output length.
        EXPECT_EQ(out.size(), encoded_value_size(v));
        ByteReader reader(out);
        auto back = decode_value(reader);
        ASSERT_TRUE(back) << back.error().message;
        // Comparing through debug_string tells -0.0 apart from 0.0, which a numeric comparison
        // would not.
        EXPECT_EQ(debug_string(*back), debug_string(v));
        // Decoding must consume exactly the bytes that were written.
        EXPECT_TRUE(reader.at_end());
    }
    // Sizes as tag plus body: 12 = 4 + 8 for an int, 5 = 4 + 1 for a bool, and 15 = 4 + 8 + 3 for
    // a length-prefixed "abc".
    EXPECT_EQ(encoded_value_size(Value::Int(1)), 12u);
    EXPECT_EQ(encoded_value_size(Value::Bool(true)), 5u);
    EXPECT_EQ(encoded_value_size(Value::Str("abc")), 15u);
}

// Builds Bytes from small integer literals, one byte each.
Bytes hex(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<std::byte>(b));
    return out;
}

TEST(ValueCodecTest, DecodeFailures) {
    const struct {
        Bytes input;
        const char* message;
    } cases[] = {
        {hex({6, 0, 0, 0}), "invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {hex({3, 0, 0, 0, 2}), "invalid value: integer `2`, expected a boolean"},
        {hex({2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'a'}), "unexpected end of file"},
        {hex({2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xff}),
         "invalid utf-8 sequence of 1 bytes from index 0"},
        {hex({0, 0, 0, 0, 1, 2}), "unexpected end of file"},
        {hex({4, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
         "unexpected end of file"},
    };
    // Each input must be refused with exactly the given message, covering an out-of-range variant
    // index, a byte that is not a boolean, input that ends early, and invalid UTF-8 inside a
    // string.
    for (const auto& c : cases) {
        ByteReader reader(c.input);
        auto v = decode_value(reader);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().message, c.message);
    }
}

TEST(GraphErrorTest, DisplayTexts) {
    const struct {
        GraphError error;
        const char* text;
    } cases[] = {
        {GraphError::key_not_found("k"), "node key not found: k"},
        {GraphError::duplicate_key("k"), "duplicate node key: k"},
        {GraphError::io_errno(2), "io error: No such file or directory (os error 2)"},
        {GraphError::io_message("unexpected end of file"), "io error: unexpected end of file"},
        {GraphError::corrupt("id space exhausted"), "corrupt data: id space exhausted"},
        {GraphError::rule_invalid("x"), "invalid rule: x"},
        {GraphError::rule_owned("x"), "edge is rule-owned: x"},
        {GraphError::rule_not_found("r"), "rule not found: r"},
        {GraphError::query("lex: bad"), "query error: lex: bad"},
        {GraphError::ingest("x"), "ingest error: x"},
        {GraphError::view_prop_read_only("deg"),
         "property is managed by view \"deg\" and cannot be written directly"},
        {GraphError::view_prop_read_only("a\"b"),
         "property is managed by view \"a\\\"b\" and cannot be written directly"},
    };
    // to_string prefixes each kind with its own label; the view name is quoted, with any inner
    // quote escaped.
    for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
    // kind() exposes the category separately from the text.
    EXPECT_EQ(GraphError::corrupt("x").kind(), GraphErrorKind::Corrupt);
}

TEST(Utf8Test, ErrorPositions) {
    // validate_utf8 returns no error for valid input, whether plain ASCII or multi-byte sequences.
    EXPECT_FALSE(validate_utf8("plain ascii text, long enough for the fast path"));
    EXPECT_FALSE(validate_utf8("\xf0\x9f\x98\x80 \xe2\x82\xac"));
    // A sequence cut off by the end of input is reported as incomplete, at the index where it
    // starts.
    EXPECT_EQ(validate_utf8("abc\xe2\x82")->to_string(),
              "incomplete utf-8 byte sequence from index 3");
    // A lead byte followed by a byte that does not continue it is reported as 1 byte at index 2,
    // the lead byte's position.
    EXPECT_EQ(validate_utf8("ab\xe2\x28\xa1")->to_string(),
              "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(validate_utf8("\xed\xa0\x80")->to_string(),  // surrogate
              "invalid utf-8 sequence of 1 bytes from index 0");
    // Three valid bytes of a four-byte sequence followed by 'x' are reported as a sequence of 3
    // bytes from index 0.
    EXPECT_EQ(validate_utf8("\xf0\x9f\x98x")->to_string(),
              "invalid utf-8 sequence of 3 bytes from index 0");
}

}  // namespace
}  // namespace tervane
