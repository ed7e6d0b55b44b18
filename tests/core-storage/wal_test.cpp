/*
 * Tests the write-ahead log. Records of every kind are encoded into frames of length, CRC and
 * payload, concatenated into a log, and decoded back by decode_all, which returns the accepted
 * records and the byte length of that valid prefix. one_of_each supplies one record per tag and
 * drives most tests. frame_around builds frames by hand, so damaged payloads can carry a valid CRC
 * and reach the payload decoder. The damage tests require decoding to stop at the first frame it
 * cannot accept and never to count a partial frame. The last test covers WalCover, which ties a
 * covered log prefix to a snapshot head.
 */
#include "core-storage/wal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "core-storage/value.h"
#include "core-storage/wal_cover.h"
#include "core-storage/wal_format.h"
#include "core-storage/wal_record.h"

namespace tervane {

// Readable failures: the record's kind and its frame in hex.
void PrintTo(const WalRecord& record, std::ostream* os) {
    *os << wal_record_kind_name(record.kind()) << " frame";
    // gtest uses this overload when printing a WalRecord in a failure message. Each frame byte is
    // printed as two hex digits, high nibble first.
    for (std::byte b : encode_record(record)) {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto v = static_cast<unsigned>(b);
        *os << ' ' << kHex[v >> 4] << kHex[v & 15];
    }
}

namespace {

// One byte per integer literal.
Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// Joins byte vectors in order.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A frame built by hand around `payload`, independently of the encoder.
Bytes frame_around(const Bytes& payload) {
    // The header holds the payload length at offset 0 and its CRC at offset 4, each copied as a
    // host-order u32. Because the CRC is recomputed over whatever payload is given, a deliberately
    // damaged payload still passes the CRC check.
    Bytes out(kFrameHeaderSize);
    const auto len = static_cast<std::uint32_t>(payload.size());
    const std::uint32_t crc = crc32(payload);
    std::memcpy(out.data(), &len, 4);
    std::memcpy(out.data() + 4, &crc, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes payload_of(const WalRecord& record) {
    // Strips the header from an encoded frame, leaving the payload that the CRC covers.
    Bytes frame = encode_record(record);
    return Bytes(frame.begin() + kFrameHeaderSize, frame.end());
}

// Every kind of Value, nested in lists and maps.
Value every_value() {
    // Keys include the empty string and a non-ASCII one; values nest three levels deep and include
    // an empty list and an empty map.
    return Value::Map({
        {"", Value::Int(std::numeric_limits<std::int64_t>::min())},
        {"f", Value::Float(-0.0)},
        {"l", Value::List({Value::Int(1), Value::Float(2.5), Value::Str("é\"\n"),
                           Value::Bool(false), Value::List({}), Value::Map({}),
                           Value::List({Value::Map({{"deep", Value::Bool(true)}})})})},
        {"s", Value::Str("")},
        {"ü", Value::Map({{"x", Value::List({Value::Str("y")})}})},
    });
}

WalRecord rec(WalRecord::Storage data) { return WalRecord{std::move(data)}; }

WalRecord set_prop(std::string key, std::string field, Value value) {
    return rec(wal::SetProp{std::move(key), std::move(field), std::move(value)});
}

// One record of every kind (the Batch holds several), in tag order.
std::vector<WalRecord> one_of_each() {
    // InsertNode repeats the field "age" and InsertNodeId repeats field 4, so the codec must keep
    // duplicates in order for decoded records to compare equal.
    return {
        rec(wal::InsertNode{"Person", "p1",
                            {{"age", Value::Int(30)}, {"tags", every_value()},
                             {"age", Value::Int(31)}}}),
        rec(wal::InsertEdge{"KNOWS", "p1", "p2"}),
        set_prop("p1", "nested", every_value()),
        rec(wal::CreateRule{bytes_of({0, 1, 2, 255})}),
        rec(wal::DeleteRule{"r"}),
        rec(wal::RemoveProp{"p1", "age"}),
        rec(wal::DeleteEdge{"KNOWS", "p1", "p2"}),
        rec(wal::DeleteNode{"p2"}),
        rec(wal::Batch{{set_prop("a", "x", Value::Float(1.5)),
                        rec(wal::Intern{7, "name"}),
                        rec(wal::DeleteNode{""})}}),
        rec(wal::RebuildRule{"r"}),
        rec(wal::CreateView{{}}),
        rec(wal::DeleteView{"v"}),
        rec(wal::EnableFulltext{"Doc", "body"}),
        rec(wal::DisableFulltext{"Doc", "body"}),
        rec(wal::InsertNodeId{3, "k", {{4, every_value()}, {4, Value::Bool(true)}}}),
        rec(wal::SetPropId{std::numeric_limits<std::uint32_t>::max(), 9, Value::Str("z")}),
        rec(wal::InsertEdgeId{1, 2, 3}),
        rec(wal::Intern{0, "Person"}),
        rec(wal::DerivedEdgeAdded{"r", "SIMILAR", "a", "b"}),
        rec(wal::DerivedEdgeRetracted{"r", "SIMILAR", "b", "a"}),
        rec(wal::RenameNode{"old", "new"}),
    };
}

TEST(WalRecordTest, OneOfEachCoversEveryTagInOrder) {
    const auto records = one_of_each();
    // kWalTagCount is the number of tags, and one_of_each must list one record per tag, at the
    // tag's position.
    ASSERT_EQ(records.size(), kWalTagCount);
    for (std::size_t tag = 0; tag < records.size(); ++tag) {
        EXPECT_EQ(static_cast<std::size_t>(records[tag].kind()), tag);
        // The payload starts with the tag, whose first byte equals the tag for these small values.
        EXPECT_EQ(payload_of(records[tag])[0], static_cast<std::byte>(tag));
    }
    EXPECT_EQ(wal_record_kind_name(WalRecordKind::DerivedEdgeRetracted), "DerivedEdgeRetracted");
}

TEST(WalRecordTest, CopiesAreDeepAndCompareStructurally) {
    // Index 8 is the Batch, whose nested records show whether copying is deep.
    const WalRecord original = one_of_each()[8];  // the Batch
    WalRecord copy = original;
    EXPECT_EQ(copy, original);
    // Changing the copy's first nested SetProp must leave the original unchanged.
    std::get<wal::SetProp>(std::get<wal::Batch>(copy.data).records[0].data).value =
        Value::Float(2.5);
    EXPECT_NE(copy, original);
    EXPECT_EQ(std::get<wal::SetProp>(std::get<wal::Batch>(original.data).records[0].data).value,
              Value::Float(1.5));
    // Same fields, different kind.
    EXPECT_NE(rec(wal::InsertEdge{"T", "a", "b"}), rec(wal::DeleteEdge{"T", "a", "b"}));
}

TEST(WalTest, EveryKindRoundTripsAloneAndInOneLog) {
    Bytes log;
    for (const WalRecord& record : one_of_each()) {
        // For each record alone, the frame size equals the header plus encoded_record_size, the
        // frame decodes to one equal record, and valid_len covers the whole frame.
        const Bytes frame = encode_record(record);
        EXPECT_EQ(frame.size(), kFrameHeaderSize + encoded_record_size(record));
        const WalDecodeResult decoded = decode_all(frame);
        ASSERT_EQ(decoded.records.size(), 1u) << testing::PrintToString(record);
        EXPECT_EQ(decoded.records[0], record);
        EXPECT_EQ(decoded.valid_len, frame.size());
        append_record_frame(log, record);
    }
    // The same records appended into one log decode back in order, with the whole log valid.
    const WalDecodeResult decoded = decode_all(log);
    EXPECT_EQ(decoded.records, one_of_each());
    EXPECT_EQ(decoded.valid_len, log.size());
}

TEST(WalTest, SetPropEncodesByteForByte) {
    const Bytes payload = bytes_of({2, 0, 0, 0,                                   // tag
                                    1, 0, 0, 0, 0, 0, 0, 0, 'a',                  // key
                                    1, 0, 0, 0, 0, 0, 0, 0, 'x',                  // field
                                    0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0});        // Int(5)
    // 4 + 9 + 9 + 12 = 34 bytes.
    ASSERT_EQ(payload.size(), 34u);
    // The length 34 as four little-endian bytes, then the CRC bytes; the encoder must match these
    // exactly.
    const Bytes header = bytes_of({34, 0, 0, 0, 0x99, 0xda, 0x21, 0x56});  // zlib crc32
    EXPECT_EQ(encode_record(set_prop("a", "x", Value::Int(5))), concat({header, payload}));
}

TEST(WalTest, BatchIsOneFrameHoldingItsRecords) {
    const WalRecord batch = rec(wal::Batch{{set_prop("a", "x", Value::Int(1)),
                                            set_prop("b", "x", Value::Int(2)),
                                            set_prop("c", "y", Value::Int(3))}});
    // Each nested SetProp keeps its full 34-byte payload, so the payload is 4 + 8 + 102 = 114
    // bytes.
    const Bytes frame = encode_record(batch);
    // Tag 8, count 3, then three complete SetProp payloads with their own tags.
    EXPECT_EQ(frame.size(), kFrameHeaderSize + 4 + 8 + 3 * 34);
    const WalDecodeResult decoded = decode_all(frame);
    ASSERT_EQ(decoded.records.size(), 1u);
    EXPECT_EQ(std::get<wal::Batch>(decoded.records[0].data).records.size(), 3u);
    EXPECT_EQ(decoded.records[0], batch);
}

TEST(WalTest, DecodingStopsAtTheFirstFrameItCannotAccept) {
    const WalRecord first = set_prop("a", "x", Value::Int(1));
    const WalRecord second = rec(wal::DeleteNode{"b"});
    const Bytes good1 = encode_record(first);
    const Bytes good2 = encode_record(second);
    const Bytes good_len = concat({good1, good2});

    Bytes flipped_crc = good2;
    // Byte 5 lies in the CRC field at offsets 4 to 7, so the stored CRC no longer matches.
    flipped_crc[5] ^= std::byte{0x01};
    Bytes flipped_payload = good2;
    // Flipping a payload bit breaks the CRC match from the other side.
    flipped_payload.back() ^= std::byte{0x20};
    Bytes torn = good2;
    // torn is one byte short of what its header promises.
    torn.pop_back();
    Bytes tag21 = payload_of(second);
    // Tag 21 is one past the last tag. frame_around gives it a valid CRC, so the decoder gets as
    // far as the tag.
    tag21[0] = std::byte{21};
    Bytes bad_utf8 = payload_of(rec(wal::DeleteNode{"ab"}));
    bad_utf8.back() = std::byte{0xff};
    Bytes bad_bool = payload_of(set_prop("a", "x", Value::Bool(true)));
    // The value's last byte, the bool, becomes 2.
    bad_bool.back() = std::byte{2};
    const Bytes nested_batch = payload_of(rec(wal::Batch{{rec(wal::Batch{{first}})}}));
    // A count far beyond the payload must not be trusted (nor allocated).
    Bytes huge_count = payload_of(rec(wal::InsertNode{"L", "k", {}}));
    // The last eight bytes of this payload are overwritten with all ones.
    std::memset(huge_count.data() + huge_count.size() - 8, 0xff, 8);

    const struct {
        const char* name;
        Bytes damaged;  // follows good1 and is followed by good2
    } cases[] = {
        {"flipped crc byte", flipped_crc},
        {"flipped payload byte", flipped_payload},
        {"tag 21", frame_around(tag21)},
        {"invalid utf-8", frame_around(bad_utf8)},
        {"bool byte 2", frame_around(bad_bool)},
        {"batch inside a batch", frame_around(nested_batch)},
        {"huge list count", frame_around(huge_count)},
        {"zero-length payload", frame_around({})},
    };
    for (const auto& c : cases) {
        // The intact good2 after the damaged frame is never reached: decoding stops at the first
        // bad frame even though good bytes follow.
        const WalDecodeResult decoded = decode_all(concat({good1, c.damaged, good2}));
        EXPECT_EQ(decoded.records, std::vector<WalRecord>{first}) << c.name;
        EXPECT_EQ(decoded.valid_len, good1.size()) << c.name;
    }

    const struct {
        const char* name;
        Bytes log;
        std::size_t records;
        std::size_t valid_len;
    } tails[] = {
        {"empty", {}, 0, 0},
        {"seven bytes", Bytes(good1.begin(), good1.begin() + 7), 0, 0},
        {"stray bytes after two frames", concat({good_len, bytes_of({1, 2, 3, 4, 5})}), 2,
         good_len.size()},
        {"header promises more than remains", concat({good1, torn}), 1, good1.size()},
        {"header alone", concat({good1, Bytes(good2.begin(), good2.begin() + 8)}), 1,
         good1.size()},
    };
    // A tail shorter than a header, or a header without its whole payload, is dropped, and
    // valid_len stops at the last full frame.
    for (const auto& t : tails) {
        const WalDecodeResult decoded = decode_all(t.log);
        EXPECT_EQ(decoded.records.size(), t.records) << t.name;
        EXPECT_EQ(decoded.valid_len, t.valid_len) << t.name;
    }
}

// Any single flipped bit is caught by the CRC: exactly the frames before it survive.
TEST(WalTest, EveryFlippedBitStopsDecodingAtItsFrame) {
    const std::vector<WalRecord> records = one_of_each();
    Bytes log;
    std::vector<std::size_t> frame_ends;
    for (const WalRecord& record : records) {
        append_record_frame(log, record);
        frame_ends.push_back(log.size());
    }
    // frame_idx tracks the frame that holds pos and advances when pos reaches the end of the
    // current frame; frame_start is where that frame begins.
    std::size_t frame_idx = 0;
    for (std::size_t pos = 0; pos < log.size(); ++pos) {
        if (pos == frame_ends[frame_idx]) ++frame_idx;
        const std::size_t frame_start = frame_idx == 0 ? 0 : frame_ends[frame_idx - 1];
        Bytes damaged = log;
        // A single bit flip, in a header or in a payload.
        damaged[pos] ^= std::byte{0x10};
        const WalDecodeResult decoded = decode_all(damaged);
        // Every frame before the damaged one survives, and nothing from it onward.
        ASSERT_EQ(decoded.valid_len, frame_start) << "byte " << pos;
        ASSERT_EQ(decoded.records.size(), frame_idx) << "byte " << pos;
    }
}

// Payload damage behind a valid CRC must be refused or decoded, never read out of bounds.
TEST(WalTest, DamagedPayloadsWithValidCrcsAreHandled) {
    for (const WalRecord& record : one_of_each()) {
        const Bytes payload = payload_of(record);
        for (std::size_t pos = 0; pos < payload.size(); ++pos) {
            // Three replacement bytes are tried at every position, each rewrapped with a fresh
            // CRC, so only the payload decoder can refuse them.
            for (const int replacement : {0x00, 0xff, 0x7f}) {
                Bytes damaged = payload;
                damaged[pos] = static_cast<std::byte>(replacement);
                const Bytes frame = frame_around(damaged);
                const WalDecodeResult decoded = decode_all(frame);
                // With a single frame, the result is the whole frame or nothing, never a partial
                // length.
                ASSERT_TRUE(decoded.valid_len == 0 || decoded.valid_len == frame.size());
                ASSERT_EQ(decoded.records.size(), decoded.valid_len == 0 ? 0u : 1u);
            }
        }
    }
}

TEST(WalTest, BytesAfterTheRecordInsideAPayloadAreIgnored) {
    const WalRecord record = rec(wal::RenameNode{"a", "b"});
    // Three extra bytes follow a complete RenameNode payload inside the CRC-covered frame.
    const Bytes frame = frame_around(concat({payload_of(record), bytes_of({9, 9, 9})}));
    const WalDecodeResult decoded = decode_all(frame);
    EXPECT_EQ(decoded.records, std::vector<WalRecord>{record});
    // valid_len counts the extra bytes as part of the frame.
    EXPECT_EQ(decoded.valid_len, frame.size());
}

TEST(WalTest, DecodeRecordReportsWhyAPayloadIsRefused) {
    Bytes tag21 = payload_of(rec(wal::DeleteNode{"b"}));
    tag21[0] = std::byte{21};
    ByteReader reader(tag21);
    auto decoded = decode_record(reader);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message,
              "invalid value: integer `21`, expected variant index 0 <= i < 21");
    // A refused payload leaves the reader at its start, even though the tag was read.
    EXPECT_EQ(reader.pos(), 0u);

    Bytes value_tag6 = payload_of(set_prop("a", "x", Value::Int(5)));
    // Offset 22 is the value's tag: 4 for the record tag, plus 9 for the key, plus 9 for the
    // field.
    value_tag6[22] = std::byte{6};
    ByteReader value_reader(value_tag6);
    EXPECT_EQ(decode_record(value_reader).error().message,
              "invalid value: integer `6`, expected variant index 0 <= i < 6");
}

// A cover names a log prefix and a snapshot head; it lets an open skip the prefix only while
// both are still the ones it names, and damaged cover bytes name nothing.
TEST(WalCoverTest, NamesOneLogPrefixBesideOneSnapshot) {
    const Bytes log = bytes_of({1, 2, 3, 4, 5, 6});
    // The head is kCoverHeadLen bytes plus 10 more, all of value 7.
    Bytes head(kCoverHeadLen + 10, std::byte{7});
    const WalCover cover = WalCover::of(log, head);
    const Bytes stored = encode_wal_cover(cover);
    // Encoding and then decoding yields the same cover.
    ASSERT_EQ(decode_wal_cover(stored), cover);

    Bytes grown = log;
    grown.push_back(std::byte{9});
    Bytes other_tail = head;
    other_tail.back() = std::byte{8};  // beyond the head: the same snapshot by its head
    Bytes other_head = head;
    other_head[5] = std::byte{8};
    Bytes other_log = grown;
    other_log[0] = std::byte{0};
    // The cover applies while the log still starts with the covered prefix and the head's first
    // kCoverHeadLen bytes are unchanged; a longer log or changes past the head do not matter.
    EXPECT_EQ(covered_log_len(cover, log, head), log.size());
    EXPECT_EQ(covered_log_len(cover, grown, other_tail), log.size());
    // A log shorter than the prefix, a changed prefix byte, a changed head byte or a truncated
    // head all give 0, so nothing may be skipped.
    EXPECT_EQ(covered_log_len(cover, ByteSpan(log).first(5), head), 0U);
    EXPECT_EQ(covered_log_len(cover, other_log, head), 0U);
    EXPECT_EQ(covered_log_len(cover, log, other_head), 0U);
    EXPECT_EQ(covered_log_len(cover, log, ByteSpan(head).first(100)), 0U);

    // Any single flipped bit in the stored cover, a missing last byte, or empty input decodes to
    // nothing.
    for (std::size_t at = 0; at < stored.size(); ++at) {
        Bytes damaged = stored;
        damaged[at] ^= std::byte{1};
        EXPECT_FALSE(decode_wal_cover(damaged).has_value()) << at;
    }
    EXPECT_FALSE(decode_wal_cover(ByteSpan(stored).first(stored.size() - 1)).has_value());
    EXPECT_FALSE(decode_wal_cover({}).has_value());
}

}  // namespace
}  // namespace tervane
