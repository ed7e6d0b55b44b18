// Reading a snapshot file of any version into owned stores (layouts in stream_format.h).
// Only version 8 is written; versions 5 to 7 are decoded so that an older database can be
// opened and migrated, versions 3 and 4 are refused with an explanation. Version 8 is
// decoded too, through the full v8 decode, for callers that read a file instead of mapping
// it. Nothing is written; every failure is Corrupt.
#pragma once

#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/streamed_snapshot/snapshot_state.h"

namespace tervane::streamed_snapshot {

// The version in the six-byte prefix; empty for empty input (there is no snapshot). Fewer
// than 6 bytes or another magic: "snapshot: bad magic or truncated header".
[[nodiscard]] Result<std::optional<std::uint16_t>> peek_version(ByteSpan bytes);

// The whole file; empty for empty input. Failures: "snapshot: bad magic" (fewer than 6
// bytes or another magic), "snapshot: unsupported version N" (with an explanation for 3
// and 4), "snapshot: zstd decompress failed: ...", the strip_crc errors,
// "snapshot: truncated packed topology", "snapshot: topology pack consumed C of T",
// "snapshot: truncated packed columns", "snapshot: columns pack consumed C of K", the
// packed readers' errors, "snapshot: " followed by a state decoding error, and the v8
// decode errors.
[[nodiscard]] Result<std::optional<LegacySnapshotState>> decode(ByteSpan bytes);

// A version-5 body (the bytes after the prefix): strip_crc, then SnapshotState.
[[nodiscard]] Result<LegacySnapshotState> decode_v5(ByteSpan body);

}  // namespace tervane::streamed_snapshot
