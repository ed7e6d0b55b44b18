// The relative-pointer archive: byte layout of strings and lists, section round trips, and
// the validator's rejections.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "core-storage/mapped_snapshot/archive_validate.h"
#include "core-storage/mapped_snapshot/archive_writer.h"
#include "core-storage/mapped_snapshot/columns_data.h"
#include "core-storage/mapped_snapshot/compact_sections.h"
#include "core-storage/mapped_snapshot/csr_data.h"
#include "core-storage/mapped_snapshot/dictionary_sections.h"
#include "core-storage/mapped_snapshot/edge_props_data.h"
#include "core-storage/mapped_snapshot/rule_sections.h"

namespace tervane::mapped_snapshot {
namespace {

// The helpers copy bytes out with memcpy, so offsets need not be aligned for the type read.
std::uint8_t byte_at(const Bytes& b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::int32_t i32_at(const Bytes& b, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Rows from (node, neighbours) pairs.
CsrRows rows_of(std::initializer_list<std::pair<std::uint32_t, std::vector<std::uint32_t>>> rows) {
    CsrRows out;
    for (const auto& [node, ids] : rows) out.push(node, ids);
    return out;
}

TEST(V8ArchiveTest, StringsInPlaceUpToEightBytesOutOfLineBeyond) {
    auto bytes = archive_interner({{"", "abcdefgh", "abcdefghi"}});
    ASSERT_TRUE(bytes);
    // Layout: 9 string bytes, pad to 4, three 8-byte strings, 8-byte root.
    ASSERT_EQ(bytes->size(), 12u + 24u + 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), 9), "abcdefghi");
    // An empty string fills its 8-byte slot with 0xFF, and an eight-byte string fills the slot
    // with its own bytes. The nine-byte one stores 0x80 | 9 = 0x89 in its first word and -28 in
    // its second, the distance from its slot at 28 back to its bytes at 0.
    const std::size_t arr = 12;
    for (std::size_t idx = 0; idx < 8; ++idx) EXPECT_EQ(byte_at(*bytes, arr + idx), 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()) + arr + 8, 8), "abcdefgh");
    EXPECT_EQ(byte_at(*bytes, arr + 16), 0x89);
    EXPECT_EQ(u32_at(*bytes, arr + 16), 0x89u);
    EXPECT_EQ(i32_at(*bytes, arr + 20), -static_cast<std::int32_t>(arr + 16));
    // Root list: pointer from the root field to the array, count 3.
    EXPECT_EQ(i32_at(*bytes, 36), static_cast<std::int32_t>(arr) - 36);
    EXPECT_EQ(u32_at(*bytes, 40), 3u);

    auto back = read_interner_data(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->names, (std::vector<std::string>{"", "abcdefgh", "abcdefghi"}));
}

TEST(V8ArchiveTest, LongStringLengthEncoding) {
    const std::string long_name(1000, 'x');
    auto bytes = archive_interner({{long_name}});
    ASSERT_TRUE(bytes);
    // The root takes the last 8 bytes and the single string slot the 8 before it.
    const std::size_t field = bytes->size() - 16;
    // For 1000 bytes: the low six bits hold 1000 % 64 = 40, 0x80 marks the string as out of line,
    // and 1000 / 64 = 15 sits from bit 8 up, giving 0xFA8.
    EXPECT_EQ(u32_at(*bytes, field), (1000u % 64) | 0x80u | ((1000u / 64) << 8));
    auto back = read_interner_data(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->names[0], long_name);
}

TEST(V8ArchiveTest, SectionRoundTrips) {
    IdMapData ids{{"alice", "bob-with-a-long-key", "carol"}, {1}};
    auto ids_bytes = archive_idmap(ids);
    ASSERT_TRUE(ids_bytes);
    auto ids_back = read_idmap_data(*ids_bytes);
    ASSERT_TRUE(ids_back) << ids_back.error();
    EXPECT_EQ(*ids_back, ids);

    CsrData csr{{{3, rows_of({{1, {2, 3}}, {7, {1}}}), rows_of({{1, {7}}, {2, {1}}, {3, {1}}})},
                 {9, {}, {}}},
                3};
    auto csr_bytes = archive_csr(csr);
    ASSERT_TRUE(csr_bytes);
    // The CSR section is checked by the validator and padded to a multiple of 8 bytes.
    EXPECT_TRUE(validate_csr(*csr_bytes));
    EXPECT_EQ(csr_bytes->size() % 8, 0u);
    ArchivedCsrData archived(*csr_bytes);
    EXPECT_EQ(archived_csr_to_owned(archived), csr);
    auto et = archived.find_etype(3);
    ASSERT_TRUE(et);
    // Node 1 of type 3 has out-neighbours 2 and 3. Node 2 has only an in row, so its out row reads
    // empty, and type 4 is not found.
    auto n = archived.out_rows(*et).neighbors(1);
    EXPECT_EQ(std::vector<std::uint32_t>(n.begin(), n.end()), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_TRUE(archived.out_rows(*et).neighbors(2).empty());
    EXPECT_FALSE(archived.find_etype(4));

    RulesMetaData meta{{{std::byte{1}, std::byte{2}}, {}},
                       {{"r1", true}, {"rule-number-two", false}},
                       {{"r1", 5}}};
    auto meta_bytes = archive_rules_meta(meta);
    ASSERT_TRUE(meta_bytes);
    auto meta_back = read_rules_meta_data(*meta_bytes);
    ASSERT_TRUE(meta_back) << meta_back.error();
    EXPECT_EQ(*meta_back, meta);

    ProvenanceMap prov{{"r", {{1, 2, 3}, {0, 5, 6}}}, {"s", {}}};
    auto prov_bytes = archive_provenance(provenance_to_data(prov));
    ASSERT_TRUE(prov_bytes);
    EXPECT_EQ(decode_provenance_bytes(*prov_bytes), prov);
    // An empty provenance section decodes to an empty map rather than failing.
    EXPECT_TRUE(decode_provenance_bytes({}).empty());

    HnswState hnsw{{"approx-rule", {Bytes{std::byte{7}}, Bytes{}}}};
    auto hnsw_bytes = archive_hnsw(hnsw_to_data(hnsw));
    ASSERT_TRUE(hnsw_bytes);
    auto hnsw_back = read_hnsw_data(*hnsw_bytes);
    ASSERT_TRUE(hnsw_back);
    EXPECT_EQ(archived_hnsw_to_owned(*hnsw_back), hnsw);
    EXPECT_EQ(ArchivedHnswSectionData(*hnsw_bytes).to_state(), hnsw);

    ViewsSectionData views{{Bytes{std::byte{9}, std::byte{8}}}};
    auto views_bytes = archive_views(views);
    ASSERT_TRUE(views_bytes);
    auto views_back = read_views_data(*views_bytes);
    ASSERT_TRUE(views_back);
    EXPECT_EQ(*views_back, views);
}

// Meta decoding is strict: changing only the last byte to 2 fails, and so does a 10-byte prefix.
// Ivf and last-change decoding instead turn truncated or garbage input into an empty result.
TEST(V8ArchiveTest, CompactSectionsRoundTripAndDecodeLeniently) {
    V8Meta meta{{0, kNoLabel, 2}, true};
    auto meta_back = decode_meta(encode_meta(meta));
    ASSERT_TRUE(meta_back);
    EXPECT_EQ(*meta_back, meta);
    Bytes bad_flag = encode_meta(meta);
    bad_flag.back() = std::byte{2};
    EXPECT_FALSE(decode_meta(bad_flag));
    EXPECT_FALSE(decode_meta(ByteSpan(bad_flag).first(10)));

    IvfState ivf{{"r", {{{{1.0, 2.0}}, {{4, 0}}, 3}, {}}}};
    Bytes ivf_bytes = encode_ivf_state(ivf);
    EXPECT_EQ(decode_ivf_bytes(ivf_bytes), ivf);
    EXPECT_TRUE(encode_ivf_state({}).empty());
    EXPECT_TRUE(decode_ivf_bytes(ByteSpan(ivf_bytes).first(ivf_bytes.size() - 1)).empty());

    LastChangeMap last{{1, 10}, {7, 3}};
    EXPECT_EQ(decode_last_change_bytes(encode_last_change(last)), last);
    EXPECT_TRUE(decode_last_change_bytes(as_bytes("garbage")).empty());
}

// Every corruption below must be rejected by the validator of its section.
TEST(V8ArchiveTest, ValidatorRejectsCorruptArchives) {
    auto interner = *archive_interner({{"abcdefghi", "x"}});
    // Layout: 9 bytes "abcdefghi", pad to 12, strings at 12 and 20, root at 28.
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    };
    // Byte 31 is the top byte of the root's relative pointer, so 0x7F sends it far outside the
    // section. Byte 32 is the root's count, set to 9 where only 2 slots exist. Byte 22 lies in the
    // unused tail of the in-place "x" at slot 20.
    const Case cases[] = {
        {"pointer out of the section", 31, 0x7F},
        {"string bytes not UTF-8", 0, 0xC3},
        {"in-place tail broken", 22, 0x00},
        {"root list count too large", 32, 9},
    };
    for (const Case& c : cases) {
        Bytes bad = interner;
        bad[c.at] = static_cast<std::byte>(c.value);
        // 0xC3 opens a two-byte UTF-8 sequence; following it with 'A' (0x41), which is not a
        // continuation byte, makes the string invalid.
        if (std::string_view(c.name) == "string bytes not UTF-8") bad[1] = std::byte{0x41};
        EXPECT_FALSE(read_interner_data(bad)) << c.name;
    }

    // Two strings sharing the same out-of-line bytes overlap: placement order is broken.
    auto two = *archive_interner({{"abcdefghi", "jklmnopqr"}});
    // Layout: 9 + 9 bytes, pad to 20, strings at 20 and 28, root at 36.
    std::int32_t rel = -28;  // second string pointing at the first string's bytes
    // The pointer is the second word of the slot at 28; slot-relative, -28 reaches offset 0, where
    // the first string's bytes start.
    std::memcpy(two.data() + 28 + 4, &rel, 4);
    auto rejected = read_interner_data(two);
    ASSERT_FALSE(rejected);
    EXPECT_NE(rejected.error().find("placement order"), std::string::npos) << rejected.error();

    // A trip latch byte other than 0 or 1.
    auto meta = *archive_rules_meta({{}, {{"r", true}}, {}});
    // Layout: trip entry at 0 (name "r" in place, latch at 8), fires empty, root at 12.
    ASSERT_EQ(byte_at(meta, 8), 1);
    // Offset 8 is the latch byte, and the reader accepts only 0 or 1 there.
    meta[8] = std::byte{2};
    auto bad_meta = read_rules_meta_data(meta);
    ASSERT_FALSE(bad_meta);
    EXPECT_NE(bad_meta.error().find("bool"), std::string::npos);

    // A section too short for its root.
    EXPECT_FALSE(validate_csr(Bytes(8)));
}

TEST(V8ArchiveTest, MisalignedListIsRejected) {
    CsrData csr{{{0, rows_of({{1, {2}}}), rows_of({{2, {1}}})}}, 1};
    auto bytes = *archive_csr(csr);
    ASSERT_TRUE(validate_csr(bytes));
    // Shift the etype list pointer of the root by one byte.
    const std::size_t root = bytes.size() - 16;
    std::int32_t rel;
    std::memcpy(&rel, bytes.data() + root, 4);
    rel += 1;
    std::memcpy(bytes.data() + root, &rel, 4);
    EXPECT_FALSE(validate_csr(bytes));
}

// Sizes past the format's limits are refused before a byte is read: the inputs are
// untouched virtual memory.
TEST(V8ArchiveTest, EncodingLimits) {
    const std::size_t big = std::size_t{1} << 32;
    void* region =
        ::mmap(nullptr, big + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const auto* bytes = static_cast<const char*>(region);
    ArchiveWriter w;
    // A string of exactly 2^30 bytes is refused, so that limit is exclusive; below, a byte list of
    // 2^32 elements is one past what a u32 count holds.
    auto str = w.string(std::string_view(bytes, std::size_t{1} << 30));
    ASSERT_FALSE(str);
    EXPECT_EQ(str.error().to_string(),
              "corrupt data: v8: archive encoding: string of 1073741824 bytes exceeds the limit "
              "of 2^30 bytes");
    auto list = ArchiveWriter().byte_list(ByteSpan(static_cast<const std::byte*>(region), big));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().to_string(),
              "corrupt data: v8: archive encoding: list of 4294967296 elements exceeds u32");
    ::munmap(region, big + 1);
}

}  // namespace
}  // namespace tervane::mapped_snapshot
