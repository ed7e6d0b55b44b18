// Pieces of the packed image of a column store, also read by older snapshot formats. All
// little-endian, no padding, 32-bit counts:
//   str       u32 byte length | UTF-8 bytes
//   u8 list   u32 count | count bytes
//   u32 list  u32 count | count x u32
//   64-bit    u32 count | count x 8 bytes (i64, f64 bits or u64 words)
//
// The push_* functions append to a buffer. REQUIRES: every length fits in 32 bits; callers
// check sizes before packing, so a truncated length is never written.
//
// The read_* functions take the whole byte slice and a cursor into it. On success the
// cursor moves past what was read; on failure it stays put and the error is Corrupt
// "snapshot: truncated packed image" (the data ends early), "snapshot: packed length
// overflow" (cursor arithmetic would wrap) or, for read_str, "snapshot: packed string
// utf8: " and the position of the bad sequence. Views returned by read_str point into
// `bytes`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "core-storage/graph_error.h"

namespace tervane {

inline constexpr std::string_view kPackTruncated = "snapshot: truncated packed image";
inline constexpr std::string_view kPackOverflow = "snapshot: packed length overflow";

// Largest count or byte length a packed image can carry.
inline constexpr std::uint64_t kMaxPackedLength = 0xFFFF'FFFFu;

void push_u32(Bytes& out, std::uint32_t value);
void push_str(Bytes& out, std::string_view text);
void push_u8s(Bytes& out, std::span<const std::uint8_t> values);
void push_u32s(Bytes& out, std::span<const std::uint32_t> values);
void push_f64s(Bytes& out, std::span<const double> values);
void push_i64s(Bytes& out, std::span<const std::int64_t> values);
void push_u64s(Bytes& out, std::span<const std::uint64_t> values);

[[nodiscard]] Result<std::uint8_t> read_u8(ByteSpan bytes, std::size_t& cursor);
[[nodiscard]] Result<std::uint32_t> read_u32(ByteSpan bytes, std::size_t& cursor);
// `n` raw bytes, without a length prefix.
[[nodiscard]] Result<ByteSpan> read_bytes(ByteSpan bytes, std::size_t& cursor, std::uint64_t n);
[[nodiscard]] Result<std::string_view> read_str(ByteSpan bytes, std::size_t& cursor);
[[nodiscard]] Result<std::vector<std::uint8_t>> read_u8s(ByteSpan bytes, std::size_t& cursor);
[[nodiscard]] Result<std::vector<std::uint32_t>> read_u32s(ByteSpan bytes, std::size_t& cursor);
[[nodiscard]] Result<std::vector<std::int64_t>> read_i64s(ByteSpan bytes, std::size_t& cursor);
[[nodiscard]] Result<std::vector<double>> read_f64s(ByteSpan bytes, std::size_t& cursor);
[[nodiscard]] Result<std::vector<std::uint64_t>> read_u64s(ByteSpan bytes, std::size_t& cursor);

}  // namespace tervane
