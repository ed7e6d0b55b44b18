/*
 * Reads and writes the fixed-size file header. The header holds the magic, a u16 version at offset
 * 4 and a u16 section count at offset 6. It then holds a directory of fixed-size entries from
 * kDirectoryOffset, each with a one-byte section id and a u32 offset, length and CRC at +4, +8 and
 * +12, followed by a CRC32 over all bytes before it. parse_header checks the size, magic, version,
 * count bound and CRC before it decodes any entry. write_header produces the same layout.
 */
#include "core-storage/mapped_snapshot/header.h"

#include <fmt/format.h>

#include <cassert>
#include <cstring>

#include "common/crc32.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"

namespace tervane::mapped_snapshot {

Result<std::vector<DirEntry>> parse_header(ByteSpan file) {
    if (file.size() < kHeaderSize) {
        return std::unexpected(GraphError::corrupt(fmt::format(
            "v8: file is {} bytes; minimum for header is {}", file.size(), kHeaderSize)));
    }
    if (std::memcmp(file.data(), kSnapshotMagic.data(), kSnapshotMagic.size()) != 0) {
        return std::unexpected(GraphError::corrupt("v8: bad magic (expected GDB1)"));
    }
    const auto version = load_at<std::uint16_t>(file, 4);
    if (version != kVersion) {
        return std::unexpected(
            GraphError::corrupt(fmt::format("v8: expected version 8, got {}", version)));
    }
    const std::size_t count = load_at<std::uint16_t>(file, 6);
    // dir_end is computed before the bound check only so it can appear in the error message. The
    // CRC load at dir_end happens after the check.
    const std::size_t dir_end = kDirectoryOffset + kDirEntrySize * count;
    if (count >= kMaxSectionCount) {
        return std::unexpected(GraphError::corrupt(fmt::format(
            "v8: {} sections require dir_end={} which overflows the header", count, dir_end)));
    }
    const auto stored = load_at<std::uint32_t>(file, dir_end);
    // The CRC covers the magic, version, count and every directory entry, but not the stored CRC
    // itself.
    const std::uint32_t computed = crc32(file.first(dir_end));
    if (stored != computed) {
        return std::unexpected(GraphError::corrupt(fmt::format(
            "v8: header CRC mismatch (expected {:08x}, computed {:08x})", stored, computed)));
    }
    std::vector<DirEntry> directory;
    directory.reserve(count);
    for (std::size_t idx = 0; idx < count; ++idx) {
        const std::size_t at = kDirectoryOffset + idx * kDirEntrySize;
        DirEntry entry{load_at<std::uint8_t>(file, at), load_at<std::uint32_t>(file, at + 4),
                       load_at<std::uint32_t>(file, at + 8), load_at<std::uint32_t>(file, at + 12)};
        // Entries with an id at or above kSectionCount are skipped rather than rejected, so the
        // directory can hold fewer entries than count.
        if (entry.id < kSectionCount) directory.push_back(entry);
    }
    return directory;
}

// This is a linear scan, so with duplicate ids the first entry wins. The pointer refers into the
// vector and is valid while the vector is unchanged.
const DirEntry* find_entry(const std::vector<DirEntry>& directory, std::uint8_t id) {
    for (const DirEntry& entry : directory) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

void write_header(const std::vector<DirEntry>& directory, Bytes& out) {
    assert(directory.size() < kMaxSectionCount);
    const std::size_t start = out.size();
    // Resizing value-initializes the new bytes to zero, so unwritten bytes, such as entry bytes 1
    // to 3 and the space after the CRC, come out as zeros.
    out.resize(start + kHeaderSize);
    // The pointer is taken after the resize, because a resize may reallocate the buffer.
    std::byte* header = out.data() + start;
    std::memcpy(header, kSnapshotMagic.data(), kSnapshotMagic.size());
    const std::uint16_t version = kVersion;
    const auto count = static_cast<std::uint16_t>(directory.size());
    std::memcpy(header + 4, &version, 2);
    std::memcpy(header + 6, &count, 2);
    for (std::size_t idx = 0; idx < directory.size(); ++idx) {
        std::byte* e = header + kDirectoryOffset + idx * kDirEntrySize;
        e[0] = static_cast<std::byte>(directory[idx].id);
        std::memcpy(e + 4, &directory[idx].offset, 4);
        std::memcpy(e + 8, &directory[idx].length, 4);
        std::memcpy(e + 12, &directory[idx].crc, 4);
    }
    const std::size_t dir_end = kDirectoryOffset + kDirEntrySize * directory.size();
    const std::uint32_t crc = crc32(ByteSpan(header, dir_end));
    std::memcpy(header + dir_end, &crc, 4);
}

}  // namespace tervane::mapped_snapshot
