// The version-8 snapshot file: constants and byte layouts. Nothing outside
// src/core-storage/mapped_snapshot and the read views reads these offsets.
//
// File:
//   0 magic "GDB1" (4) | 4 version u16 = 8 | 6 section count N u16 | 8 directory: N × 16 bytes
//   | 8+16N header CRC u32 (CRC-32 of bytes 0 .. 8+16N-1) | zero up to 4096
//   then the sections in id order, each starting at a multiple of 8, zero gaps between them,
//   nothing after the last one.
// Directory entry (16 bytes):
//   0 section id u8 | 1 zero (3) | 4 offset u32 | 8 length u32 | 12 CRC-32 of the section u32
//
// Archive sections are relative-pointer archives (see archive_writer.h): objects are placed
// depth-first, each object's out-of-line data (in field order) before the object, the root
// object last, so a reader finds the root at section length minus the root's size.
//   scalar         little-endian, aligned to its own size
//   list of T      0 rel. pointer i32 (from the field to the first element) | 4 count u32
//   string         8 bytes: up to 8 UTF-8 bytes in place, 0xFF fill; longer: 0 u32
//                  (L mod 64) | 0x80 | ((L div 64) << 8) | 4 rel. pointer i32 to the bytes
//   enumeration    u8 tag, zero padding to the largest variant's alignment, variant fields
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core-storage/node_labels.h"
#include "core-storage/snapshot_magic.h"
namespace tervane::mapped_snapshot {

inline constexpr std::uint16_t kVersion = 8;
inline constexpr std::size_t kHeaderSize = 4096;
inline constexpr std::size_t kDirectoryOffset = 8;
inline constexpr std::size_t kDirEntrySize = 16;
inline constexpr std::size_t kSectionAlign = 8;
// A u16 count below this keeps directory and CRC inside the header.
inline constexpr std::size_t kMaxSectionCount = 256;

// Section ids are on disk: never renumber.
enum class SectionId : std::uint8_t {
    Topology = 0,
    Columns = 1,
    Ids = 2,
    Syms = 3,
    Meta = 4,
    EdgeProps = 5,
    Hnsw = 6,
    Provenance = 7,
    RulesMeta = 8,
    Views = 9,
    Ivf = 10,
    LastChange = 11,
};
inline constexpr std::size_t kSectionCount = 12;

inline constexpr std::array<std::string_view, kSectionCount> kSectionNames = {
    "topology", "columns",    "ids",        "syms",  "meta", "edge_props",
    "hnsw",     "provenance", "rules_meta", "views", "ivf",  "last_change"};

constexpr std::string_view section_name(SectionId id) {
    return kSectionNames[static_cast<std::size_t>(id)];
}
constexpr std::uint8_t section_index(SectionId id) { return static_cast<std::uint8_t>(id); }

// Small sections whose CRC is verified on first access.
constexpr bool section_crc_checked(std::uint8_t id) {
    return id == 2 || id == 3 || id == 4 || id == 8 || id == 9 || id == 11;
}


// Archived layouts: byte offsets of fields, struct size and alignment.
namespace layout {

struct List {  // list of T
    static constexpr std::size_t kPointer = 0, kCount = 4, kSize = 8, kAlign = 4;
};
struct Str {  // string
    static constexpr std::size_t kSize = 8, kAlign = 4, kInlineMax = 8;
    static constexpr std::size_t kLength = 0, kPointer = 4;
    static constexpr std::uint8_t kFill = 0xFF;
    // First byte of an out-of-line string: top bits 10, which no UTF-8 string starts with.
    static constexpr std::uint8_t kOutOfLineMask = 0xC0, kOutOfLineTag = 0x80;
    static constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 30;
};
// The first u32 of an out-of-line string of length `len` (REQUIRES: len < 2^30), and back.
constexpr std::uint32_t encode_string_length(std::uint64_t len) {
    return static_cast<std::uint32_t>((len % 64) | Str::kOutOfLineTag | ((len / 64) << 8));
}
constexpr std::uint64_t decode_string_length(std::uint32_t word) {
    return (word & 0x3F) | (std::uint64_t{word >> 8} << 6);
}
static_assert(encode_string_length(9) == 0x89);
static_assert(decode_string_length(encode_string_length(1000)) == 1000);

// CsrData: 0 etypes list<CsrEtype> | 8 edge_count u64
struct CsrData {
    static constexpr std::size_t kEtypes = 0, kEdgeCount = 8, kSize = 16, kAlign = 8;
};
// CsrEtype: 0 etype u32 | 4 out list<CsrRow> | 12 in list<CsrRow>
struct CsrEtype {
    static constexpr std::size_t kEtype = 0, kOut = 4, kIn = 12, kSize = 20, kAlign = 4;
};
// CsrRow: 0 node u32 | 4 neighbours list<u32>
struct CsrRow {
    static constexpr std::size_t kNode = 0, kNeighbors = 4, kSize = 12, kAlign = 4;
};
// ColumnsData: 0 list<FieldEntry>. Also EdgePropsData, HnswSectionData,
// ProvenanceSectionData, InternerData and ViewsSectionData: one list.
struct ListRoot {
    static constexpr std::size_t kList = 0, kSize = 8, kAlign = 4;
};
// FieldEntry: 0 name string | 8 data ColumnData
struct FieldEntry {
    static constexpr std::size_t kName = 0, kData = 8, kSize = 36, kAlign = 4;
};
// ColumnData: 0 tag u8 | 1..3 zero | then by tag:
//   Int/Float/Bool: 4 values list | 12 bitmap list<u64>
//   Str: 4 ids list<u32> | 12 bitmap list<u64> | 20 strings list<string>
//   Mixed: 4 bytes list<u8> (compact binary map)
//   Vector: 4 dimension u32 | 8 values list<f64> | 16 bitmap list<u64>
struct ColumnData {
    static constexpr std::size_t kTag = 0, kSize = 28, kAlign = 4;
    static constexpr std::size_t kValues = 4, kBitmap = 12, kStrings = 20;
    static constexpr std::size_t kMixedBytes = 4;
    static constexpr std::size_t kVecDim = 4, kVecValues = 8, kVecBitmap = 16;
};
// Column tags are on disk.
enum class ColumnTag : std::uint8_t {
    Int = 0,
    Float = 1,
    Bool = 2,
    Str = 3,
    Mixed = 4,
    Vector = 5
};
inline constexpr std::uint8_t kColumnTagCount = 6;

// IdMapData: 0 keys list<string> | 8 tombstones list<u32>
struct IdMapData {
    static constexpr std::size_t kKeys = 0, kTombstones = 8, kSize = 16, kAlign = 4;
};
// EdgePropEntry: 0 etype u32 | 4 src u32 | 8 dst u32 | 12 props list<u8>
struct EdgePropEntry {
    static constexpr std::size_t kEtype = 0, kSrc = 4, kDst = 8, kProps = 12, kSize = 20,
                                 kAlign = 4;
};
// HnswRuleEntry: 0 rule name string | 8 first blob list<u8> | 16 second blob list<u8>
struct HnswRuleEntry {
    static constexpr std::size_t kName = 0, kFirst = 8, kSecond = 16, kSize = 24, kAlign = 4;
};
// ProvenanceEntry: 0 rule name string | 8 edges list<EdgeTriple>
struct ProvenanceEntry {
    static constexpr std::size_t kName = 0, kEdges = 8, kSize = 16, kAlign = 4;
};
// EdgeTriple: 0 etype u32 | 4 src u32 | 8 dst u32
struct EdgeTriple {
    static constexpr std::size_t kEtype = 0, kSrc = 4, kDst = 8, kSize = 12, kAlign = 4;
};
// RulesMetaData: 0 definitions list<list<u8>> | 8 trips list<RuleTripEntry>
//   | 16 fires list<RuleFireEntry>
struct RulesMetaData {
    static constexpr std::size_t kDefs = 0, kTrips = 8, kFires = 16, kSize = 24, kAlign = 4;
};
// RuleTripEntry: 0 rule name string | 8 tripped u8 (0/1) | 9..11 zero
struct RuleTripEntry {
    static constexpr std::size_t kName = 0, kTripped = 8, kSize = 12, kAlign = 4;
};
// RuleFireEntry: 0 rule name string | 8 fire count u64
struct RuleFireEntry {
    static constexpr std::size_t kName = 0, kCount = 8, kSize = 16, kAlign = 8;
};

// Sizes follow from the fields: the last field's end rounded up to the alignment.
static_assert(CsrData::kEdgeCount + 8 == CsrData::kSize);
static_assert(CsrEtype::kIn + List::kSize == CsrEtype::kSize);
static_assert(CsrRow::kNeighbors + List::kSize == CsrRow::kSize);
static_assert(ColumnData::kStrings + List::kSize == ColumnData::kSize);
static_assert(ColumnData::kVecBitmap + List::kSize <= ColumnData::kSize);
static_assert(FieldEntry::kData + ColumnData::kSize == FieldEntry::kSize);
static_assert(IdMapData::kTombstones + List::kSize == IdMapData::kSize);
static_assert(EdgePropEntry::kProps + List::kSize == EdgePropEntry::kSize);
static_assert(HnswRuleEntry::kSecond + List::kSize == HnswRuleEntry::kSize);
static_assert(ProvenanceEntry::kEdges + List::kSize == ProvenanceEntry::kSize);
static_assert(RulesMetaData::kFires + List::kSize == RulesMetaData::kSize);
static_assert(RuleTripEntry::kTripped + 1 + 3 == RuleTripEntry::kSize);
static_assert(RuleFireEntry::kCount + 8 == RuleFireEntry::kSize);

}  // namespace layout

// Minimum section lengths of the roots read without validation.
inline constexpr std::size_t kTopologyMinLen = layout::CsrData::kSize;
inline constexpr std::size_t kColumnsMinLen = layout::ListRoot::kSize;
inline constexpr std::size_t kEdgePropsMinLen = layout::ListRoot::kSize;
inline constexpr std::size_t kHnswMinLen = layout::ListRoot::kSize;

}  // namespace tervane::mapped_snapshot
