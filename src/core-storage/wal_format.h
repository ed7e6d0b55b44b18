// The write-ahead log file: frames back to back, no file header, no padding.
//
//   +----------------+----------------+---------------------------------------+
//   | length u32 LE  | crc32 u32 LE   | payload (length bytes)                |
//   +----------------+----------------+---------------------------------------+
//   0                4                8                                8+length
//
// The CRC is IEEE 802.3 (as zlib's crc32) over the payload only. The payload is one
// WalRecord: u32 tag (its variant index, below kWalTagCount), then its fields in order;
// strings and byte lists are a u64 length and the bytes, lists a u64 count and the
// elements, ids u32, values their binary value form. A Batch is tag 8, a u64 count and each
// inner record's complete payload, tag included. Only encode/decode in wal.cpp touch this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace tervane {

inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::size_t kFrameLengthOffset = 0;
inline constexpr std::size_t kFrameCrcOffset = 4;
// A payload must fit the 32-bit length field.
inline constexpr std::size_t kMaxFramePayload = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint32_t kWalTagCount = 21;

}  // namespace tervane
