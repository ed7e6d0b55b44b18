/*
 * Encodes and decodes the packed pieces: each push_* appends a u32 count and then the raw element
 * bytes. Each read_* goes through take, which checks the requested length against size_t overflow
 * and the end of the slice before handing out a subspan. Readers advance a private copy of the
 * cursor and write it back only after every step has succeeded, so a failed read leaves the
 * caller's cursor where it was.
 */
#include "core-storage/pack.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/utf8.h"

namespace tervane {
namespace {

// The zero-length check matters because an empty span's data() may be null, and passing null to
// memcpy is undefined even when the count is zero.
void append_raw(Bytes& out, const void* data, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + n);
    if (n != 0) std::memcpy(out.data() + at, data, n);
}

template <typename T>
void push_array(Bytes& out, std::span<const T> values) {
    // A wrapped length would silently corrupt everything after it.
    if (values.size() > kMaxPackedLength) std::abort();
    push_u32(out, static_cast<std::uint32_t>(values.size()));
    // size_bytes() is count times sizeof(T), so three doubles give a prefix of 3 followed by 24
    // bytes, which is what read_array expects from that count.
    append_raw(out, values.data(), values.size_bytes());
}

// The bytes [cursor, cursor + n) of `bytes`; the cursor moves past them.
Result<ByteSpan> take(ByteSpan bytes, std::size_t& cursor, std::uint64_t n) {
    // This is tested before cursor + n is formed: with cursor 16 and n near the size_t maximum,
    // the sum would wrap to a small value and pass the bounds check below.
    if (n > std::numeric_limits<std::size_t>::max() - cursor) {
        return std::unexpected(GraphError::corrupt(std::string(kPackOverflow)));
    }
    if (cursor + n > bytes.size()) {
        return std::unexpected(GraphError::corrupt(std::string(kPackTruncated)));
    }
    ByteSpan out = bytes.subspan(cursor, static_cast<std::size_t>(n));
    cursor += static_cast<std::size_t>(n);
    return out;
}

template <typename T>
Result<T> read_fixed(ByteSpan bytes, std::size_t& cursor) {
    auto raw = take(bytes, cursor, sizeof(T));
    if (!raw) return std::unexpected(raw.error());
    T value;
    // Copying into a local instead of casting the pointer avoids an unaligned read, since the
    // cursor can sit at any byte offset.
    std::memcpy(&value, raw->data(), sizeof(T));
    return value;
}

template <typename T>
Result<std::vector<T>> read_array(ByteSpan bytes, std::size_t& cursor) {
    // Works on a copy of the cursor so that a failure anywhere below leaves the caller's position
    // unchanged.
    std::size_t at = cursor;
    auto count = read_fixed<std::uint32_t>(bytes, at);
    if (!count) return std::unexpected(count.error());
    // The element bytes are checked to be present before anything is allocated.
    auto raw = take(bytes, at, std::uint64_t{*count} * sizeof(T));
    if (!raw) return std::unexpected(raw.error());
    // The product above is taken in 64 bits, so even a count of 0xFFFFFFFF elements of 8 bytes
    // cannot wrap, and such a count on a short slice fails as truncated before this vector is
    // sized.
    std::vector<T> values(*count);
    if (!raw->empty()) std::memcpy(values.data(), raw->data(), raw->size());
    cursor = at;
    return values;
}

}  // namespace

void push_u32(Bytes& out, std::uint32_t value) { append_raw(out, &value, sizeof value); }

void push_str(Bytes& out, std::string_view text) {
    push_array(out, std::span<const char>(text.data(), text.size()));
}

void push_u8s(Bytes& out, std::span<const std::uint8_t> values) { push_array(out, values); }
void push_u32s(Bytes& out, std::span<const std::uint32_t> values) { push_array(out, values); }
void push_f64s(Bytes& out, std::span<const double> values) { push_array(out, values); }
void push_i64s(Bytes& out, std::span<const std::int64_t> values) { push_array(out, values); }
void push_u64s(Bytes& out, std::span<const std::uint64_t> values) { push_array(out, values); }

Result<std::uint8_t> read_u8(ByteSpan bytes, std::size_t& cursor) {
    return read_fixed<std::uint8_t>(bytes, cursor);
}

Result<std::uint32_t> read_u32(ByteSpan bytes, std::size_t& cursor) {
    return read_fixed<std::uint32_t>(bytes, cursor);
}

Result<ByteSpan> read_bytes(ByteSpan bytes, std::size_t& cursor, std::uint64_t n) {
    return take(bytes, cursor, n);
}

Result<std::string_view> read_str(ByteSpan bytes, std::size_t& cursor) {
    std::size_t at = cursor;
    auto length = read_fixed<std::uint32_t>(bytes, at);
    if (!length) return std::unexpected(length.error());
    auto raw = take(bytes, at, *length);
    if (!raw) return std::unexpected(raw.error());
    const std::string_view text = as_text(*raw);
    // A length that fits but covers invalid UTF-8 still fails, and the caller's cursor stays put
    // because `at` is never written back.
    if (auto bad = validate_utf8(text)) {
        return std::unexpected(
            GraphError::corrupt("snapshot: packed string utf8: " + bad->to_string()));
    }
    cursor = at;
    return text;
}

Result<std::vector<std::uint8_t>> read_u8s(ByteSpan bytes, std::size_t& cursor) {
    return read_array<std::uint8_t>(bytes, cursor);
}
Result<std::vector<std::uint32_t>> read_u32s(ByteSpan bytes, std::size_t& cursor) {
    return read_array<std::uint32_t>(bytes, cursor);
}
Result<std::vector<std::int64_t>> read_i64s(ByteSpan bytes, std::size_t& cursor) {
    return read_array<std::int64_t>(bytes, cursor);
}
Result<std::vector<double>> read_f64s(ByteSpan bytes, std::size_t& cursor) {
    return read_array<double>(bytes, cursor);
}
Result<std::vector<std::uint64_t>> read_u64s(ByteSpan bytes, std::size_t& cursor) {
    return read_array<std::uint64_t>(bytes, cursor);
}

}  // namespace tervane
