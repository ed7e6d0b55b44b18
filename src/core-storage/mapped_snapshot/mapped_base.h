// MappedBase: a version-8 snapshot file held read-only, memory-mapped (`map`), handed out by
// an Fs (`from_file`) or in an owned buffer (`from_bytes`), with checked access to its
// sections.
//
// The header is parsed at construction; nothing else is decoded at open. Call
// validate_section_bounds() once before relying on the section accessors. Small sections
// (ids 2, 3, 4, 8, 9, 11) are CRC-checked on first access; the outcome is remembered per
// section in an atomic status byte, so a failure is reported again as "(cached)". Large
// sections are never hashed: their roots are located from the end of the section, and every
// read through the archived views is bounds-checked.
//
// Immutable after construction (the status bytes aside) and safe to share between threads;
// concurrent first accesses at worst verify a section twice. Spans and archived views handed
// out are valid while this MappedBase lives. Move-only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "core-storage/file_mapping.h"
#include "core-storage/fs.h"
#include "core-storage/graph_error.h"
#include "core-storage/mapped_snapshot/columns_data.h"
#include "core-storage/mapped_snapshot/csr_data.h"
#include "core-storage/mapped_snapshot/dictionary_sections.h"
#include "core-storage/mapped_snapshot/edge_props_data.h"
#include "core-storage/mapped_snapshot/header.h"
#include "core-storage/mapped_snapshot/rule_sections.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"

namespace tervane::mapped_snapshot {

enum class CrcStatus : std::uint8_t { Unverified = 0, Verified = 1, Failed = 2 };

class MappedBase {
  public:
    // Io for open, size and mapping failures; the header's Corrupt errors.
    [[nodiscard]] static Result<MappedBase> map(const std::filesystem::path& path);
    [[nodiscard]] static Result<MappedBase> from_bytes(Bytes bytes);
    // Over a file from Fs::map, whose owner the base keeps; the header's Corrupt errors.
    [[nodiscard]] static Result<MappedBase> from_file(MappedFile file);

    MappedBase(MappedBase&&) noexcept = default;
    MappedBase& operator=(MappedBase&&) noexcept = default;
    MappedBase(const MappedBase&) = delete;
    MappedBase& operator=(const MappedBase&) = delete;

    std::size_t file_len() const { return data_.size(); }
    ByteSpan file_bytes() const { return data_; }
    const std::vector<DirEntry>& directory() const { return directory_; }

    // Every entry inside the file; sections 0, 1, 5 and 6 long enough for their roots.
    [[nodiscard]] Status validate_section_bounds() const;

    // The bytes of section `id`, CRC-checked for the small sections.
    [[nodiscard]] Result<ByteSpan> section_bytes(SectionId id) const;
    // The same, empty when the directory has no entry for the section, with the CRC check
    // left to a later section_bytes: for readers that read none of the bytes before it.
    [[nodiscard]] Result<ByteSpan> section_bytes_unchecked(SectionId id) const;
    CrcStatus crc_status(SectionId id) const;

    [[nodiscard]] Result<ArchivedCsrData> topology() const;
    [[nodiscard]] Result<ArchivedColumnsData> columns() const;
    [[nodiscard]] Result<IdMapData> ids() const;
    // The same with the keys left in the mapped bytes (valid while this base lives).
    [[nodiscard]] Result<IdMapInPlace> ids_in_place() const;
    // Its two halves, which may run side by side once the section's CRC is checked: the keys
    // located (lists in bounds, nothing else checked) and the full check of the section.
    [[nodiscard]] Result<IdMapInPlace> ids_located() const;
    [[nodiscard]] Status validate_ids() const;
    [[nodiscard]] Result<InternerData> syms() const;
    [[nodiscard]] Result<ByteSpan> meta_bytes() const;
    [[nodiscard]] Result<ArchivedEdgePropsData> edge_props_section() const;
    [[nodiscard]] Result<ByteSpan> edge_props_raw_bytes() const;
    [[nodiscard]] Result<ArchivedHnswSectionData> hnsw_section() const;
    [[nodiscard]] Result<ByteSpan> provenance_raw_bytes() const;
    [[nodiscard]] Result<RulesMetaData> rules_meta_section() const;
    [[nodiscard]] Result<ViewsSectionData> views_section() const;
    // Empty when the directory has no entry for the section.
    [[nodiscard]] Result<ByteSpan> ivf_bytes() const;
    [[nodiscard]] Result<ByteSpan> last_change_bytes() const;

  private:
    using Storage = std::variant<FileMapping, Bytes, std::shared_ptr<const void>>;
    using StatusBytes = std::array<std::atomic<std::uint8_t>, kSectionCount>;

    MappedBase(Storage storage, ByteSpan data, std::vector<DirEntry> directory);
    [[nodiscard]] static Result<MappedBase> from_storage(Storage storage, ByteSpan data);
    [[nodiscard]] Result<ByteSpan> optional_section(SectionId id) const;

    // Constant after construction.
    Storage storage_;
    ByteSpan data_;
    std::vector<DirEntry> directory_;
    // One CrcStatus per section id; heap-held so that the base stays movable.
    std::unique_ptr<StatusBytes> crc_status_;
};

}  // namespace tervane::mapped_snapshot
