// Lays finished section bytes out as a complete version-8 file: the 4096-byte header, then
// section i (id i) from offset 4096 onwards, each at the next multiple of 8, zero gaps.
#pragma once

#include <span>

#include "common/bytes.h"
#include "core-storage/graph_error.h"

namespace tervane::mapped_snapshot {

// Appends the file to `out`. An offset or length beyond u32 is Corrupt "v8: section {id}
// offset {offset} exceeds u32" / "v8: section {id} length {length} exceeds u32".
// REQUIRES: sections.size() < 256.
[[nodiscard]] Status write_container(std::span<const Bytes> sections, Bytes& out);

}  // namespace tervane::mapped_snapshot
