// The CRC wrapper of older snapshot bodies: crc32 of the payload (u32 LE), then the payload.
#pragma once

#include "common/bytes.h"
#include "core-storage/graph_error.h"

namespace tervane::streamed_snapshot {

// The payload, as a view into `bytes`. Failures are Corrupt: "snapshot: truncated CRC
// header" for fewer than 4 bytes, "snapshot: crc mismatch" when the payload does not match.
[[nodiscard]] Result<ByteSpan> strip_crc(ByteSpan bytes);

}  // namespace tervane::streamed_snapshot
