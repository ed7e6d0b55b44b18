// Header parsing, section bounds, per-section CRC status and the mapped file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/crc32.h"
#include "core-storage/mapped_snapshot/compact_sections.h"
#include "core-storage/mapped_snapshot/container.h"
#include "core-storage/mapped_snapshot/header.h"
#include "core-storage/mapped_snapshot/mapped_base.h"

namespace tervane::mapped_snapshot {
namespace {

// Rows from (node, neighbours) pairs.
CsrRows rows_of(std::initializer_list<std::pair<std::uint32_t, std::vector<std::uint32_t>>> rows) {
    CsrRows out;
    for (const auto& [node, ids] : rows) out.push(node, ids);
    return out;
}

// A small valid file; `section_count` below 12 leaves the last sections out.
Bytes sample_file(std::size_t section_count = kSectionCount) {
    // All twelve slots are filled, then resize drops the tail, so sample_file(10) has no ivf
    // section (index 10) and no last-change section (index 11). Index 10 is empty even in a full
    // file.
    std::vector<Bytes> sections(kSectionCount);
    sections[0] = *archive_csr({{{0, rows_of({{1, {2}}}), rows_of({{2, {1}}})}}, 1});
    sections[1] = *archive_columns({});
    sections[2] = *archive_idmap({{"a", "b", "c"}, {}});
    sections[3] = *archive_interner({{"Person", "KNOWS"}});
    sections[4] = encode_meta({{0, 0, 0}, false});
    sections[5] = *archive_edge_props({});
    sections[6] = *archive_hnsw({});
    sections[7] = *archive_provenance({});
    sections[8] = *archive_rules_meta({});
    sections[9] = *archive_views({});
    sections[10] = Bytes{};
    sections[11] = encode_last_change({{1, 4}});
    sections.resize(section_count);
    Bytes out;
    EXPECT_TRUE(write_container(sections, out));
    return out;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put_u16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
// Recomputes the header CRC after a test edits the directory. The directory starts at byte 8 in
// 16-byte entries, and the CRC of every byte before its end is stored right after it. With 12
// entries that is the CRC of bytes 0..199, stored at 200.
void reseal_header(Bytes& b, std::size_t count) {
    const std::size_t dir_end = 8 + 16 * count;
    put_u32(b, dir_end, crc32(ByteSpan(b).first(dir_end)));
}
std::string corrupt_text(const GraphError& e) { return e.to_string(); }

// The first section starts at 4096, after the header page. Sections are 8-byte aligned, in id
// order and do not overlap, and the file ends exactly where the last section ends.
TEST(V8HeaderTest, DirectoryOfTwelveAlignedSections) {
    Bytes file = sample_file();
    auto dir = parse_header(file);
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->size(), 12u);
    EXPECT_EQ((*dir)[0].offset, 4096u);
    for (std::size_t idx = 0; idx < dir->size(); ++idx) {
        EXPECT_EQ((*dir)[idx].id, idx);
        EXPECT_EQ((*dir)[idx].offset % 8, 0u);
        if (idx > 0) {
            EXPECT_GE((*dir)[idx].offset, (*dir)[idx - 1].offset + (*dir)[idx - 1].length);
        }
    }
    // The empty section 10 is written with length 0 and CRC 0.
    EXPECT_EQ((*dir)[10].length, 0u);
    EXPECT_EQ((*dir)[10].crc, 0u);
    EXPECT_EQ(file.size(), std::size_t{(*dir)[11].offset} + (*dir)[11].length);
    // Header CRC over bytes 0..199 at 200, zeros after it.
    std::uint32_t stored;
    std::memcpy(&stored, file.data() + 200, 4);
    EXPECT_EQ(stored, crc32(ByteSpan(file).first(200)));
    for (std::size_t at = 204; at < 4096; ++at) ASSERT_EQ(file[at], std::byte{0});
}

TEST(V8HeaderTest, ErrorMessages) {
    const Bytes good = sample_file();
    EXPECT_EQ(corrupt_text(parse_header(ByteSpan(good).first(4095)).error()),
              "corrupt data: v8: file is 4095 bytes; minimum for header is 4096");

    Bytes magic = good;
    magic[0] = std::byte{'X'};
    EXPECT_EQ(corrupt_text(parse_header(magic).error()),
              "corrupt data: v8: bad magic (expected GDB1)");

    Bytes version = good;
    put_u16(version, 4, 7);
    EXPECT_EQ(corrupt_text(parse_header(version).error()),
              "corrupt data: v8: expected version 8, got 7");

    Bytes count = good;
    // With 300 entries the directory would end at 8 + 16 * 300 = 4808, past the 4096-byte header.
    put_u16(count, 6, 300);
    EXPECT_EQ(corrupt_text(parse_header(count).error()),
              "corrupt data: v8: 300 sections require dir_end=4808 which overflows the header");

    Bytes flipped = good;
    // Flips one bit inside entry 3 without resealing, so the stored CRC no longer matches.
    flipped[8 + 16 * 3 + 5] ^= std::byte{0x01};
    std::uint32_t stored;
    std::memcpy(&stored, good.data() + 200, 4);
    const std::uint32_t computed = crc32(ByteSpan(flipped).first(200));
    EXPECT_EQ(
        corrupt_text(parse_header(flipped).error()),
        fmt::format("corrupt data: v8: header CRC mismatch (expected {:08x}, computed {:08x})",
                    stored, computed));
    // Leading zeros are kept.
    Bytes zero_crc = good;
    // 0x1234 is printed zero-padded to eight hex digits, as 00001234.
    put_u32(zero_crc, 200, 0x1234);
    EXPECT_NE(corrupt_text(parse_header(zero_crc).error()).find("(expected 00001234, computed"),
              std::string::npos);
}

// Two entries now claim id 7 and one claims 200. The parser keeps 11 entries and drops the unknown
// id. find_entry returns the first entry with id 7, so provenance still reads its own bytes, while
// section 9 is now missing.
TEST(V8HeaderTest, DuplicateIdServesFirstEntryAndUnknownIdsAreIgnored) {
    Bytes file = sample_file();
    // Entry 8 (rules_meta) renamed to 7 and entry 9 renamed to id 200.
    file[8 + 16 * 8] = std::byte{7};
    file[8 + 16 * 9] = std::byte{200};
    reseal_header(file, 12);
    auto dir = parse_header(file);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->size(), 11u);
    EXPECT_EQ(find_entry(*dir, 7)->offset, (*dir)[7].offset);
    auto base = MappedBase::from_bytes(file);
    ASSERT_TRUE(base);
    auto prov = base->provenance_raw_bytes();
    ASSERT_TRUE(prov);
    EXPECT_EQ(prov->data(), base->file_bytes().data() + (*dir)[7].offset);
    EXPECT_EQ(corrupt_text(base->views_section().error()),
              "corrupt data: v8: section 9 not found in directory");
}

TEST(V8MappedBaseTest, CrcMismatchIsRememberedAsCached) {
    Bytes file = sample_file();
    auto dir = *parse_header(file);
    // The directory is still sealed and valid, so the damage to the ids section shows only when
    // that section is read.
    file[dir[2].offset + 1] ^= std::byte{0x40};
    const std::uint32_t computed = crc32(ByteSpan(file).subspan(dir[2].offset, dir[2].length));
    auto base = MappedBase::from_bytes(file);
    ASSERT_TRUE(base);
    ASSERT_TRUE(base->validate_section_bounds());
    // Opening a base and checking bounds do not hash sections; the status stays Unverified until
    // the first read.
    EXPECT_EQ(base->crc_status(SectionId::Ids), CrcStatus::Unverified);
    EXPECT_EQ(corrupt_text(base->ids().error()),
              fmt::format("corrupt data: v8: section 2 CRC mismatch (expected {:08x}, computed "
                          "{:08x})",
                          dir[2].crc, computed));
    // The failure is stored, so the second read reports it marked (cached) instead of repeating
    // the expected and computed values.
    EXPECT_EQ(base->crc_status(SectionId::Ids), CrcStatus::Failed);
    EXPECT_EQ(corrupt_text(base->ids().error()),
              "corrupt data: v8: section 2 CRC mismatch (cached)");
    // Other sections are unaffected; a good one is verified once.
    auto syms = base->syms();
    ASSERT_TRUE(syms);
    EXPECT_EQ(syms->names, (std::vector<std::string>{"Person", "KNOWS"}));
    EXPECT_EQ(base->crc_status(SectionId::Syms), CrcStatus::Verified);
    // Large sections are not hashed.
    EXPECT_TRUE(base->topology());
    EXPECT_EQ(base->crc_status(SectionId::Topology), CrcStatus::Unverified);
}

TEST(V8MappedBaseTest, SectionBoundsErrors) {
    const Bytes good = sample_file();
    auto dir = *parse_header(good);

    Bytes beyond = good;
    // The field at byte 8 of entry 11 is its length; adding one puts the section's end one byte
    // past the file.
    put_u32(beyond, 8 + 16 * 11 + 8, dir[11].length + 1);
    reseal_header(beyond, 12);
    auto base = MappedBase::from_bytes(beyond);
    ASSERT_TRUE(base);
    // The bounds check reports the end and the file length; the per-section accessor gives the
    // shorter message.
    EXPECT_EQ(corrupt_text(base->validate_section_bounds().error()),
              fmt::format("corrupt data: v8: section 11 extends beyond file (end={}, file_len={})",
                          good.size() + 1, good.size()));
    EXPECT_EQ(corrupt_text(base->last_change_bytes().error()),
              "corrupt data: v8: section 11 extends beyond file");

    Bytes small = good;
    // Section 0's length becomes 8, below the 16 bytes a CsrData root needs; both the bounds check
    // and the topology accessor refuse it.
    put_u32(small, 8 + 16 * 0 + 8, 8);
    reseal_header(small, 12);
    auto small_base = MappedBase::from_bytes(small);
    ASSERT_TRUE(small_base);
    EXPECT_EQ(corrupt_text(small_base->validate_section_bounds().error()),
              "corrupt data: v8: section 0 payload too small for CsrData root (len=8, minimum=16)");
    EXPECT_EQ(corrupt_text(small_base->topology().error()),
              "corrupt data: v8: topology section too short for CsrData root");
}

// A file written with only ten sections still opens: the missing ivf and last-change sections read
// as empty bytes, not errors.
TEST(V8MappedBaseTest, FileWithoutIvfAndLastChangeOpens) {
    auto base = MappedBase::from_bytes(sample_file(10));
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->validate_section_bounds());
    auto ivf = base->ivf_bytes();
    auto last = base->last_change_bytes();
    ASSERT_TRUE(ivf);
    ASSERT_TRUE(last);
    EXPECT_TRUE(ivf->empty());
    EXPECT_TRUE(last->empty());
    EXPECT_TRUE(base->views_section());
}

TEST(V8MappedBaseTest, MapsAFileAndReportsIoErrors) {
    // A directory named by process id keeps test runs in parallel from sharing files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tervane_v8_map_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Bytes file = sample_file();
    {
        std::ofstream out(dir / "snapshot.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    {
        auto base = MappedBase::map(dir / "snapshot.bin");
        ASSERT_TRUE(base);
        EXPECT_EQ(base->file_len(), file.size());
        ASSERT_TRUE(base->validate_section_bounds());
        auto last = base->last_change_bytes();
        ASSERT_TRUE(last);
        EXPECT_EQ(decode_last_change_bytes(*last), (LastChangeMap{{1, 4}}));
        // A base that has been moved from still leaves the moved-to base able to serve sections.
        MappedBase moved = std::move(*base);
        EXPECT_TRUE(moved.syms());
    }
    // A missing path is an I/O error, but an existing empty file fails the same size check as a
    // short buffer and is reported as corrupt data.
    auto missing = MappedBase::map(dir / "absent.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), GraphErrorKind::Io);
    { std::ofstream empty(dir / "empty.bin"); }
    auto empty = MappedBase::map(dir / "empty.bin");
    ASSERT_FALSE(empty);
    EXPECT_EQ(corrupt_text(empty.error()),
              "corrupt data: v8: file is 0 bytes; minimum for header is 4096");
    std::filesystem::remove_all(dir);
}

// With TERVANE_TRACE_OPEN set, the first read of a section prints one line on standard error,
// starting with its section index (3 for syms). A second read of the same section prints nothing.
TEST(V8MappedBaseTest, TraceLineOnStandardError) {
    auto base = MappedBase::from_bytes(sample_file());
    ASSERT_TRUE(base);
    ::setenv("TERVANE_TRACE_OPEN", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(base->syms());
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("TERVANE_TRACE_OPEN");
    EXPECT_EQ(err.rfind("[TERVANE_TRACE_OPEN] section_bytes(3): ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    testing::internal::CaptureStderr();
    EXPECT_TRUE(base->syms());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tervane::mapped_snapshot
