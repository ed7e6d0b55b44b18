/*
 * Checks the CRC word at the front of a snapshot against the CRC32 of the bytes after it, and
 * returns only those bytes when the two agree.
 */
#include "core-storage/legacy/crc_wrap.h"

#include <cstdint>
#include <cstring>

#include "core-storage/crc32.h"
#include "core-storage/legacy/legacy_format.h"

namespace tervane::legacy {

Result<ByteSpan> strip_crc(ByteSpan bytes) {
    // A buffer shorter than the CRC word is reported as truncated before any bytes are read.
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

}  // namespace tervane::legacy
