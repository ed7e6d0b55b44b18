/*
 * MappedBase opens a version-8 snapshot over one of three storage kinds and hands out its
 * sections. Every factory passes through from_storage, which parses the header into the directory
 * and then calls the private constructor. section_bytes finds the section's directory entry and
 * checks that its bytes stay inside the file. For sections where section_crc_checked is true, it
 * hashes the bytes once and keeps the outcome in that section's atomic status byte. The typed
 * accessors build on section_bytes: they either check a minimum root length or run a decoder, and
 * a decoder's reason becomes a Corrupt error that names the section.
 */
#include "core-storage/mapped_snapshot/mapped_base.h"

#include <fmt/format.h>

#include <chrono>
#include <string_view>

#include "common/crc32.h"
#include "common/trace.h"

namespace tervane::mapped_snapshot {

namespace {

// Used by the typed accessors when a section is shorter than its root needs, giving for example
// "v8: hnsw section too short for HnswSectionData root".
GraphError too_short(std::string_view section, std::string_view root) {
    return GraphError::corrupt(fmt::format("v8: {} section too short for {} root", section, root));
}

// Wraps a decoder's reason string in a Corrupt error, prefixed with the section's name from
// section_name.
GraphError invalid(SectionId id, const std::string& reason) {
    return GraphError::corrupt(
        fmt::format("v8: {} archive validation: {}", section_name(id), reason));
}

// The bytes of a directory entry, or Corrupt when they leave the file.
Result<ByteSpan> entry_bytes(ByteSpan file, const DirEntry& entry) {
    // The sum is widened to 64 bits so that it cannot wrap: offset 0xFFFFFFF0 plus length 0x20
    // gives 0x100000010 and is rejected, where 32-bit arithmetic would give 0x10 and pass.
    if (std::uint64_t{entry.offset} + entry.length > file.size()) {
        return std::unexpected(
            GraphError::corrupt(fmt::format("v8: section {} extends beyond file", entry.id)));
    }
    return file.subspan(entry.offset, entry.length);
}

}  // namespace

// The status array lives on the heap, so moving the base leaves the atomics where they are.
MappedBase::MappedBase(Storage storage, ByteSpan data, std::vector<DirEntry> directory)
    : storage_(std::move(storage)),
      data_(data),
      directory_(std::move(directory)),
      crc_status_(std::make_unique<StatusBytes>()) {
    // Sets every section explicitly to CrcStatus::Unverified (0), so the first section_bytes call
    // hashes it.
    for (auto& status : *crc_status_) status.store(0, std::memory_order_relaxed);
}

Result<MappedBase> MappedBase::from_storage(Storage storage, ByteSpan data) {
    auto directory = parse_header(data);
    // Header failures are returned unchanged, and the storage is released together with the failed
    // result.
    if (!directory) return std::unexpected(directory.error());
    return MappedBase(std::move(storage), data, std::move(*directory));
}

Result<MappedBase> MappedBase::map(const std::filesystem::path& path) {
    auto mapping = FileMapping::open(path);
    if (!mapping) return std::unexpected(mapping.error());
    // The span is read before *mapping is moved into the storage on the next line.
    const ByteSpan data = mapping->bytes();
    return from_storage(std::move(*mapping), data);
}

Result<MappedBase> MappedBase::from_bytes(Bytes bytes) {
    // A moved vector keeps its buffer, so the span stays valid inside the base.
    const ByteSpan data(bytes.data(), bytes.size());
    return from_storage(std::move(bytes), data);
}

Result<MappedBase> MappedBase::from_file(MappedFile file) {
    // Keeps file.owner alive inside the storage variant, so file.bytes stays valid for as long as
    // the base does.
    return from_storage(std::move(file.owner), file.bytes);
}

// Checks every directory entry, not only the ones that are later accessed, and reports the first
// entry that fails; an entry at offset 10 with length 20 in a 25-byte file fails with end=30,
// file_len=25.
Status MappedBase::validate_section_bounds() const {
    for (const DirEntry& entry : directory_) {
        const std::uint64_t end = std::uint64_t{entry.offset} + entry.length;
        if (end > data_.size()) {
            return std::unexpected(GraphError::corrupt(
                fmt::format("v8: section {} extends beyond file (end={}, file_len={})", entry.id,
                            end, data_.size())));
        }
        struct MinLen {
            SectionId id;
            std::size_t min;
            std::string_view root;
        };
        // Only these four sections have minimum lengths, because their accessors build archived
        // views over a root at a fixed size; all other ids are checked against the file bounds
        // only.
        static constexpr MinLen kMins[] = {
            {SectionId::Topology, kTopologyMinLen, "CsrData"},
            {SectionId::Columns, kColumnsMinLen, "ColumnsData"},
            {SectionId::EdgeProps, kEdgePropsMinLen, "EdgePropsData"},
            {SectionId::Hnsw, kHnswMinLen, "HnswSectionData"}};
        for (const MinLen& m : kMins) {
            if (entry.id == section_index(m.id) && entry.length < m.min) {
                return std::unexpected(GraphError::corrupt(
                    fmt::format("v8: section {} payload too small for {} root (len={}, minimum={})",
                                entry.id, m.root, entry.length, m.min)));
            }
        }
    }
    return {};
}

CrcStatus MappedBase::crc_status(SectionId id) const {
    return static_cast<CrcStatus>(
        (*crc_status_)[section_index(id)].load(std::memory_order_acquire));
}

Result<ByteSpan> MappedBase::section_bytes_unchecked(SectionId id) const {
    const DirEntry* entry = find_entry(directory_, section_index(id));
    // A missing entry gives an empty span with no error, whereas section_bytes treats a missing
    // entry as Corrupt.
    if (entry == nullptr) return ByteSpan{};
    return entry_bytes(data_, *entry);
}

Result<ByteSpan> MappedBase::section_bytes(SectionId id) const {
    const std::uint8_t index = section_index(id);
    const DirEntry* entry = find_entry(directory_, index);
    if (entry == nullptr) {
        return std::unexpected(
            GraphError::corrupt(fmt::format("v8: section {} not found in directory", index)));
    }
    auto located = entry_bytes(data_, *entry);
    if (!located) return located;
    const ByteSpan bytes = *located;
    // The tracing setting is read once per call, and the clock starts before hashing, so the
    // logged time includes any CRC work.
    const bool trace = trace_enabled_text(kTraceOpenVar);
    const auto started = std::chrono::steady_clock::now();
    // Sections that are not CRC-checked are returned straight after the bounds check.
    if (section_crc_checked(index)) {
        auto& status = (*crc_status_)[index];
        const auto seen = static_cast<CrcStatus>(status.load(std::memory_order_acquire));
        // A failure stays recorded, so later calls report "(cached)" without hashing again.
        if (seen == CrcStatus::Failed) {
            return std::unexpected(
                GraphError::corrupt(fmt::format("v8: section {} CRC mismatch (cached)", index)));
        }
        // Two threads can both see Unverified and both hash the section; they compute the same
        // result and store the same status.
        if (seen == CrcStatus::Unverified) {
            const std::uint32_t computed = crc32(bytes);
            if (computed != entry->crc) {
                status.store(static_cast<std::uint8_t>(CrcStatus::Failed),
                             std::memory_order_release);
                return std::unexpected(GraphError::corrupt(
                    fmt::format("v8: section {} CRC mismatch (expected {:08x}, computed {:08x})",
                                index, entry->crc, computed)));
            }
            // The release store pairs with the acquire loads here and in crc_status.
            status.store(static_cast<std::uint8_t>(CrcStatus::Verified), std::memory_order_release);
        }
    }
    if (trace) {
        trace_line(kTraceOpenVar,
                   fmt::format("section_bytes({}): {}", index,
                               format_elapsed(std::chrono::steady_clock::now() - started)));
    }
    return bytes;
}

Result<ArchivedCsrData> MappedBase::topology() const {
    auto bytes = section_bytes(SectionId::Topology);
    if (!bytes) return std::unexpected(bytes.error());
    // The length is checked again here because a caller may never have run
    // validate_section_bounds.
    if (bytes->size() < kTopologyMinLen) return std::unexpected(too_short("topology", "CsrData"));
    return ArchivedCsrData(*bytes);
}

Result<ArchivedColumnsData> MappedBase::columns() const {
    auto bytes = section_bytes(SectionId::Columns);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() < kColumnsMinLen) return std::unexpected(too_short("columns", "ColumnsData"));
    return ArchivedColumnsData(*bytes);
}

Result<IdMapData> MappedBase::ids() const {
    auto bytes = section_bytes(SectionId::Ids);
    if (!bytes) return std::unexpected(bytes.error());
    auto data = read_idmap_data(*bytes);
    if (!data) return std::unexpected(invalid(SectionId::Ids, data.error()));
    return std::move(*data);
}

Result<IdMapInPlace> MappedBase::ids_in_place() const {
    auto bytes = section_bytes(SectionId::Ids);
    if (!bytes) return std::unexpected(bytes.error());
    auto data = read_idmap_in_place(*bytes);
    if (!data) return std::unexpected(invalid(SectionId::Ids, data.error()));
    return std::move(*data);
}

// Runs only locate_idmap; validate_ids supplies the full check of the same bytes.
Result<IdMapInPlace> MappedBase::ids_located() const {
    auto bytes = section_bytes(SectionId::Ids);
    if (!bytes) return std::unexpected(bytes.error());
    auto data = locate_idmap(*bytes);
    if (!data) return std::unexpected(invalid(SectionId::Ids, data.error()));
    return std::move(*data);
}

Status MappedBase::validate_ids() const {
    auto bytes = section_bytes(SectionId::Ids);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto valid = validate_idmap(*bytes); !valid) {
        return std::unexpected(invalid(SectionId::Ids, valid.error()));
    }
    return {};
}

Result<InternerData> MappedBase::syms() const {
    auto bytes = section_bytes(SectionId::Syms);
    if (!bytes) return std::unexpected(bytes.error());
    auto data = read_interner_data(*bytes);
    if (!data) return std::unexpected(invalid(SectionId::Syms, data.error()));
    return std::move(*data);
}

Result<ByteSpan> MappedBase::meta_bytes() const { return section_bytes(SectionId::Meta); }

Result<ArchivedEdgePropsData> MappedBase::edge_props_section() const {
    auto bytes = section_bytes(SectionId::EdgeProps);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() < kEdgePropsMinLen) {
        return std::unexpected(too_short("edge_props", "EdgePropsData"));
    }
    return ArchivedEdgePropsData(*bytes);
}

Result<ByteSpan> MappedBase::edge_props_raw_bytes() const {
    return section_bytes(SectionId::EdgeProps);
}

Result<ArchivedHnswSectionData> MappedBase::hnsw_section() const {
    auto bytes = section_bytes(SectionId::Hnsw);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() < kHnswMinLen) return std::unexpected(too_short("hnsw", "HnswSectionData"));
    return ArchivedHnswSectionData(*bytes);
}

Result<ByteSpan> MappedBase::provenance_raw_bytes() const {
    return section_bytes(SectionId::Provenance);
}

Result<RulesMetaData> MappedBase::rules_meta_section() const {
    auto bytes = section_bytes(SectionId::RulesMeta);
    if (!bytes) return std::unexpected(bytes.error());
    auto data = read_rules_meta_data(*bytes);
    if (!data) return std::unexpected(invalid(SectionId::RulesMeta, data.error()));
    return std::move(*data);
}

Result<ViewsSectionData> MappedBase::views_section() const {
    auto bytes = section_bytes(SectionId::Views);
    if (!bytes) return std::unexpected(bytes.error());
    auto data = read_views_data(*bytes);
    if (!data) return std::unexpected(invalid(SectionId::Views, data.error()));
    return std::move(*data);
}

Result<ByteSpan> MappedBase::optional_section(SectionId id) const {
    // When the entry is absent the result is an empty span, not an error; when it is present, the
    // full section_bytes path runs, including the CRC check.
    if (find_entry(directory_, section_index(id)) == nullptr) return ByteSpan{};
    return section_bytes(id);
}

Result<ByteSpan> MappedBase::ivf_bytes() const { return optional_section(SectionId::Ivf); }
Result<ByteSpan> MappedBase::last_change_bytes() const {
    return optional_section(SectionId::LastChange);
}

}  // namespace tervane::mapped_snapshot
