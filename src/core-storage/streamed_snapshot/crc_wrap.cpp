/*
 * Takes the 4-byte stored CRC off the front of a snapshot body and returns the rest as a view into
 * the same bytes, but only if crc32 of that rest equals the stored value.
 */
#include "core-storage/streamed_snapshot/crc_wrap.h"

#include <cstdint>
#include <cstring>

#include "common/crc32.h"
#include "core-storage/streamed_snapshot/stream_format.h"

namespace tervane::streamed_snapshot {

Result<ByteSpan> strip_crc(ByteSpan bytes) {
    if (bytes.size() < kCrcSize) {
        return std::unexpected(GraphError::corrupt("snapshot: truncated CRC header"));
    }
    std::uint32_t stored;
    std::memcpy(&stored, bytes.data(), kCrcSize);
    const ByteSpan payload = bytes.subspan(kCrcSize);
    if (crc32(payload) != stored) {
        return std::unexpected(GraphError::corrupt("snapshot: crc mismatch"));
    }
    return payload;
}

}  // namespace tervane::streamed_snapshot
