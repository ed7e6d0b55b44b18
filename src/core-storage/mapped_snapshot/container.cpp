/*
 * Builds a version-8 snapshot file in two passes. The first pass computes each section's aligned
 * offset, its length and its CRC into a directory, and refuses any value above u32. The second
 * pass writes the header from that directory and appends each section after zero padding.
 */
#include "core-storage/mapped_snapshot/container.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>

#include "common/crc32.h"
#include "core-storage/mapped_snapshot/header.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"

namespace tervane::mapped_snapshot {

Status write_container(std::span<const Bytes> sections, Bytes& out) {
    constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
    std::vector<DirEntry> directory;
    directory.reserve(sections.size());
    std::uint64_t offset = kHeaderSize;
    for (std::size_t id = 0; id < sections.size(); ++id) {
        // Rounds up to the next multiple of kSectionAlign. For example, with 8, offset 4101
        // becomes (4101 + 7) / 8 * 8 = 4104.
        offset = (offset + kSectionAlign - 1) / kSectionAlign * kSectionAlign;
        const std::uint64_t length = sections[id].size();
        // Both limits are checked before the narrowing casts below. On failure the function
        // returns before anything is appended to `out`.
        if (offset > kU32Max) {
            return std::unexpected(GraphError::corrupt(
                fmt::format("v8: section {} offset {} exceeds u32", id, offset)));
        }
        if (length > kU32Max) {
            return std::unexpected(GraphError::corrupt(
                fmt::format("v8: section {} length {} exceeds u32", id, length)));
        }
        // Empty sections get a CRC of 0 rather than a computed checksum.
        const std::uint32_t crc = length == 0 ? 0 : crc32(sections[id]);
        directory.push_back({static_cast<std::uint8_t>(id), static_cast<std::uint32_t>(offset),
                             static_cast<std::uint32_t>(length), crc});
        // After the last section, offset is the total file size relative to start, which the
        // reserve below uses.
        offset += length;
    }
    const std::size_t start = out.size();
    out.reserve(start + static_cast<std::size_t>(offset));
    write_header(directory, out);
    for (std::size_t id = 0; id < sections.size(); ++id) {
        // Offsets are relative to `start`. Each offset is at or past the end of the previous
        // section, so this resize only grows `out` and fills the gap with zeros.
        out.resize(start + directory[id].offset);  // zero gap up to the aligned offset
        out.insert(out.end(), sections[id].begin(), sections[id].end());
    }
    return {};
}

}  // namespace tervane::mapped_snapshot
