/*
 * Checks the packed encoding helpers. Each push_ writer appends a piece made of a u32 element
 * count followed by the elements, all little-endian, and the matching read_ function walks the
 * same bytes back through a shared cursor. The failure cases pin the exact error text for a list
 * shorter than its count, a cursor past the end, cursor arithmetic that would wrap, and a string
 * that is not valid UTF-8. Every failed read must also leave the cursor where it started.
 */
#include "core-storage/pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tervane {
namespace {

// Builds a byte buffer from small ints so expected images can be written inline; each value is
// cast to a byte, so only 0 to 255 are meaningful.
Bytes raw(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// Reduces a Result to its error text, or nullopt on success, so a success and a particular failure
// can both be compared as plain optionals.
template <typename T>
std::optional<std::string> error_of(const Result<T>& result) {
    if (result) return std::nullopt;
    return result.error().to_string();
}

TEST(PackTest, PiecesAreLittleEndianWithU32Counts) {
    Bytes out;
    push_str(out, "ab");
    push_u32s(out, std::vector<std::uint32_t>{0x01020304});
    push_f64s(out, std::vector<double>{1.0});
    push_i64s(out, std::vector<std::int64_t>{-2});
    push_u8s(out, std::vector<std::uint8_t>{});
    // Each piece starts with its element count as four little-endian bytes, then its elements; the
    // empty u8 list is only a zero count.
    EXPECT_EQ(out, raw({2, 0, 0, 0, 'a', 'b',                           //
                        1, 0, 0, 0, 4, 3, 2, 1,                         //
                        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f,       //
                        1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  //
                        0, 0, 0, 0}));

    // Reads in the same order as the pushes. Each read advances the shared cursor past its piece,
    // so "ab" leaves it at 6 (four count bytes plus two characters), and the last read must end
    // exactly at the buffer's end.
    std::size_t cursor = 0;
    EXPECT_EQ(read_str(out, cursor), "ab");
    EXPECT_EQ(cursor, 6u);
    EXPECT_EQ(read_u32s(out, cursor), std::vector<std::uint32_t>{0x01020304});
    EXPECT_EQ(read_f64s(out, cursor), std::vector<double>{1.0});
    EXPECT_EQ(read_i64s(out, cursor), std::vector<std::int64_t>{-2});
    EXPECT_EQ(read_u8s(out, cursor), std::vector<std::uint8_t>{});
    EXPECT_EQ(cursor, out.size());
}

TEST(PackTest, FailedReadsReportAndLeaveTheCursor) {
    // A u32 list that claims three entries but holds two.
    Bytes list = raw({3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});
    // A str whose bytes are a lone continuation byte.
    Bytes bad_utf8 = raw({1, 0, 0, 0, 0x80});
    // Two below the size_t maximum, so adding the four bytes of a u32 wraps; this must be reported
    // as an overflow rather than a truncation.
    const std::size_t near_end = std::numeric_limits<std::size_t>::max() - 1;

    // Each case wraps one reader so that it returns only its error text, letting a single loop
    // check both the message and the cursor.
    const struct {
        const char* name;
        std::optional<std::string> (*read)(ByteSpan, std::size_t&);
        const Bytes& bytes;
        std::size_t cursor;
        const char* error;
    } cases[] = {
        {"short list", [](ByteSpan b, std::size_t& c) { return error_of(read_u32s(b, c)); },
         list, 0, "corrupt data: snapshot: truncated packed image"},
        {"cursor past end", [](ByteSpan b, std::size_t& c) { return error_of(read_u32(b, c)); },
         list, list.size() + 1, "corrupt data: snapshot: truncated packed image"},
        {"wrapping cursor", [](ByteSpan b, std::size_t& c) { return error_of(read_u32(b, c)); },
         list, near_end, "corrupt data: snapshot: packed length overflow"},
        {"bad utf8", [](ByteSpan b, std::size_t& c) { return error_of(read_str(b, c)); },
         bad_utf8, 0,
         "corrupt data: snapshot: packed string utf8: invalid utf-8 sequence of 1 bytes from "
         "index 0"},
    };
    for (const auto& c : cases) {
        std::size_t cursor = c.cursor;
        EXPECT_EQ(c.read(c.bytes, cursor), c.error) << c.name;
        EXPECT_EQ(cursor, c.cursor) << c.name;
    }
}

// read_bytes takes an explicit length: the length is checked against the remaining bytes before
// any slice is taken, and the cursor advances only on success.
TEST(PackTest, ReadBytesChecksLengthBeforeSlicing) {
    Bytes bytes = raw({1, 2, 3});
    std::size_t cursor = 1;
    auto two = read_bytes(bytes, cursor, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2u);
    EXPECT_EQ(cursor, 3u);
    // The cursor is now at the end (3), so one more byte is out of range, while a zero-length read
    // at the end still succeeds.
    EXPECT_FALSE(read_bytes(bytes, cursor, 1));
    EXPECT_TRUE(read_bytes(bytes, cursor, 0));
    cursor = 0;
    // From cursor 0 the sum 0 + max does not wrap, so the request is simply too long; from cursor
    // 1 the sum wraps, which gives the overflow error instead.
    EXPECT_EQ(error_of(read_bytes(bytes, cursor, std::numeric_limits<std::uint64_t>::max())),
              "corrupt data: snapshot: truncated packed image");
    cursor = 1;
    EXPECT_EQ(error_of(read_bytes(bytes, cursor, std::numeric_limits<std::uint64_t>::max())),
              "corrupt data: snapshot: packed length overflow");
}

}  // namespace
}  // namespace tervane
