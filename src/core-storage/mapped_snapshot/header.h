// The 4096-byte header of a version-8 snapshot file: magic, version, section directory and
// header CRC (layout in snapshot_format.h).
#pragma once

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "core-storage/graph_error.h"

namespace tervane::mapped_snapshot {

struct DirEntry {
    std::uint8_t id = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t crc = 0;

    bool operator==(const DirEntry&) const = default;
};

// The directory in file order, without entries whose id this version does not use.
// Failures are Corrupt: "v8: file is {len} bytes; minimum for header is 4096",
// "v8: bad magic (expected GDB1)", "v8: expected version 8, got {v}",
// "v8: {N} sections require dir_end={8+16N} which overflows the header",
// "v8: header CRC mismatch (expected {stored:08x}, computed {computed:08x})".
[[nodiscard]] Result<std::vector<DirEntry>> parse_header(ByteSpan file);

// The first entry with `id`, if any: a duplicate id is served by its first entry.
const DirEntry* find_entry(const std::vector<DirEntry>& directory, std::uint8_t id);

// Appends the 4096-byte header for `directory` (written in the given order) to `out`.
// REQUIRES: directory.size() < 256.
void write_header(const std::vector<DirEntry>& directory, Bytes& out);

}  // namespace tervane::mapped_snapshot
