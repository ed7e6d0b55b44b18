// Little-endian byte writing and bounded reading, shared by every compact binary form
// (log payloads, packed images, rule, view and index blobs).
//
// ByteWriter appends to a caller-owned buffer. SizeCounter has the same interface and only
// counts, so an encoder written once as a template can size its output exactly before
// writing it. ByteReader walks a borrowed span; every read is bounds-checked and a failed
// read leaves the cursor where it was. Spans and views handed out by a reader point into
// the borrowed bytes and are valid while those bytes live.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace tervane {

using Bytes = std::vector<std::byte>;
using ByteSpan = std::span<const std::byte>;

inline ByteSpan as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}
inline std::string_view as_text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

static_assert(std::endian::native == std::endian::little, "tervane assumes a little-endian host");

class ByteWriter {
public:
    // `out` must outlive the writer; bytes are appended after its current content.
    explicit ByteWriter(Bytes& out) : out_(out) {}

    void u8(std::uint8_t v) { out_.push_back(static_cast<std::byte>(v)); }
    void u32(std::uint32_t v) { raw(&v, sizeof v); }
    void u64(std::uint64_t v) { raw(&v, sizeof v); }
    void i64(std::int64_t v) { raw(&v, sizeof v); }
    void f64(double v) { raw(&v, sizeof v); }
    void bytes(ByteSpan b) { raw(b.data(), b.size()); }
    void bytes(std::string_view b) { raw(b.data(), b.size()); }
    // u64 length, then the bytes.
    void str64(std::string_view s) {
        u64(s.size());
        bytes(s);
    }

    std::size_t size() const { return out_.size(); }

private:
    void raw(const void* p, std::size_t n) {
        // An empty vector's or span's data() may be null, which memcpy must never see.
        if (n == 0) return;
        const std::size_t at = out_.size();
        out_.resize(at + n);
        std::memcpy(out_.data() + at, p, n);
    }
    Bytes& out_;
};

class SizeCounter {
public:
    void u8(std::uint8_t) { size_ += 1; }
    void u32(std::uint32_t) { size_ += 4; }
    void u64(std::uint64_t) { size_ += 8; }
    void i64(std::int64_t) { size_ += 8; }
    void f64(double) { size_ += 8; }
    void bytes(ByteSpan b) { size_ += b.size(); }
    void bytes(std::string_view b) { size_ += b.size(); }
    void str64(std::string_view s) { size_ += 8 + s.size(); }

    std::size_t size() const { return size_; }

private:
    std::size_t size_ = 0;
};

enum class DecodeErrorKind : std::uint8_t {
    Eof,          // the input ended early
    InvalidUtf8,  // a string is not UTF-8
    InvalidData,  // a tag, bool byte or length is out of range
};

struct DecodeError {
    DecodeErrorKind kind;
    std::string message;  // ready for display, e.g. "unexpected end of file"

    static DecodeError eof() { return {DecodeErrorKind::Eof, "unexpected end of file"}; }
    static DecodeError invalid(std::string message) {
        return {DecodeErrorKind::InvalidData, std::move(message)};
    }
};

template <typename T>
using Decoded = std::expected<T, DecodeError>;

class ByteReader {
public:
    explicit ByteReader(ByteSpan data, std::size_t pos = 0) : data_(data), pos_(pos) {}

    Decoded<std::uint8_t> u8() { return fixed<std::uint8_t>(); }
    Decoded<std::uint32_t> u32() { return fixed<std::uint32_t>(); }
    Decoded<std::uint64_t> u64() { return fixed<std::uint64_t>(); }
    Decoded<std::int64_t> i64() { return fixed<std::int64_t>(); }
    Decoded<double> f64() { return fixed<double>(); }

    Decoded<ByteSpan> bytes(std::uint64_t n) {
        if (n > remaining()) return std::unexpected(DecodeError::eof());
        ByteSpan out = data_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return out;
    }
    // u64 length, then that many bytes.
    Decoded<ByteSpan> bytes64() {
        const std::size_t start = pos_;
        auto n = u64();
        if (!n) return std::unexpected(n.error());
        auto out = bytes(*n);
        if (!out) pos_ = start;
        return out;
    }
    // u64 length, then that many UTF-8 bytes.
    Decoded<std::string_view> str64() {
        const std::size_t start = pos_;
        auto raw = bytes64();
        if (!raw) return std::unexpected(raw.error());
        std::string_view text = as_text(*raw);
        if (auto bad = validate_utf8(text)) {
            pos_ = start;
            return std::unexpected(DecodeError{DecodeErrorKind::InvalidUtf8, bad->to_string()});
        }
        return text;
    }

    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    ByteSpan data() const { return data_; }

private:
    template <typename T>
    Decoded<T> fixed() {
        if (remaining() < sizeof(T)) return std::unexpected(DecodeError::eof());
        T v;
        std::memcpy(&v, data_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }

    ByteSpan data_;
    std::size_t pos_;
};

// The T stored at `at`, for fixed-layout headers whose length the caller has checked.
// REQUIRES: at + sizeof(T) <= bytes.size().
template <typename T>
T load_at(ByteSpan bytes, std::size_t at) {
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

}  // namespace tervane
